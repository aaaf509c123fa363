// port_peer: a receiving process for the transport tests.  It serves one input
// port, writes the port's reference to the file given as first argument, and
// for every record it reads prints "record SEQ OK" when the pixels match what
// the test sender puts in record SEQ (or "record SEQ BAD").  Ends on SIGTERM.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "CameraImage.hh"
#include "hosting/InPort.h"
#include "rtc/Manager.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: port_peer IOR_FILE [manager options]" << std::endl;
    return 2;
  }
  const std::string iorFile = argv[1];
  argv[1] = argv[0];
  RTC::Manager* manager = RTC::Manager::init(argc - 1, argv + 1);
  RTC::CameraImage image{};
  RTC::InPort<RTC::CameraImage> port("in", image);
  port.attach(manager->orbContext());
  RTC::PortService_var ref = port.getPortRef();
  CORBA::ORB_var orb = manager->getORB();
  CORBA::String_var ior = orb->object_to_string(ref.in());
  {
    std::ofstream out(iorFile + ".tmp");
    out << ior.in() << std::endl;
  }
  std::rename((iorFile + ".tmp").c_str(), iorFile.c_str());

  std::thread reader([&] {
    for (;;) {
      if (port.isNew()) {
        try {
          port.read();
          bool ok = image.pixels.length() == image.width * 3u;
          for (CORBA::ULong i = 0; ok && i < image.pixels.length(); ++i) {
            ok = image.pixels[i] == static_cast<CORBA::Octet>(image.stamp.sec + i);
          }
          std::cout << "record " << image.stamp.sec << (ok ? " OK" : " BAD") << std::endl;
        } catch (const CORBA::Exception& e) {
          std::cout << "record malformed " << e._name() << std::endl;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  reader.detach();
  manager->runManager(false);
  std::_Exit(0);
}
