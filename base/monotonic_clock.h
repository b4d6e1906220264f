#pragma once
// CLOCK_MONOTONIC in nanoseconds: the one clock the tick thread, the audio
// outputs, the input stamps and the capture all measure against.
#include <cstdint>
#include <ctime>

inline std::int64_t MonotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
