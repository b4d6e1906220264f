/*
 * Turns recorded samples into click positions and timing figures. PeakOfChannels folds interleaved
 * audio into the mono signal that FindOnsets scans: a coarse envelope picks candidate blocks, then
 * the samples themselves give a fractional position. MeasureClickTiming takes those positions and
 * fits them to a beat grid. MatchClick is a separate route that refines one guessed position
 * against a reference waveform. The functions share no state, and positions are in frames
 * throughout.
 */
#include "support/onsets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

constexpr double kBlockSeconds = 0.001;        // envelope resolution
constexpr double kNoiseBlockSeconds = 0.01;
constexpr double kNoisePercentile = 0.2;       // clicks fill few of the noise blocks

// Takes a low percentile of the block levels, so loud clicks don't raise the floor. With 100
// blocks the index is 0.2 * 99, cut to 19, the 20th quietest. A partial last block is ignored, and
// a signal shorter than one block gives 0.
double NoiseRms(const std::vector<float>& x, std::size_t block) {
  std::vector<double> rms;
  for (std::size_t start = 0; start + block <= x.size(); start += block) {
    double sum = 0;
    for (std::size_t i = start; i < start + block; ++i) sum += double{x[i]} * x[i];
    rms.push_back(std::sqrt(sum / static_cast<double>(block)));
  }
  if (rms.empty()) return 0;
  const auto nth = rms.begin() + static_cast<std::ptrdiff_t>(kNoisePercentile * static_cast<double>(rms.size() - 1));
  std::nth_element(rms.begin(), nth, rms.end());
  return *nth;
}

}  // namespace

std::vector<double> FindOnsets(const std::vector<float>& x, const OnsetOptions& options) {
  // At 48000 Hz a block is 48 samples. The minimum of 1 keeps the division below valid at very low
  // rates.
  const auto block = std::max<std::size_t>(1, static_cast<std::size_t>(kBlockSeconds * options.sampleRate));
  const std::size_t blocks = x.size() / block;
  std::vector<float> envelope(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    float peak = 0;
    for (std::size_t i = b * block; i < (b + 1) * block; ++i) peak = std::max(peak, std::fabs(x[i]));
    envelope[b] = peak;
  }
  const double detect = std::max(
      options.minimumLevel,
      options.overNoise * NoiseRms(x, static_cast<std::size_t>(kNoiseBlockSeconds * options.sampleRate)));
  const auto riseBlocks = std::max<std::size_t>(1, static_cast<std::size_t>(options.riseSeconds / kBlockSeconds));
  const double refractory = options.refractorySeconds * options.sampleRate;

  std::vector<double> onsets;
  // Lets a click in the very first block through the refractory test.
  double last = -refractory;
  for (std::size_t b = 0; b < blocks; ++b) {
    if (envelope[b] < detect || static_cast<double>(b * block) < last + refractory) continue;
    // The signal before the click: skip the block just before, which may
    // already hold its start.
    float before = 0;
    // For b = 10 this looks at blocks 6 to 8. For b = 0 or 1 there is nothing to look at, before
    // stays 0 and the ratio test passes.
    for (std::size_t k = b >= 4 ? b - 4 : 0; k + 1 < b; ++k) before = std::max(before, envelope[k]);
    float peak = 0;
    for (std::size_t k = b; k < std::min(blocks, b + riseBlocks); ++k) peak = std::max(peak, envelope[k]);
    if (peak < options.riseRatio * before) continue;

    const double level = std::max(detect, options.peakFraction * peak);
    // Starts a block early, since the block before may have passed detection but been refused by
    // the refractory or ratio test.
    std::size_t i = b > 0 ? (b - 1) * block : 0;
    const std::size_t end = std::min(x.size(), (b + riseBlocks) * block);
    while (i < end && std::fabs(x[i]) < level) ++i;
    if (i == end) continue;
    double onset = static_cast<double>(i);
    // With 0.05 before, 0.15 at i and a level of 0.1, the onset is i - 0.5.
    if (i > 0) {
      const double below = std::fabs(x[i - 1]), above = std::fabs(x[i]);
      onset -= (above - level) / (above - below);  // where the straight line crosses the level
    }
    // Tested again because the search began a block early. With last + refractory at 5800, the
    // block at 5808 is admitted, yet a crossing at 5790 is refused.
    if (onset < last + refractory) continue;
    onsets.push_back(onset);
    last = onset;
  }
  return onsets;
}

std::vector<float> PeakOfChannels(const std::vector<float>& interleaved, int channels) {
  std::vector<float> mono(interleaved.size() / static_cast<std::size_t>(channels));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    float peak = 0;
    for (int c = 0; c < channels; ++c) {
      const float v = interleaved[f * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
      // Keeps the sign: -0.6 and 0.4 give -0.6. Channels of opposite phase don't cancel as they
      // would in an average.
      if (std::fabs(v) > std::fabs(peak)) peak = v;
    }
    mono[f] = peak;
  }
  return mono;
}

