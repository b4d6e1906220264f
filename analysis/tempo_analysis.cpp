#include "analysis/tempo_analysis.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "analysis/onset_features.h"
#include "analysis/tempo_fit.h"

namespace {

constexpr double kShortestSectionSeconds = 6;
constexpr int kSectionDepth = 2;
// Splits tried first when looking for a tempo change: every fourth.
constexpr int kSplitStride = 4;

struct Section {
  double begin = 0;  // samples
  double end = 0;
  TempoFit fit;
};

// How well a fit explains the beats: many of them, closely.
double Quality(int used, double residualMs) { return used / (1 + residualMs * residualMs); }

// Where the tempo changes (a pitch fader moved, an edit), the longest steady
// section: a split in two that explains the beats clearly better, with tempos
// that differ beyond their errors (and by less than a pitch fader's reach, so
// not an octave), gives way to its longer part (the later one on a tie),
// which is searched again.
Section SteadiestSection(const OnsetFeatures& f, const Section& whole, int depth) {
  const double rate = f.rate;
  const double length = whole.end - whole.begin;
  // A steady fit leaves few beats out and sits close to them.
  if (depth == 0 || !whole.fit.ok || length < 2 * kShortestSectionSeconds * rate ||
      (whole.fit.beatsUsed >= 0.9 * whole.fit.beats && whole.fit.residualMs < 2.0)) {
    return whole;
  }
  const double step = std::max(rate, length / 40);
  double bestScore = 0;
  Section first, second;
  const double firstSplit = whole.begin + kShortestSectionSeconds * rate;
  const double lastSplit = whole.end - kShortestSectionSeconds * rate;
  const int splits = static_cast<int>(std::floor((lastSplit - firstSplit) / step)) + 1;
  // Every kSplitStride-th split first, then those around the best of them: a
  // split scores higher the nearer it comes to the change, and each costs two
  // fits of the whole length.
  int bestIndex = -1;
  auto tryAt = [&](int index) {
    const double split = firstSplit + index * step;
    const TempoFit a = FitTempo(f, whole.begin, split, {});
    const TempoFit b = FitTempo(f, split, whole.end, {});
    if (!a.ok || !b.ok || std::abs(std::log2(a.bpm / b.bpm)) > 0.3) return;
    if (std::abs(a.bpm - b.bpm) < std::max(0.03, 5 * std::hypot(a.bpmError, b.bpmError))) return;
    const int used = a.beatsUsed + b.beatsUsed;
    const double residualMs =
        std::sqrt((a.residualMs * a.residualMs * a.beatsUsed + b.residualMs * b.residualMs * b.beatsUsed) / used);
    // The earlier split on a tie, as when they were all tried in order.
    const double score = Quality(used, residualMs);
    if (score > bestScore || (score == bestScore && bestIndex >= 0 && index < bestIndex)) {
      bestScore = score;
      bestIndex = index;
      first = {whole.begin, split, a};
      second = {split, whole.end, b};
    }
  };
  for (int i = 0; i < splits; i += kSplitStride) tryAt(i);
  if (bestIndex >= 0) {
    const int centre = bestIndex;
    for (int i = std::max(0, centre - kSplitStride + 1); i < std::min(splits, centre + kSplitStride); ++i) {
      if (i % kSplitStride != 0) tryAt(i);
    }
  }
  if (bestScore < 1.5 * Quality(whole.fit.beatsUsed, whole.fit.residualMs)) return whole;
  const Section& longer = first.end - first.begin > second.end - second.begin ? first : second;
  return SteadiestSection(f, longer, depth - 1);
}

// Whether two fits hear one tempo: within their errors (and a few
// thousandths of a BPM, the precision of steady material).
bool SameTempo(const TempoFit& a, const TempoFit& b) {
  return std::abs(std::log2(a.bpm / b.bpm)) <= 0.3 &&
         std::abs(a.bpm - b.bpm) < std::max(0.03, 5 * std::hypot(a.bpmError, b.bpmError));
}

// One fit for neighbouring pieces that keep one tempo: their tempos weighed
// by the beats behind them, the first piece's first beat.
TempoFit Joined(const std::vector<TempoFit>& fits) {
  TempoFit joined = fits.front();
  if (fits.size() == 1) return joined;
  double beats = 0, bpm = 0, confidence = 0, squares = 0, masked = 0;
  for (const TempoFit& f : fits) {
    beats += f.beatsUsed;
    bpm += f.bpm * f.beatsUsed;
    confidence += f.confidence * f.beatsUsed;
    squares += f.residualMs * f.residualMs * f.beatsUsed;
    masked += f.beats;
  }
  joined.bpm = bpm / beats;
  joined.periodSamples = joined.periodSamples * fits.front().bpm / joined.bpm;
  joined.confidence = confidence / beats;
  joined.residualMs = std::sqrt(squares / beats);
  joined.beatsUsed = static_cast<int>(beats);
  joined.beats = static_cast<int>(masked);
  joined.lastBeatSample = fits.back().lastBeatSample;
  return joined;
}

}  // namespace

