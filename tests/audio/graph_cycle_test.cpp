#include "audio/graph_cycle.h"
#include "audio/stream_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr double kRate = 50000;
constexpr std::int64_t kQuantum = 512;  // 10.24 ms
constexpr double kQuantumNs = kQuantum * 1e9 / kRate;
constexpr std::int64_t kStartNs = 5'000'000'000'000;

// One cycle of a modelled graph: how many quanta of its time passed since the
// one before (2: the stream missed a cycle; 0: a late wake-up and the next in
// the same cycle), and its device delay.
struct Step {
  double quantaSince = 1;
  std::int64_t delayTicks = 0;
};

StreamClock PlacedClock(double sampleRate) {
  StreamClock::Options options;
  options.sampleRate = sampleRate;
  options.capacity = 4;
  return StreamClock(options);
}

// When each block's first frame is heard, as the graph places it.
std::vector<std::int64_t> Play(StreamClock& clock, const std::vector<Step>& steps) {
  std::vector<std::int64_t> heard;
  std::int64_t written = 0;
  double nowNs = kStartNs;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) nowNs += steps[i].quantaSince * kQuantumNs;
    GraphCycle cycle;
    cycle.nowNs = std::llround(nowNs);
    cycle.ticksPerSecond = kRate;
    cycle.delayTicks = steps[i].delayTicks;
    cycle.cycleTicks = kQuantum;
    clock.Place(written, FirstFrameHeardNs(cycle, kRate));
    heard.push_back(clock.TimeOf(written));
    written += kQuantum;
  }
  return heard;
}

TEST(GraphCycleTest, ABlockIsHeardACycleAfterItsOwnPlusTheDeviceDelay) {
  struct Case {
    const char* graph;
    std::vector<Step> steps;
    std::vector<double> heardQuanta;  // from the start, each block's
  };
  const Case cases[] = {
      {"steady", {{1}, {1}, {1}}, {1, 2, 3}},
      {"a cycle the stream missed", {{1}, {2}, {1}}, {1, 3, 4}},
      {"a late wake-up, then one in the same cycle", {{1}, {2}, {0}, {1}}, {1, 3, 3, 4}},
      {"moved to a device 150 ms away", {{1, 0}, {1, 7500}, {1, 7500}}, {1, 2 + 7500.0 / kQuantum, 3 + 7500.0 / kQuantum}},
  };
  for (const Case& c : cases) {
    StreamClock clock = PlacedClock(kRate);
    EXPECT_FALSE(clock.Started());
    const std::vector<std::int64_t> heard = Play(clock, c.steps);
    EXPECT_TRUE(clock.Started());
    for (std::size_t k = 0; k < heard.size(); ++k) {
      EXPECT_NEAR(heard[k], kStartNs + c.heardQuanta[k] * kQuantumNs, 1) << c.graph << ", block " << k;
    }
  }
}

TEST(GraphCycleTest, FramesFollowTheBlockAndTheQueueAtTheStreamsRate) {
  StreamClock clock = PlacedClock(kRate);
  GraphCycle cycle;
  cycle.nowNs = kStartNs;
  cycle.ticksPerSecond = 48000;  // the graph's rate differs from the stream's
  cycle.delayTicks = 480;        // 10 ms
  cycle.cycleTicks = 240;        // 5 ms
  cycle.queuedFrames = 100;      // 2 ms at the stream's rate
  constexpr std::int64_t kWritten = 1'000'000;
  clock.Place(kWritten, FirstFrameHeardNs(cycle, kRate));
  EXPECT_NEAR(clock.TimeOf(kWritten), kStartNs + 17'000'000, 1);
  // The next block, and where a message sent now is heard at the latest.
  EXPECT_NEAR(clock.TimeOf(kWritten + 250), kStartNs + 22'000'000, 1);
  EXPECT_NEAR(clock.TimeOf(kWritten + 500), kStartNs + 27'000'000, 1);
  // And back: the frame heard at a time.
  EXPECT_EQ(clock.FrameAt(kStartNs + 22'000'000), kWritten + 250);
}

}  // namespace
