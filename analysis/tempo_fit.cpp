#include "analysis/tempo_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/period_induction.h"

namespace {

// Each beat is looked for this far either side of the comb's grid.
constexpr double kBeatSearchSeconds = 0.035;
constexpr double kBeatSearchOfPeriod = 0.15;
// A beat's onset counts when its rise is at least this share of a strong beat's.
constexpr double kBeatAcceptShare = 0.12;
// A beat too faint to set the line joins the fit when its rise is at least
// this share of a strong beat's and it lies on the line.
constexpr double kFaintBeatShare = 0.03;
// Midpoint hits needed for the double octave, as a share of grid positions.
constexpr double kDoublePresence = 0.4;
// Above this the double needs hits on the midpoints nearly always (a kick on
// every beat): a break at 95..100 with kicks on some eighths stays there.
constexpr double kFastDoubleBpm = 180;
constexpr double kFastDoublePresence = 0.75;
// The kick band moves the grid onto its off-beats when they carry a kick-band
// hit nearly always and at least this many times the grid's (median) strength.
constexpr double kKickPresence = 0.75;
constexpr double kKickLead = 2.0;
// Beats a comb pass spans at most (see the comb below).
constexpr int kCombBeats = 64;
// The standard error of the tempo (BPM) that halves the confidence.
constexpr double kPreciseBpm = 0.03;
// Fine frames summed for a beat's rise, at most (4 ms at 0.5 ms frames).
constexpr int kWidestSpan = 8;

float At(const std::vector<float>& v, double x) {
  if (x < 0) return 0;
  const auto i = static_cast<std::size_t>(x);
  if (i + 1 >= v.size()) return i < v.size() ? v[i] : 0.0f;
  const auto f = static_cast<float>(x - static_cast<double>(i));
  return v[i] * (1 - f) + v[i + 1] * f;
}

// Onset strength above its local mean, lightly smoothed.
std::vector<float> Emphasise(const std::vector<float>& v, int halfWidth) {
  const std::size_t n = v.size();
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + v[i];
  std::vector<float> out(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = i >= static_cast<std::size_t>(halfWidth) ? i - halfWidth : 0;
    const std::size_t b = std::min(n, i + halfWidth + 1);
    const double mean = (prefix[b] - prefix[a]) / static_cast<double>(b - a);
    out[i] = static_cast<float>(std::max(0.0, v[i] - mean));
  }
  std::vector<float> smooth(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float l = i > 0 ? out[i - 1] : 0.0f;
    const float r = i + 1 < n ? out[i + 1] : 0.0f;
    smooth[i] = 0.25f * l + 0.5f * out[i] + 0.25f * r;
  }
  return smooth;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(std::clamp(q, 0.0, 1.0) * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// Phase (frames, in [0, period)) whose comb collects the most onset strength.
double CombPhase(const std::vector<float>& o, double period) {
  double best = 0, bestSum = -1;
  for (double phase = 0; phase < period; phase += 0.5) {
    double s = 0;
    for (double x = phase; x < static_cast<double>(o.size()) - 1; x += period) s += At(o, x);
    if (s > bestSum) {
      bestSum = s;
      best = phase;
    }
  }
  return best;
}

// Whether the midpoints between the beats carry low/mid-band hits as often as
// the beats do (see the octave rule); -1 when the stretch is too short to say.
int MidpointsCarryHits(const std::vector<float>& low, double period, double phase, double needed) {
  const double reach = std::max(1.0, period / 16);
  auto peakNear = [&](double x) {
    float m = 0;
    for (double y = std::max(0.0, x - reach); y <= x + reach && y < static_cast<double>(low.size()); y += 1.0) {
      m = std::max(m, low[static_cast<std::size_t>(y)]);
    }
    return static_cast<double>(m);
  };
  std::vector<double> beats, mids;
  for (double x = phase; x + period / 2 < static_cast<double>(low.size()) - reach; x += period) {
    beats.push_back(peakNear(x));
    mids.push_back(peakNear(x + period / 2));
  }
  if (beats.size() < 3) return -1;
  std::vector<double> all = beats;
  all.insert(all.end(), mids.begin(), mids.end());
  const double threshold = 0.25 * Percentile(all, 0.75);
  if (threshold <= 0) return -1;
  auto presence = [threshold](const std::vector<double>& v) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), [threshold](double x) { return x > threshold; })) /
           static_cast<double>(v.size());
  };
  return std::min(presence(beats), presence(mids)) >= needed ? 1 : 0;
}

