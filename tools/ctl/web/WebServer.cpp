#include "web/WebServer.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>

#include "Session.h"
#include "ToolError.h"
#include "rtc/CorbaUtil.h"
#include "tesk/Sprintf.h"

namespace wendrik::ctl::web {
namespace {

// Pictures shown at once, of all ports together: each holds a thread of the server.
constexpr size_t kMaxViewers = 32;
// Threads for pages, the rate and the table besides the pictures.
constexpr size_t kSpareThreads = 8;
// The page asks for the table every 2 s; the name server and the components are
// asked at most once per second, however many pages are open.
constexpr auto kOverviewAge = std::chrono::seconds(1);
// Without a new picture for this long, a viewer is sent the last one again (or,
// before the first, an empty line), which also tells when it has gone.
constexpr auto kResend = std::chrono::milliseconds(2000);
const std::string kBoundary = "wendrikframe";

void sendText(httplib::Response& res, int status, const std::string& line) {
  res.status = status;
  res.set_content(line + "\n", "text/plain; charset=utf-8");
}

std::string portList(const ComponentView& component) {
  std::string outputs;
  for (const auto& p : component.ports) {
    if (p.portType == "DataOutPort") outputs += (outputs.empty() ? "" : ", ") + p.name;
  }
  return outputs.empty() ? "it has none" : "output ports: " + outputs;
}

// One viewer's stream: the parts already sent, between calls of the provider.
struct StreamState {
  std::unique_ptr<StreamHub::Viewer> viewer;
  uint64_t shown = 0;
  bool opened = false;
};

// One call sends one part (or the empty line that stands for none yet).  Each
// part is followed at once by the next boundary, so that a browser shows it
// without waiting for the next picture.
bool sendNextPart(StreamState& state, httplib::DataSink& sink) {
  PortWatch& watch = state.viewer->watch();
  if (!state.opened) {
    state.opened = true;
    const std::string first = "--" + kBoundary + "\r\n";
    if (!sink.write(first.data(), first.size())) return false;
  }
  const PortWatch::Picture picture = watch.next(state.shown, kResend);
  if (watch.stopped()) return false;
  if (!picture.jpeg) {
    // Before the first part: preamble, which the browser ignores.
    return sink.write("\r\n", 2);
  }
  const std::string head = "Content-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(picture.jpeg->size()) + "\r\n\r\n";
  const std::string tail = "\r\n--" + kBoundary + "\r\n";
  state.shown = picture.number;
  return sink.write(head.data(), head.size()) &&
         sink.write(reinterpret_cast<const char*>(picture.jpeg->data()), picture.jpeg->size()) &&
         sink.write(tail.data(), tail.size());
}

}  // namespace

WebServer::WebServer(Session& session, ListenAddress address)
    : m_session(session),
      m_address(std::move(address)),
      m_hub(session, m_sessionMutex, kMaxViewers),
      m_server(std::make_unique<httplib::Server>()) {
  route();
}

WebServer::~WebServer() { stop(); }

void WebServer::bind() {
  const int port = m_address.port == 0 ? m_server->bind_to_any_port(m_address.host)
                                       : (m_server->bind_to_port(m_address.host, m_address.port)
                                              ? m_address.port
                                              : -1);
  if (port <= 0) {
    throw failure("cannot listen on " + m_address.url() +
                  ": the port is in use or the address is not one of this machine's; pick "
                  "another with --listen HOST:PORT");
  }
  m_address.port = port;
}

void WebServer::serve() { m_server->listen_after_bind(); }

void WebServer::stop() {
  m_hub.shutdown();
  m_server->stop();
}

Overview WebServer::overview() {
  std::lock_guard<std::mutex> lock(m_overviewMutex);
  const auto now = std::chrono::steady_clock::now();
  if (m_haveOverview && now - m_overviewTime < kOverviewAge) return m_overview;
  Overview fresh;
  {
    std::lock_guard<std::mutex> session(m_sessionMutex);
    try {
      fresh.components = surveyComponents(m_session, true);
    } catch (const ToolError& e) {
      fresh.error = e.what();
    } catch (const CORBA::Exception& e) {
      fresh.error = "the name server could not be asked: " + RTC::describeException(e);
    }
    fresh.naming = m_session.namingText();
  }
  m_overview = std::move(fresh);
  // From when the survey ended: one that waited on an unreachable component is
  // still fresh for the requests that queued behind it.
  m_overviewTime = std::chrono::steady_clock::now();
  m_haveOverview = true;
  return m_overview;
}

std::string WebServer::outputPort(const Overview& current, const std::string& requested,
                                  std::string& component, std::string& port,
                                  std::string& problem) {
  const auto colon = requested.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == requested.size()) {
    problem = "'" + requested + "' is not a port: expected NAME:PORT, e.g. Tobrisk0:out";
    return "";
  }
  component = requested.substr(0, colon);
  port = requested.substr(colon + 1);
  if (!current.error.empty()) {
    problem = current.error;
    return "";
  }
  const auto found = std::find_if(current.components.begin(), current.components.end(),
                                  [&](const ComponentView& c) { return c.name == component; });
  if (found == current.components.end()) {
    problem = "no component '" + component + "' in the name server at " + current.naming;
    return "";
  }
  const bool isOutput = std::any_of(found->ports.begin(), found->ports.end(), [&](const PortView& p) {
    return p.name == port && p.portType == "DataOutPort";
  });
  if (!isOutput) {
    problem = component + " has no output port '" + port + "' (" + portList(*found) + ")";
    return "";
  }
  return requested;
}

