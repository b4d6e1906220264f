#include "midi/synth/fractional_delay.h"

#include <cmath>
#include <numbers>

namespace fractional_delay {
namespace {

// Kaiser window: beta 8 keeps the ripple of the passband under 0.01 dB up to
// some 80 % of Nyquist with 32 taps.
constexpr double kBeta = 8.0;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

struct Table {
  std::array<Kernel, kPhases> kernels{};
  Table() {
    const double half = kTaps / 2.0;
    for (int p = 0; p < kPhases; ++p) {
      const double fraction = static_cast<double>(p) / kPhases;
      double taps[kTaps];
      double sum = 0;
      for (int t = 0; t < kTaps; ++t) {
        const double u = t - kCenter - fraction;  // in [-16, 16]
        const double sinc = u == 0 ? 1 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
        const double w = std::fabs(u) >= half
                             ? 0
                             : BesselI0(kBeta * std::sqrt(1 - (u / half) * (u / half))) / BesselI0(kBeta);
        taps[t] = sinc * w;
        sum += taps[t];
      }
      // Unit gain at DC, so a whole-frame phase and a fractional one sound alike.
      for (int t = 0; t < kTaps; ++t) kernels[p][t] = static_cast<float>(p == 0 ? (t == kCenter) : taps[t] / sum);
    }
  }
};

}  // namespace

const Kernel& KernelFor(int phase) noexcept {
  static const Table table;  // filled by the first caller, before any audio thread runs
  return table.kernels[static_cast<unsigned>(phase) % kPhases];
}

}  // namespace fractional_delay
