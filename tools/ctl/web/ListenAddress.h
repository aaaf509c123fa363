// Where `wendrik web` listens: HOST:PORT, a numeric address (IPv6 in brackets)
// or localhost.  Loopback unless the user names another address.
#pragma once

#include <string>

namespace wendrik::ctl::web {

struct ListenAddress {
  std::string host;  // "127.0.0.1", "::1", "0.0.0.0"
  int port = 0;      // 0: a free port chosen by the system
  bool loopback() const;
  std::string url() const;  // "http://127.0.0.1:8080/"
};

constexpr const char* kDefaultListen = "127.0.0.1:8080";

// Usage error naming the value and the expected form otherwise.
ListenAddress parseListenAddress(const std::string& text);

// True when an HTTP Host header names this machine's loopback (localhost,
// 127.x.x.x, [::1]), with or without a port.  A page served on loopback answers
// only such requests, so that a web site cannot reach it by rebinding its own
// name to 127.0.0.1.
bool isLoopbackHost(const std::string& hostHeader);

}  // namespace wendrik::ctl::web
