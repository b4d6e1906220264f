#pragma once
// The longest a message sent now waits to be heard on the built-in
// synthesizer's stream: from just after one write until the first frame of the
// next is heard (the server asks for blocks as its sink takes them, so the
// wait is the sink's block as much as the buffer). A lone value may be far off
// (a sink reconfiguring for a new client), so each is the least of three in a
// row, from writes and from timing reports alike; the latency rises at once,
// and falls when a window of them has stayed clearly below it.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

#include "base/realtime.h"

class PathLatency {
 public:
  enum Source { kFromWrite = 0, kFromReport = 1 };

  // Any thread; relaxed: a lone value.
  std::int64_t Ns() const noexcept { return ns_.load(std::memory_order_relaxed); }
  // What is handed out until measurements say otherwise.
  void Assume(std::int64_t ns) noexcept { ns_.store(ns, std::memory_order_relaxed); }

  // The stream's thread from here on.
  MOSSGATE_REALTIME void Measured(Source source, std::int64_t waitNs) noexcept {
    auto& recent = recentWaitNs_[source];
    recent[recentCount_[source]++ % 3] = waitNs + kMarginNs;
    std::int64_t pathNs = 0;
    for (int i = 0; i < 2; ++i) {
      if (recentCount_[i] >= 3) {
        pathNs = std::max(pathNs, *std::min_element(std::begin(recentWaitNs_[i]), std::end(recentWaitNs_[i])));
      }
    }
    if (pathNs == 0) return;
    const std::int64_t current = Ns();
    windowMax_ = std::max(windowMax_, pathNs);
    if (pathNs > current) {
      ns_.store(pathNs, std::memory_order_relaxed);
    } else if (++windowCount_ >= kWindow) {
      if (windowMax_ < current - kHysteresisNs) ns_.store(windowMax_, std::memory_order_relaxed);
      windowMax_ = 0;
      windowCount_ = 0;
    }
  }

  // Another sink or another stream: the measurements so far tell nothing.
  // The value handed out stays until new ones replace it.
  void Forget() noexcept {
    recentCount_[0] = recentCount_[1] = 0;
    windowMax_ = 0;
    windowCount_ = 0;
  }

 private:
  // The latency handed out moves only for a change larger than this, so
  // classic ticks, which add it to their stamps, do not wobble.
  static constexpr std::int64_t kHysteresisNs = 2'000'000;
  static constexpr int kWindow = 100;  // writes: a second or two
  // Added to the measured wait: a message's own trip to the render.
  static constexpr std::int64_t kMarginNs = 500'000;

  std::atomic<std::int64_t> ns_{0};
  std::int64_t recentWaitNs_[2][3] = {};
  unsigned recentCount_[2] = {};
  std::int64_t windowMax_ = 0;
  int windowCount_ = 0;
};
