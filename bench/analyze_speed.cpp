// `--analyze` beside `aubio tempo` on the same files in the same run: time
// and peak memory against the track's length, a long mix's memory, and a
// folder of tracks on one worker against every core.
//
//   analyze_speed [PROGRAM] [--runs N] [--tracks N] [--long-minutes M] [--keep DIR]
//
// PROGRAM defaults to the one built beside this benchmark. Each figure is the
// median of N runs (3 by default), ours and aubio's taken in turns so a burst
// of load on the shared machine hits both.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include "support/drum_corpus.h"

namespace fs = std::filesystem;

namespace {

struct Run {
  double wallSec = 0;
  double cpuSec = 0;
  double peakMb = 0;
  int status = -1;
};

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One child, its output thrown away; its own rusage, not the benchmark's.
Run Measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (FILE* null = std::fopen("/dev/null", "w")) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Run run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wallSec = Now() - start;
  run.cpuSec = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run Median(std::vector<Run> runs) {
  auto mid = [&](auto key) {
    std::vector<double> v;
    for (const Run& r : runs) v.push_back(key(r));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Run m;
  m.wallSec = mid([](const Run& r) { return r.wallSec; });
  m.cpuSec = mid([](const Run& r) { return r.cpuSec; });
  m.peakMb = mid([](const Run& r) { return r.peakMb; });
  m.status = runs.front().status;
  return m;
}

// Ours and aubio's in turns, `runs` times each.
std::pair<Run, Run> SideBySide(const std::string& program, const std::string& file, int runs) {
  std::vector<Run> ours, peer;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(Measure({program, "--jobs", "1", "--analyze", file}));
    peer.push_back(Measure({"aubio", "tempo", file}));
  }
  return {Median(ours), Median(peer)};
}

// A groove with bass and pads, `seconds` long, as DJ material sounds.
CorpusTrack Render(double seconds, double bpm) {
  CorpusTrackSpec recipe = CorpusSpec("mix_125.00");
  recipe.seconds = seconds;
  recipe.bpm = bpm;
  return RenderCorpusTrack(recipe);
}

// Stereo, as a DJ's files are: both channels the same music, one a little quieter.
std::string WriteStereo(const std::string& path, const std::vector<float>& mono, double rate, int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return sf_strerror(nullptr);
  std::vector<float> frames(8192 * 2);
  for (std::size_t i = 0; i < mono.size(); i += 8192) {
    const std::size_t n = std::min<std::size_t>(8192, mono.size() - i);
    for (std::size_t k = 0; k < n; ++k) {
      frames[2 * k] = mono[i + k];
      frames[2 * k + 1] = 0.8f * mono[i + k];
    }
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(n));
  }
  sf_close(f);
  return "";
}

// The same music over and over, `minutes` long, written a block at a time so
// the benchmark itself stays small.
std::string WriteLong(const std::string& path, const std::vector<float>& mono, double rate, double minutes) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return sf_strerror(nullptr);
  const auto total = static_cast<sf_count_t>(minutes * 60 * rate);
  for (sf_count_t written = 0; written < total;) {
    const sf_count_t n = std::min<sf_count_t>(total - written, static_cast<sf_count_t>(mono.size()));
    sf_writef_float(f, mono.data(), n);
    written += n;
  }
  sf_close(f);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = MOSSGATE_PROGRAM;
  int runs = 3, tracks = 100;
  double longMinutes = 60;
  std::string keep;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--tracks" && i + 1 < argc) {
      tracks = std::max(2, std::atoi(argv[++i]));
    } else if (a == "--long-minutes" && i + 1 < argc) {
      longMinutes = std::atof(argv[++i]);
    } else if (a == "--keep" && i + 1 < argc) {
      keep = argv[++i];
    } else {
      program = a;
    }
  }
  const fs::path dir = keep.empty() ? fs::temp_directory_path() / ("analyze_speed." + std::to_string(getpid())) : fs::path(keep);
  fs::create_directories(dir);
  const double rate = 44100;

  std::printf("ours: %s --jobs 1 --analyze FILE; peer: aubio tempo FILE; median of %d runs each, in turns\n\n",
              program.c_str(), runs);
  std::printf("| track | ours s (CPU s) | ours MB | aubio s (CPU s) | aubio MB | time ours/aubio |\n|---|---|---|---|---|---|\n");
  const CorpusTrack four = Render(240, 125);
  std::vector<float> one(four.mono.begin(), four.mono.begin() + static_cast<std::ptrdiff_t>(60 * rate));
  struct Case {
    const char* name;
    const std::vector<float>* mono;
    int format;
    const char* ext;
  };
  const Case cases[] = {
      {"60 s WAV", &one, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
      {"240 s WAV", &four.mono, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
      {"60 s MP3", &one, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3"},
      {"240 s MP3", &four.mono, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "mp3"},
      {"240 s FLAC", &four.mono, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"},
  };
  double ours60 = 0, ours240 = 0;
  for (const Case& c : cases) {
    const std::string file = (dir / (std::string(c.name).substr(0, c.name[2] == ' ' ? 2 : 3) + "s." + c.ext)).string();
    if (const std::string e = WriteStereo(file, *c.mono, rate, c.format); !e.empty()) {
      std::printf("| %s | cannot write: %s |\n", c.name, e.c_str());
      continue;
    }
    const auto [ours, peer] = SideBySide(program, file, runs);
    std::printf("| %s | %.2f (%.2f) | %.0f | %.2f (%.2f) | %.0f | %.2f |\n", c.name, ours.wallSec, ours.cpuSec,
                ours.peakMb, peer.wallSec, peer.cpuSec, peer.peakMb, ours.wallSec / peer.wallSec);
    if (std::string(c.name) == "60 s WAV") ours60 = ours.cpuSec;
    if (std::string(c.name) == "240 s WAV") ours240 = ours.cpuSec;
  }
  if (ours60 > 0) std::printf("\nlength 4.0 x: our CPU time %.2f x (WAV)\n", ours240 / ours60);

  if (longMinutes > 0) {
    const std::string file = (dir / "long.wav").string();
    WriteLong(file, four.mono, rate, longMinutes);
    const Run ours = Measure({program, "--jobs", "1", "--analyze", file});
    const Run peer = Measure({"aubio", "tempo", file});
    std::printf("\n%.0f min WAV: ours %.1f s, %.0f MB; aubio %.1f s, %.0f MB\n", longMinutes, ours.wallSec, ours.peakMb,
                peer.wallSec, peer.peakMb);
    fs::remove(file);
  }

  // A folder of tracks: ten grooves at ten tempos each, 60 s long.
  const fs::path folder = dir / "library";
  fs::create_directories(folder);
  for (int i = 0; i < tracks; ++i) {
    const CorpusTrack t = Render(60, 118 + 0.37 * i);
    char name[64];
    std::snprintf(name, sizeof name, "track_%03d.flac", i);
    WriteStereo((folder / name).string(), t.mono, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  }
  const Run single = Measure({program, "--jobs", "1", "--analyze", folder.string()});
  const Run both = Measure({program, "--jobs", "2", "--analyze", folder.string()});
  std::printf("\nfolder of %d 60 s FLAC tracks: 1 worker %.1f s, 2 workers %.1f s (%.0f MB): 2 workers take %.2f of 1's time\n",
              tracks, single.wallSec, both.wallSec, both.peakMb, both.wallSec / single.wallSec);
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
