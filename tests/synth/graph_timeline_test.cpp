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
// one before (2: it missed a wake-up), its device delay, and whether the
// stream is anchored after writing its block.
struct Step {
  double quantaSince = 1;
  std::int64_t delayTicks = 0;
  bool anchorAfter = false;
};

struct Played {
  std::vector<std::int64_t> heardNs;  // of each block's first frame
  std::int64_t graphNs = 0;           // the last cycle's time
};

Played Play(GraphTimeline& timeline, const std::vector<Step>& steps, double ppm = 0) {
  Played run;
  double nowNs = kStartNs;
  bool first = true;
  for (const Step& step : steps) {
    if (!first) nowNs += step.quantaSince * kQuantumNs * (1 + ppm * 1e-6);
    first = false;
    GraphTimeline::Cycle cycle;
    cycle.nowNs = std::llround(nowNs);
    cycle.ticksPerSecond = kRate;
    cycle.delayTicks = step.delayTicks;
    timeline.Observe(cycle);
    run.heardNs.push_back(timeline.HeardNs());
    timeline.Wrote(kQuantum);
    if (step.anchorAfter) timeline.Anchor();
  }
  run.graphNs = std::llround(nowNs);
  return run;
}

// The heard time of block k when every block follows the one before.
double OnGrid(std::size_t k, std::int64_t delayTicks = 0) {
  return kStartNs + (static_cast<double>(k) * kQuantum + delayTicks) * 1e9 / kRate;
}

TEST(GraphTimelineTest, BlocksFollowOneAnotherThroughMissedWakeUps) {
  // Steady; one miss; three misses in a row; a miss of two cycles at once.
  const std::vector<std::vector<double>> graphs = {
      {1, 1, 1, 1, 1, 1},
      {1, 1, 2, 1, 1, 1},
      {1, 2, 2, 2, 1, 1},
      {1, 1, 3, 1, 1, 1},
  };
  for (const auto& graph : graphs) {
    GraphTimeline timeline(kRate);
    std::vector<Step> steps;
    for (double quanta : graph) steps.push_back(Step{quanta, 0, false});
    const Played run = Play(timeline, steps);
    for (std::size_t k = 0; k < run.heardNs.size(); ++k) {
      EXPECT_NEAR(run.heardNs[k], OnGrid(k), 1) << "block " << k << " of a graph with " << graph.size() << " cycles";
    }
    // The frames after the next block: where a message sent now is heard at the latest.
    EXPECT_NEAR(timeline.HeardNs(kQuantum), OnGrid(graph.size() + 1), 1);
  }
}

TEST(GraphTimelineTest, AWakeUpThatReadTheNextCycleIsNoMiss) {
  // Called late for a cycle, the stream read the next one's time; its next
  // call comes in that same cycle.
  GraphTimeline timeline(kRate);
  const Played run = Play(timeline, {{1}, {1}, {2}, {0}, {1}, {1}});
  EXPECT_NEAR(run.heardNs[2], OnGrid(2), 1);
  EXPECT_EQ(timeline.MissedNs(), 0);
  EXPECT_NEAR(run.heardNs[5], OnGrid(5), 1);
}

TEST(GraphTimelineTest, AnchorPutsTheNextBlockOnTheGraphsTimeAgain) {
  GraphTimeline timeline(kRate);
  const Played run = Play(timeline, {{1}, {2}, {2}, {1, 0, true}, {1}, {2}, {1}});
  // Two quanta missed before the anchor are let go; the one after it is set aside.
  EXPECT_NEAR(run.heardNs[3], OnGrid(3), 1);
  EXPECT_NEAR(run.heardNs[4], OnGrid(4) + 2 * kQuantumNs, 1);
  EXPECT_NEAR(run.heardNs[6], OnGrid(6) + 2 * kQuantumNs, 1);
  EXPECT_NEAR(timeline.MissedNs(), kQuantumNs, 1);
}

TEST(GraphTimelineTest, FollowsTheDeviceDelayAndQueueAsTheyChange) {
  GraphTimeline timeline(kRate);
  // Moved to a device 150 ms further away after two blocks.
  const Played run = Play(timeline, {{1, 480}, {1, 480}, {1, 7980}, {1, 7980}});
  EXPECT_NEAR(run.heardNs[1], OnGrid(1, 480), 1);
  EXPECT_NEAR(run.heardNs[2], OnGrid(2, 7980), 1);
  EXPECT_EQ(timeline.MissedNs(), 0);

  GraphTimeline queued(kRate);
  GraphTimeline::Cycle cycle;
  cycle.nowNs = kStartNs;
  cycle.ticksPerSecond = 48000;  // the graph's rate differs from the stream's
  cycle.delayTicks = 480;
  cycle.queuedFrames = 100;
  cycle.cycleTicks = 240;
  queued.Observe(cycle);
  EXPECT_NEAR(queued.HeardNs(), kStartNs + 15'000'000 + 2'000'000, 1);
}

TEST(GraphTimelineTest, ADeviceRateOrALongPauseIsNoMissedWakeUp) {
  GraphTimeline slow(kRate);
  const Played run = Play(slow, std::vector<Step>(2000, Step{}), 200);  // a device 200 ppm slow
  EXPECT_EQ(slow.MissedNs(), 0);
  EXPECT_EQ(run.heardNs.back(), run.graphNs);

  GraphTimeline paused(kRate);
  Play(paused, {{1}, {1}, {200}, {1}});  // two seconds without a cycle
  EXPECT_EQ(paused.MissedNs(), 0);
}

}  // namespace