// Whether the kick band says the beat lies half a period after `middle`
// (frames, on a grid of `period`) rather than on it: there a hit nearly
// always, clearly stronger than the grid's. Positions under the program's
// click are left out; a signal without a kick band leaves the grid alone.
bool KickOnOffBeats(const std::vector<float>& kick, const std::vector<std::uint8_t>& masked, double period,
                    double middle) {
  const double n = static_cast<double>(kick.size());
  const double reach = std::max(1.0, period / 16);
  auto peakNear = [&](double x, bool& hidden) {
    float m = 0;
    for (double y = std::max(0.0, x - reach); y <= x + reach && y < n; y += 1.0) {
      const auto i = static_cast<std::size_t>(y);
      m = std::max(m, kick[i]);
      hidden = hidden || masked[i];
    }
    return static_cast<double>(m);
  };
  std::vector<double> on, off;
  const double first = middle - std::floor((middle - reach) / period) * period;
  for (double x = first; x + period / 2 + reach < n; x += period) {
    bool hidden = false;
    const double a = peakNear(x, hidden);
    const double b = peakNear(x + period / 2, hidden);
    if (hidden) continue;
    on.push_back(a);
    off.push_back(b);
  }
  if (on.size() < 4) return false;
  std::vector<double> all = on;
  all.insert(all.end(), off.begin(), off.end());
  const double threshold = 0.25 * Percentile(all, 0.75);
  if (threshold <= 0) return false;
  const double presence =
      static_cast<double>(std::count_if(off.begin(), off.end(), [threshold](double x) { return x > threshold; })) /
      static_cast<double>(off.size());
  return presence >= kKickPresence && Percentile(off, 0.5) >= kKickLead * Percentile(on, 0.5);
}

struct Line {
  double a = 0, b = 0;
};

Line FitLine(const std::vector<double>& k, const std::vector<double>& t, const std::vector<bool>& use) {
  double n = 0, sk = 0, st = 0;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (!use[i]) continue;
    n += 1;
    sk += k[i];
    st += t[i];
  }
  const double mk = sk / n, mt = st / n;
  double skk = 0, skt = 0;
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (!use[i]) continue;
    skk += (k[i] - mk) * (k[i] - mk);
    skt += (k[i] - mk) * (t[i] - mt);
  }
  Line line;
  line.b = skk > 0 ? skt / skk : 0;
  line.a = mt - line.b * mk;
  return line;
}

// The comb's grid, and what placing its beats on the fine rise needs.
struct Grid {
  double middleSample = 0;
  double periodSamples = 0;
  double reach = 0;  // samples either side of a beat
  int firstK = 0;
  int lastK = 0;
  std::int64_t fineFirst = 0;  // fine frames of the window: [fineFirst, fineLast)
  std::int64_t fineLast = 0;
  std::vector<std::uint8_t> masked;  // per fine frame of the window; empty: none is
  std::int64_t sumFirst = 0;         // the first frame a rise may sum
};

