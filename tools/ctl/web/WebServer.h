// `wendrik web`: an HTTP server (cpp-httplib) that shows the components in the
// name server and a live picture of any output port.  Read-only: it offers no
// request that changes a component; watching a port connects one port of the
// tool's own to it for as long as someone watches.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "web/Html.h"
#include "web/ListenAddress.h"
#include "web/StreamHub.h"

namespace httplib {
class Server;
}

namespace wendrik::ctl::web {

class WebServer {
 public:
  WebServer(Session& session, ListenAddress address);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Takes the address; a failure naming it when it cannot be used.  Port 0 picks
  // a free one: address() tells which.
  void bind();
  const ListenAddress& address() const { return m_address; }
  // Serves on the calling thread until stop() (from another thread).
  void serve();
  // Lets every viewer go and ends serve().
  void stop();

 private:
  void route();
  Overview overview();
  // The checked form of a port the page was asked to show; empty with `problem`
  // set when the name server holds no such output port.
  std::string outputPort(const Overview& current, const std::string& requested,
                         std::string& component, std::string& port, std::string& problem);

  Session& m_session;
  ListenAddress m_address;
  std::mutex m_sessionMutex;  // the session serves one thread at a time
  StreamHub m_hub;
  std::unique_ptr<httplib::Server> m_server;

  std::mutex m_overviewMutex;
  Overview m_overview;
  std::chrono::steady_clock::time_point m_overviewTime{};
  bool m_haveOverview = false;
};

}  // namespace wendrik::ctl::web
