#include "analysis/tempo_analysis.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "analysis/onset_features.h"
#include "analysis/tempo_fit.h"

TempoResult AnalyzeSamples(const float* mono, std::size_t n, double rate) {
  TempoResult result;
  result.durationSec = static_cast<double>(n) / rate;
  if (rate < 8000 || n == 0) return result;
  OnsetFeatureExtractor extractor(rate);
  extractor.Reserve(result.durationSec);
  extractor.Feed(mono, n);
  const TempoFit fit = FitTempo(extractor.Features(), 0, static_cast<double>(n), {});
  if (!fit.ok) return result;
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
