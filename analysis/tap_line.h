#pragma once
// A least-squares line through tap times against their beat numbers.
#include <cstdint>
#include <span>

struct TapPoint {
  std::int64_t beat = 0;    // beat number within the run
  std::int64_t timeNs = 0;  // CLOCK_MONOTONIC
};

struct TapLine {
  std::int64_t originNs = 0;  // time of the run's first fitted tap; keeps doubles small
  double interceptNs = 0;     // fitted time of beat 0, relative to originNs
  double slopeNs = 0;         // beat length
  double slopeErrorNs = 0;    // standard error of the slope

  // Fitted time of beat number `beat`.
  double TimeOfBeatNs(std::int64_t beat) const;
};

// Needs at least two points with distinct beat numbers.
TapLine FitTapLine(std::span<const TapPoint> points);
