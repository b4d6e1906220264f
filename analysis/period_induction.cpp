#include "analysis/period_induction.h"

#include <algorithm>
#include <cmath>

double InducePeriod(const std::vector<float>& o, double minLag, double maxLag) {
  const int n = static_cast<int>(o.size());
  const int lo = std::max(2, static_cast<int>(std::floor(minLag)));
  const int hi = static_cast<int>(std::ceil(maxLag));
  if (hi <= lo || n < 2 * hi) return 0;
  const int maxMultiLag = std::min(4 * hi + 2, n / 2 + hi);
  std::vector<double> r(static_cast<std::size_t>(maxMultiLag + 2), 0.0);
  // Eight lags side by side: eight independent sums keep the processor busy
  // where one waits on each addition. Each still adds in the order of i, so
  // the figures are those of one lag at a time.
  // In doubles once, not converted again for every lag (exactly the same values).
  const std::vector<double> d(o.begin(), o.end());
  const int lastLag = std::min(maxMultiLag + 1, n - 1);
  int lag = 1;
  for (; lag + 7 <= lastLag; lag += 8) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    const double* p = d.data() + lag;
    const int shared = n - (lag + 7);  // i below this has all eight partners
    for (int i = 0; i < shared; ++i) {
      const double x = d[i];
      s0 += x * p[i];
      s1 += x * p[i + 1];
      s2 += x * p[i + 2];
      s3 += x * p[i + 3];
      s4 += x * p[i + 4];
      s5 += x * p[i + 5];
      s6 += x * p[i + 6];
      s7 += x * p[i + 7];
    }
    double s[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    for (int k = 0; k < 8; ++k) {
      for (int i = shared; i + lag + k < n; ++i) s[k] += static_cast<double>(o[i]) * o[i + lag + k];
      r[static_cast<std::size_t>(lag + k)] = s[k] / (n - lag - k);
    }
  }
  for (; lag <= lastLag; ++lag) {
    double s = 0;
    for (int i = 0; i + lag < n; ++i) s += static_cast<double>(o[i]) * o[i + lag];
    r[static_cast<std::size_t>(lag)] = s / (n - lag);
  }
  // The peak near x; the reach grows with the multiple, as a fractional
  // period's multiples fall between frames.
  auto peakNear = [&](double x, double reach) {
    double m = 0;
    const int a = std::max(1, static_cast<int>(std::floor(x - reach)));
    const int b = std::min(maxMultiLag, static_cast<int>(std::ceil(x + reach)));
    for (int l = a; l <= b; ++l) m = std::max(m, r[static_cast<std::size_t>(l)]);
    return m;
  };
  // The beat's multiples, and its half: the beat is subdivided in eighths far
  // more often than a 3:2 relative of it is.
  static constexpr double kWeights[] = {1.0, 1.0, 0.5, 0.5};
  auto score = [&](double lag) {
    double s = 0.5 * peakNear(lag / 2, 0.5);
    for (int m = 1; m <= 4; ++m) {
      if (m * lag + m * 0.5 > maxMultiLag) break;
      s += kWeights[m - 1] * peakNear(m * lag, 0.5 * m);
    }
    return s;
  };
  double bestLag = lo;
  double bestScore = -1;
  for (double lag = lo; lag <= hi; lag += 0.25) {
    if (const double s = score(lag); s > bestScore) {
      bestScore = s;
      bestLag = lag;
    }
  }
  if (bestScore <= 0) return 0;
  // The highest usable multiple pins the period down most finely.
  int m = 4;
  while (m > 1 && m * (bestLag + 1) > maxMultiLag) --m;
  const int centre = static_cast<int>(std::lround(m * bestLag));
  int peak = centre;
  for (int l = centre - m; l <= centre + m; ++l) {
    if (l > 1 && l <= maxMultiLag && r[static_cast<std::size_t>(l)] > r[static_cast<std::size_t>(peak)]) peak = l;
  }
  double offset = 0;
  if (peak > 1 && peak < maxMultiLag) {
    const double a = r[static_cast<std::size_t>(peak - 1)], b = r[static_cast<std::size_t>(peak)],
                 c = r[static_cast<std::size_t>(peak + 1)];
    const double d = a - 2 * b + c;
    if (d < 0) offset = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
  }
  return (peak + offset) / m;
}
