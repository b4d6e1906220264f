#include "audio/stream_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr std::int64_t kOriginNs = 7'000'000'000'000;  // when frame 0 is truly heard
constexpr std::int64_t kReadingEvery = 480;              // frames, 10 ms

// When `frame` is truly heard on a device `ppm` fast (its frames shorter).
double TrueNs(std::int64_t frame, double ppm = 0, std::int64_t shiftNs = 0) {
  return static_cast<double>(kOriginNs + shiftNs) + static_cast<double>(frame) * 1e9 / kRate / (1 + ppm * 1e-6);
}

StreamClock MakeClock() {
  StreamClock::Options options;
  options.sampleRate = kRate;
  return StreamClock(options);
}

double ErrorNs(const StreamClock& clock, std::int64_t frame, double ppm = 0, std::int64_t shiftNs = 0) {
  return static_cast<double>(clock.TimeOf(frame)) - TrueNs(frame, ppm, shiftNs);
}

TEST(StreamClockTest, FirstReadingIsTakenAsItIs) {
  StreamClock clock = MakeClock();
  EXPECT_FALSE(clock.Started());
  clock.Observe(4800, std::llround(TrueNs(4800)));
  EXPECT_TRUE(clock.Started());
  EXPECT_NEAR(ErrorNs(clock, 0), 0, 1);
  EXPECT_NEAR(ErrorNs(clock, 48000), 0, 1);
}

