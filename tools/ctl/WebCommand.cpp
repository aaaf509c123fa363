// web: the components in the name server and live pictures of their output
// ports, served to browsers until Ctrl-C.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "Commands.h"
#include "Session.h"
#include "StopSignal.h"
#include "Survey.h"
#include "web/ListenAddress.h"
#include "web/WebServer.h"

namespace wendrik::ctl {

void checkWeb(const CommandArgs& args) {
  args.expectPositional(0, 0, "web [--listen HOST:PORT]");
  web::parseListenAddress(args.value("--listen", web::kDefaultListen));
}

int runWeb(Session& session, const CommandArgs& args) {
  const web::ListenAddress address =
      web::parseListenAddress(args.value("--listen", web::kDefaultListen));
  // A name server that cannot be asked is one line now, not a page of errors later.
  surveyComponents(session, false);
  web::WebServer server(session, address);
  server.bind();
  if (!address.loopback()) {
    std::cerr << "wendrik: note: serving on " << server.address().url()
              << ": everyone who can reach this address sees the components and their pictures"
              << std::endl;
  }
  std::cout << "wendrik web: serving " << server.address().url() << " (Ctrl-C ends)" << std::endl;

  std::atomic<bool> serving{true};
  std::thread thread([&] {
    server.serve();
    serving = false;
  });
  while (serving && !stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.stop();
  thread.join();
  std::cout << "wendrik web: stopped" << std::endl;
  return kExitOk;
}

}  // namespace wendrik::ctl
