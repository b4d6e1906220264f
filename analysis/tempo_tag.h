#pragma once
// The tempo written into a file's own tag, where DJ programs read it when
// they import the file: ID3v2 TBPM (MP3, and the ID3 chunk of WAV and AIFF),
// the Vorbis comment BPM (FLAC, Ogg Vorbis, Ogg Opus), MP4's tmpo atom.
// TBPM and BPM get two decimals ("123.37"); tmpo holds a whole number.
//
// The file is never left half-written: the tag goes into a copy in the same
// folder, which replaces the original (by rename, with its permissions) only
// once it reads back with the same audio length and the new tempo. Every
// other tag and field is kept.
#include <string>

struct TagWriteResult {
  bool written = false;
  std::string reason;  // when not written: why, for the user
};

TagWriteResult WriteTempoTag(const std::string& path, double bpm);

// The tempo tag's text as a DJ program would read it ("" when there is none);
// tmpo as its whole number.
std::string ReadTempoTag(const std::string& path);