// Each beat of the grid placed where the energy, summed over `span` fine
// frames, rises most steeply; then a robust line through beat number and time.
TempoFit PlaceBeats(const OnsetFeatures& f, const Grid& g, int span, TempoFit fit) {
  // Running sums of the energy around the beat at hand (a running sum over
  // the whole window cost more, in memory and in time, than the beats).
  std::vector<double> sums;  // sums[j - base] = energy of frames [base, j)
  std::int64_t base = 0;
  auto sumTo = [&](std::int64_t j) { return sums[static_cast<std::size_t>(j - base)]; };
  // Energy of frames [j - span + 1, j] less that of the span before: for a
  // step at the start of frame m it peaks at j = m + span - 1.
  auto rise = [&](std::int64_t j) {
    if (j + 1 - 2 * span < g.sumFirst || j >= g.fineLast) return 0.0;
    return std::max(0.0, (sumTo(j + 1) - sumTo(j + 1 - span)) - (sumTo(j + 1 - span) - sumTo(j + 1 - 2 * span)));
  };
  auto isMasked = [&](std::int64_t frame) {
    return !g.masked.empty() && frame >= g.fineFirst && frame < g.fineLast &&
           g.masked[static_cast<std::size_t>(frame - g.fineFirst)];
  };
  std::vector<double> ks, ts, strengths;
  int beats = 0;
  for (int k = g.firstK; k <= g.lastK; ++k) {
    double predicted = g.middleSample + k * g.periodSamples;
    double index = k;
    ++beats;
    // A beat under the program's click: the off-beat after it stands in, on
    // straight material; on swung material it falls out of the fit.
    if (isMasked(static_cast<std::int64_t>(std::floor(predicted / f.fineHop)))) {
      ++fit.beatsMasked;
      predicted += 0.5 * g.periodSamples;
      index += 0.5;
    }
    // Frames j whose onset frame j - span + 1 lies within reach of the beat.
    const auto i0 = std::max(g.fineFirst + 2 * span,
                             static_cast<std::int64_t>(std::ceil((predicted - g.reach) / f.fineHop)) + span - 1);
    const auto i1 = std::min(g.fineLast - 2, static_cast<std::int64_t>(std::floor((predicted + g.reach) / f.fineHop)) + span - 1);
    if (i1 - i0 < 4) continue;
    // rise(i0 - 1) .. rise(i1 + 1) read the sums from i0 - 2 span to i1 + 2.
    base = std::max(g.sumFirst, i0 - 2 * span);
    sums.assign(static_cast<std::size_t>(i1 + 2 - base + 1), 0.0);
    for (std::int64_t j = base; j < i1 + 2; ++j) {
      sums[static_cast<std::size_t>(j - base + 1)] =
          sums[static_cast<std::size_t>(j - base)] + f.energy[static_cast<std::size_t>(j - f.fineOrigin)];
    }
    std::int64_t best = -1;
    double bestValue = 0;
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double v = rise(i);
      if (v <= bestValue || isMasked(i - span + 1)) continue;
      bestValue = v;
      best = i;
    }
    if (best <= i0 || best >= i1) continue;  // still rising at the edge: not this beat's onset
    const double a = rise(best - 1);
    const double b = bestValue;
    const double c = rise(best + 1);
    const double d = a - 2 * b + c;
    const double offset = d < 0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    ks.push_back(index);
    ts.push_back((static_cast<double>(best - span + 1) + offset) * f.fineHop);
    strengths.push_back(b);
  }
  fit.beats = beats;
  if (ks.size() < 4) return fit;
  const double threshold = kBeatAcceptShare * Percentile(strengths, 0.8);
  std::vector<bool> use(ks.size());
  for (std::size_t i = 0; i < ks.size(); ++i) use[i] = strengths[i] >= threshold;

  Line line;
  double rms = 0;
  int used = 0;
  double limit = 0;
  for (int round = 0; round < 4; ++round) {
    used = static_cast<int>(std::count(use.begin(), use.end(), true));
    if (used < 4) return fit;
    line = FitLine(ks, ts, use);
    std::vector<double> deviations;
    for (std::size_t i = 0; i < ks.size(); ++i) {
      if (use[i]) deviations.push_back(std::abs(ts[i] - line.a - line.b * ks[i]));
    }
    const double mad = Percentile(deviations, 0.5);
    limit = std::max(0.0025 * f.rate, 3.5 * 1.4826 * mad);
    for (std::size_t i = 0; i < ks.size(); ++i) {
      use[i] = strengths[i] >= threshold && std::abs(ts[i] - line.a - line.b * ks[i]) <= limit;
    }
  }
  // Beats too faint to set the line (a kick alone, where the others have a
  // snare or clap too) join it where they sit on it.
  const double faint = kFaintBeatShare * Percentile(strengths, 0.8);
  for (std::size_t i = 0; i < ks.size(); ++i) {
    if (!use[i] && strengths[i] >= faint && std::abs(ts[i] - line.a - line.b * ks[i]) <= limit) use[i] = true;
  }
  used = static_cast<int>(std::count(use.begin(), use.end(), true));
  if (used < 4) return fit;
  line = FitLine(ks, ts, use);
  double sum2 = 0;
  double firstUsed = g.lastK;
  for (std::size_t i = 0; i < ks.size(); ++i) {
    if (!use[i]) continue;
    const double r = ts[i] - line.a - line.b * ks[i];
    sum2 += r * r;
    firstUsed = std::min(firstUsed, std::floor(ks[i]));
  }
  rms = std::sqrt(sum2 / used);
  if (line.b <= 0) return fit;

  fit.ok = true;
  fit.periodSamples = line.b;
  fit.bpm = 60.0 * f.rate / line.b;
  fit.beatsUsed = used;
  fit.firstBeatSample = line.a + line.b * firstUsed;
  fit.lastBeatSample = line.a + line.b * g.lastK;
  fit.residualMs = rms / f.rate * 1000;
  {
    double mean = 0, spread = 0;
    for (std::size_t i = 0; i < ks.size(); ++i) mean += use[i] ? ks[i] : 0.0;
    mean /= used;
    for (std::size_t i = 0; i < ks.size(); ++i) spread += use[i] ? (ks[i] - mean) * (ks[i] - mean) : 0.0;
    // Standard error of the slope, the residuals taken as independent.
    const double periodError = spread > 0 ? rms / std::sqrt(spread) : line.b;
    fit.bpmError = fit.bpm * periodError / line.b;
  }
  const double share = static_cast<double>(used) / std::max(1, beats);
  const double tightness = 1.0 / (1.0 + std::pow(fit.residualMs / 3.0, 2));
  const double enough = std::min(1.0, used / 12.0);
  // A confident tempo is one to a few hundredths of a BPM: a line through a
  // few loose beats is not, however well they fit it.
  const double precise = 1.0 / (1.0 + std::pow(fit.bpmError / kPreciseBpm, 2));
  fit.confidence = std::clamp(std::sqrt(share) * tightness * enough * precise, 0.0, 1.0);
  return fit;
}

}  // namespace

