#include "analysis/tap_tempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::int64_t kStartNs = 5'000'000'000'000;  // an arbitrary monotonic time
constexpr std::int64_t kMs = 1'000'000;

std::int64_t BeatNs(double bpm) { return std::llround(60e9 / bpm); }

// Tap times of beats 0..n-1, optionally with each tap jittered.
std::vector<std::int64_t> Taps(double bpm, int n) {
  std::vector<std::int64_t> taps;
  for (int i = 0; i < n; ++i) taps.push_back(kStartNs + std::llround(i * 60e9 / bpm));
  return taps;
}

TapResult Feed(TapTempo& tempo, const std::vector<std::int64_t>& taps) {
  TapResult r;
  for (const std::int64_t t : taps) r = tempo.Tap(t);
  return r;
}

TEST(TapTempoTest, ExactTapsGiveTheTempoAtEveryTempo) {
  for (const double bpm : {50.0, 60.0, 90.0, 120.0, 123.45, 128.0, 174.0, 200.0, 300.0}) {
    TapTempo tempo;
    const TapResult r = Feed(tempo, Taps(bpm, 8));
    EXPECT_EQ(r.state, TapState::kReady) << bpm;
    EXPECT_EQ(r.taps, 8) << bpm;
    EXPECT_NEAR(r.bpm, bpm, 1e-6) << bpm;
    EXPECT_EQ(r.tempoCount, std::lround(bpm * 100)) << bpm;
    EXPECT_NEAR(static_cast<double>(r.beatNs), 60e9 / bpm, 1.0) << bpm;
    EXPECT_GT(r.uncertaintyBpm, 0.0) << bpm;
  }
}

TEST(TapTempoTest, StateFollowsTheCountOfTaps) {
  const std::vector<std::int64_t> taps = Taps(120, 5);
  const TapState expected[] = {TapState::kNone, TapState::kEstimating, TapState::kEstimating,
                               TapState::kReady, TapState::kReady};
  TapTempo tempo;
  for (int i = 0; i < 5; ++i) {
    const TapResult r = tempo.Tap(taps[i]);
    EXPECT_EQ(r.state, expected[i]) << i;
    EXPECT_EQ(r.taps, i + 1);
    EXPECT_EQ(r.tempoCount, i == 0 ? 0 : 12000) << i;
  }
}

TEST(TapTempoTest, UncertaintyShrinksAsTapsAccumulate) {
  TapTempo tempo;
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int64_t> jitter(-10 * kMs, 10 * kMs);
  double previous = 1e9;
  for (int i = 0; i < 32; ++i) {
    const TapResult r = tempo.Tap(kStartNs + i * BeatNs(120) + jitter(rng));
    if (i >= 3 && i % 4 == 3) {
      EXPECT_LT(r.uncertaintyBpm, previous) << i;
      previous = r.uncertaintyBpm;
    }
  }
}

