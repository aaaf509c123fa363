// The page of `wendrik web`, made on the server from a survey of the name server.
// Every text that comes from outside (names in the name server, port and
// connection names, error lines) is escaped before it goes into HTML, and
// percent-encoded before it goes into a link.
#pragma once

#include <string>
#include <vector>

#include "Survey.h"

namespace wendrik::ctl::web {

// & < > " ' as character references: safe in element text and quoted attributes.
std::string escapeHtml(const std::string& text);
// Everything but letters, digits and -_.~ as %XX, for a query value.
std::string encodeQueryValue(const std::string& text);

struct Overview {
  std::string naming;                     // where the name server is
  std::vector<ComponentView> components;  // what it holds
  std::string error;                      // why it could not be asked; empty when it was
};

// The components table (the part of the page that the page itself refreshes).
// `watched` ("Tobrisk0:out") is marked.
std::string renderComponents(const Overview& overview, const std::string& watched);

// The whole page; with a watched port, its live picture and frame rate on top.
// `watchProblem` says why the watched port cannot be shown (then no picture).
std::string renderPage(const Overview& overview, const std::string& watched,
                       const std::string& watchProblem);

// The page's script and style sheet, served as files of their own so that the
// page can forbid inline scripts.
const char* pageScript();
const char* pageStyle();

}  // namespace wendrik::ctl::web
