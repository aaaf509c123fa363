// The reliability tests run with the default settings of every program; this
// process starts its own manager and ORB once.
#include <gtest/gtest.h>

#include "harness/Manager.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wendrik::harness::startManager("reliability_tests", {"logger.level=ERROR"});
  return RUN_ALL_TESTS();
}
