#include "analysis/tap_line.h"

#include <cmath>

namespace {

// Two or three taps show too little scatter to trust: their residual variance
// is pooled with that of typical human tapping (about ±10 ms uniform), worth
// two taps, so an early estimate does not claim a precision it cannot show.
constexpr double kPriorSpreadNs = 10e6 / 1.7320508075688772;  // sd of uniform ±10 ms
constexpr double kPriorDegrees = 2.0;

}  // namespace

double TapLine::TimeOfBeatNs(std::int64_t beat) const {
  return static_cast<double>(originNs) + interceptNs + static_cast<double>(beat) * slopeNs;
}

TapLine FitTapLine(std::span<const TapPoint> points) {
  TapLine line;
  const std::size_t n = points.size();
  if (n < 2) return line;
  line.originNs = points.front().timeNs;

  // Centred sums: absolute monotonic times would lose precision when squared.
  double meanX = 0;
  double meanY = 0;
  for (const TapPoint& p : points) {
    meanX += static_cast<double>(p.beat);
    meanY += static_cast<double>(p.timeNs - line.originNs);
  }
  meanX /= static_cast<double>(n);
  meanY /= static_cast<double>(n);

  double sxx = 0;
  double sxy = 0;
  for (const TapPoint& p : points) {
    const double dx = static_cast<double>(p.beat) - meanX;
    const double dy = static_cast<double>(p.timeNs - line.originNs) - meanY;
    sxx += dx * dx;
    sxy += dx * dy;
  }
  if (sxx <= 0) return line;
  line.slopeNs = sxy / sxx;
  line.interceptNs = meanY - line.slopeNs * meanX;

  double residualSquares = 0;
  for (const TapPoint& p : points) {
    const double r = static_cast<double>(p.timeNs - line.originNs) - line.interceptNs -
                     line.slopeNs * static_cast<double>(p.beat);
    residualSquares += r * r;
  }
  const double variance = (residualSquares + kPriorDegrees * kPriorSpreadNs * kPriorSpreadNs) /
                          (static_cast<double>(n) - 2.0 + kPriorDegrees);
  line.slopeErrorNs = std::sqrt(variance / sxx);
  return line;
}
