#pragma once
// A period as a fraction of nanoseconds, so a beat of 60/BPM seconds is
// exact: tick k falls at start + k * numeratorNs / denominator.
#include <cstdint>

struct TimerPeriod {
  std::uint64_t numeratorNs;
  std::uint32_t denominator;
};
