#include "midi/synth/playback_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

namespace {

constexpr double kRate = 48000;
constexpr std::int64_t kOriginNs = 7'000'000'000'000;  // when frame 0 is truly heard
constexpr std::int64_t kReadingEvery = 480;              // frames, 10 ms

// When `frame` is truly heard on a device `ppm` fast (its frames shorter).
double TrueNs(std::int64_t frame, double ppm = 0, std::int64_t shiftNs = 0) {
  return static_cast<double>(kOriginNs + shiftNs) + static_cast<double>(frame) * 1e9 / kRate / (1 + ppm * 1e-6);
}

PlaybackClock MakeClock() {
  PlaybackClock::Options options;
  options.sampleRate = kRate;
  return PlaybackClock(options);
}

double ErrorNs(const PlaybackClock& clock, std::int64_t frame, double ppm = 0, std::int64_t shiftNs = 0) {
  return static_cast<double>(clock.TimeOf(frame)) - TrueNs(frame, ppm, shiftNs);
}

TEST(PlaybackClockTest, FirstReadingIsTakenAsItIs) {
  PlaybackClock clock = MakeClock();
  EXPECT_FALSE(clock.Started());
  clock.Observe(4800, std::llround(TrueNs(4800)));
  EXPECT_TRUE(clock.Started());
  EXPECT_NEAR(ErrorNs(clock, 0), 0, 1);
  EXPECT_NEAR(ErrorNs(clock, 48000), 0, 1);
}

// Two minutes of readings every 10 ms on a device whose clock is off by some
// ppm. A reading is only ever late (the server stamps it after working out its
// latency): by a scatter, by a delay on its way (its round trip says so, or
// not), or nearly all of them for seconds at a time while the machine is busy. The
// line is to be within a microsecond or two where the output places its next
// frames: half a second past the newest reading.
TEST(PlaybackClockTest, FitsPhaseAndRateThroughNoiseAndDelays) {
  struct Case {
    const char* name;
    double ppm;
    double scatterNs;      // late by 0..this
    double delayedShare;   // readings delayed by 0.1..3 ms
    bool delayShowsInTrip; // the delayed ones also took long to come back
    bool busyStretches;    // 5 s in every 30: nearly every reading 40 us late
    double toleranceNs;
  };
  const Case cases[] = {
      {"exact", 0, 0, 0, false, false, 2},
      {"scatter", 0, 40'000, 0, false, false, 2000},
      {"300 ppm fast", 300, 20'000, 0, false, false, 1000},
      {"300 ppm slow", -300, 20'000, 0, false, false, 1000},
      {"delayed tail, seen in the round trip", 100, 20'000, 0.1, true, false, 1000},
      {"delayed tail, unseen", -100, 20'000, 0.1, false, false, 1000},
      {"busy stretches", 50, 10'000, 0.05, false, true, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaybackClock clock = MakeClock();
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0, 1);
    std::int64_t frame = 0;
    double worst = 0;
    for (int i = 0; i < 12000; ++i, frame += kReadingEvery) {
      double heard = TrueNs(frame, c.ppm) + unit(random) * c.scatterNs;
      if (c.busyStretches && (i / 500) % 6 == 1 && unit(random) < 0.95) heard += 40'000;
      std::int64_t trip = 200'000;
      if (unit(random) < c.delayedShare) {
        const double delay = 100'000 + unit(random) * 2'900'000;
        heard += delay;
        if (c.delayShowsInTrip) trip += static_cast<std::int64_t>(2 * delay);
      }
      clock.Observe(frame, std::llround(heard), trip);
      if (i > 6000) worst = std::max(worst, std::fabs(ErrorNs(clock, frame + 24000, c.ppm)));
    }
    EXPECT_LT(worst, c.toleranceNs);
    EXPECT_NEAR(clock.SampleRate(), kRate * (1 + c.ppm * 1e-6), kRate * 0.5e-6);
  }
}

// Readings that scatter evenly about the truth (no floor to them) are
// averaged, not taken at their lowest.
TEST(PlaybackClockTest, EvenScatterKeepsItsMean) {
  PlaybackClock clock = MakeClock();
  std::mt19937 random(99);
  std::normal_distribution<double> scatter(0, 30'000);
  std::int64_t frame = 0;
  double worst = 0;
  for (int i = 0; i < 12000; ++i, frame += kReadingEvery) {
    clock.Observe(frame, std::llround(TrueNs(frame, 20) + scatter(random)), 200'000);
    if (i > 6000) worst = std::max(worst, std::fabs(ErrorNs(clock, frame + 24000, 20)));
  }
  EXPECT_LT(worst, 3'000);
}

// Hours into a stream the frame numbers are large; the fit stays exact.
TEST(PlaybackClockTest, StaysExactFarIntoTheStream) {
  PlaybackClock clock = MakeClock();
  const std::int64_t start = std::int64_t{48000} * 3600 * 50;  // 50 hours
  for (std::int64_t frame = start; frame < start + 48000 * 90; frame += kReadingEvery) {
    clock.Observe(frame, std::llround(TrueNs(frame, 250)), 100'000);
  }
  EXPECT_NEAR(ErrorNs(clock, start + 48000 * 90, 250), 0, 5);
}

// A lone reading far off (delayed in the server) moves nothing, nor does a
// run of them that disagree; the same jump confirmed by twenty readings
// (200 ms) is the stream having moved, and is followed.
TEST(PlaybackClockTest, JumpIsFollowedOnlyOnceConfirmed) {
  PlaybackClock clock = MakeClock();
  std::int64_t frame = 0;
  for (int i = 0; i < 500; ++i, frame += kReadingEvery) clock.Observe(frame, std::llround(TrueNs(frame)));
  EXPECT_FALSE(clock.Observe(frame, std::llround(TrueNs(frame, 0, 5'000'000))));
  frame += kReadingEvery;
  clock.Observe(frame, std::llround(TrueNs(frame)));
  EXPECT_NEAR(ErrorNs(clock, frame), 0, 100);
  for (int i = 0; i < 40; ++i, frame += kReadingEvery) {
    EXPECT_FALSE(clock.Observe(frame, std::llround(TrueNs(frame, 0, 4'000'000 + (i % 2) * 500'000))));
  }
  EXPECT_NEAR(ErrorNs(clock, frame), 0, 100) << "scattered late readings taken for a jump";

  // After an underrun that stalled the stream by 6 ms.
  for (int i = 0; i < 19; ++i, frame += kReadingEvery) {
    EXPECT_FALSE(clock.Observe(frame, std::llround(TrueNs(frame, 0, 6'000'000))));
    EXPECT_NEAR(ErrorNs(clock, frame), 0, 100) << "moved before the jump was confirmed";
  }
  EXPECT_TRUE(clock.Observe(frame, std::llround(TrueNs(frame, 0, 6'000'000))));
  EXPECT_NEAR(ErrorNs(clock, frame, 0, 6'000'000), 0, 100);
  for (int i = 0; i < 300; ++i, frame += kReadingEvery) {
    clock.Observe(frame, std::llround(TrueNs(frame, 0, 6'000'000)));
  }
  EXPECT_NEAR(ErrorNs(clock, frame, 0, 6'000'000), 0, 100);
}

// Readings that wander by most of a millisecond over seconds (a tunnel's
// estimate) around frames heard evenly: the line stays within 50 us.
TEST(PlaybackClockTest, WanderingReadingsAverageOut) {
  PlaybackClock clock = MakeClock();
  std::int64_t frame = 0;
  double worst = 0;
  for (int i = 0; i < 60000; ++i, frame += kReadingEvery) {  // ten minutes
    const double wander = 700'000 * std::sin(2 * M_PI * i / 1500.0);  // a 15 s swing
    clock.Observe(frame, std::llround(TrueNs(frame, 50) + wander), 200'000);
    if (i > 30000) worst = std::max(worst, std::fabs(ErrorNs(clock, frame + 24000, 50)));
  }
  EXPECT_LT(worst, 50'000);
}

// Readings whose round trip is too long are never taken, even the first.
TEST(PlaybackClockTest, SlowReadingsAreSkipped) {
  PlaybackClock clock = MakeClock();
  EXPECT_FALSE(clock.Observe(0, kOriginNs + 5'000'000, 10'000'000));
  EXPECT_FALSE(clock.Started());
  clock.Observe(480, std::llround(TrueNs(480)), 100'000);
  EXPECT_FALSE(clock.Observe(960, std::llround(TrueNs(960)) + 5'000'000, 10'000'000));
  EXPECT_NEAR(ErrorNs(clock, 960), 0, 1);
  clock.Reset();
  EXPECT_FALSE(clock.Started());
}

}  // namespace
