// How well the tempo analysis hears the test corpus, beside peers run on the
// same files in the same run: `aubio tempo` (aubio-tools), `bpm` (bpm-tools,
// given the same 60..200 BPM range and raw float samples), and `aubio beat`'s
// beat times with a least-squares line through them (what our own placing of
// each beat on the signal is meant to beat).
//
//   listen_accuracy [TRACK_NAME...]     (default: the whole corpus)
//   listen_accuracy --real DIR [--no-peers]  (recordings: a corpus made by real_corpus.sh;
//                                             --no-peers: ours only, offline and live)
//
// First table, ours: the offline result, its error, confidence and the phase
// of its grid against the true beats; the error of the comb alone (before each
// beat is placed on the fine rise); the streaming listener's time to stay
// within 0.1 and 0.01 BPM, its final error and phase, its CPU cost as a share
// of one core. Second table: the peers, with their error as a ratio of ours.
//
// With --real, the recordings listed in DIR/corpus.tsv, read from their files
// as `--analyze` reads them: whether each tool found the level a DJ counts
// (within 2 % of the true tempo), its error there, how far our
// confidence can be trusted, and when the live listener first says it is sure
// and what it says then. Essentia, which runs under node, is measured
// beside them by real_accuracy.sh.
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/analyze_command.h"
#include "analysis/onset_features.h"
#include "analysis/tempo_analysis.h"
#include "analysis/tempo_fit.h"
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

// All numbers in the text, in order.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end != p) {
      out.push_back(v);
      p = end;
    } else {
      ++p;
    }
  }
  return out;
}

// Tempo of a line through beat times, each numbered by its distance from the
// one before in median intervals.
double LineThroughBeats(const std::vector<double>& beats) {
  if (beats.size() < 4) return NAN;
  std::vector<double> intervals;
  for (std::size_t i = 1; i < beats.size(); ++i) intervals.push_back(beats[i] - beats[i - 1]);
  std::nth_element(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2), intervals.end());
  const double median = intervals[intervals.size() / 2];
  if (!(median > 0)) return NAN;
  std::vector<double> k{0};
  for (std::size_t i = 1; i < beats.size(); ++i) k.push_back(k.back() + std::max(1.0, std::round((beats[i] - beats[i - 1]) / median)));
  double mk = 0, mt = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    mk += k[i];
    mt += beats[i];
  }
  mk /= static_cast<double>(beats.size());
  mt /= static_cast<double>(beats.size());
  double skk = 0, skt = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    skk += (k[i] - mk) * (k[i] - mk);
    skt += (k[i] - mk) * (beats[i] - mt);
  }
  return skk > 0 && skt > 0 ? 60.0 / (skt / skk) : NAN;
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
  double sureSec = NAN;  // seconds from the start until it first says it is sure
  double finalBpm = NAN;
  double phaseMs = NAN;
  double cpuShare = 0;
  double longestFeedMs = 0;  // the longest single Feed() call: an update's analysis
};

Streamed Stream(const CorpusTrack& track) {
  Streamed s;
  const double rate = track.recipe.rate;
  TempoListener listener(rate);
  constexpr std::int64_t kStartNs = 1'000'000'000'000;
  constexpr std::size_t kBlock = 1024;
  const double tempoStart = track.recipe.Steady() ? 0.0 : track.recipe.changeAtSec;
  const double truth = track.recipe.BpmAt(track.recipe.seconds);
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
    const double error = e.valid ? std::abs(e.bpm - track.recipe.BpmAt(t)) : 1e9;
    if (error > 0.1) outside01 = t;
    if (error > 0.01) outside001 = t;
    if (e.sure && std::isnan(s.sureSec)) s.sureSec = t;
  }
  const TempoEstimate e = listener.Estimate();
  s.cpuShare = cpu / (static_cast<double>(track.mono.size()) / rate) * 100;
  if (!e.valid) return s;
  s.finalBpm = e.bpm;
  if (outside01 < track.recipe.seconds - 1) s.lock01 = std::max(0.0, outside01 - tempoStart);
  if (outside001 < track.recipe.seconds - 1) s.lock001 = std::max(0.0, outside001 - tempoStart);
  const double beatSec = static_cast<double>(e.beatNs - kStartNs) / 1e9;
  s.phaseMs = PhaseErrorMs(beatSec, truth, track.beatsSec, track.recipe.seconds - 6);
  return s;
}