// ±10 ms uniform human jitter at 120 BPM over 200 seeded trials. Reached with
// this seed: worst 0.635 BPM after 8 taps (194 of 200 within 0.5), worst 0.197
// BPM after 16 taps (all within 0.2); rms 0.216 after 8 taps against 0.214 from
// theory (5.77 ms / sqrt(42) of slope). The least-squares slope cannot promise
// every trial within the goals: 0.5 BPM after 8 taps is 2.3 sd, 0.2 after 16 taps
// 2.7 sd, so over 10000 trials (bench/tap_accuracy) 1.4 % and 0.6 % miss them and
// the worst are 0.70 and 0.256 BPM: the bounds below, so another seed passes too.
TEST(TapTempoTest, JitteredTapsStayNearTheTruth) {
  constexpr int kTrials = 200;
  const double bpm = 120.0;
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<std::int64_t> jitter(-10 * kMs, 10 * kMs);
  double worst8 = 0;
  double worst16 = 0;
  int within8 = 0;
  int within16 = 0;
  double squaredError8 = 0;
  double sumUncertainty8 = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    TapTempo tempo;
    for (int i = 0; i < 16; ++i) {
      const std::int64_t start = kStartNs + trial * 60'000 * kMs;
      const TapResult r = tempo.Tap(start + i * BeatNs(bpm) + jitter(rng));
      ASSERT_EQ(r.taps, i + 1) << "trial " << trial;  // jitter never breaks the run
      const double error = std::abs(r.bpm - bpm);
      if (i == 7) {
        worst8 = std::max(worst8, error);
        within8 += error <= 0.5;
        squaredError8 += error * error;
        sumUncertainty8 += r.uncertaintyBpm;
      }
      if (i == 15) {
        worst16 = std::max(worst16, error);
        within16 += error <= 0.2;
      }
    }
  }
  EXPECT_LE(worst8, 0.70);
  EXPECT_GE(within8, kTrials * 95 / 100);
  EXPECT_LE(worst16, 0.26);
  EXPECT_GE(within16, kTrials * 98 / 100);
  // A least-squares slope, not the mean interval (whose rms would be 0.28).
  const double rms8 = std::sqrt(squaredError8 / kTrials);
  EXPECT_LT(rms8, 0.24);
  // The uncertainty shown matches the real spread (0.212 against 0.216).
  const double meanUncertainty8 = sumUncertainty8 / kTrials;
  EXPECT_GT(meanUncertainty8, rms8 * 0.75);
  EXPECT_LT(meanUncertainty8, rms8 * 1.25);
}

// One tap at `ratio` beats after four exact taps at 120 BPM.
struct RatioCase {
  double ratio;
  TapKind kind;
  int taps;
};

class TapRatioTest : public testing::TestWithParam<RatioCase> {};

