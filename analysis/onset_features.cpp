#include "analysis/onset_features.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>

namespace {

// Kicks, snares and claps hit below this; closed hats mostly above.
constexpr double kLowBandHz = 2500;
// The kick's body (and the bass) sit below this; a hat's noise has little there.
constexpr double kKickBandHz = 180;
// Log compression before the flux, so a quiet section still shows its onsets.
constexpr float kLogLambda = 10.0f;
// Pre-emphasis: the attack of a kick, a snare or a hat is sharp in the highs,
// while a kick's low body would make the energy ripple at its own period.
constexpr float kPreEmphasis = 0.9f;

int CoarseHopFor(double rate) {
  // A power of two near 5.8 ms.
  int hop = 64;
  while (hop * 2 <= rate * 0.0058 * 1.4) hop *= 2;
  return hop;
}

}  // namespace

// aubio's phase vocoder step by step (slide, window, shift, transform), less
// the phase: nothing here uses it, and its arctangent per bin cost more than
// the transform itself. The magnitudes are aubio_pvoc_do's, bit for bit.
struct OnsetFeatureExtractor::Aubio {
  aubio_fft_t* fft = nullptr;
  fvec_t* window = nullptr;
  fvec_t* frame = nullptr;     // the windowed frame handed to the transform
  fvec_t* complex = nullptr;   // the transform's packed output
  std::vector<float> history;  // the last window's samples, oldest first
  cvec_t* spectrum = nullptr;
  ~Aubio() {
    if (spectrum) del_cvec(spectrum);
    if (complex) del_fvec(complex);
    if (frame) del_fvec(frame);
    if (window) del_fvec(window);
    if (fft) del_aubio_fft(fft);
  }
  void Transform(const float* hop, std::size_t hopSize) {
    std::copy(history.begin() + static_cast<std::ptrdiff_t>(hopSize), history.end(), history.begin());
    std::copy(hop, hop + hopSize, history.end() - static_cast<std::ptrdiff_t>(hopSize));
    // Windowed, its halves swapped (aubio's fvec_shift: zero phase at the centre).
    const std::size_t size = history.size(), half = size / 2;
    for (std::size_t j = 0; j < half; ++j) frame->data[j + half] = history[j] * window->data[j];
    for (std::size_t j = half; j < size; ++j) frame->data[j - half] = history[j] * window->data[j];
    aubio_fft_do_complex(fft, frame, complex);
    aubio_fft_get_norm(complex, spectrum);
  }
};

double OnsetFeatures::CoarseFrameSample(std::int64_t frame) const {
  // The frame ends with hop `frame`; its flux answers most to what sits near
  // the middle of its window.
  return static_cast<double>(frame + 1) * coarseHop - coarseWindow * 0.5;
}

OnsetFeatureExtractor::OnsetFeatureExtractor(double rate) : aubio_(std::make_unique<Aubio>()) {
  features_.rate = rate;
  features_.coarseHop = CoarseHopFor(rate);
  features_.coarseWindow = features_.coarseHop * 4;
  features_.fineHop = std::max(1, static_cast<int>(std::lround(rate / 2000.0)));
  const auto hop = static_cast<uint_t>(features_.coarseHop);
  const auto window = static_cast<uint_t>(features_.coarseWindow);
  aubio_->fft = new_aubio_fft(window);
  aubio_->window = new_aubio_window(const_cast<char*>("hanningz"), window);
  aubio_->frame = new_fvec(window);
  aubio_->complex = new_fvec(window);
  aubio_->history.assign(window, 0.0f);
  aubio_->spectrum = new_cvec(window);
  hopBuffer_.assign(hop, 0.0f);
  lowBins_ = std::clamp(static_cast<int>(kLowBandHz / (rate / window)), 1, static_cast<int>(window / 2));
  logPrevious_.assign(window / 2 + 1, 0.0f);
  rises_.assign(window / 2 + 1, 0.0f);
  const int kickBins = std::clamp(static_cast<int>(std::ceil(kKickBandHz / (rate / window))), 2, static_cast<int>(window / 2));
  kickPrevious_.assign(static_cast<std::size_t>(kickBins), 0.0f);
}

OnsetFeatureExtractor::~OnsetFeatureExtractor() = default;

void OnsetFeatureExtractor::Reserve(double seconds) {
  const double samples = seconds * features_.rate;
  features_.flux.reserve(static_cast<std::size_t>(samples / features_.coarseHop) + 16);
  features_.lowFlux.reserve(features_.flux.capacity());
  features_.kickFlux.reserve(features_.flux.capacity());
  features_.energy.reserve(static_cast<std::size_t>(samples / features_.fineHop) + 16);
}

