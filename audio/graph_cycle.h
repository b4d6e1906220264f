#pragma once
// What an audio graph says at the start of each of its cycles, and when the
// first frame a stream writes in that cycle is heard: after the cycle the
// graph plays before it takes the block, the device's delay after the graph,
// and what the stream still holds. The graph's driver keeps that clock,
// rate-corrected against the device, so the answer is exact, not a reading to
// fit: it goes to StreamClock::Place. Pure arithmetic, real-time safe.
#include <cmath>
#include <cstdint>

struct GraphCycle {
  std::int64_t nowNs = 0;         // the cycle's time, CLOCK_MONOTONIC
  double ticksPerSecond = 48000;  // the graph's rate, in which the delay counts
  std::int64_t delayTicks = 0;    // from the graph to the device's output
  std::int64_t cycleTicks = 0;    // the cycle the graph plays before it takes this block
  std::int64_t queuedFrames = 0;  // written by the stream and not yet taken
};

// When the first frame the stream writes in `cycle` is heard, frames counted
// at the stream's `sampleRate`.
inline std::int64_t FirstFrameHeardNs(const GraphCycle& cycle, double sampleRate) {
  return cycle.nowNs + std::llround(static_cast<double>(cycle.delayTicks + cycle.cycleTicks) * 1e9 /
                                        cycle.ticksPerSecond +
                                    static_cast<double>(cycle.queuedFrames) * 1e9 / sampleRate);
}