std::string Fmt(const char* format, double v) {
  if (std::isnan(v)) return "-";
  char b[64];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

struct Row {
  std::string name;
  double truth = 0;
  TempoResult offline;
  double phaseMs = NAN;
  double combError = NAN;
  Streamed streamed;
  double peers[3] = {NAN, NAN, NAN};  // aubio tempo, bpm, aubio beat + line
};

constexpr const char* kPeerNames[3] = {"aubio tempo", "bpm", "aubio beat+LSQ"};

bool RightLevel(double found, double truth) { return found > 0 && std::abs(found / truth - 1) <= 0.02; }

// The live listener on a recording, as it would hear it: when it first says
// it is sure and what it says then, what it says after 30 s (at the end of a
// shorter recording) and at the end,
// and how often an answer it gives with confidence kSureConfidence or more (read
// every half second) is right.
struct Live {
  double sureAfterSec = NAN;
  double bpmWhenSure = NAN;
  double bpmAt30 = NAN;
  double confidenceAt30 = NAN;
  bool sureAt30 = false;
  double finalBpm = NAN;
  double finalConfidence = NAN;
  bool finalSure = false;
  int confident = 0;       // answers read with confidence kSureConfidence or more
  int confidentRight = 0;  // of those, at the right level and within 0.05 BPM
  double worstConfident = NAN;  // the confident answer furthest from the truth
  double longestFeedMs = 0;     // the longest single Feed() call (thread CPU time): an update's analysis
};

Live ListenTo(const std::string& path, double truth, const std::filesystem::path& scratch) {
  Live live;
  constexpr double kRate = 44100;
  const std::string raw = (scratch / "live.raw").string();
  Run("sox '" + path + "' -t raw -e float -b 32 -c 1 -r 44100 '" + raw + "' 2>/dev/null");
  std::ifstream in(raw, std::ios::binary);
  TempoListener listener(kRate);
  constexpr std::int64_t kStartNs = 1'000'000'000'000;
  std::vector<float> block(1024);
  std::int64_t fed = 0;
  double nextReadSec = 0.5;
  bool read30 = false;
  while (in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(float))) ||
         in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount()) / sizeof(float);
    const double before = ThreadCpuSeconds();
    listener.Feed(block.data(), n, kStartNs + std::llround(static_cast<double>(fed) / kRate * 1e9));
    live.longestFeedMs = std::max(live.longestFeedMs, (ThreadCpuSeconds() - before) * 1000);
    fed += static_cast<std::int64_t>(n);
    const double sec = static_cast<double>(fed) / kRate;
    const TempoEstimate e = listener.Estimate();
    if (e.valid && e.sure && std::isnan(live.sureAfterSec)) {
      live.sureAfterSec = sec;
      live.bpmWhenSure = e.bpm;
    }
    if (sec < nextReadSec) continue;
    nextReadSec += 0.5;
    if (!read30 && sec >= 30) {
      read30 = true;
      if (!e.valid) continue;
      live.bpmAt30 = e.bpm;
      live.confidenceAt30 = e.confidence;
      live.sureAt30 = e.sure;
    }
    if (e.valid && e.confidence >= kSureConfidence) {
      ++live.confident;
      const bool right = RightLevel(e.bpm, truth) && std::abs(e.bpm - truth) <= 0.05 + 1e-9;
      live.confidentRight += right;
      if (std::isnan(live.worstConfident) || std::abs(e.bpm - truth) > std::abs(live.worstConfident - truth)) {
        live.worstConfident = e.bpm;
      }
    }
  }
  const TempoEstimate e = listener.Estimate();
  if (e.valid) {
    live.finalBpm = e.bpm;
    live.finalConfidence = e.confidence;
    live.finalSure = e.sure;
    // A song shorter than that: what it says at its end.
    if (!read30) {
      live.bpmAt30 = e.bpm;
      live.confidenceAt30 = e.confidence;
      live.sureAt30 = e.sure;
    }
  }
  std::filesystem::remove(raw);
  return live;
}

