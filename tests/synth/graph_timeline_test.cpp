#include "midi/synth/graph_timeline.h"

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

// When each block's first frame is heard, as the timeline places it.
std::vector<std::int64_t> Play(GraphTimeline& timeline, const std::vector<Step>& steps) {
  std::vector<std::int64_t> heard;
  double nowNs = kStartNs;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) nowNs += steps[i].quantaSince * kQuantumNs;
    GraphTimeline::Cycle cycle;
    cycle.nowNs = std::llround(nowNs);
    cycle.ticksPerSecond = kRate;
    cycle.delayTicks = steps[i].delayTicks;
    cycle.cycleTicks = kQuantum;
    timeline.Observe(cycle);
    heard.push_back(timeline.HeardNs());
    timeline.Wrote(kQuantum);
  }
  return heard;
}

TEST(GraphTimelineTest, ABlockIsHeardACycleAfterItsOwnPlusTheDeviceDelay) {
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
    GraphTimeline timeline(kRate);
    EXPECT_FALSE(timeline.Started());
    const std::vector<std::int64_t> heard = Play(timeline, c.steps);
    EXPECT_TRUE(timeline.Started());
    for (std::size_t k = 0; k < heard.size(); ++k) {
      EXPECT_NEAR(heard[k], kStartNs + c.heardQuanta[k] * kQuantumNs, 1) << c.graph << ", block " << k;
    }
  }
}

TEST(GraphTimelineTest, FramesFollowTheBlockAndTheQueueAtTheStreamsRate) {
  GraphTimeline timeline(kRate);
  GraphTimeline::Cycle cycle;
  cycle.nowNs = kStartNs;
  cycle.ticksPerSecond = 48000;  // the graph's rate differs from the stream's
  cycle.delayTicks = 480;        // 10 ms
  cycle.cycleTicks = 240;        // 5 ms
  cycle.queuedFrames = 100;      // 2 ms at the stream's rate
  timeline.Observe(cycle);
  EXPECT_NEAR(timeline.HeardNs(), kStartNs + 17'000'000, 1);
  timeline.Wrote(250);
  // The next block, and where a message sent now is heard at the latest.
  EXPECT_NEAR(timeline.HeardNs(), kStartNs + 22'000'000, 1);
  EXPECT_NEAR(timeline.HeardNs(250), kStartNs + 27'000'000, 1);
}

}  // namespace
