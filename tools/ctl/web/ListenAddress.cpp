/*
 * Parses the --listen value into a host and a port, checks the host with inet_pton, and tells
 * whether an address or an HTTP Host header names loopback. Parsing throws a usage error that
 * quotes the value; the loopback checks answer true or false.
 */
#include "web/ListenAddress.h"

#include <arpa/inet.h>

#include "ToolError.h"

namespace wendrik::ctl::web {
namespace {

bool isIpv4(const std::string& text) {
  in_addr a{};
  return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool isIpv6(const std::string& text) {
  in6_addr a{};
  return inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

bool isLoopbackAddress(const std::string& host) {
  // Loopback is the name localhost, the text "::1", or any valid IPv4 address starting with
  // "127.".
  return host == "localhost" || host == "::1" || (isIpv4(host) && host.rfind("127.", 0) == 0);
}

}  // namespace

bool ListenAddress::loopback() const { return isLoopbackAddress(host); }

std::string ListenAddress::url() const {
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(port) + "/";
}

ListenAddress parseListenAddress(const std::string& text) {
  auto bad = [&]() {
    return usageError("bad value '" + text +
                      "' for --listen: expected HOST:PORT with a numeric address or localhost "
                      "and a port from 0 to 65535, e.g. 127.0.0.1:8080 or [::1]:8080");
  };
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) throw bad();
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  // A size above 2 keeps "[]" out; its inside must parse as IPv6.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!isIpv6(host)) throw bad();
  } else if (host != "localhost" && !isIpv4(host)) {
    throw bad();
  }
  // At most five digits lets stoi never overflow. "99999" passes here and is rejected by the range
  // check below.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
    throw bad();
  }
  const int number = std::stoi(port);
  if (number > 65535) throw bad();
  return ListenAddress{host == "localhost" ? "127.0.0.1" : host, number};
}

bool isLoopbackHost(const std::string& hostHeader) {
  std::string host = hostHeader;
  // "[::1]:8080" gives "::1", and "localhost:8080" gives "localhost". A header with no colon is
  // checked as it stands.
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) host = host.substr(0, colon);
  }
  return isLoopbackAddress(host);
}

}  // namespace wendrik::ctl::web
