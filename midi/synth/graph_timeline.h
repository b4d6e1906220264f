#pragma once
// When the frames a stream writes into an audio graph are heard, from what the
// graph says at the start of each of its cycles: the cycle's time, the
// device's delay after the graph, what the stream still holds, and the one
// cycle a block waits before the graph plays it. The graph's driver keeps
// that clock (rate-corrected against the device), so it is taken as it comes:
// a cycle that passed without the stream leaves it where the graph says.
// Pure logic: time is passed in.
#include <cstdint>

class GraphTimeline {
 public:
  struct Cycle {
    std::int64_t nowNs = 0;           // the cycle's time, CLOCK_MONOTONIC
    double ticksPerSecond = 48000;    // the graph's rate, in which the delay counts
    std::int64_t delayTicks = 0;      // from the graph to the device's output
    std::int64_t cycleTicks = 0;      // the cycle the graph plays before it takes this block
    std::int64_t queuedFrames = 0;    // written by the stream and not yet taken
  };

  explicit GraphTimeline(double sampleRate) : nsPerFrame_(1e9 / sampleRate) {}

  // At the start of a cycle, before its block is written.
  void Observe(const Cycle& cycle);
  // After the cycle's block is written.
  void Wrote(std::int64_t frames) { writtenThisCycle_ += frames; }

  bool Started() const { return started_; }
  // When the next frame written is heard, or the one `ahead` frames after it.
  std::int64_t HeardNs(std::int64_t ahead = 0) const;

 private:
  double nsPerFrame_;
  bool started_ = false;
  std::int64_t heardNs_ = 0;  // of the first frame written in this cycle
  std::int64_t writtenThisCycle_ = 0;
};
