#pragma once
// When the frames a stream writes into an audio graph are heard, from what the
// graph says at the start of each of its cycles: the cycle's time, the
// device's delay after the graph, and what the stream still holds. A graph
// that misses a wake-up (a sink paced by a timer that fired late) lets a
// stretch of its time pass without taking frames: the frames around it are
// still heard one after another, so the stretch is set aside and the stream
// stays on its own sample grid. It counts again from an anchor: a new grid
// starts on the graph's own time. Pure logic: time is passed in.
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
  // Graph time missed so far is let go.
  void Anchor() { missedNs_ = 0; }

  bool Started() const { return started_; }
  // When the next frame written is heard, or the one `ahead` frames after it.
  std::int64_t HeardNs(std::int64_t ahead = 0) const;
  // Graph time passed without this stream's frames since the anchor.
  std::int64_t MissedNs() const { return missedNs_; }

 private:
  double nsPerFrame_;
  bool started_ = false;
  std::int64_t lastNowNs_ = 0;
  std::int64_t heardNs_ = 0;  // of the first frame written in this cycle, as the graph tells it
  std::int64_t writtenThisCycle_ = 0;
  std::int64_t missedNs_ = 0;
};