// Readings on a device whose clock is off by some ppm, every 10 ms, or every
// 50 ms as an output asks once settled. A reading is only ever late (the
// server stamps it after working out its latency): by a scatter, by a delay on
// its way (its round trip says so, or not), or nearly all of them for seconds
// at a time while the machine is busy. The line is to be within a microsecond
// or two where the output places its next frames: half a second past the
// newest reading.
TEST(StreamClockTest, FitsPhaseAndRateThroughNoiseAndDelays) {
  struct Case {
    const char* name;
    double ppm;
    double scatterNs;      // late by 0..this
    double delayedShare;   // readings delayed by 0.1..3 ms
    bool delayShowsInTrip; // the delayed ones also took long to come back
    int busyCycle;         // readings: in every this many...
    int busyFor;           // ...this many are late by 40 us,
    double busyShare;      // this share of them
    std::int64_t every;    // frames between readings
    double toleranceNs;
  };
  const Case cases[] = {
      {"exact", 0, 0, 0, false, 0, 0, 0, kReadingEvery, 2},
      {"scatter", 0, 40'000, 0, false, 0, 0, 0, kReadingEvery, 2000},
      // The earliest of 16 readings late by up to 20 us is about 1.2 us late.
      {"300 ppm fast", 300, 20'000, 0, false, 0, 0, 0, kReadingEvery, 1500},
      {"300 ppm slow", -300, 20'000, 0, false, 0, 0, 0, kReadingEvery, 1500},
      {"delayed tail, seen in the round trip", 100, 20'000, 0.1, true, 0, 0, 0, kReadingEvery, 1500},
      {"delayed tail, unseen", -100, 20'000, 0.1, false, 0, 0, 0, kReadingEvery, 1500},
      {"busy 5 s in every 30", 50, 10'000, 0.05, false, 3000, 500, 0.95, kReadingEvery, 2000},
      // Mostly busy, the readings sparse: most stretches of readings have no
      // prompt one, and the mean of all of them tilts.
      {"busy 30 s in every 40, sparse", -30, 10'000, 0.05, false, 800, 600, 0.97, 5 * kReadingEvery, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamClock clock = MakeClock();
    std::mt19937 random(1234);
    std::uniform_real_distribution<double> unit(0, 1);
    std::int64_t frame = 0;
    double worst = 0;
    for (int i = 0; i < 12000; ++i, frame += c.every) {
      double heard = TrueNs(frame, c.ppm) + unit(random) * c.scatterNs;
      if (c.busyCycle > 0 && i % c.busyCycle >= c.busyCycle - c.busyFor && unit(random) < c.busyShare) heard += 40'000;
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

// Early in a stream the machine turns busy for a minute, and hardly a
// reading in it is prompt: the floor found in the first seconds carries
// through (a floor fitted from the lowest share of stretches, or one the
// mean's tilt led, climbed onto the late readings).
TEST(StreamClockTest, FloorOutlastsALongBusySpell) {
  StreamClock clock = MakeClock();
  std::mt19937 random(5);
  std::uniform_real_distribution<double> unit(0, 1);
  std::int64_t frame = 0;
  double worst = 0;
  for (double t = 0; t < 120;) {
    const bool busy = t > 12 && t < 85;
    double heard = TrueNs(frame, -40) + unit(random) * 2'000;
    if (busy || unit(random) < 0.5) heard += 36'000 + unit(random) * 8'000;
    clock.Observe(frame, std::llround(heard), 200'000);
    if (t > 3) worst = std::max(worst, std::fabs(ErrorNs(clock, frame + 24000, -40)));
    const std::int64_t every = t < 10 ? kReadingEvery : 10 * kReadingEvery;
    frame += every;
    t += static_cast<double>(every) / kRate;
  }
  EXPECT_LT(worst, 3'000);
}

// Readings that scatter evenly about the truth (no floor to them) are
// averaged, not taken at their lowest.
TEST(StreamClockTest, EvenScatterKeepsItsMean) {
  StreamClock clock = MakeClock();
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
TEST(StreamClockTest, StaysExactFarIntoTheStream) {
  StreamClock clock = MakeClock();
  const std::int64_t start = std::int64_t{48000} * 3600 * 50;  // 50 hours
  for (std::int64_t frame = start; frame < start + 48000 * 90; frame += kReadingEvery) {
    clock.Observe(frame, std::llround(TrueNs(frame, 250)), 100'000);
  }
  EXPECT_NEAR(ErrorNs(clock, start + 48000 * 90, 250), 0, 5);
}

// A lone reading far off (delayed in the server) moves nothing, nor does a
// run of them that disagree; the same jump confirmed by twenty readings
// (200 ms) is the stream having moved, and is followed.
TEST(StreamClockTest, JumpIsFollowedOnlyOnceConfirmed) {
  StreamClock clock = MakeClock();
  std::int64_t frame = 0;
  for (int i = 0; i < 500; ++i, frame += kReadingEvery) clock.Observe(frame, std::llround(TrueNs(frame)));
  EXPECT_FALSE(clock.Observe(frame, std::llround(TrueNs(frame, 0, 5'000'000))));
  EXPECT_TRUE(clock.Doubting()) << "a reading far off makes the output ask for readings every 10 ms";
  frame += kReadingEvery;
  clock.Observe(frame, std::llround(TrueNs(frame)));
  EXPECT_FALSE(clock.Doubting());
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
  EXPECT_FALSE(clock.Doubting());
  EXPECT_NEAR(ErrorNs(clock, frame, 0, 6'000'000), 0, 100);
  for (int i = 0; i < 300; ++i, frame += kReadingEvery) {
    clock.Observe(frame, std::llround(TrueNs(frame, 0, 6'000'000)));
  }
  EXPECT_NEAR(ErrorNs(clock, frame, 0, 6'000'000), 0, 100);
}

// A network sink just taken over settles its latency estimate over seconds
// (seen: 13 ms in 4 s after a move). Following its recent readings, the
// clock keeps within a millisecond of them; a clock that keeps them all lags.
TEST(StreamClockTest, AfterAMoveTheRecentReadingsAreFollowed) {
  auto run = [](bool followRecent) {
    StreamClock clock = MakeClock();
    clock.SetWandering(true);
    if (followRecent) clock.FollowRecentUntil(kOriginNs + 10'000'000'000);
    std::int64_t frame = 0;
    double worstNs = 0;
    for (int i = 0; i < 600; ++i, frame += kReadingEvery) {  // 6 s: the first 4 a ramp
      const auto ramp = static_cast<std::int64_t>(std::min(i, 400) * 13'000'000.0 / 400);
      clock.Observe(frame, std::llround(TrueNs(frame, 0, ramp)));
      if (i >= 300) worstNs = std::max(worstNs, std::fabs(ErrorNs(clock, frame, 0, ramp)));
    }
    return worstNs;
  };
  EXPECT_LT(run(true), 1'000'000);
  EXPECT_GT(run(false), 2'000'000) << "the ramp is no test of following";
}

// FrameAt answers the other way round: the frame heard at a time.
TEST(StreamClockTest, FrameAtInvertsTimeOf) {
  StreamClock clock = MakeClock();
  std::int64_t frame = 0;
  for (int i = 0; i < 300; ++i, frame += kReadingEvery) clock.Observe(frame, std::llround(TrueNs(frame, 40)));
  for (const std::int64_t f : {std::int64_t{0}, std::int64_t{12345}, frame, frame + 48000}) {
    EXPECT_EQ(clock.FrameAt(clock.TimeOf(f)), f);
    EXPECT_EQ(clock.FrameAt(clock.TimeOf(f + 1) - 1), f);
  }
}

// Readings that wander by most of a millisecond over seconds (a tunnel's
// estimate) around frames heard evenly: the line stays within 50 us.
TEST(StreamClockTest, WanderingReadingsAverageOut) {
  StreamClock clock = MakeClock();
  std::int64_t frame = 0;
  double worst = 0;
  for (int i = 0; i < 60000; ++i, frame += kReadingEvery) {  // ten minutes
    const double wander = 700'000 * std::sin(2 * M_PI * i / 1500.0);  // a 15 s swing
    clock.Observe(frame, std::llround(TrueNs(frame, 50) + wander), 200'000);
    if (i > 30000) worst = std::max(worst, std::fabs(ErrorNs(clock, frame + 24000, 50)));
  }
  EXPECT_LT(worst, 50'000);
}

// A network sink's readings: its estimate of a remote server's latency,
// wandering by tens of microseconds over seconds (swings and steps), now and
// then off by 1.5 ms for seconds, around frames heard evenly on a device
// `ppm` off; the excursion comes `excursionAt` seconds into every 100 and
// lasts `excursionSeconds`. Reported every 10 ms for ten seconds, then every
// 50 ms, for `seconds`. Returns how far the line strays, at each click of
// 110 BPM from `fromSeconds` on, from where it is on average: the click's own
// wobble.
double WanderingClickSpread(StreamClock& clock, double ppm, int seconds, double fromSeconds,
                            double excursionAt = 20, double excursionSeconds = 3) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> noise(-10'000, 10'000);
  std::vector<double> errors;
  std::int64_t frame = 0;
  double t = 0, nextClick = fromSeconds;
  while (t < seconds) {
    double wander = 40'000 * std::sin(2 * M_PI * t / 23) + 25'000 * std::sin(2 * M_PI * t / 7 + 1) +
                    30'000 * (static_cast<int>(t / 2.3) % 3);
    const double intoExcursion = std::fmod(t, 100) - excursionAt;
    if (intoExcursion > 0 && intoExcursion < excursionSeconds) wander += 1'500'000;
    clock.Observe(frame, std::llround(TrueNs(frame, ppm) + wander + noise(random)), 200'000);
    if (t >= nextClick) {
      errors.push_back(ErrorNs(clock, frame + 24000, ppm));
      nextClick += 60.0 / 110;
    }
    const std::int64_t every = t < 10 ? kReadingEvery : 5 * kReadingEvery;
    frame += every;
    t += static_cast<double>(every) / kRate;
  }
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const double middle = sorted[sorted.size() / 2];
  double spread = 0;
  for (double e : errors) spread = std::max(spread, std::fabs(e - middle));
  return spread;
}

// Told its readings wander, the clock neither takes their floor for the
// truth nor their slope over a short span for a rate: each click of five
// minutes, from the first seconds on, within 50 us of the others.
TEST(StreamClockTest, WanderingNetworkReadingsGiveSteadyClicks) {
  StreamClock clock = MakeClock();
  clock.SetWandering(true);
  EXPECT_LT(WanderingClickSpread(clock, 0, 300, 2), 50'000);
}

// ...and still follows a remote device's own rate: the clicks keep in step
// with its frames, and the rate is known once the readings span minutes.
TEST(StreamClockTest, WanderingReadingsStillGiveTheRate) {
  StreamClock clock = MakeClock();
  clock.SetWandering(true);
  EXPECT_LT(WanderingClickSpread(clock, 80, 300, 2), 50'000);
  EXPECT_NEAR(clock.SampleRate(), kRate * (1 + 80e-6), kRate * 5e-6);
}

// An excursion in the first seconds, when it is a third of all readings so
// far, is left out all the same rather than followed halfway.
TEST(StreamClockTest, AnEarlyExcursionIsLeftOut) {
  StreamClock clock = MakeClock();
  clock.SetWandering(true);
  EXPECT_LT(WanderingClickSpread(clock, 0, 120, 2, 8, 4), 50'000);
}

// Readings whose round trip is too long are never taken, even the first.
TEST(StreamClockTest, SlowReadingsAreSkipped) {
  StreamClock clock = MakeClock();
  EXPECT_FALSE(clock.Observe(0, kOriginNs + 5'000'000, 10'000'000));
  EXPECT_FALSE(clock.Started());
  clock.Observe(480, std::llround(TrueNs(480)), 100'000);
  EXPECT_FALSE(clock.Observe(960, std::llround(TrueNs(960)) + 5'000'000, 10'000'000));
  EXPECT_NEAR(ErrorNs(clock, 960), 0, 1);
  clock.Reset();
  EXPECT_FALSE(clock.Started());
}

}  // namespace