struct TempoAnalyzer::Piece {
  double begin = 0;  // samples
  double end = 0;
  Section section;   // its steadiest section
};

TempoAnalyzer::TempoAnalyzer(double rate, double expectedSeconds) : rate_(rate) {
  if (rate < 8000) return;
  extractor_ = std::make_unique<OnsetFeatureExtractor>(rate);
  // Never more than the features of the longest piece that is fitted whole.
  extractor_->Reserve(std::min(expectedSeconds, 1.5 * kPieceSeconds + 2));
}

TempoAnalyzer::~TempoAnalyzer() = default;

void TempoAnalyzer::Feed(const float* mono, std::size_t n) {
  samplesFed_ += static_cast<std::int64_t>(n);
  if (!extractor_) return;
  // In blocks, so a recording handed over whole still keeps a piece at a time.
  constexpr std::size_t kBlock = 1 << 16;
  for (std::size_t i = 0; i < n; i += kBlock) {
    extractor_->Feed(mono + i, std::min(kBlock, n - i));
    // A second of margin: the last frames of a piece need samples after its end.
    while (static_cast<double>(extractor_->SamplesFed()) >= pieceBegin_ + (1.5 * kPieceSeconds + 1) * rate_) {
      FitPiece(pieceBegin_ + kPieceSeconds * rate_);
    }
  }
}

void TempoAnalyzer::FitPiece(double end) {
  const OnsetFeatures& f = extractor_->Features();
  const Section whole{pieceBegin_, end, FitTempo(f, pieceBegin_, end, {})};
  pieces_.push_back({pieceBegin_, end, SteadiestSection(f, whole, kSectionDepth)});
  pieceBegin_ = end;
  extractor_->DropBefore(end - rate_);
}

TempoResult TempoAnalyzer::Finish() {
  TempoResult result;
  result.durationSec = static_cast<double>(samplesFed_) / rate_;
  if (!extractor_ || samplesFed_ == 0) return result;
  const auto total = static_cast<double>(samplesFed_);
  FitPiece(total);
  // Steady sections that meet at a piece's edge and keep one tempo become
  // one: a piece steady from end to end joins both its neighbours.
  struct Candidate {
    double begin = 0, end = 0;
    std::vector<TempoFit> fits;
  };
  std::vector<Candidate> candidates;
  Candidate run;
  for (const Piece& piece : pieces_) {
    const Section& s = piece.section;
    if (!s.fit.ok) {
      if (!run.fits.empty()) candidates.push_back(run);
      run = {};
      continue;
    }
    if (!run.fits.empty() && run.end == s.begin && SameTempo(run.fits.back(), s.fit)) {
      run.end = s.end;
      run.fits.push_back(s.fit);
    } else {
      if (!run.fits.empty()) candidates.push_back(run);
      run = {s.begin, s.end, {s.fit}};
    }
    // Ending before its piece does, it can join nothing after it.
    if (s.end != piece.end) {
      candidates.push_back(run);
      run = {};
    }
  }
  if (!run.fits.empty()) candidates.push_back(run);
  if (candidates.empty()) return result;
  // The longest; the later on a tie.
  const Candidate* best = &candidates.front();
  for (const Candidate& c : candidates) {
    if (c.end - c.begin >= best->end - best->begin) best = &c;
  }
  const TempoFit fit = Joined(best->fits);
  result.steady = best->begin == 0 && best->end == total;
  result.sectionBeginSec = best->begin / rate_;
  result.sectionEndSec = best->end / rate_;
  result.ok = true;
  result.bpm = fit.bpm;
  result.confidence = fit.confidence;
  result.firstBeatSec = fit.firstBeatSample / rate_;
  result.beatsUsed = fit.beatsUsed;
  result.residualMs = fit.residualMs;
  return result;
}

TempoResult AnalyzeSamples(const float* mono, std::size_t n, double rate) {
  TempoAnalyzer analyzer(rate, static_cast<double>(n) / rate);
  analyzer.Feed(mono, n);
  return analyzer.Finish();
}

FileTempoResult AnalyzeFile(const std::string& path) {
  FileTempoResult out;
  // The system's own words for a path that is missing, unreadable or a folder.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    out.error = "Is a directory";
    return out;
  }
  if (FILE* probe = std::fopen(path.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    out.error = std::strerror(errno);
    return out;
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    out.error = sf_strerror(nullptr);
    return out;
  }
  const int channels = std::max(1, info.channels);
  TempoAnalyzer analyzer(info.samplerate, info.frames > 0 ? static_cast<double>(info.frames) / info.samplerate : 0);
  constexpr sf_count_t kFrames = 4096;
  std::vector<float> block(static_cast<std::size_t>(kFrames * channels));
  std::vector<float> mono(static_cast<std::size_t>(kFrames));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), kFrames);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      for (int c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(i * channels + c)];
      mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
    }
    analyzer.Feed(mono.data(), static_cast<std::size_t>(got));
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) out.error = sf_strerror(file);
  sf_close(file);
  if (!out.error.empty()) return out;
  out.tempo = analyzer.Finish();
  return out;
}
