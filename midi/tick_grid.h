#pragma once
// Where the ticks of a periodic event fall: tick k at start + k * period, each
// computed afresh from the start with 128-bit products, so no rounding adds up
// however long the event runs.
#include <algorithm>
#include <cstdint>

#include "midi/multimedia.h"

namespace tick_grid {

__extension__ using Uint128 = unsigned __int128;

// The ideal time of tick k, rounded down to the nanosecond.
inline std::int64_t IdealNs(std::int64_t startNs, TimerPeriod period, std::uint64_t k) {
  return startNs + static_cast<std::int64_t>(Uint128{k} * period.numeratorNs / period.denominator);
}

// True when `lateNs` is more than one whole period.
inline bool LaterThanOnePeriod(std::int64_t lateNs, TimerPeriod period) {
  return lateNs > 0 && Uint128(static_cast<std::uint64_t>(lateNs)) * period.denominator >
                           Uint128{period.numeratorNs};
}

// The first tick (k >= 1) whose ideal time is not before `nowNs`.
inline std::uint64_t FirstTickAtOrAfter(std::int64_t startNs, TimerPeriod period,
                                        std::int64_t nowNs) {
  if (nowNs <= startNs) return 1;
  const Uint128 elapsed = static_cast<std::uint64_t>(nowNs - startNs);
  // m = floor(elapsed / period): IdealNs(m) <= now <= IdealNs(m + 1).
  const Uint128 m = elapsed * period.denominator / period.numeratorNs;
  const std::uint64_t candidate = static_cast<std::uint64_t>(m);
  if (candidate >= 1 && IdealNs(startNs, period, candidate) == nowNs) return candidate;
  return candidate + 1;
}

// Grid events count their points from 0: point k at first + k * period.
// The first point (k >= 0) not before `nowNs`.
inline std::uint64_t FirstPointAtOrAfter(std::int64_t firstNs, TimerPeriod period,
                                         std::int64_t nowNs) {
  return nowNs <= firstNs ? 0 : FirstTickAtOrAfter(firstNs, period, nowNs);
}

// What a grid event does next at `nowNs`, its point `k` due to run at point
// minus `leadNs`: run now (the wake-up time has come, and is at most one period
// behind), sleep until `wakeNs`, or, after a stall of more than a period, move
// on to the first point whose wake-up time is still ahead.
struct GridStep {
  enum class Action { kRun, kSleep, kSkip } action;
  std::uint64_t k;
  std::int64_t wakeNs;
};

inline GridStep NextGridStep(std::int64_t firstNs, TimerPeriod period, std::uint64_t k,
                             std::int64_t leadNs, std::int64_t nowNs) {
  const std::int64_t wakeNs = IdealNs(firstNs, period, k) - leadNs;
  if (nowNs < wakeNs) return {GridStep::Action::kSleep, k, wakeNs};
  if (!LaterThanOnePeriod(nowNs - wakeNs, period)) return {GridStep::Action::kRun, k, wakeNs};
  const std::uint64_t next = std::max(k + 1, FirstPointAtOrAfter(firstNs, period, nowNs + leadNs));
  return {GridStep::Action::kSkip, next, IdealNs(firstNs, period, next) - leadNs};
}

}  // namespace tick_grid
