#pragma once
// `mossgate-bpm-checker --analyze FILE...`: one line per file,
//   track.wav: 123.45 BPM, confidence 0.93, first beat at 0.512 s
// (followed by "; the tempo changes, this from 15.2 s to 30.0 s" when it is
// not steady: the figures are those of its longest steady section)
// or, for a file that cannot be read or holds no beat,
//   track.wav: cannot read: <libsndfile's reason>
//   track.wav: no beat found (12.0 s of audio)
// Returns 0 when every file gave a tempo, 1 otherwise. Each tempo is folded
// into `range`; its first beat stays the one found, a beat of the folded
// tempo too.
#include <ostream>
#include <string>
#include <vector>

#include "analysis/tempo_range.h"

int RunAnalyzeCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err,
                      TempoRange range = {});
