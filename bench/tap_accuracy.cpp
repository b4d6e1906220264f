// Tap tempo accuracy under uniform human jitter: error of the estimate after a
// given number of taps, over many seeded trials. Prints figures; asserts nothing.
//   tap_accuracy [trials]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/tap_tempo.h"

namespace {

// Takes the samples by value, so sorting leaves the caller's order alone. The rank is truncated,
// not interpolated: with 10000 values, q = 0.95 gives 9499.05 and picks index 9499. The vector
// must not be empty, since size() - 1 would wrap.
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int counts[] = {4, 8, 16, 32};
  std::printf("%d trials each; |error| in BPM of the estimate after n taps\n", trials);
  std::printf("%7s %9s %4s %8s %8s %8s %8s %10s %10s\n", "bpm", "jitter", "n", "rms", "p95",
              "p99", "worst", "<=0.5", "<=0.2");
  for (const double bpm : {90.0, 120.0, 128.0, 174.0}) {
    for (const int jitterMs : {5, 10, 20}) {
      // Reseeded for each tempo and jitter pair, so a row's figures don't depend on the rows
      // before it.
      std::mt19937 rng(12345);
      std::uniform_int_distribution<std::int64_t> jitter(-jitterMs * 1'000'000LL,
                                                          jitterMs * 1'000'000LL);
      std::vector<std::vector<double>> errors(std::size(counts));
      for (int t = 0; t < trials; ++t) {
        TapTempo tempo;
        const std::int64_t start = 1'000'000'000'000 + t * 120'000'000'000LL;
        // One run serves every row: errors are sampled as the tap number reaches each count. The
        // last count sets the run's length, so it must stay the largest.
        for (int i = 0; i < counts[std::size(counts) - 1]; ++i) {
          // Each tap is placed from the start, not from the previous tap, so jitter doesn't
          // accumulate: at 120 BPM, tap i = 3 falls at 1.5 s plus its own jitter.
          const TapResult r = tempo.Tap(start + std::llround(i * 60e9 / bpm) + jitter(rng));
          for (std::size_t c = 0; c < std::size(counts); ++c)
            if (i + 1 == counts[c]) errors[c].push_back(std::abs(r.bpm - bpm));
        }
      }
      for (std::size_t c = 0; c < std::size(counts); ++c) {
        const std::vector<double>& e = errors[c];
        double squares = 0;
        int half = 0;
        int fifth = 0;
        for (const double x : e) {
          squares += x * x;
          // An error of 0.3 counts here but not in the next tally.
          half += x <= 0.5;
          fifth += x <= 0.2;
        }
        std::printf("%7.2f %6d ms %4d %8.3f %8.3f %8.3f %8.3f %9.2f%% %9.2f%%\n", bpm, jitterMs,
                    counts[c], std::sqrt(squares / static_cast<double>(e.size())),
                    Quantile(e, 0.95), Quantile(e, 0.99), *std::max_element(e.begin(), e.end()),
                    100.0 * half / static_cast<double>(e.size()),
                    100.0 * fifth / static_cast<double>(e.size()));
      }
    }
  }
  return 0;
}
