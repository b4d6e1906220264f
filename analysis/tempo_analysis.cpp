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
  for (double split = whole.begin + kShortestSectionSeconds * rate; split <= whole.end - kShortestSectionSeconds * rate;
       split += step) {
    const TempoFit a = FitTempo(f, whole.begin, split, {});
    const TempoFit b = FitTempo(f, split, whole.end, {});
    if (!a.ok || !b.ok || std::abs(std::log2(a.bpm / b.bpm)) > 0.3) continue;
    if (std::abs(a.bpm - b.bpm) < std::max(0.03, 5 * std::hypot(a.bpmError, b.bpmError))) continue;
    const int used = a.beatsUsed + b.beatsUsed;
    const double residualMs =
        std::sqrt((a.residualMs * a.residualMs * a.beatsUsed + b.residualMs * b.residualMs * b.beatsUsed) / used);
    if (const double score = Quality(used, residualMs); score > bestScore) {
      bestScore = score;
      first = {whole.begin, split, a};
      second = {split, whole.end, b};
    }
  }
  if (bestScore < 1.5 * Quality(whole.fit.beatsUsed, whole.fit.residualMs)) return whole;
  const Section& longer = first.end - first.begin > second.end - second.begin ? first : second;
  return SteadiestSection(f, longer, depth - 1);
}

}  // namespace

TempoResult AnalyzeSamples(const float* mono, std::size_t n, double rate) {
  TempoResult result;
  result.durationSec = static_cast<double>(n) / rate;
  if (rate < 8000 || n == 0) return result;
  OnsetFeatureExtractor extractor(rate);
  extractor.Reserve(result.durationSec);
  extractor.Feed(mono, n);
  const Section whole{0, static_cast<double>(n), FitTempo(extractor.Features(), 0, static_cast<double>(n), {})};
  const Section section = SteadiestSection(extractor.Features(), whole, kSectionDepth);
  const TempoFit& fit = section.fit;
  if (!fit.ok) return result;
  result.steady = section.begin == whole.begin && section.end == whole.end;
  result.sectionBeginSec = section.begin / rate;
  result.sectionEndSec = section.end / rate;
  result.ok = true;
  result.bpm = fit.bpm;
  result.confidence = fit.confidence;
  result.firstBeatSec = fit.firstBeatSample / rate;
  result.beatsUsed = fit.beatsUsed;
  result.residualMs = fit.residualMs;
  return result;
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
  std::vector<float> mono;
  if (info.channels > 0 && info.frames > 0) mono.reserve(static_cast<std::size_t>(info.frames));
  std::vector<float> block(static_cast<std::size_t>(4096 * std::max(1, info.channels)));
  for (;;) {
    const sf_count_t got = sf_readf_float(file, block.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += block[static_cast<std::size_t>(i * info.channels + c)];
      mono.push_back(sum / static_cast<float>(info.channels));
    }
  }
  if (sf_error(file) != SF_ERR_NO_ERROR) out.error = sf_strerror(file);
  sf_close(file);
  if (!out.error.empty()) return out;
  out.tempo = AnalyzeSamples(mono.data(), mono.size(), info.samplerate);
  return out;
}
