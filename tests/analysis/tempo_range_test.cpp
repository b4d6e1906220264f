// The tempo range: reading it, folding estimates into it, and the level the
// double and half keys leave a listening run at.
#include "analysis/tempo_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(TempoRangeText, ReadsOnlyWellFormedRangesWithinTheClicksReach) {
  struct Case {
    const char* text;
    std::optional<TempoRange> expected;
  };
  const Case cases[] = {
      {"70-140", TempoRange{70, 140}},
      {" 90 - 180 ", TempoRange{90, 180}},
      {"50-300", TempoRange{50, 300}},
      {"120-121", TempoRange{120, 121}},
      {"auto", TempoRange{}},
      {"", std::nullopt},
      {"70", std::nullopt},
      {"70-", std::nullopt},
      {"-140", std::nullopt},
      {"140-70", std::nullopt},
      {"100-100", std::nullopt},
      {"49-140", std::nullopt},
      {"70-301", std::nullopt},
      {"0-0", std::nullopt},
      {"70.5-140", std::nullopt},
      {"70-140x", std::nullopt},
      {"70--140", std::nullopt},
      {"+70-140", std::nullopt},
      {"70-140-200", std::nullopt},
      {"99999999999-140", std::nullopt},
      {"seventy-140", std::nullopt},
      {"AUTO", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TempoRange> got = ParseTempoRange(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got && c.expected) {
      EXPECT_EQ(got->bottom, c.expected->bottom) << c.text;
      EXPECT_EQ(got->top, c.expected->top) << c.text;
    }
  }
}

TEST(TempoRangeText, WritesWhatItReadsBack) {
  for (const TempoRange range : {TempoRange{}, TempoRange{70, 140}, TempoRange{50, 300}, TempoRange{87, 93}}) {
    const std::optional<TempoRange> back = ParseTempoRange(TempoRangeText(range));
    ASSERT_TRUE(back.has_value()) << TempoRangeText(range);
    EXPECT_EQ(*back, range);
  }
}

struct FoldCase {
  double bpm;
  TempoRange range;
  double expected;
};

TEST(FoldIntoRange, MovesByOctavesIntoTheRange) {
  const double inf = std::numeric_limits<double>::infinity();
  const FoldCase cases[] = {
      // Automatic and nonsense stay as they are.
      {174.0, {}, 174.0},
      {0.0, {70, 140}, 0.0},
      {-120.0, {70, 140}, -120.0},
      {inf, {70, 140}, inf},
      // An octave or wider: into it, a tempo already inside left there.
      {174.0, {70, 140}, 87.0},
      {64.0, {70, 140}, 128.0},
      {32.0, {70, 140}, 128.0},
      {520.0, {70, 140}, 130.0},
      {128.0, {70, 140}, 128.0},
      {70.0, {70, 140}, 70.0},
      {140.0, {70, 140}, 140.0},
      {140.5, {70, 140}, 70.25},
      {69.5, {70, 140}, 139.0},
      {87.0, {100, 200}, 174.0},
      {87.0, {60, 120}, 87.0},
      {240.0, {60, 120}, 120.0},
      {250.0, {60, 200}, 125.0},
      {55.0, {60, 200}, 110.0},
      {300.0, {50, 300}, 300.0},
      // Narrower than an octave, where the tempo has an octave inside.
      {62.0, {120, 130}, 124.0},
      {60.0, {100, 150}, 120.0},
      {100.0, {120, 200}, 200.0},
      // Where it has none: the octave nearer by ratio.
      {110.0, {120, 130}, 110.0},  // 120/110 = 1.09 against 220/130 = 1.69
      {68.0, {120, 130}, 136.0},   // 120/68 = 1.76 against 136/130 = 1.05
      {90.0, {100, 160}, 90.0},    // 100/90 = 1.111 against 180/160 = 1.125
      {110.0, {125, 200}, 220.0},  // 125/110 = 1.136 against 220/200 = 1.1
      {90.0, {100, 162}, 180.0},   // 100/90 = 180/162: a tie goes to the faster
      // Never where the click cannot play, however near.
      {160.0, {290, 300}, 160.0},  // 320/300 = 1.07 would beat 290/160 = 1.81
      {49.0, {52, 53}, 98.0},      // 52/49 = 1.06 would beat 98/53 = 1.85
  };
  for (const FoldCase& c : cases) {
    const double got = FoldIntoRange(c.bpm, c.range);
    EXPECT_EQ(got, c.expected) << c.bpm << " into " << TempoRangeText(c.range);
  }
}

// Whatever the music's tempo, in a range of an octave or more the result is
// inside it and an octave of what was heard.
TEST(FoldIntoRange, EveryTempoLandsInsideARangeOfAnOctaveOrMore) {
  const TempoRange ranges[] = {{60, 120}, {70, 140}, {80, 160}, {90, 180}, {100, 200}, {50, 300}, {75, 150}, {61, 122}};
  for (const TempoRange range : ranges) {
    for (double bpm = 10; bpm < 1000; bpm *= 1.0137) {
      const double got = FoldIntoRange(bpm, range);
      EXPECT_GE(got, range.bottom) << bpm << " into " << TempoRangeText(range);
      EXPECT_LE(got, range.top) << bpm << " into " << TempoRangeText(range);
      const double octaves = std::log2(got / bpm);
      EXPECT_NEAR(octaves, std::round(octaves), 1e-9) << bpm << " into " << TempoRangeText(range);
    }
  }
}

struct LevelCase {
  const char* name;
  TempoRange range;
  std::vector<int> moves;  // the double (+1) and half (-1) keys, in order
  std::vector<double> heard;
  std::vector<double> shown;
};

TEST(ListenedTempo, LaterEstimatesKeepTheLevelTheKeysChose) {
  const LevelCase cases[] = {
      {"AutomaticAsHeard", {}, {}, {174.0, 400.0, 40.0}, {174.0, 400.0, 40.0}},
      {"Doubled", {}, {+1}, {87.0, 87.2, 86.9}, {174.0, 174.4, 173.8}},
      {"Halved", {}, {-1}, {174.0, 175.0}, {87.0, 87.5}},
      {"RangeAlone", {70, 140}, {}, {174.0, 64.0}, {87.0, 128.0}},
      {"DoubledOverTheRange", {70, 140}, {+1}, {174.0, 64.0, 128.0}, {174.0, 256.0, 256.0}},
      {"HalvedUnderTheRange", {70, 140}, {-1}, {64.0, 87.0}, {64.0, 87.0}},
      {"BackAndForth", {70, 140}, {+1, -1}, {174.0}, {87.0}},
      {"TwiceDoubled", {}, {+1, +1}, {60.0}, {240.0}},
      // Beyond the click's reach the level gives way at the edge.
      {"DoubledPastTheTop", {}, {+1}, {149.0, 151.0}, {298.0, 151.0}},
      {"HalvedPastTheBottom", {}, {-2}, {180.0, 240.0}, {90.0, 60.0}},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListenedTempo tempo(c.range);
    for (const int octaves : c.moves) tempo.MoveLevel(octaves);
    ASSERT_EQ(c.heard.size(), c.shown.size());
    for (std::size_t i = 0; i < c.heard.size(); ++i) {
      EXPECT_DOUBLE_EQ(tempo.Shown(c.heard[i]), c.shown[i]) << "estimate " << c.heard[i];
    }
  }
}

}  // namespace