void WebServer::route() {
  httplib::Server& server = *m_server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kMaxViewers + kSpareThreads); };
  // The library's default also sets SO_REUSEPORT, which lets a second server take
  // the same port and silently share the browsers with the first; a port in use
  // must be refused instead.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  server.set_payload_max_length(64 * 1024);
  server.set_keep_alive_timeout(2);
  // The page loads its script and style from here only and may not be framed;
  // nothing is cached, since everything on it is live.
  server.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  const bool loopback = m_address.loopback();
  server.set_pre_routing_handler([loopback](const httplib::Request& req, httplib::Response& res) {
    if (loopback && !isLoopbackHost(req.get_header_value("Host"))) {
      sendText(res, 403,
               "this server listens on loopback and answers only requests for localhost, "
               "127.0.0.1 or [::1]");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    const Overview current = overview();
    const std::string requested = req.get_param_value("port");
    std::string component, port, problem;
    if (!requested.empty() && outputPort(current, requested, component, port, problem).empty()) {
      res.status = 404;
    }
    res.set_content(renderPage(current, requested, problem), "text/html; charset=utf-8");
  });
  server.Get("/components", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(renderComponents(overview(), req.get_param_value("port")),
                    "text/html; charset=utf-8");
  });
  server.Get("/rate", [this](const httplib::Request& req, httplib::Response& res) {
    const auto watched = m_hub.stats(req.get_param_value("port"));
    if (!watched) {
      res.set_content("{\"watching\":false}", "application/json");
      return;
    }
    const PortWatch::Stats& s = watched->stats;
    res.set_content(tesk::sprintf("{\"watching\":true,\"fps\":%.2f,\"frames\":%llu,\"width\":%d,"
                                  "\"height\":%d,\"viewers\":%zu,\"unshowable\":%llu}",
                                  s.fps, static_cast<unsigned long long>(s.frames), s.width,
                                  s.height, watched->viewers,
                                  static_cast<unsigned long long>(s.unshowable)),
                    "application/json");
  });
  server.Get("/stream", [this](const httplib::Request& req, httplib::Response& res) {
    std::string component, port, problem;
    if (outputPort(overview(), req.get_param_value("port"), component, port, problem).empty()) {
      sendText(res, 404, problem);
      return;
    }
    auto state = std::make_shared<StreamState>();
    try {
      state->viewer = m_hub.join(component, port);
    } catch (const ToolError& e) {
      sendText(res, 503, e.what());
      return;
    }
    res.set_content_provider(
        "multipart/x-mixed-replace; boundary=" + kBoundary,
        [state](size_t, httplib::DataSink& sink) { return sendNextPart(*state, sink); });
  });
  server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pageScript(), "text/javascript; charset=utf-8");
  });
  server.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(pageStyle(), "text/css; charset=utf-8");
  });
}

}  // namespace wendrik::ctl::web