TempoFit FitTempo(const OnsetFeatures& f, double begin, double end, const std::vector<ExcludedSpan>& excluded,
                  const TempoFitOptions& options) {
  TempoFit fit;
  const double hop = f.coarseHop;
  // Coarse frames of the window.
  auto frameAt = [&](double sample) { return (sample + f.coarseWindow * 0.5) / hop - 1; };
  const auto j0 = std::max(f.coarseOrigin, static_cast<std::int64_t>(std::ceil(frameAt(begin))));
  const auto j1 = std::min(f.CoarseEnd(), static_cast<std::int64_t>(std::floor(frameAt(end))));
  if (j1 - j0 < static_cast<std::int64_t>(2.5 * f.rate / hop)) return fit;
  std::vector<float> flux(f.flux.begin() + (j0 - f.coarseOrigin), f.flux.begin() + (j1 - f.coarseOrigin));
  std::vector<float> low(f.lowFlux.begin() + (j0 - f.coarseOrigin), f.lowFlux.begin() + (j1 - f.coarseOrigin));
  std::vector<float> kick(f.kickFlux.begin() + (j0 - f.coarseOrigin), f.kickFlux.begin() + (j1 - f.coarseOrigin));
  // A coarse frame hears an onset anywhere in its window.
  std::vector<std::uint8_t> coarseMasked(flux.size(), 0);
  for (const ExcludedSpan& span : excluded) {
    const auto a = std::max(j0, static_cast<std::int64_t>(std::floor(span.begin / hop)) - 1);
    const auto b = std::min(j1, static_cast<std::int64_t>(std::ceil((span.end + f.coarseWindow) / hop)));
    for (std::int64_t j = a; j < b; ++j) {
      flux[static_cast<std::size_t>(j - j0)] = 0;
      low[static_cast<std::size_t>(j - j0)] = 0;
      kick[static_cast<std::size_t>(j - j0)] = 0;
      coarseMasked[static_cast<std::size_t>(j - j0)] = 1;
    }
  }
  const int halfWidth = static_cast<int>(0.15 * f.rate / hop);
  const std::vector<float> o = Emphasise(flux, halfWidth);
  const std::vector<float> lowO = Emphasise(low, halfWidth);
  const std::vector<float> kickO = Emphasise(kick, halfWidth);

  const double framesPerMinute = 60.0 * f.rate / hop;
  double period = 0;  // frames
  if (options.seedBpm > 0) {
    period = framesPerMinute / options.seedBpm;
  } else {
    const double induced = InducePeriod(o, framesPerMinute / options.maxBpm * 0.97, framesPerMinute / options.minBpm * 1.03);
    if (induced <= 0) return fit;
    double bpm = framesPerMinute / induced;
    while (bpm >= 120) bpm /= 2;
    while (bpm < 60) bpm *= 2;
    period = framesPerMinute / bpm;
    const bool fast = bpm * 2 > kFastDoubleBpm;
    const double needed = fast ? kFastDoublePresence : kDoublePresence;
    const double combPhase = CombPhase(o, period);
    int carry = bpm * 2 <= options.maxBpm * 1.01 ? MidpointsCarryHits(lowO, period, combPhase, needed) : 0;
    // Snares, rims or toms on every eighth of a song at 90..100 fill the
    // low/mid band as a kick on every beat at 180..200 would; the kick band
    // tells them apart.
    if (fast && carry == 1) carry = MidpointsCarryHits(kickO, period, combPhase, needed);
    // Too short to tell: the octave most DJ music sits in.
    if (carry == 1 || (carry == -1 && bpm < 80)) {
      period /= 2;
      fit.doubled = true;
    }
  }

  // Comb over period and phase, pivoting on the middle beat so the two barely interact.
  const double n = static_cast<double>(o.size());
  double phase = CombPhase(o, period);
  bool keptSeed = false;
  if (!std::isnan(options.seedBeatSample)) {
    // Keep the known grid when most of its beats are left out (the program's
    // click sits on them): a free comb would settle on the off-beats.
    const double seedFrame = (options.seedBeatSample + f.coarseWindow * 0.5) / hop - 1 - static_cast<double>(j0);
    const double seedPhase = seedFrame - std::floor(seedFrame / period) * period;
    int positions = 0, masked = 0;
    for (double x = seedPhase; x < n; x += period, ++positions) masked += coarseMasked[static_cast<std::size_t>(x)];
    if (masked * 2 > positions) {
      phase = seedPhase;
      keptSeed = true;
    }
  }
  const int beatsInWindow = static_cast<int>((n - 1 - phase) / period) + 1;
  if (beatsInWindow < 6) return fit;
  const int middleBeat = beatsInWindow / 2;
  double middle = phase + middleBeat * period;
  {
    // The step that resolves the period shrinks with the beats the comb spans,
    // so one pass over them all would cost beats squared: the comb spans the
    // middle beats first and doubles its reach, each time searching only
    // around the last best. A window of up to kCombBeats beats takes one pass.
    const double range = options.seedBpm > 0 ? options.seedRange : 0.015;
    double low = period * (1 - range), high = period * (1 + range);
    double middleLow = middle - 2.0, middleHigh = middle + 2.0;
    double halfSpan = beatsInWindow <= kCombBeats ? n : kCombBeats / 2 * period;
    for (;;) {
      const bool all = halfSpan >= n;
      const int beatsSpanned = all ? beatsInWindow : static_cast<int>(2 * halfSpan / period);
      const double periodStep = std::max(0.3 / beatsSpanned, period * 1e-5);
      double bestSum = -1, bestPeriod = period, bestMiddle = middle;
      for (double p = low; p <= high; p += periodStep) {
        for (double m = middleLow; m <= middleHigh; m += 0.25) {
          double s = 0;
          const double first = std::max(0.0, m - halfSpan), last = std::min(n - 1, m + halfSpan);
          for (double x = m; x >= first; x -= p) s += At(o, x);
          for (double x = m + p; x < last; x += p) s += At(o, x);
          if (s > bestSum) {
            bestSum = s;
            bestPeriod = p;
            bestMiddle = m;
          }
        }
      }
      period = bestPeriod;
      middle = bestMiddle;
      if (all) break;
      low = period - 4 * periodStep;
      high = period + 4 * periodStep;
      middleLow = middle - 0.5;
      middleHigh = middle + 0.5;
      halfSpan *= 2;
    }
  }
  // The broadband flux can follow loud off-beat hats (white noise, open hats,
  // shakers) rather than the kick; the kick band decides between the two.
  if (!keptSeed && KickOnOffBeats(kickO, coarseMasked, period, middle)) {
    middle += middle + period / 2 < n - 1 ? period / 2 : -period / 2;
  }
  fit.combBpm = framesPerMinute / period;

  // Each beat on the fine rise: over about 1 ms first; where that is lost in
  // noise, over 2 and 4 ms.
  Grid grid;
  grid.periodSamples = period * hop;
  grid.middleSample = f.CoarseFrameSample(j0) + middle * hop;
  grid.reach = std::min(kBeatSearchSeconds * f.rate, kBeatSearchOfPeriod * grid.periodSamples);
  grid.firstK = static_cast<int>(std::ceil((begin + grid.reach - grid.middleSample) / grid.periodSamples));
  grid.lastK = static_cast<int>(std::floor((end - grid.reach - grid.middleSample) / grid.periodSamples));
  grid.fineFirst = std::max(f.fineOrigin, static_cast<std::int64_t>(std::floor(begin / f.fineHop)));
  grid.fineLast = std::min(f.FineEnd(), static_cast<std::int64_t>(std::ceil(end / f.fineHop)) + 1);
  if (grid.fineLast - grid.fineFirst < 16) return fit;
  // Fine frames (by the samples they hold) under an excluded span.
  if (!excluded.empty()) grid.masked.assign(static_cast<std::size_t>(grid.fineLast - grid.fineFirst), 0);
  for (const ExcludedSpan& span : excluded) {
    const auto a = std::max(grid.fineFirst, static_cast<std::int64_t>(std::floor(span.begin / f.fineHop)) - 1);
    const auto b = std::min(grid.fineLast, static_cast<std::int64_t>(std::ceil(span.end / f.fineHop)) + 1);
    for (std::int64_t i = a; i < b; ++i) grid.masked[static_cast<std::size_t>(i - grid.fineFirst)] = 1;
  }
  // Rises sum the fine energy from this far back, enough for the widest span.
  grid.sumFirst = std::max(f.fineOrigin, grid.fineFirst - 2 * kWidestSpan);
  TempoFit best = PlaceBeats(f, grid, 2, fit);
  for (int span : {4, 8}) {
    if (best.ok && best.confidence >= 0.5) break;
    const TempoFit wider = PlaceBeats(f, grid, span, fit);
    if (wider.ok && (!best.ok || wider.confidence > best.confidence)) best = wider;
  }
  return best;
}
