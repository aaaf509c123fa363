// What the simulator tests of the SDK layer and of Vandrel share: their programs' start
// in a network of their own, and a simulator that must start for the test to go on.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "GigeSimulator.h"

namespace genicam_test {

// First thing in main(), before any thread starts: the simulators of the program meet
// no others.  Where that cannot be, says so and carries on on the host's loopback.
inline void isolateNetwork() {
  std::string why;
  if (!enterPrivateNetwork(why))
    std::fprintf(stderr, "note: on the host's loopback: %s\n", why.c_str());
}

// A simulator that listens, or a failed test.
inline std::unique_ptr<GigeSimulator> startSimulator(const std::string& serial,
                                                     const std::string& address = "127.0.0.1",
                                                     int lossPerThousand = 0) {
  auto sim = std::make_unique<GigeSimulator>(serial, address, lossPerThousand);
  EXPECT_TRUE(sim->listening()) << "the simulator did not start:\n" << sim->output();
  return sim;
}

}  // namespace genicam_test
