// How well the tempo analysis hears the test corpus, beside two peers run on
// the same files in the same run: `aubio tempo` (aubio-tools) and `bpm`
// (bpm-tools, given the same 60..200 BPM range and raw float samples).
//
//   listen_accuracy [TRACK_NAME...]     (default: the whole corpus)
//
// Per track: the offline result and its error; octave errors; the phase error
// of the fitted grid against the true beats; the streaming listener's time to
// stay within 0.1 and 0.01 BPM, its final error and phase; its CPU cost as a
// share of one core; then the peers' results and our error as a ratio of theirs.
#include <time.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/tempo_analysis.h"
#include "analysis/tempo_listener.h"
#include "support/drum_corpus.h"

namespace {

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string Run(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

// The last number printed before "bpm", or the last number at all.
double LastNumber(const std::string& text) {
  double value = NAN;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != p) {
      value = v;
      p = end;
    } else {
      ++p;
    }
  }
  return value;
}

bool OctaveError(double found, double truth) {
  if (!(found > 0)) return false;
  const double l = std::log2(found / truth);
  return std::abs(l) > 0.5 && std::abs(l - std::round(l)) < 0.05;
}

// Mean distance (ms) of a grid from the true beats nearest its beats.
double PhaseErrorMs(double gridBeatSec, double bpm, const std::vector<double>& beats, double fromSec) {
  const double period = 60.0 / bpm;
  double sum = 0;
  int n = 0;
  for (double b : beats) {
    if (b < fromSec) continue;
    const double k = std::round((b - gridBeatSec) / period);
    sum += gridBeatSec + k * period - b;
    ++n;
  }
  return n ? sum / n * 1000 : NAN;
}

struct Streamed {
  double lock01 = NAN;   // seconds after the (last) tempo started until within 0.1 BPM for good
  double lock001 = NAN;  // within 0.01
  double finalBpm = NAN;
  double phaseMs = NAN;
  double cpuShare = 0;
  double longestFeedMs = 0;  // the longest single Feed() call: an update's analysis
};

Streamed Stream(const CorpusTrack& track) {
  Streamed s;
  const double rate = track.spec.rate;
  TempoListener listener(rate);
  constexpr std::int64_t kStartNs = 1'000'000'000'000;
  constexpr std::size_t kBlock = 1024;
  const double tempoStart = track.spec.Steady() ? 0.0 : track.spec.changeAtSec;
  const double truth = track.spec.BpmAt(track.spec.seconds);
  double outside01 = 0, outside001 = 0;
  double cpu = 0;
  for (std::size_t i = 0; i < track.mono.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, track.mono.size() - i);
    const auto ns = kStartNs + static_cast<std::int64_t>(std::llround(static_cast<double>(i) / rate * 1e9));
    const double before = ThreadCpuSeconds();
    listener.Feed(track.mono.data() + i, n, ns);
    const double spent = ThreadCpuSeconds() - before;
    cpu += spent;
    s.longestFeedMs = std::max(s.longestFeedMs, spent * 1000);
    const double t = static_cast<double>(i + n) / rate;
    const TempoEstimate e = listener.Estimate();
    const double error = e.valid ? std::abs(e.bpm - track.spec.BpmAt(t)) : 1e9;
    if (error > 0.1) outside01 = t;
    if (error > 0.01) outside001 = t;
  }
  const TempoEstimate e = listener.Estimate();
  s.cpuShare = cpu / (static_cast<double>(track.mono.size()) / rate) * 100;
  if (!e.valid) return s;
  s.finalBpm = e.bpm;
  if (outside01 < track.spec.seconds - 1) s.lock01 = std::max(0.0, outside01 - tempoStart);
  if (outside001 < track.spec.seconds - 1) s.lock001 = std::max(0.0, outside001 - tempoStart);
  const double beatSec = static_cast<double>(e.beatNs - kStartNs) / 1e9;
  s.phaseMs = PhaseErrorMs(beatSec, truth, track.beatsSec, track.spec.seconds - 6);
  return s;
}