void OnsetFeatureExtractor::Feed(const float* mono, std::size_t n) {
  const int fineHop = features_.fineHop;
  const std::size_t hop = hopBuffer_.size();
  // A hop at a time, the running state in locals: kept in the object, each
  // sample would wait for the last one's store.
  for (std::size_t i = 0; i < n;) {
    const std::size_t run = std::min(n - i, hop - hopFill_);
    float previous = previousSample_;
    double accumulator = fineAccumulator_;
    int fill = fineFill_;
    float* buffered = hopBuffer_.data() + hopFill_;
    for (std::size_t k = 0; k < run; ++k) {
      // A damaged sample (NaN, infinity) must not enter the running sums.
      const float x = std::isfinite(mono[i + k]) ? mono[i + k] : 0.0f;
      buffered[k] = x;
      // Fine path.
      const float emphasised = x - kPreEmphasis * previous;
      previous = x;
      accumulator += static_cast<double>(emphasised) * emphasised;
      if (++fill == fineHop) {
        features_.energy.push_back(static_cast<float>(accumulator));
        accumulator = 0;
        fill = 0;
      }
    }
    previousSample_ = previous;
    fineAccumulator_ = accumulator;
    fineFill_ = fill;
    hopFill_ += run;
    i += run;
    // Coarse path.
    if (hopFill_ == hop) {
      aubio_->Transform(hopBuffer_.data(), hop);
      // Linear, before the log compression: there a kick outweighs a noise
      // burst's share of the band by far; compressed, hardly. Bin 0 (DC) is left out.
      float kick = 0;
      for (std::size_t b = 1; b < kickPrevious_.size(); ++b) {
        const float v = aubio_->spectrum->norm[b];
        kick += std::max(0.0f, v - kickPrevious_[b]);
        kickPrevious_[b] = v;
      }
      features_.kickFlux.push_back(kick);
      cvec_logmag(aubio_->spectrum, kLogLambda);
      // aubio's specflux (the rises of the log magnitude) and the same below
      // the low band's edge, from one pass: their previous spectra are one
      // and the same. Summed in four running sums of doubles: one float sum
      // in bin order waits on each addition, and took a fifth of the time.
      const float* v = aubio_->spectrum->norm;
      float* previous = logPrevious_.data();
      const std::size_t bins = logPrevious_.size();
      float* rises = rises_.data();
      for (std::size_t b = 0; b < bins; ++b) rises[b] = std::max(0.0f, v[b] - previous[b]);
      std::copy(v, v + bins, previous);
      auto sum = [rises](std::size_t count) {
        double s[4] = {0, 0, 0, 0};
        std::size_t b = 0;
        for (; b + 4 <= count; b += 4) {
          for (int k = 0; k < 4; ++k) s[k] += rises[b + static_cast<std::size_t>(k)];
        }
        for (; b < count; ++b) s[0] += rises[b];
        return static_cast<float>((s[0] + s[1]) + (s[2] + s[3]));
      };
      const float flux = sum(bins);
      const float low = sum(static_cast<std::size_t>(lowBins_));
      features_.flux.push_back(flux);
      features_.lowFlux.push_back(low);
      hopFill_ = 0;
    }
  }
  samplesFed_ += static_cast<std::int64_t>(n);
}

void OnsetFeatureExtractor::DropBefore(double sample) {
  auto& f = features_;
  const auto coarseKeep = static_cast<std::int64_t>(std::floor((sample + f.coarseWindow * 0.5) / f.coarseHop)) - 1;
  if (const std::int64_t drop = std::min<std::int64_t>(coarseKeep - f.coarseOrigin, static_cast<std::int64_t>(f.flux.size())); drop > 0) {
    f.flux.erase(f.flux.begin(), f.flux.begin() + drop);
    f.lowFlux.erase(f.lowFlux.begin(), f.lowFlux.begin() + drop);
    f.kickFlux.erase(f.kickFlux.begin(), f.kickFlux.begin() + drop);
    f.coarseOrigin += drop;
  }
  const auto fineKeep = static_cast<std::int64_t>(std::floor(sample / f.fineHop));
  if (const std::int64_t drop = std::min<std::int64_t>(fineKeep - f.fineOrigin, static_cast<std::int64_t>(f.energy.size())); drop > 0) {
    f.energy.erase(f.energy.begin(), f.energy.begin() + drop);
    f.fineOrigin += drop;
  }
}
