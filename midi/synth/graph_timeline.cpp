#include "midi/synth/graph_timeline.h"

#include <algorithm>
#include <cmath>

namespace {
// Longer gaps are no missed wake-up: the stream was paused or moved.
constexpr std::int64_t kLongestMissNs = 1'000'000'000;
}  // namespace

void GraphTimeline::Observe(const Cycle& cycle) {
  if (started_ && writtenThisCycle_ > 0) {
    // A cycle lasts as long as the block it took; a clock that wavers (a
    // device's rate) stays far inside half a block, a missed wake-up is a
    // whole one or more. A wake-up that came so late it read the next
    // cycle's time is followed by one in that same cycle: the two cancel.
    const double blockNs = static_cast<double>(writtenThisCycle_) * nsPerFrame_;
    const double extraNs = static_cast<double>(cycle.nowNs - lastNowNs_) - blockNs;
    if (std::abs(extraNs) > blockNs / 2 && extraNs < kLongestMissNs) {
      missedNs_ = std::max<std::int64_t>(0, missedNs_ + std::llround(extraNs));
    }
  }
  started_ = true;
  lastNowNs_ = cycle.nowNs;
  writtenThisCycle_ = 0;
  heardNs_ = cycle.nowNs + std::llround(static_cast<double>(cycle.delayTicks + cycle.cycleTicks) * 1e9 / cycle.ticksPerSecond +
                                        static_cast<double>(cycle.queuedFrames) * nsPerFrame_);
}

std::int64_t GraphTimeline::HeardNs(std::int64_t ahead) const {
  return heardNs_ - missedNs_ + std::llround(static_cast<double>(writtenThisCycle_ + ahead) * nsPerFrame_);
}
