#pragma once
// `mossgate-bpm-checker --analyze PATH...`: one line per file,
//   track.wav: 123.45 BPM, confidence 0.93, first beat at 0.512 s
// (followed by "; the tempo changes, this from 15.2 s to 30.0 s" when it is
// not steady: the figures are those of its longest steady section)
// or, for a file that cannot be read or holds no beat,
//   track.wav: cannot read: <libsndfile's reason>
//   track.wav: no beat found (12.0 s of audio)
// A folder stands for the audio files below it (analysis/audio_files.h); one
// that holds none gets a line "folder: no audio files found".
// Files are analysed on `jobs` threads at once; the lines still come in the
// order the files were given.
// Returns 0 when every file gave a tempo (and, with writeTags, every tag
// that was due was written), 1 otherwise, 2 without paths. Each tempo is
// folded into `range`; its first beat stays the one found, a beat of the
// folded tempo too.
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/tempo_analysis.h"
#include "analysis/tempo_fit.h"
#include "analysis/tempo_range.h"
#include "analysis/tempo_tag.h"

struct AnalyzeOptions {
  TempoRange range;
  int jobs = 0;             // 0: one per core
  bool json = false;        // one JSON object per line instead of the text
  bool writeTags = false;   // the tempo into each file's tag when at least kSureConfidence
  bool progress = false;    // a progress line on `err` (a terminal)
};

// One file's outcome, as a line is made of it.
struct FileReport {
  std::string path;
  FileTempoResult analysis;  // analysis.error: also a folder's reason
  bool tagDue = false;       // writeTags and a tempo was found
  TagWriteResult tag;
};

std::string TextLine(const FileReport& report, TempoRange range);
// {"path": ..., "bpm": ..., "confidence": ..., "first_beat_s": ...,
//  "steady": true|false[, "steady_from_s": ..., "steady_to_s": ...][, "tag": ...]}
// or {"path": ..., "error": ...[, "duration_s": ...]}
std::string JsonLine(const FileReport& report, TempoRange range);

// "12/100 files, 0:34 elapsed, about 4:10 left" (the estimate from the
// second file on).
std::string ProgressText(std::size_t done, std::size_t total, double elapsedSec);

int RunAnalyzeCommand(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err,
                      const AnalyzeOptions& options);
inline int RunAnalyzeCommand(const std::vector<std::string>& paths, std::ostream& out, std::ostream& err,
                             TempoRange range = {}) {
  AnalyzeOptions options;
  options.range = range;
  return RunAnalyzeCommand(paths, out, err, options);
}
