/*
 * Turns the paths a user names into the list of inputs to analyse. A folder is searched
 * recursively and its files are chosen by extension against a set built once from libsndfile's own
 * format list plus some common names. Trouble with a folder becomes an entry with an error text in
 * its place, so the other paths still go through.
 */
#include "analysis/audio_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// tolower is undefined for negative values, hence the unsigned char.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

const std::set<std::string>& AudioExtensions() {
  // Built on the first call; C++ makes this initialisation safe between threads.
  static const std::set<std::string> extensions = [] {
    // The names these formats' files usually carry besides libsndfile's own
    // one per format (MPEG audio's is "m1a").
    std::set<std::string> e = {"aif", "aiff", "aifc", "ogg", "oga", "opus", "wave", "mp3", "mp2"};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      // The index goes in through the field in which the format's code comes back.
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0 && info.extension) {
        e.insert(Lower(info.extension));
      }
    }
    // Headerless: libsndfile reads it only when told the layout.
    e.erase("raw");
    return e;
  }();
  return extensions;
}

bool Hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name[0] == '.';
}

}  // namespace

bool IsAudioFileName(const std::string& name) {
  const std::string ext = fs::path(name).extension().string();
  // The size test refuses a bare dot, as in "track."; "Song.MP3" is looked up as "mp3".
  return ext.size() > 1 && AudioExtensions().count(Lower(ext.substr(1))) > 0;
}

std::vector<InputFile> ExpandInputs(const std::vector<std::string>& paths) {
  std::vector<InputFile> out;
  for (const std::string& path : paths) {
    std::error_code ec;
    // Anything that is not a folder, a missing path included, passes through without an extension
    // check.
    if (!fs::is_directory(path, ec)) {
      out.push_back({path, ""});
      continue;
    }
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (Hidden(it->path())) {
        // Without this the search would still go down into the hidden folder.
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec) && IsAudioFileName(it->path().filename().string())) found.push_back(it->path().string());
    }
    // An error midway discards what was found so far: the folder gets one error entry, not a
    // partial list.
    if (ec) {
      out.push_back({path, ec.message()});
      continue;
    }
    if (found.empty()) {
      out.push_back({path, kNoAudioFiles});
      continue;
    }
    std::sort(found.begin(), found.end());
    for (std::string& f : found) out.push_back({std::move(f), ""});
  }
  return out;
}
