/*
 * Builds the HTML of the web page and of the components table that the page refreshes, and returns
 * the page's script and style sheet as fixed text. renderPage writes the head, an optional section
 * for the watched port, and a div holding renderComponents' output. renderComponents, renderPorts
 * and renderConnections nest in that order, one table inside another, all writing into one stream.
 * Each text taken from the survey, the watched address or an error passes through escapeHtml. Each
 * value placed in a link is first passed through encodeQueryValue and then through escapeHtml.
 */
#include "web/Html.h"

#include <sstream>

namespace wendrik::ctl::web {

std::string escapeHtml(const std::string& text) {
  std::string out;
  // The reserved size is only a lower bound: each escaped character grows the result, so "a<b"
  // becomes "a&lt;b", six characters from three.
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string encodeQueryValue(const std::string& text) {
  // Upper-case digits, so each escaped byte is written as %XX with capitals.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Working on an unsigned byte keeps bytes of 0x80 and above (UTF-8 text) in the range 0 to
    // 255, so both hex indexes stay from 0 to 15.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' ||
        u == '_' || u == '.' || u == '~') {
      out += c;
    } else {
      out += '%';
      // The high nibble comes first: ':' is 0x3A, giving 3 and 10 and so "%3A"; a space, 0x20,
      // gives "%20".
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

namespace {

std::string watchLink(const std::string& address) {
  // Encoding comes first, and its output holds only letters, digits, -_.~ and %, so escaping
  // leaves it as it is: "Tobrisk0:out" gives href="/?port=Tobrisk0%3Aout".
  return "<a href=\"/?port=" + escapeHtml(encodeQueryValue(address)) + "\">watch</a>";
}

void renderConnections(std::ostringstream& out, const PortView& port) {
  // A port with no connections gets a grey placeholder in place of an empty list.
  if (port.connections.empty()) {
    out << "<span class=\"none\">no connections</span>";
    return;
  }
  out << "<ul>";
  for (const auto& c : port.connections) {
    std::string joined;
    // The separator goes in only once joined holds text, so ["a", "b", "c"] becomes "a → b → c"
    // with no arrow in front.
    for (const auto& p : c.ports) joined += (joined.empty() ? "" : " \u2192 ") + escapeHtml(p);
    out << "<li>" << joined << " <span class=\"id\">" << escapeHtml(c.name);
    // The id is added in parentheses only when it differs from the name, so an id equal to its
    // name is not shown twice.
    if (c.name != c.id) out << " (" << escapeHtml(c.id) << ")";
    out << "</span></li>";
  }
  out << "</ul>";
}

void renderPorts(std::ostringstream& out, const ComponentView& component,
                 const std::string& watched) {
  if (component.ports.empty()) {
    out << "<span class=\"none\">-</span>";
    return;
  }
  out << "<table class=\"ports\">";
  for (const auto& port : component.ports) {
    // The same "component:port" form that the watched string and the hub's keys use, so the exact
    // comparison below can match it.
    const std::string address = component.name + ":" + port.name;
    // Only the type string "DataOutPort" counts as an output. Any other type is labelled input and
    // gets no watch link.
    const bool output = port.portType == "DataOutPort";
    out << "<tr" << (address == watched ? " class=\"watched\"" : "") << "><td>"
        << escapeHtml(port.name) << "</td><td>" << (output ? "output" : "input") << " "
        << escapeHtml(port.dataType) << "</td><td>" << (output ? watchLink(address) : "")
        << "</td><td>";
    renderConnections(out, port);
    out << "</td></tr>";
  }
  out << "</table>";
}

}  // namespace

std::string renderComponents(const Overview& overview, const std::string& watched) {
  std::ostringstream out;
  // An error takes precedence: the fragment is then just the error line, with no table.
  if (!overview.error.empty()) {
    out << "<p class=\"error\">" << escapeHtml(overview.error) << "</p>";
    return out.str();
  }
  // With an empty list, the fragment names the name server that was asked, so the user can see
  // which one was empty.
  if (overview.components.empty()) {
    out << "<p>no components in the name server at " << escapeHtml(overview.naming) << "</p>";
    return out.str();
  }
  // Five header columns. Each row below fills them in the same order, the last one holding the
  // nested ports table.
  out << "<table class=\"components\"><thead><tr><th>name</th><th>type</th><th>state</th>"
         "<th>rate</th><th>ports and connections</th></tr></thead><tbody>";
  for (const auto& c : overview.components) {
    out << "<tr><td>" << escapeHtml(c.name) << "</td><td>" << escapeHtml(c.type)
        << "</td><td class=\"state\">" << escapeHtml(c.state) << "</td><td>" << escapeHtml(c.rate)
        << "</td><td>";
    renderPorts(out, c, watched);
    out << "</td></tr>";
  }
  out << "</tbody></table>";
  return out.str();
}

std::string renderPage(const Overview& overview, const std::string& watched,
                       const std::string& watchProblem) {
  std::ostringstream out;
  // The title names the watched port when there is one, and otherwise the name server.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>wendrik web: "
      << escapeHtml(watched.empty() ? overview.naming : watched)
      << "</title><link rel=\"stylesheet\" href=\"/style.css\">"
         "<script src=\"/app.js\" defer></script></head><body>";
  // The picture section appears only when a port is requested. A request with a problem still gets
  // the section, showing the reason.
  if (!watched.empty()) {
    out << "<section id=\"view\"><h2>" << escapeHtml(watched) << "</h2>";
    // The img element asks /stream for the picture, and the script finds the rate line by its id.
    if (watchProblem.empty()) {
      const std::string query = escapeHtml(encodeQueryValue(watched));
      out << "<img id=\"live\" src=\"/stream?port=" << query << "\" data-port=\""
          << escapeHtml(watched) << "\" alt=\"live picture of " << escapeHtml(watched) << "\">"
          << "<p id=\"rate\">frame rate: waiting for the first frame</p>";
    } else {
      out << "<p class=\"error\">" << escapeHtml(watchProblem) << "</p>";
    }
    out << "</section>";
  }
  // The div's data-port holds the watched text HTML-escaped. The browser unescapes it into
  // dataset.port, and the script encodes it again with encodeURIComponent when it asks for
  // /components and /rate.
  out << "<h1>Components in the name server at " << escapeHtml(overview.naming) << "</h1>"
      << "<div id=\"components\" data-port=\"" << escapeHtml(watched) << "\">"
      << renderComponents(overview, watched) << "</div>"
      << "<p class=\"note\">Read-only: this page changes no component. Watching a port "
         "connects one port of this server to it, shared by every viewer.</p>"
      << "</body></html>\n";
  return out.str();
}

// A raw string literal has static storage, so the returned pointer stays valid for the whole run
// and the caller must not free it.
const char* pageScript() {
  return R"JS('use strict';
// Refreshes the components table every 2 s and the watched port's frame rate every
// second.  The table comes escaped from the server; the rate is plain numbers.
(function () {
  const components = document.getElementById('components');
  const rate = document.getElementById('rate');
  const port = components ? components.dataset.port : '';
  const query = port ? '?port=' + encodeURIComponent(port) : '';
  function refreshComponents() {
    fetch('/components' + query, {cache: 'no-store'})
      .then(function (r) { return r.ok ? r.text() : Promise.reject(r.status); })
      .then(function (html) { components.innerHTML = html; })
      .catch(function () {});
  }
  function refreshRate() {
    fetch('/rate' + query, {cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (s) {
        if (!s.watching) { rate.textContent = 'frame rate: not receiving'; return; }
        rate.textContent = s.fps.toFixed(1) + ' fps, ' + s.width + 'x' + s.height + ', ' +
            s.frames + ' frames, ' + s.viewers + (s.viewers === 1 ? ' viewer' : ' viewers');
      })
      .catch(function () { rate.textContent = 'frame rate: not available'; });
  }
  if (components) setInterval(refreshComponents, 2000);
  if (rate) { refreshRate(); setInterval(refreshRate, 1000); }
})();
)JS";
}

// A static literal like the script's. The ids and classes it styles are the ones the render
// functions above write.
const char* pageStyle() {
  return R"CSS(body { font: 14px sans-serif; margin: 16px; background: #fff; color: #111; }
h1 { font-size: 18px; }
h2 { font-size: 16px; margin: 0 0 8px 0; }
#live { display: block; max-width: 100%; background: #eee; }
#rate { font-family: monospace; }
table { border-collapse: collapse; }
table.components > tbody > tr > td, table.components > thead > tr > th {
  border-bottom: 1px solid #ccc; padding: 4px 10px; text-align: left; vertical-align: top; }
table.ports td { padding: 0 8px 0 0; vertical-align: top; }
tr.watched td { font-weight: bold; }
ul { margin: 0; padding-left: 16px; }
.id, .none, .note { color: #666; }
.error { color: #a00; }
)CSS";
}

}  // namespace wendrik::ctl::web
