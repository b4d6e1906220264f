#include "analysis/calibration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

constexpr std::int64_t kStartNs = 7'000'000'000'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kBeatNs = 500 * kMs;  // 120 BPM

std::int64_t Click(int i) { return kStartNs + i * kBeatNs; }

void AddClicks(LatencyCalibration& cal, int n) {
  for (int i = 0; i < n; ++i) cal.AddClick(Click(i));
}

// Tap i lands offsetsNs[i] from click i + 1.
void AddTaps(LatencyCalibration& cal, const std::vector<std::int64_t>& offsetsNs) {
  for (std::size_t i = 0; i < offsetsNs.size(); ++i)
    cal.AddTap(Click(static_cast<int>(i) + 1) + offsetsNs[i]);
}

std::vector<std::int64_t> Repeat(std::int64_t offsetNs, int n) {
  return std::vector<std::int64_t>(n, offsetNs);
}

TEST(LatencyCalibrationTest, NoOffsetBeforeSixteenPairedTaps) {
  LatencyCalibration cal;
  AddClicks(cal, 40);
  for (int i = 0; i < 15; ++i) cal.AddTap(Click(i + 1) + 25 * kMs);
  EXPECT_EQ(cal.Taps(), 15);
  EXPECT_EQ(cal.OffsetMs(), std::nullopt);
  cal.AddTap(Click(16) + 25 * kMs);
  EXPECT_EQ(cal.Taps(), 16);
  EXPECT_EQ(cal.OffsetMs(), 25);
}

TEST(LatencyCalibrationTest, MedianOfSignedDifferences) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> offsetsNs;
    int expectedMs;
  };
  std::vector<std::int64_t> outliers = Repeat(31 * kMs, 13);
  outliers.insert(outliers.end(), {180 * kMs, 240 * kMs, -150 * kMs, 200 * kMs, 33 * kMs});
  std::vector<std::int64_t> even = Repeat(10 * kMs, 8);
  even.insert(even.end(), 8, 21 * kMs);
  const Case cases[] = {
      {"late", Repeat(42 * kMs, 16), 42},
      {"early", Repeat(-17 * kMs, 16), -17},
      {"outliers do not move it", outliers, 31},
      {"even count: mean of the middle two", even, 16},  // 15.5 rounds away from zero
      {"half a millisecond rounds away from zero", Repeat(-12'500'000, 16), -13},
      {"just below half", Repeat(12'499'999, 16), 12},
  };
  for (const Case& c : cases) {
    LatencyCalibration cal;
    AddClicks(cal, 40);
    AddTaps(cal, c.offsetsNs);
    EXPECT_EQ(cal.OffsetMs(), c.expectedMs) << c.name;
  }
}

TEST(LatencyCalibrationTest, TapPairsWithTheNearestClick) {
  // 300 ms after a click is 200 ms before the next: paired early with the next.
  LatencyCalibration cal;
  AddClicks(cal, 40);
  AddTaps(cal, Repeat(300 * kMs, 16));
  EXPECT_EQ(cal.OffsetMs(), -200);
}

TEST(LatencyCalibrationTest, PairsFartherThanHalfABeatAreRejected) {
  LatencyCalibration cal;
  AddClicks(cal, 20);
  cal.AddTap(Click(0) - 251 * kMs);   // before the first click
  cal.AddTap(Click(19) + 251 * kMs);  // after the last
  EXPECT_EQ(cal.Taps(), 0);
  cal.AddTap(Click(0) - 250 * kMs);  // exactly half a beat still pairs
  EXPECT_EQ(cal.Taps(), 1);

  // Clicks that never came (a gap of three beats): a tap in the middle of it
  // has no click within half a beat.
  LatencyCalibration gap;
  for (int i = 0; i < 20; ++i)
    if (i < 8 || i > 10) gap.AddClick(Click(i));
  gap.AddTap(Click(9));
  gap.AddTap(Click(9) + 260 * kMs);
  EXPECT_EQ(gap.Taps(), 0);
}

TEST(LatencyCalibrationTest, OrderOfArrivalDoesNotMatter) {
  LatencyCalibration cal;
  // Taps first, clicks later and out of order.
  AddTaps(cal, Repeat(-8 * kMs, 16));
  for (int i = 39; i >= 0; i -= 2) cal.AddClick(Click(i));
  for (int i = 0; i < 40; i += 2) cal.AddClick(Click(i));
  EXPECT_EQ(cal.Taps(), 16);
  EXPECT_EQ(cal.OffsetMs(), -8);
}

TEST(LatencyCalibrationTest, OneClickGivesNoBeatAndNoPairs) {
  LatencyCalibration cal;
  cal.AddClick(Click(0));
  for (int i = 0; i < 20; ++i) cal.AddTap(Click(0) + i * kMs);
  EXPECT_EQ(cal.Taps(), 0);
  EXPECT_EQ(cal.OffsetMs(), std::nullopt);
}

TEST(LatencyCalibrationTest, ResetForgetsEverything) {
  LatencyCalibration cal;
  AddClicks(cal, 40);
  AddTaps(cal, Repeat(20 * kMs, 16));
  cal.Reset();
  EXPECT_EQ(cal.Taps(), 0);
  EXPECT_EQ(cal.OffsetMs(), std::nullopt);
}

}  // namespace
