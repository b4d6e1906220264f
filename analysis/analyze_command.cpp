#include "analysis/analyze_command.h"

#include <cstdio>

#include "analysis/tempo_analysis.h"

int RunAnalyzeCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
                      TempoRange range) {
  if (files.empty()) {
    err << "usage: mossgate-bpm-checker --analyze FILE...\n";
    return 2;
  }
  int status = 0;
  for (const std::string& path : files) {
    const FileTempoResult r = AnalyzeFile(path);
    char line[256];
    if (!r.error.empty()) {
      out << path << ": cannot read: " << r.error << '\n';
      status = 1;
    } else if (!r.tempo.ok) {
      std::snprintf(line, sizeof line, ": no beat found (%.1f s of audio)", r.tempo.durationSec);
      out << path << line << '\n';
      status = 1;
    } else {
      std::snprintf(line, sizeof line, ": %.2f BPM, confidence %.2f, first beat at %.3f s",
                    FoldIntoRange(r.tempo.bpm, range), r.tempo.confidence, r.tempo.firstBeatSec);
      out << path << line;
      if (!r.tempo.steady) {
        std::snprintf(line, sizeof line, "; the tempo changes, this from %.1f s to %.1f s", r.tempo.sectionBeginSec,
                      r.tempo.sectionEndSec);
        out << line;
      }
      out << '\n';
    }
  }
  return status;
}
