#pragma once
// Onset strength of a mono signal on two time scales, computed incrementally
// so the offline analysis and the streaming listener share one path:
//  - coarse frames (about 5 ms): spectral flux over the whole band (aubio) and
//    over the low/mid band where kicks, snares and claps live (hats excluded);
//    for finding the tempo, its octave and the rough beat grid;
//  - the same coarse frames, the flux of the linear magnitude below about
//    180 Hz: the kick (and bass), loud there, while even a white-noise hat is
//    faint; it says which of a grid and its off-beats carries the beat;
//  - fine frames (about 0.5 ms): the pre-emphasised energy, whose steepest
//    rise places each beat to a fraction of a millisecond.
// Frames are numbered from the first sample ever fed; old frames can be
// dropped from the front to bound memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct OnsetFeatures {
  double rate = 0;
  int coarseHop = 0;
  int coarseWindow = 0;
  int fineHop = 0;
  // Absolute index of flux[0] / energy[0].
  std::int64_t coarseOrigin = 0;
  std::int64_t fineOrigin = 0;
  std::vector<float> flux;
  std::vector<float> lowFlux;
  std::vector<float> kickFlux;
  std::vector<float> energy;  // fine frame j holds samples [j * fineHop, (j + 1) * fineHop)

  // Sample position (from the first sample fed) that a coarse frame stands for.
  double CoarseFrameSample(std::int64_t frame) const;
  std::int64_t CoarseEnd() const { return coarseOrigin + static_cast<std::int64_t>(flux.size()); }
  std::int64_t FineEnd() const { return fineOrigin + static_cast<std::int64_t>(energy.size()); }
};

class OnsetFeatureExtractor {
 public:
  explicit OnsetFeatureExtractor(double rate);
  ~OnsetFeatureExtractor();
  OnsetFeatureExtractor(const OnsetFeatureExtractor&) = delete;
  OnsetFeatureExtractor& operator=(const OnsetFeatureExtractor&) = delete;

  // Not for a real-time callback: appends to vectors (reserve to avoid
  // reallocation in steady state).
  void Feed(const float* mono, std::size_t n);
  // Keeps only the frames that stand for samples at or after `sample`.
  void DropBefore(double sample);
  void Reserve(double seconds);

  const OnsetFeatures& Features() const { return features_; }
  std::int64_t SamplesFed() const { return samplesFed_; }

 private:
  struct Aubio;
  OnsetFeatures features_;
  std::unique_ptr<Aubio> aubio_;
  std::vector<float> hopBuffer_;
  std::size_t hopFill_ = 0;
  std::vector<float> logPrevious_;  // the last frame's log magnitude
  std::vector<float> rises_;        // this frame's rise over it, per bin
  int lowBins_ = 0;
  std::vector<float> kickPrevious_;
  // Fine path state.
  float previousSample_ = 0;
  double fineAccumulator_ = 0;
  int fineFill_ = 0;
  std::int64_t samplesFed_ = 0;
};
