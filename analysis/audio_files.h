#pragma once
// What `--analyze` is given, as the files it analyses: a file as it is
// named, a folder as the audio files below it (the formats libsndfile reads,
// by their names' extensions; hidden files and folders left out), sorted by
// path so a library comes out in the same order every time.
#include <string>
#include <vector>

// The error of a folder that holds no audio file.
inline constexpr char kNoAudioFiles[] = "no audio files found";

struct InputFile {
  std::string path;
  // A folder that could not be searched or holds no audio file: why.
  std::string error;
};

// In the order given; each folder's files in sorted order after its place.
std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths);

// Whether a file name has the extension of a format libsndfile reads
// (case aside).
bool IsAudioFileName(const std::string& name);
