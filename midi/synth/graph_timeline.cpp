/*
 * Turns each cycle's report into the time the first frame of its block is heard; later frames
 * follow by count, so HeardNs relies on the latest Observe.
 */
#include "midi/synth/graph_timeline.h"

#include <cmath>

void GraphTimeline::Observe(const Cycle& cycle) {
  started_ = true;
  writtenThisCycle_ = 0;
  heardNs_ = cycle.nowNs + std::llround(static_cast<double>(cycle.delayTicks + cycle.cycleTicks) * 1e9 /
                                            cycle.ticksPerSecond +
                                        static_cast<double>(cycle.queuedFrames) * nsPerFrame_);
}

std::int64_t GraphTimeline::HeardNs(std::int64_t ahead) const {
  return heardNs_ + std::llround(static_cast<double>(writtenThisCycle_ + ahead) * nsPerFrame_);
}
