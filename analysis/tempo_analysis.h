#pragma once
// Tempo and first beat of a whole recording (a file, or samples in memory).
#include <cstddef>
#include <string>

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

TempoResult AnalyzeSamples(const float* mono, std::size_t n, double rate);

struct FileTempoResult {
  TempoResult tempo;
  std::string error;  // non-empty when the file could not be read (libsndfile's reason)
};

// WAV, FLAC, Ogg Vorbis/Opus and MP3, whatever this libsndfile reads; channels are averaged.
FileTempoResult AnalyzeFile(const std::string& path);