TEST_P(TapRatioTest, TapIsJudgedByItsIntervalInBeats) {
  const RatioCase& c = GetParam();
  TapTempo tempo;
  const std::vector<std::int64_t> taps = Taps(120, 4);
  Feed(tempo, taps);
  const TapResult r = tempo.Tap(taps.back() + std::llround(c.ratio * BeatNs(120)));
  EXPECT_EQ(r.lastTap, c.kind);
  EXPECT_EQ(r.taps, c.taps);
  if (c.kind == TapKind::kDoubledLeftOut) {
    EXPECT_EQ(r.tempoCount, 12000);  // not fitted
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, TapRatioTest,
    testing::Values(RatioCase{0.20, TapKind::kRunStart, 1},
                    RatioCase{0.34, TapKind::kRunStart, 1},
                    RatioCase{0.36, TapKind::kDoubledLeftOut, 4},
                    RatioCase{0.50, TapKind::kDoubledLeftOut, 4},
                    RatioCase{0.64, TapKind::kDoubledLeftOut, 4},  // doubled wins over early
                    RatioCase{0.66, TapKind::kBeat, 5}, RatioCase{1.00, TapKind::kBeat, 5},
                    RatioCase{1.39, TapKind::kBeat, 5}, RatioCase{1.41, TapKind::kRunStart, 1},
                    RatioCase{1.69, TapKind::kRunStart, 1},
                    RatioCase{1.71, TapKind::kAfterMissedBeat, 5},
                    RatioCase{2.00, TapKind::kAfterMissedBeat, 5},
                    RatioCase{2.29, TapKind::kAfterMissedBeat, 5},
                    RatioCase{2.31, TapKind::kRunStart, 1},
                    RatioCase{3.00, TapKind::kRunStart, 1}));

TEST(TapTempoTest, MissedBeatIsRenumberedNotAveraged) {
  std::vector<std::int64_t> taps = Taps(128, 10);
  taps.erase(taps.begin() + 5);
  TapTempo tempo;
  const TapResult r = Feed(tempo, taps);
  EXPECT_EQ(r.taps, 9);
  EXPECT_NEAR(r.bpm, 128.0, 1e-6);
  EXPECT_EQ(r.tempoCount, 12800);
}

TEST(TapTempoTest, DoubledTapIsLeftOut) {
  std::vector<std::int64_t> taps = Taps(128, 10);
  // 40 ms late: were it fitted, it would pull the estimate off exact.
  taps.insert(taps.begin() + 6, taps[5] + BeatNs(128) / 2 + 40 * kMs);
  TapTempo tempo;
  const TapResult r = Feed(tempo, taps);
  EXPECT_EQ(r.taps, 10);
  EXPECT_NEAR(r.bpm, 128.0, 1e-6);
}

// A run whose first interval was a doubled or a missed beat settles at the
// real tempo once the pattern repeats.
TEST(TapTempoTest, RunThatStartedOnAWrongIntervalRecovers) {
  const std::int64_t beat = BeatNs(100);
  struct Case {
    const char* name;
    std::vector<std::int64_t> beats;  // in half beats, to place the doubled tap
  };
  const Case cases[] = {
      {"doubled second tap", {0, 1, 2, 4, 6, 8, 10}},
      {"missed second beat", {0, 4, 6, 8, 10, 12, 14}},
  };
  for (const Case& c : cases) {
    TapTempo tempo;
    TapResult r;
    for (const std::int64_t half : c.beats) r = tempo.Tap(kStartNs + half * beat / 2);
    EXPECT_NEAR(r.bpm, 100.0, 1e-6) << c.name;
    EXPECT_EQ(r.state, TapState::kReady) << c.name;
  }
}

TEST(TapTempoTest, TempoDoubledWithoutPauseStartsAnewFromTheLastCountedTap) {
  TapTempo tempo;
  std::vector<std::int64_t> taps = Taps(90, 4);
  const std::int64_t beat = BeatNs(90);
  for (int i = 1; i <= 6; ++i) taps.push_back(taps[3] + i * beat / 2);
  TapResult r;
  std::vector<TapKind> kinds;
  for (const std::int64_t t : taps) kinds.push_back((r = tempo.Tap(t)).lastTap);
  EXPECT_EQ(kinds[4], TapKind::kDoubledLeftOut);
  EXPECT_EQ(kinds[5], TapKind::kBeat);
  EXPECT_EQ(kinds[6], TapKind::kTempoChanged);
  EXPECT_EQ(r.taps, 5);
  EXPECT_NEAR(r.bpm, 180.0, 1e-3);
}

TEST(TapTempoTest, PauseOfTwoSecondsStartsANewRun) {
  // At 40 BPM the 1.5 s intervals still count; the 2 s gap does not.
  const std::vector<std::int64_t> taps = Taps(40, 4);
  TapTempo tempo;
  EXPECT_EQ(Feed(tempo, taps).taps, 4);
  TapResult r = tempo.Tap(taps.back() + TapTempo::kRunTimeoutNs);
  EXPECT_EQ(r.lastTap, TapKind::kRunStart);
  EXPECT_EQ(r.taps, 1);
  EXPECT_EQ(r.state, TapState::kNone);
  r = tempo.Tap(taps.back() + TapTempo::kRunTimeoutNs + BeatNs(150));
  EXPECT_EQ(r.taps, 2);
  EXPECT_NEAR(r.bpm, 150.0, 1e-6);
}

TEST(TapTempoTest, OutlierStartsANewRunFromItself) {
  const std::vector<std::int64_t> taps = Taps(120, 6);
  TapTempo tempo;
  Feed(tempo, taps);
  const std::int64_t outlier = taps.back() + BeatNs(80);  // 1.5 beats
  EXPECT_EQ(tempo.Tap(outlier).taps, 1);
  const TapResult r = Feed(tempo, {outlier + BeatNs(80), outlier + 2 * BeatNs(80)});
  EXPECT_EQ(r.taps, 3);
  EXPECT_NEAR(r.bpm, 80.0, 1e-6);
}

TEST(TapTempoTest, TempoCountIsClampedAtBothLimits) {
  struct Case {
    double bpm;
    int count;
  };
  for (const Case c : {Case{40, 5000}, Case{49.994, 5000}, Case{50.006, 5001},
                        Case{299.994, 29999}, Case{330, 30000}}) {
    TapTempo tempo;
    const TapResult r = Feed(tempo, Taps(c.bpm, 5));
    EXPECT_EQ(r.tempoCount, c.count) << c.bpm;
    EXPECT_NEAR(r.bpm, c.bpm, 1e-4) << c.bpm;  // the unclamped estimate stays
  }
}

TEST(TapTempoTest, NextBeatIsExtrapolatedFromTheLine) {
  const std::int64_t beat = BeatNs(120);
  const std::vector<std::int64_t> taps = Taps(120, 4);
  TapTempo tempo;
  EXPECT_FALSE(Feed(tempo, {taps[0], taps[1], taps[2]}).NextBeatAfter(taps[2]).has_value());
  const TapResult r = tempo.Tap(taps[3]);
  const std::int64_t last = taps[3];
  EXPECT_EQ(r.NextBeatAfter(last), last + beat);  // strictly after
  EXPECT_EQ(r.NextBeatAfter(last + 1), last + beat);
  EXPECT_EQ(r.NextBeatAfter(last + beat - 1), last + beat);
  EXPECT_EQ(r.NextBeatAfter(last + 7 * beat + 3), last + 8 * beat);
  EXPECT_EQ(r.NextBeatAfter(taps[0] - 1), taps[0]);
}

// Taps landing all but together (a burst of inputs handled at once) make no
// tempo to put a beat on, and asking must not hang.
TEST(TapTempoTest, TapsNanosecondsApartGiveNoNextBeat) {
  TapTempo tempo;
  const std::int64_t t = 9'000'000'000;
  const TapResult r = Feed(tempo, {t, t + 1, t + 2, t + 3, t + 4});
  EXPECT_FALSE(r.NextBeatAfter(t + 1'000'000'000).has_value());
}

TEST(TapTempoTest, NextBeatFollowsTheFitNotTheLastTap) {
  // The last tap is 12 ms late; the line puts the next beat between.
  const std::int64_t beat = BeatNs(100);
  std::vector<std::int64_t> taps = Taps(100, 6);
  taps.back() += 12 * kMs;
  TapTempo tempo;
  const TapResult r = Feed(tempo, taps);
  const std::int64_t next = *r.NextBeatAfter(taps.back());
  EXPECT_NEAR(static_cast<double>(next), r.line.TimeOfBeatNs(6), 1.0);
  EXPECT_GT(next, taps[5] - 12 * kMs + beat);
  EXPECT_LT(next, taps[5] + beat);
}

TEST(TapTempoTest, DuplicateOrEarlierTapIsIgnored) {
  const std::vector<std::int64_t> taps = Taps(120, 3);
  TapTempo tempo;
  Feed(tempo, taps);
  for (const std::int64_t t : {taps[2], taps[1]}) {
    const TapResult r = tempo.Tap(t);
    EXPECT_EQ(r.lastTap, TapKind::kIgnored);
    EXPECT_EQ(r.taps, 3);
    EXPECT_EQ(r.tempoCount, 12000);
  }
}

TEST(TapTempoTest, ResetForgetsTheRun) {
  TapTempo tempo;
  Feed(tempo, Taps(120, 5));
  tempo.Reset();
  EXPECT_EQ(tempo.Result().taps, 0);
  EXPECT_EQ(tempo.Result().state, TapState::kNone);
  // The next tap starts a run even if it is close to the old ones.
  EXPECT_EQ(tempo.Tap(kStartNs + 5 * BeatNs(120)).lastTap, TapKind::kRunStart);
}

TEST(TapTempoTest, LongRunKeepsCountingAndStaysExact) {
  TapTempo tempo;
  const TapResult r = Feed(tempo, Taps(174, 300));
  EXPECT_EQ(r.taps, 300);
  EXPECT_NEAR(r.bpm, 174.0, 1e-6);
  const std::int64_t last = kStartNs + std::llround(299 * 60e9 / 174);
  EXPECT_NEAR(static_cast<double>(*r.NextBeatAfter(last)), last + 60e9 / 174, 2.0);
}

}  // namespace
