#pragma once
// Tempo and first beat of a whole recording (a file, or samples in memory).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TempoResult {
  bool ok = false;            // false: no beat found (too short, silent, no rhythm)
  double bpm = 0;             // to well under 0.01 BPM on steady material
  double confidence = 0;      // 0..1
  double firstBeatSec = 0;    // first beat found (of the section below), from the start
  // False when the tempo changes: the figures are then those of the longest
  // steady section, [sectionBeginSec, sectionEndSec).
  bool steady = true;
  double sectionBeginSec = 0;
  double sectionEndSec = 0;
  double durationSec = 0;
  int beatsUsed = 0;          // beats whose onsets went into the fit
  double residualMs = 0;      // RMS distance of those onsets from the fitted grid
};

class OnsetFeatureExtractor;

// A recording fed a block at a time, so a file streams through: memory holds
// its onset features, never its samples, and at most a piece of
// kPieceSeconds of those. A recording of up to 1.5 pieces is fitted as one;
// a longer one piece by piece, and pieces whose whole length keeps one tempo
// join into one steady section.
class TempoAnalyzer {
 public:
  static constexpr double kPieceSeconds = 600;

  // `expectedSeconds`, when known, saves regrowing the features.
  explicit TempoAnalyzer(double rate, double expectedSeconds = 0);
  ~TempoAnalyzer();
  TempoAnalyzer(const TempoAnalyzer&) = delete;
  TempoAnalyzer& operator=(const TempoAnalyzer&) = delete;

  void Feed(const float* mono, std::size_t n);
  // Everything fed so far; call once.
  TempoResult Finish();

  struct Piece;

 private:
  void FitPiece(double endSample);

  double rate_;
  std::unique_ptr<OnsetFeatureExtractor> extractor_;
  std::vector<Piece> pieces_;
  double pieceBegin_ = 0;  // samples
  std::int64_t samplesFed_ = 0;
};

TempoResult AnalyzeSamples(const float* mono, std::size_t n, double rate);

struct FileTempoResult {
  TempoResult tempo;
  std::string error;  // non-empty when the file could not be read (libsndfile's reason)
};

// WAV, FLAC, Ogg Vorbis/Opus and MP3, whatever this libsndfile reads; channels
// are averaged. Read a block at a time: memory does not grow with the length.
FileTempoResult AnalyzeFile(const std::string& path);