// The recordings of a corpus made by real_corpus.sh: one line a track, then
// each tool's share at the right level and ours by confidence.
int RealCorpus(const std::filesystem::path& dir, bool peers) {
  std::ifstream list(dir / "corpus.tsv");
  if (!list) {
    std::fprintf(stderr, "listen_accuracy: no %s (make it with bench/real_corpus.sh)\n", (dir / "corpus.tsv").c_str());
    return 1;
  }
  const bool haveAubio = peers && !Run("command -v aubio").empty();
  const bool haveBpm = peers && !Run("command -v bpm").empty() && !Run("command -v sox").empty();
  const auto scratch = std::filesystem::temp_directory_path() / ("listen_accuracy." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::printf("%-34s %8s | %9s %5s %8s | %9s %9s %9s | %6s %9s %9s %5s %9s %5s\n", "recording", "true BPM", "ours",
              "conf", "error", kPeerNames[0], kPeerNames[1], kPeerNames[2], "sure s", "then", "live 30s", "conf",
              "live end", "conf");
  std::string line;
  std::getline(list, line);  // the header
  int tracks = 0, right = 0, within001 = 0, within005 = 0, peersRight[3] = {0, 0, 0};
  int sure = 0, sureRight = 0;  // confidence 0.8 or more, and of those right and within 0.05
  int liveSure = 0, liveSureRight = 0;  // live: said sure at some point, and right then
  int at30 = 0, at30Right = 0, at30Sure = 0, at30SureRight = 0;  // live after 30 s: right level; sure, and right
  int confident = 0, confidentRight = 0;  // live answers at kSureConfidence or more, read every half second
  std::string confidentWrong;             // the tracks where one of those was wrong
  double longestFeedMs = 0;
  double worstWrongConfidence = 0;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string file, bpmText;
    if (!std::getline(fields, file, '\t') || !std::getline(fields, bpmText, '\t')) continue;
    const double truth = std::atof(bpmText.c_str());
    const std::string path = (dir / "tracks" / file).string();
    const FileTempoResult ours = AnalyzeFile(path);
    if (!ours.error.empty() || !(truth > 0)) {
      std::printf("%-34s %8s | %s\n", file.c_str(), bpmText.c_str(), ours.error.c_str());
      continue;
    }
    double peers[3] = {NAN, NAN, NAN};
    if (haveAubio) {
      peers[0] = LastNumber(Run("aubio tempo '" + path + "' 2>/dev/null"));
      peers[2] = LineThroughBeats(Numbers(Run("aubio beat '" + path + "' 2>/dev/null")));
    }
    if (haveBpm) {
      peers[1] = LastNumber(Run("sox '" + path + "' -t raw -r 44100 -e float -c 1 - 2>/dev/null | bpm -m 60 -x 200 -f '%0.3f'"));
    }
    const TempoResult& r = ours.tempo;
    const bool level = r.ok && RightLevel(r.bpm, truth);
    const double error = r.bpm - truth;
    ++tracks;
    right += level;
    within001 += level && std::abs(error) <= 0.01 + 1e-9;
    within005 += level && std::abs(error) <= 0.05 + 1e-9;
    if (r.confidence >= kSureConfidence) {
      ++sure;
      sureRight += level && std::abs(error) <= 0.05 + 1e-9;
    }
    if (!level) worstWrongConfidence = std::max(worstWrongConfidence, r.confidence);
    for (int p = 0; p < 3; ++p) peersRight[p] += RightLevel(peers[p], truth);
    const Live live = ListenTo(path, truth, scratch);
    if (!std::isnan(live.sureAfterSec)) {
      ++liveSure;
      liveSureRight += RightLevel(live.bpmWhenSure, truth) && std::abs(live.bpmWhenSure - truth) <= 0.05 + 1e-9;
    }
    if (!std::isnan(live.bpmAt30)) {
      ++at30;
      at30Right += RightLevel(live.bpmAt30, truth);
      at30Sure += live.sureAt30;
      at30SureRight += live.sureAt30 && RightLevel(live.bpmAt30, truth) && std::abs(live.bpmAt30 - truth) <= 0.05 + 1e-9;
    }
    confident += live.confident;
    longestFeedMs = std::max(longestFeedMs, live.longestFeedMs);
    confidentRight += live.confidentRight;
    if (live.confidentRight < live.confident) {
      confidentWrong += " " + file.substr(0, file.rfind('.')) + " (" + Fmt("%.2f", live.worstConfident) + ")";
    }
    std::printf("%-34s %8.3f | %9.3f %5.2f %+8.3f | %9s %9s %9s | %6s %9s %9s %5s %9s %5s%s%s\n", file.c_str(), truth,
                r.bpm, r.confidence, error, Fmt("%.3f", peers[0]).c_str(), Fmt("%.3f", peers[1]).c_str(),
                Fmt("%.3f", peers[2]).c_str(), Fmt("%.1f", live.sureAfterSec).c_str(), Fmt("%.3f", live.bpmWhenSure).c_str(),
                Fmt("%.3f", live.bpmAt30).c_str(), Fmt("%.2f", live.confidenceAt30).c_str(),
                Fmt("%.3f", live.finalBpm).c_str(), Fmt("%.2f", live.finalConfidence).c_str(),
                level ? "" : "  WRONG LEVEL", RightLevel(live.bpmAt30, truth) ? "" : "  LIVE WRONG LEVEL");
    std::fflush(stdout);
  }
  std::filesystem::remove_all(scratch);
  if (tracks == 0) return 1;
  const auto share = [&](int n) { return 100.0 * n / tracks; };
  std::printf("\nright level: ours %d of %d (%.0f %%), aubio tempo %.0f %%, bpm %.0f %%, aubio beat+LSQ %.0f %%\n", right,
              tracks, share(right), share(peersRight[0]), share(peersRight[1]), share(peersRight[2]));
  std::printf("ours within 0.01 BPM: %d, within 0.05: %d\n", within001, within005);
  std::printf("confidence %.2f or more: %d tracks, %d of them at the right level and within 0.05 BPM; "
              "the most confident wrong level: %.2f\n",
              kSureConfidence, sure, sureRight, worstWrongConfidence);
  std::printf("live: sure at some point on %d tracks, %d of them at the right level and within 0.05 BPM when it "
              "first said so\n",
              liveSure, liveSureRight);
  std::printf("live after 30 s (or at the end of a shorter track): a tempo on %d tracks, %d of them at the right level; sure on %d, %d of them at the "
              "right level and within 0.05 BPM\n",
              at30, at30Right, at30Sure, at30SureRight);
  std::printf("live answers with confidence %.2f or more (read every 0.5 s): %d, %d of them (%.1f %%) at the right "
              "level and within 0.05 BPM; wrong on:%s\n",
              kSureConfidence, confident, confidentRight, confident ? 100.0 * confidentRight / confident : 0.0,
              confidentWrong.empty() ? " none" : confidentWrong.c_str());
  std::printf("live: longest single Feed() %.1f ms of thread CPU time (an update every %.1f s)\n", longestFeedMs,
              TempoListener::kUpdateSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--real") {
    return RealCorpus(argv[2], argc == 3 || std::string(argv[3]) != "--no-peers");
  }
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

  std::vector<Row> rows;
  for (const CorpusTrackSpec& recipe : specs) {
    const CorpusTrack track = RenderCorpusTrack(recipe);
    Row row;
    row.name = recipe.name;
    row.truth = recipe.BpmAt(recipe.seconds);  // the tempo the track ends at
    const std::string wav = (folder / (recipe.name + ".wav")).string();
    const std::string raw = (folder / (recipe.name + ".raw")).string();
    WriteWav(wav, track.mono, recipe.rate);
    {
      // bpm wants 44.1 kHz float; the corpus is rendered at 44.1 kHz.
      std::ofstream out(raw, std::ios::binary);
      out.write(reinterpret_cast<const char*>(track.mono.data()),
                static_cast<std::streamsize>(track.mono.size() * sizeof(float)));
    }
    row.offline = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
    const TempoResult& r = row.offline;
    // Over the section the figures are for, when the analysis says the tempo changes.
    if (r.ok) row.phaseMs = PhaseErrorMs(r.firstBeatSec, r.bpm, track.beatsSec, r.steady ? 0 : r.sectionBeginSec);
    if (recipe.Steady()) {
      OnsetFeatureExtractor extractor(recipe.rate);
      extractor.Feed(track.mono.data(), track.mono.size());
      const TempoFit fit = FitTempo(extractor.Features(), 0, static_cast<double>(track.mono.size()), {});
      if (fit.ok) row.combError = fit.combBpm - row.truth;
    }
    row.streamed = Stream(track);
    if (haveAubio) {
      row.peers[0] = LastNumber(Run("aubio tempo '" + wav + "' 2>/dev/null"));
      row.peers[2] = LineThroughBeats(Numbers(Run("aubio beat '" + wav + "' 2>/dev/null")));
    }
    if (haveBpm) row.peers[1] = LastNumber(Run("bpm -m 60 -x 200 -f '%0.3f' < '" + raw + "' 2>/dev/null"));
    rows.push_back(row);
    std::fprintf(stderr, ".");
  }
  std::fprintf(stderr, "\n");

  std::printf("Ours (offline: the whole file; comb: its tempo before each beat is placed; stream: 1024-frame blocks)\n\n");
  std::printf("%-22s %7s | %9s %8s %5s %6s | %8s | %6s %7s %5s %8s %6s %5s\n", "track", "true", "found", "error", "conf",
              "phase", "comb err", "lock.1", "lock.01", "sure", "stream", "phase", "cpu");
  std::printf("%-22s %7s | %9s %8s %5s %6s | %8s | %6s %7s %5s %8s %6s %5s\n", "", "BPM", "BPM", "BPM", "", "ms", "BPM", "s",
              "s", "s", "err BPM", "ms", "%");
  int octaveErrors = 0, peerOctaveErrors[3] = {0, 0, 0};
  double longestFeedMs = 0, worstCpu = 0, worstSteadyError = 0, worstError = 0, worstPhase = 0;
  for (const Row& row : rows) {
    const TempoResult& r = row.offline;
    const Streamed& s = row.streamed;
    const double error = r.ok ? r.bpm - row.truth : NAN;
    octaveErrors += OctaveError(r.bpm, row.truth);
    for (int p = 0; p < 3; ++p) peerOctaveErrors[p] += OctaveError(row.peers[p], row.truth);
    longestFeedMs = std::max(longestFeedMs, s.longestFeedMs);
    worstCpu = std::max(worstCpu, s.cpuShare);
    worstError = std::max(worstError, std::abs(error));
    if (!std::isnan(row.combError)) worstSteadyError = std::max(worstSteadyError, std::abs(error));
    worstPhase = std::max(worstPhase, std::abs(row.phaseMs));
    std::printf("%-22s %7.2f | %9.4f %+8.4f %5.2f %6s | %8s | %6s %7s %5s %8s %6s %5.2f%s\n", row.name.c_str(), row.truth,
                r.bpm, error, r.confidence, Fmt("%+.2f", row.phaseMs).c_str(), Fmt("%+.4f", row.combError).c_str(),
                Fmt("%.1f", s.lock01).c_str(), Fmt("%.1f", s.lock001).c_str(), Fmt("%.1f", s.sureSec).c_str(),
                Fmt("%+.4f", s.finalBpm - row.truth).c_str(),
                Fmt("%+.2f", s.phaseMs).c_str(), s.cpuShare, OctaveError(r.bpm, row.truth) ? "  OCTAVE" : "");
  }
  std::printf("\nPeers on the same files (x: their error divided by ours, ours floored at 0.0001 BPM)\n\n");
  std::printf("%-22s %7s |", "track", "true");
  for (const char* name : kPeerNames) std::printf(" %-27s |", name);
  std::printf("\n%-22s %7s |", "", "BPM");
  for (int p = 0; p < 3; ++p) std::printf(" %9s %9s %7s |", "BPM", "error", "x");
  std::printf("\n");
  double fewestTimes = 1e18;
  for (const Row& row : rows) {
    const double ours = std::max(std::abs(row.offline.bpm - row.truth), 1e-4);
    std::printf("%-22s %7.2f |", row.name.c_str(), row.truth);
    for (int p = 0; p < 3; ++p) {
      const double e = row.peers[p] - row.truth;
      if (!std::isnan(e)) fewestTimes = std::min(fewestTimes, std::abs(e) / ours);
      std::printf(" %9s %9s %7s |", Fmt("%.3f", row.peers[p]).c_str(), Fmt("%+.3f", e).c_str(),
                  Fmt("%.0f", std::abs(e) / ours).c_str());
    }
    std::printf("\n");
  }
  std::printf("\noctave errors: ours %d, aubio tempo %d, bpm %d, aubio beat+LSQ %d (of %zu tracks)\n", octaveErrors,
              peerOctaveErrors[0], peerOctaveErrors[1], peerOctaveErrors[2], rows.size());
  std::printf("ours: worst error %.4f BPM (steady tracks %.4f), worst phase %.2f ms; the closest a peer came: %.0f times our error\n",
              worstError, worstSteadyError, worstPhase, fewestTimes);
  std::printf("streaming: at most %.2f %% of one core on a track; longest single Feed() %.1f ms (an update every %.1f s)\n",
              worstCpu, longestFeedMs, TempoListener::kUpdateSeconds);
  std::printf("lock: seconds until the streaming estimate stays within 0.1 / 0.01 BPM (after the tempo change, "
              "on the change tracks)\n");
  std::filesystem::remove_all(folder);
  return 0;
}
