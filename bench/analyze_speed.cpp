// `--analyze` beside `aubio tempo` on the same files in the same run: time
// and peak memory against the track's length, a long mix's memory, and a
// folder of tracks on one worker against every core.
//
//   analyze_speed [PROGRAM] [--runs N] [--tracks N] [--long-minutes M] [--keep DIR] [--folder-only]
//
// PROGRAM defaults to the one built beside this benchmark. Each figure is the
// median of N runs (3 by default), ours and aubio's taken in turns so a burst
// of load on the shared machine hits both.
#include <fcntl.h>
#include <spawn.h>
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

// The peak resident memory of a running process, from the kernel's own
// high-water mark (a child's rusage would count the benchmark's memory, which
// it shares until it execs).
double PeakMb(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  double kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb / 1024;
}

// One child, its output thrown away; its CPU time from its own rusage, its
// peak memory watched every 2 ms until it ends.
Run Measure(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // posix_spawn returns once the child runs the program: from then on its
  // memory is the program's own.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const double start = Now();
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Run run;
  if (failed != 0) return run;
  int status = 0;
  rusage usage{};
  for (;;) {
    // Read before reaping: the last figure is the child's own at its end.
    const double peak = PeakMb(pid);
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) return run;
    run.peakMb = std::max(run.peakMb, peak);
    usleep(2000);
  }
  run.wallSec = Now() - start;
  run.cpuSec = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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
  bool folderOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--folder-only") {
      folderOnly = true;
    } else if (a == "--runs" && i + 1 < argc) {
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
  auto file = [&](const std::string& name) { return (dir / name).string(); };

  if (!folderOnly) {
    // 240 s at 125 BPM hold 500 beats: copies of it follow each other on the
    // beat, so the longer files are as steady as the music.
    {
      const CorpusTrack four = Render(240, 125);
      const std::vector<float> one(four.mono.begin(), four.mono.begin() + static_cast<std::ptrdiff_t>(60 * rate));
      WriteStereo(file("60s.wav"), one, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      WriteStereo(file("240s.wav"), four.mono, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
      WriteStereo(file("240s.mp3"), four.mono, rate, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);
      WriteStereo(file("240s.flac"), four.mono, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
      WriteLong(file("960s.wav"), four.mono, rate, 16);
      if (longMinutes > 0) WriteLong(file("long.wav"), four.mono, rate, longMinutes);
      // A played groove (hits up to 3 ms off), whose fit looks for tempo changes.
      CorpusTrackSpec played = CorpusSpec("breakbeat_136.25");
      played.seconds = 240;
      WriteStereo(file("240s-played.wav"), RenderCorpusTrack(played).mono, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }

    std::vector<Run> starts;
    for (int i = 0; i < runs; ++i) starts.push_back(Measure({program, "--version"}));
    const Run start = Median(starts);
    std::printf("ours: %s --jobs 1 --analyze FILE; peer: aubio tempo FILE; median of %d runs each, in turns\n", program.c_str(), runs);
    std::printf("our start alone (--version): %.3f s, %.0f MB\n\n", start.wallSec, start.peakMb);
    std::printf("| track | ours s (CPU s) | ours peak MB | aubio s (CPU s) | aubio peak MB | time ours/aubio | our CPU s per audio minute, start aside |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    struct Case {
      const char* name;
      const char* file;
      double seconds;
    };
    const Case cases[] = {
        {"60 s WAV", "60s.wav", 60},          {"240 s WAV", "240s.wav", 240},   {"960 s WAV", "960s.wav", 960},
        {"240 s MP3", "240s.mp3", 240},       {"240 s FLAC", "240s.flac", 240},
        {"240 s WAV, played", "240s-played.wav", 240},
    };
    for (const Case& c : cases) {
      const auto [ours, peer] = SideBySide(program, file(c.file), runs);
      std::printf("| %s | %.2f (%.2f) | %.0f | %.2f (%.2f) | %.0f | %.2f | %.3f |\n", c.name, ours.wallSec, ours.cpuSec,
                  ours.peakMb, peer.wallSec, peer.cpuSec, peer.peakMb, ours.wallSec / peer.wallSec,
                  (ours.cpuSec - start.cpuSec) / (c.seconds / 60));
      std::fflush(stdout);
    }
    if (longMinutes > 0) {
      const Run ours = Measure({program, "--jobs", "1", "--analyze", file("long.wav")});
      const Run peer = Measure({"aubio", "tempo", file("long.wav")});
      std::printf("\n%.0f min WAV: ours %.1f s (CPU %.1f, %.3f s per audio minute), peak %.0f MB; aubio %.1f s, peak %.0f MB\n",
                  longMinutes, ours.wallSec, ours.cpuSec, (ours.cpuSec - start.cpuSec) / longMinutes, ours.peakMb,
                  peer.wallSec, peer.peakMb);
      // Both workers on a long recording at once: the most a run holds.
      const Run twice = Measure({program, "--jobs", "2", "--analyze", file("long.wav"), file("long.wav")});
      std::printf("the same twice on 2 workers: %.1f s, peak %.0f MB\n", twice.wallSec, twice.peakMb);
      fs::remove(file("long.wav"));
    }
  }

  // A folder of tracks: one groove at a hundred tempos, 60 s each.
  const fs::path folder = dir / "library";
  fs::create_directories(folder);
  for (int i = 0; i < tracks; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "track_%03d.flac", i);
    WriteStereo((folder / name).string(), Render(60, 118 + 0.37 * i).mono, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  }
  std::vector<Run> ones, twos;
  for (int i = 0; i < runs; ++i) {
    ones.push_back(Measure({program, "--jobs", "1", "--analyze", folder.string()}));
    twos.push_back(Measure({program, "--jobs", "2", "--analyze", folder.string()}));
  }
  const Run single = Median(ones), both = Median(twos);
  // Cores busy on average: below 2 for two workers, the machine's other load took the rest.
  std::printf("\nfolder of %d 60 s FLAC tracks, median of %d in turns: 1 worker %.1f s (%.2f cores busy, status %d, %.0f MB), "
              "2 workers %.1f s (%.2f cores busy, status %d, %.0f MB): 2 workers take %.2f of 1's time\n",
              tracks, runs, single.wallSec, single.cpuSec / single.wallSec, single.status, single.peakMb, both.wallSec,
              both.cpuSec / both.wallSec, both.status, both.peakMb, both.wallSec / single.wallSec);
  if (keep.empty()) fs::remove_all(dir);
  return 0;
}
