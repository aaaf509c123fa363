#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <vector>

#include "hosting/FrameRateReport.h"

namespace {

// The clock the report reads, scripted by each test.
std::vector<tesk::TimeValue> g_times;
size_t g_reads = 0;

tesk::TimeValue scriptedClock() { return g_times.at(g_reads++); }

class FrameRateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_times.clear();
    g_reads = 0;
  }
  void count(int calls) {
    for (int i = 0; i < calls; ++i) report.countFrame();
  }
  // After a measurement, the 101st call measures again.
  void nextInterval() { count(101); }

  std::ostringstream out;
  FrameRateReport report{out, &scriptedClock};
};

TEST_F(FrameRateTest, FirstMeasurementIsAgainstTheEpochThenOnePerHundredAndOneFrames) {
  g_times = {tesk::TimeValue(1796000000, 0), tesk::TimeValue(1796000003, 400000),
             tesk::TimeValue(1796000007, 400000)};
  EXPECT_EQ(report.frameCount, 0);
  EXPECT_EQ(report.lastReport, tesk::TimeValue(0, 0));

  count(101);
  EXPECT_EQ(g_reads, 0u);
  EXPECT_EQ(report.frameCount, 101);

  count(1);  // call 102: decades since the epoch, no line
  EXPECT_EQ(g_reads, 1u);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(report.lastReport, tesk::TimeValue(1796000000, 0));
  EXPECT_EQ(report.frameCount, 1);

  count(100);
  EXPECT_EQ(g_reads, 1u);
  count(1);  // call 203: 101 frames in 3.4 s
  EXPECT_EQ(out.str(), "29.4118 [FPS]\n");

  nextInterval();  // 101 frames in 4 s
  EXPECT_EQ(out.str(), "29.4118 [FPS]\n25 [FPS]\n");
  EXPECT_EQ(g_reads, 3u);
  EXPECT_EQ(report.lastReport, tesk::TimeValue(1796000007, 400000));
}

TEST_F(FrameRateTest, OnlyIntervalsStrictlyBetweenOneAndAThousandSecondsPrint) {
  const long t0 = 1796000000;
  g_times = {
      tesk::TimeValue(t0, 0),
      tesk::TimeValue(t0 + 1, 0),          // exactly 1 s: no line
      tesk::TimeValue(t0 + 1001, 0),       // exactly 1000 s: no line
      tesk::TimeValue(t0 + 1002, 1),       // just over 1 s
      tesk::TimeValue(t0 + 2002, 0),       // just under 1000 s
      tesk::TimeValue(t0 + 2002, 500000),  // 0.5 s: too fast to print
  };
  count(102);
  nextInterval();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(report.lastReport, tesk::TimeValue(t0 + 1, 0));
  nextInterval();
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(report.lastReport, tesk::TimeValue(t0 + 1001, 0));
  nextInterval();
  nextInterval();
  nextInterval();
  EXPECT_EQ(out.str(), "99.9999 [FPS]\n0.1 [FPS]\n");
  EXPECT_EQ(report.lastReport, tesk::TimeValue(t0 + 2002, 500000));
}

TEST_F(FrameRateTest, AClockSetBackPrintsNothingAndRestartsTheInterval) {
  g_times = {tesk::TimeValue(1000, 0), tesk::TimeValue(1002, 0), tesk::TimeValue(995, 0),
             tesk::TimeValue(999, 0)};
  count(102);
  nextInterval();
  EXPECT_EQ(out.str(), "50 [FPS]\n");
  nextInterval();  // 7 s back
  EXPECT_EQ(out.str(), "50 [FPS]\n");
  EXPECT_EQ(report.lastReport, tesk::TimeValue(995, 0));
  nextInterval();  // measured from the new time: 4 s
  EXPECT_EQ(out.str(), "50 [FPS]\n25 [FPS]\n");
}

TEST(WallClockNow, IsTheCurrentTimeSinceTheEpoch) {
  const std::time_t before = std::time(nullptr);
  const tesk::TimeValue now = wallClockNow();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now.sec(), static_cast<long>(before));
  EXPECT_LE(now.sec(), static_cast<long>(after));
  EXPECT_GE(now.usec(), 0);
  EXPECT_LT(now.usec(), 1000000);
}

TEST(FrameRateReportDefaults, NullClockFallsBackToTheWallClock) {
  std::ostringstream out;
  FrameRateReport report(out, nullptr);
  for (int i = 0; i < 102; ++i) report.countFrame();
  EXPECT_GT(report.lastReport.sec(), 0);  // read the real clock; decades since the epoch
  EXPECT_EQ(out.str(), "");
}

}  // namespace