ClickTiming MeasureClickTiming(const std::vector<double>& onsets, double nominalPeriod) {
  ClickTiming timing;
  timing.clicks = static_cast<int>(onsets.size());
  if (onsets.size() < 2) return timing;
  std::vector<double> beat(onsets.size());
  // With a period of 24000, onsets at 0, 24010 and 72005 get beats 0, 1 and 3, so missing is 3 + 1
  // - 3 = 1. Two onsets on one beat would hide a gap in that count.
  for (std::size_t i = 0; i < onsets.size(); ++i) beat[i] = std::round((onsets[i] - onsets[0]) / nominalPeriod);
  timing.missing = static_cast<int>(beat.back()) + 1 - timing.clicks;

  // Least squares of onset against beat; the onsets are relative to the first
  // so the sums keep their precision over long recordings.
  const double n = static_cast<double>(onsets.size());
  const double meanBeat = std::accumulate(beat.begin(), beat.end(), 0.0) / n;
  double meanOnset = 0;
  for (double onset : onsets) meanOnset += onset - onsets[0];
  meanOnset /= n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    sxy += (beat[i] - meanBeat) * (onsets[i] - onsets[0] - meanOnset);
    sxx += (beat[i] - meanBeat) * (beat[i] - meanBeat);
  }
  // sxx is 0 when all onsets round to the same beat; the interval and tempo error then stay 0.
  timing.meanInterval = sxx > 0 ? sxy / sxx : 0;
  if (timing.meanInterval > 0) timing.tempoErrorPpm = (nominalPeriod / timing.meanInterval - 1) * 1e6;

  std::vector<double> intervals;
  for (std::size_t i = 1; i < onsets.size(); ++i) {
    // A gap across a missed beat is left out, as it would swamp the spread of the ordinary
    // intervals.
    if (beat[i] - beat[i - 1] == 1) intervals.push_back(onsets[i] - onsets[i - 1]);
  }
  if (!intervals.empty()) {
    const double mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / static_cast<double>(intervals.size());
    double sum = 0;
    for (double interval : intervals) sum += (interval - mean) * (interval - mean);
    timing.intervalStdDev = std::sqrt(sum / static_cast<double>(intervals.size()));
  }

  // The ideal grid runs at the nominal period; only its offset is fitted.
  std::vector<double> residual(onsets.size());
  // The slope is not fitted here, so a steady tempo error shows up as growing deviation.
  for (std::size_t i = 0; i < onsets.size(); ++i) residual[i] = onsets[i] - onsets[0] - nominalPeriod * beat[i];
  const double offset = std::accumulate(residual.begin(), residual.end(), 0.0) / n;
  std::vector<double> deviation(onsets.size());
  for (std::size_t i = 0; i < onsets.size(); ++i) deviation[i] = std::fabs(residual[i] - offset);
  std::sort(deviation.begin(), deviation.end());
  timing.maxDeviation = deviation.back();
  // 200 onsets give index 197, the third largest; below 100 onsets this is the maximum itself.
  const auto p99 = static_cast<std::size_t>(std::ceil(0.99 * n)) - 1;
  timing.p99Deviation = deviation[std::min(p99, deviation.size() - 1)];
  return timing;
}

double MatchClick(const std::vector<float>& mono, const std::vector<float>& reference, double guess,
                  int maxLag) {
  const auto centre = static_cast<std::int64_t>(std::llround(guess));
  std::vector<double> correlation(static_cast<std::size_t>(2 * maxLag + 1));
  for (int j = -maxLag; j <= maxLag; ++j) {
    double sum = 0;
    for (std::size_t n = 0; n < reference.size(); ++n) {
      const std::int64_t at = centre + j + static_cast<std::int64_t>(n);
      // Reference samples falling outside the recording add nothing, so a guess near either end is
      // allowed.
      if (at >= 0 && at < static_cast<std::int64_t>(mono.size())) {
        sum += double{mono[static_cast<std::size_t>(at)]} * reference[n];
      }
    }
    correlation[static_cast<std::size_t>(j + maxLag)] = sum;
  }
  const auto interpolated = [&](double lag) {
    double sum = 0;
    for (int j = -maxLag; j <= maxLag; ++j) {
      const double u = (lag - j) * M_PI;
      // The u == 0 case avoids 0 / 0; at a whole lag in range the sum is essentially that lag's
      // own correlation.
      sum += correlation[static_cast<std::size_t>(j + maxLag)] * (u == 0 ? 1 : std::sin(u) / u);
    }
    return sum;
  };
  // Equal maxima resolve to the lowest lag, so a silent stretch returns centre - maxLag.
  const auto best = std::max_element(correlation.begin(), correlation.end()) - correlation.begin() - maxLag;
  double bestLag = static_cast<double>(best), bestValue = interpolated(bestLag);
  for (double lag = static_cast<double>(best) - 1; lag <= static_cast<double>(best) + 1; lag += 0.001) {
    if (const double value = interpolated(lag); value > bestValue) {
      bestValue = value;
      bestLag = lag;
    }
  }
  return static_cast<double>(centre) + bestLag;
}