std::string Fmt(const char* format, double v) {
  if (std::isnan(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<CorpusTrackSpec> specs;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) specs.push_back(CorpusSpec(argv[i]));
  } else {
    specs = StandardCorpus();
  }
  const auto folder = std::filesystem::temp_directory_path() / ("listen_accuracy." + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const bool haveAubio = !Run("command -v aubio").empty();
  const bool haveBpm = !Run("command -v bpm").empty();

  std::printf("%-22s %8s | %9s %8s %5s %7s | %6s %6s %8s %7s %5s | %8s %8s | %8s %8s | %6s %6s\n", "track", "true",
              "found", "error", "conf", "phase", "lock.1", "lock.01", "stream", "sphase", "cpu%", "aubio", "error",
              "bpm", "error", "x aub", "x bpm");
  std::printf("%-22s %8s | %9s %8s %5s %7s | %6s %6s %8s %7s %5s | %8s %8s | %8s %8s | %6s %6s\n", "", "BPM", "BPM",
              "BPM", "", "ms", "s", "s", "err BPM", "ms", "", "BPM", "BPM", "BPM", "BPM", "", "");
  int octaveErrors = 0, peerOctaveErrors[2] = {0, 0};
  double longestFeedMs = 0, worstCpu = 0;
  for (const CorpusTrackSpec& spec : specs) {
    const CorpusTrack track = RenderCorpusTrack(spec);
    const double truth = spec.BpmAt(spec.seconds);  // the tempo the track ends at
    const std::string wav = (folder / (spec.name + ".wav")).string();
    const std::string raw = (folder / (spec.name + ".raw")).string();
    WriteWav(wav, track.mono, spec.rate);
    {
      // bpm wants 44.1 kHz float; the corpus is rendered at 44.1 kHz.
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(track.mono.data()),
                static_cast<std::streamsize>(track.mono.size() * sizeof(float)));
    }
    const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), spec.rate);
    const double error = r.ok ? r.bpm - truth : NAN;
    octaveErrors += OctaveError(r.bpm, truth);
    // Over the section the figures are for, when the analysis says the tempo changes.
    const double phase = r.ok ? PhaseErrorMs(r.firstBeatSec, r.bpm, track.beatsSec, r.steady ? 0 : r.sectionBeginSec) : NAN;
    const Streamed s = Stream(track);
    longestFeedMs = std::max(longestFeedMs, s.longestFeedMs);
    worstCpu = std::max(worstCpu, s.cpuShare);
    const double aubio = haveAubio ? LastNumber(Run("aubio tempo '" + wav + "' 2>/dev/null")) : NAN;
    const double bpm = haveBpm ? LastNumber(Run("bpm -m 60 -x 200 -f '%0.3f' < '" + raw + "' 2>/dev/null")) : NAN;
    peerOctaveErrors[0] += OctaveError(aubio, truth);
    peerOctaveErrors[1] += OctaveError(bpm, truth);
    const double ourAbs = std::abs(error);
    std::printf("%-22s %8.2f | %9.4f %+8.4f %5.2f %7s | %6s %6s %8s %7s %5.2f | %8s %8s | %8s %8s | %6s %6s%s\n",
                spec.name.c_str(), truth, r.bpm, error, r.confidence, Fmt("%+.2f", phase).c_str(), Fmt("%.1f", s.lock01).c_str(),
                Fmt("%.1f", s.lock001).c_str(), Fmt("%+.4f", s.finalBpm - truth).c_str(), Fmt("%+.2f", s.phaseMs).c_str(),
                s.cpuShare, Fmt("%.2f", aubio).c_str(), Fmt("%+.3f", aubio - truth).c_str(), Fmt("%.3f", bpm).c_str(),
                Fmt("%+.3f", bpm - truth).c_str(), Fmt("%.0f", std::abs(aubio - truth) / std::max(ourAbs, 1e-4)).c_str(),
                Fmt("%.0f", std::abs(bpm - truth) / std::max(ourAbs, 1e-4)).c_str(),
                OctaveError(r.bpm, truth) ? "  OCTAVE" : "");
    std::fflush(stdout);
  }
  std::printf("\noctave errors: ours %d, aubio tempo %d, bpm %d (of %zu tracks)\n", octaveErrors, peerOctaveErrors[0],
              peerOctaveErrors[1], specs.size());
  std::printf("streaming: at most %.2f %% of one core on a track; longest single Feed() %.1f ms (an update every %.1f s)\n",
              worstCpu, longestFeedMs, TempoListener::kUpdateSeconds);
  std::printf("x aub / x bpm: the peer's error divided by ours (ours floored at 0.0001 BPM)\n");
  std::printf("lock: seconds until the streaming estimate stays within 0.1 / 0.01 BPM (after the tempo change, "
              "on the change track)\n");
  std::filesystem::remove_all(folder);
  return 0;
}
