// The reliability tests run with the default settings of every program; this
// process starts its own manager and ORB once.
#include <gtest/gtest.h>

#include "Processes.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  reliability::startManager({});
  return RUN_ALL_TESTS();
}
