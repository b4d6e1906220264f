// This program's built-in synthesizer and GTick, clicking at 110 BPM at the
// same time through one private PulseAudio server, each on a null sink of its
// own at 50 kHz, both recorded at once from the sinks' monitors; then measured
// alike: tempo error, onset deviation from each one's own straight line
// (each click matched to the first by band-limited correlation, and also at
// a level crossing), dropouts, CPU and private memory.
//
//   side_by_side [SECONDS=600] [SCENARIOS=idle,far,load,stall] [--server pulseaudio|pipewire]
//
// The server is PulseAudio (the default) or PipeWire as current desktops run
// it (scripts/pulse-session.sh: a private D-Bus, pipewire at 50 kHz with a
// 512-frame quantum, wireplumber, pipewire-pulse), where ours plays into the
// graph itself and GTick through pipewire-pulse, each sink recorded at the
// graph's own positions (graph_record). PipeWire runs idle, load and stall.
//
// Scenarios:
//   idle  the two side by side on an otherwise idle machine;
//   far   both sinks reached through a tunnel with a fixed 150 ms latency to
//         a second private server (Bluetooth-like), recorded there;
//   load  as idle, with a bounded load (70 % of each core) beside them;
//   stall (PipeWire) as idle, the daemon stopped for 30 ms every 10 s: the
//         wake-ups a busy machine makes it miss.
// Ours runs in this process along the real path: RealMultimediaProvider,
// the metronome's grid timer, whose lead the timer itself keeps at the port's
// path latency plus the tick margin, note-off and note-on of key 37 on each
// tick (and a record of how close to its click each tick woke). GTick is started headless on a private Xvfb, its
// speed set in its run-control file, and started with its Ctrl+S shortcut.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "metronome/click_scheduler.h"
#include "midi/message_time.h"
#include "midi/multimedia.h"
#include "midi/real_provider.h"
#include "support/child_process.h"
#include "support/onsets.h"
#include "support/x_display.h"

namespace {

constexpr double kRate = 50000;
constexpr double kBpm = 110;
constexpr TimerPeriod kBeat{60'000'000'000'000, 110'000};  // 60 s / 110, exactly
constexpr double kPeriodFrames = kRate * 60.0 / kBpm;
constexpr double kMsPerFrame = 1000.0 / kRate;

// ---- our clicks, as the metronome will send them ------------------------

struct Ours {
  HMIDIOUT port = nullptr;
  UINT event = 0;
  std::atomic<long> ticks{0};
  // Ticks that woke with little time left before their click is heard: a
  // note that reaches the renderer after its block was rendered sounds late
  // (up to 1 ms) or not at all. Kept by the tick thread, read after the run.
  static constexpr int kTightMax = 64;
  std::int64_t tightHeardNs[kTightMax] = {};
  std::int64_t tightSlackNs[kTightMax] = {};
  int tight = 0;
  std::int64_t leastSlackNs = std::numeric_limits<std::int64_t>::max();
};
Ours g_ours;
// Slack below this (time left before the click is heard, less the path
// latency) is worth a line in the report.
constexpr std::int64_t kTightSlackNs = 10'000'000;

// Tick thread: the click as the metronome's tick sends it, and how much time
// was left.
void OurTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  const std::int64_t wokeNs = MonotonicNowNs();
  midiOutShortMsg(g_ours.port, 0x002589);
  midiOutShortMsg(g_ours.port, 0x7F2599);
  std::int64_t latency = 0;
  if (midiOutGetLatencyNs(g_ours.port, &latency) == MMSYSERR_NOERROR) {
    const std::int64_t heardNs = MessageTimeNs();
    const std::int64_t slack = heardNs - wokeNs - latency;
    g_ours.leastSlackNs = std::min(g_ours.leastSlackNs, slack);
    if (slack < kTightSlackNs && g_ours.tight < Ours::kTightMax) {
      g_ours.tightHeardNs[g_ours.tight] = heardNs;
      g_ours.tightSlackNs[g_ours.tight++] = slack;
    }
  }
  g_ours.ticks.fetch_add(1, std::memory_order_relaxed);
}

// ---- processes and their costs ------------------------------------------

double CpuSecondsOf(pid_t pid, const std::string& thread = {}) {
  std::ifstream stat("/proc/" + std::to_string(pid) + (thread.empty() ? "" : "/task/" + thread) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long PrivateKiB(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long kib = 0;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      kib += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  return kib;
}

// The largest private mappings of a process, to say where its memory goes.
void PrintPrivateBreakdown(pid_t pid, const char* who) {
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line, name;
  std::map<std::string, long> byName;
  while (std::getline(smaps, line)) {
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
      std::istringstream fields(line);
      std::string range, perms, offset, dev, inode;
      fields >> range >> perms >> offset >> dev >> inode;
      std::getline(fields, name);
      name.erase(0, name.find_first_not_of(' '));
      if (name.empty()) name = "[anonymous]";
    } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      byName[name] += std::atol(line.c_str() + line.find(':') + 1);
    }
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [n, kib] : byName) sorted.emplace_back(kib, n);
  std::sort(sorted.rbegin(), sorted.rend());
  std::printf("  %s private memory, largest:", who);
  for (std::size_t i = 0; i < sorted.size() && i < 6; ++i) {
    std::printf(" %s %ld KiB;", std::filesystem::path(sorted[i].second).filename().c_str(), sorted[i].first);
  }
  std::printf("\n");
}

// Our threads' CPU seconds since they started, to say where the time goes.
void PrintThreadCpu() {
  std::printf("  ours CPU by thread:");
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    const double seconds = CpuSecondsOf(getpid(), task.path().filename().string());
    if (seconds > 0) std::printf(" %s %.2f s;", name.c_str(), seconds);
  }
  std::printf("\n");
}

// A private audio server: the address PulseAudio clients use.
class AudioServer {
 public:
  virtual ~AudioServer() = default;
  virtual bool Ok() const = 0;
  virtual std::string Address() const = 0;
};

// A private PulseAudio server in `dir`, with the given modules.
class PulseServer final : public AudioServer {
 public:
  PulseServer(const std::string& dir, const std::vector<std::string>& modules) : dir_(dir) {
    std::filesystem::create_directories(dir + "/config");
    std::vector<std::string> argv = {"env", "-u", "PULSE_SERVER", "-u", "DBUS_SESSION_BUS_ADDRESS",
                                     "-u", "PULSE_SINK", "pulseaudio", "-n", "--daemonize=no",
                                     "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
                                     "--disallow-exit=true", "--log-target=stderr"};
    for (const auto& m : modules) {
      argv.push_back("-L");
      argv.push_back(m);
    }
    argv.push_back("-L");
    argv.push_back("module-native-protocol-unix socket=" + dir + "/native auth-anonymous=1");
    server_ = ChildProcess(argv,
                           {{"HOME", dir}, {"XDG_RUNTIME_DIR", dir}, {"XDG_CONFIG_HOME", dir + "/config"},
                            {"PULSE_RUNTIME_PATH", dir}, {"PULSE_STATE_PATH", dir}},
                           dir + "/pulseaudio.log");
    ok_ = WaitFor([&] { return RunCommand("PULSE_SERVER=" + Address() + " pactl info 2>/dev/null").find("Server Name") != std::string::npos; },
                  std::chrono::seconds(10));
  }
  bool Ok() const override { return ok_; }
  std::string Address() const override { return "unix:" + dir_ + "/native"; }

 private:
  std::string dir_;
  ChildProcess server_;
  bool ok_ = false;
};

// PipeWire and its PulseAudio server in `dir`, started and stopped by the
// project's script, with the given null sinks made through pactl. PipeWire's
// own clients in this process (ours) find the daemon there.
class PipeWireServer final : public AudioServer {
 public:
  PipeWireServer(const std::string& dir, const std::vector<std::string>& sinks) : dir_(dir) {
    ok_ = std::system(("MOSSGATE_AUDIO_SERVER=pipewire " + Script() + " start " + dir + " >/dev/null").c_str()) == 0;
    for (const std::string& sink : sinks) {
      ok_ = ok_ && std::system(("PULSE_SERVER=" + Address() + " pactl load-module module-null-sink sink_name=" +
                                sink + " format=float32le rate=50000 channels=2 >/dev/null")
                                   .c_str()) == 0;
    }
    setenv("PIPEWIRE_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~PipeWireServer() override {
    unsetenv("PIPEWIRE_RUNTIME_DIR");
    std::system((Script() + " stop " + dir_).c_str());
  }
  bool Ok() const override { return ok_; }
  std::string Address() const override { return "unix:" + dir_ + "/native"; }

 private:
  static std::string Script() { return MOSSGATE_SOURCE_DIR "/scripts/pulse-session.sh"; }
  std::string dir_;
  bool ok_ = false;
};

bool g_pipeWire = false;  // --server pipewire

// On PipeWire each block lands where the graph's clock puts it: a recorder
// that appends (parec) turns every cycle it misses into a step of the sound
// after it, which is not in the sink.
ChildProcess Record(const std::string& server, const std::string& sink, const std::string& path) {
  if (g_pipeWire) return ChildProcess({MOSSGATE_GRAPH_RECORD, sink, path}, {}, path + ".log");
  return ChildProcess({"parec", "-d", sink + ".monitor", "--raw", "--format=float32le", "--rate=50000",
                       "--channels=2", "--latency-msec=20", path},
                      {{"PULSE_SERVER", server}});
}

// Two threads of a child process (this program again), each busy 7 ms in
// every 10; the process ends with its threads.
ChildProcess StartLoad() { return ChildProcess({"/proc/self/exe", "--load"}); }

[[noreturn]] void RunLoad() {
  auto busy = [] {
    for (;;) {
      const std::int64_t until = MonotonicNowNs() + 7'000'000;
      while (MonotonicNowNs() < until) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  };
  std::thread a(busy), b(busy);
  a.join();
  std::abort();
}

// Stops the daemon whose pid is in `pidFile` for 30 ms every 10 s while `on`.
void StallDaemon(const std::string& pidFile, const std::atomic<bool>& on) {
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  if (pid <= 0) return;
  while (on) {
    for (int i = 0; i < 100 && on; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!on) break;
    kill(pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    kill(pid, SIGCONT);
  }
}

// ---- analysis ------------------------------------------------------------

struct Result {
  long clicks = 0;
  long expected = 0;
  double tempoPpm = 0;
  double p99Ms = 0, maxMs = 0;  // from the onsets' own straight line, clicks matched
  double thresholdP99Ms = 0, thresholdMaxMs = 0;  // the same with onsets at a level crossing
  long dropouts = 0;
  double cpuPercent = 0;
  long privateKiB = 0;
};

// Onsets of a long recording, a minute at a time (each piece a second wider
// on both sides), and dropouts: exact silence of at least a millisecond
// inside a sound, followed by more of the same sound and no new click.
void Analyse(const std::string& path, double clickLevel, std::vector<double>& onsets,
             std::vector<double>& thresholdOnsets, long& dropouts) {
  // The first click, from a little before its onset, is the template.
  constexpr std::int64_t kReferenceLead = 32, kReferenceFrames = 1024;
  std::vector<float> reference;
  double referenceOffset = 0;
  constexpr std::size_t kFrameBytes = 2 * sizeof(float);
  constexpr auto kPiece = static_cast<std::size_t>(60 * kRate);
  constexpr auto kMargin = static_cast<std::size_t>(kRate);
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return;
  const std::size_t frames = static_cast<std::size_t>(in.tellg()) / kFrameBytes;
  OnsetOptions options;
  options.sampleRate = kRate;
  options.minimumLevel = clickLevel;
  options.refractorySeconds = 0.3;
  std::vector<float> stereo;
  for (std::size_t start = 0; start < frames; start += kPiece) {
    const std::size_t from = start > kMargin ? start - kMargin : 0;
    const std::size_t end = std::min(frames, start + kPiece);
    const std::size_t to = std::min(frames, end + kMargin);
    stereo.resize((to - from) * 2);
    in.seekg(static_cast<std::streamoff>(from * kFrameBytes));
    in.read(reinterpret_cast<char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * sizeof(float)));
    const std::vector<float> mono = PeakOfChannels(stereo, 2);
    for (double onset : FindOnsets(mono, options)) {
      const double frame = onset + static_cast<double>(from);
      if (frame < static_cast<double>(start) || frame >= static_cast<double>(end)) continue;
      // Each click matched against the first, to a thousandth of a frame.
      const auto local = static_cast<std::int64_t>(onset);
      if (reference.empty() && local >= kReferenceLead &&
          local - kReferenceLead + kReferenceFrames <= static_cast<std::int64_t>(mono.size())) {
        reference.assign(mono.begin() + local - kReferenceLead, mono.begin() + local - kReferenceLead + kReferenceFrames);
        referenceOffset = onset - static_cast<double>(local - kReferenceLead);
      }
      thresholdOnsets.push_back(frame);
      if (!reference.empty()) {
        const double matched = MatchClick(mono, reference, onset - referenceOffset, 8);
        onsets.push_back(matched + referenceOffset + static_cast<double>(from));
      }
    }
    constexpr auto kShortest = static_cast<std::size_t>(0.001 * kRate);
    constexpr auto kLookAhead = static_cast<std::size_t>(0.005 * kRate);
    for (std::size_t i = std::max<std::size_t>(start - from, 1); i < end - from; ++i) {
      if (mono[i] != 0 || mono[i - 1] == 0) continue;
      std::size_t j = i;
      while (j < mono.size() && mono[j] == 0) ++j;
      if (j - i >= kShortest && j < mono.size()) {
        float after = 0;
        for (std::size_t k = j; k < std::min(mono.size(), j + kLookAhead); ++k) after = std::max(after, std::fabs(mono[k]));
        if (after > 0 && after < clickLevel) ++dropouts;
      }
      i = j;
    }
  }
}

// Peak of the first `seconds` of sound in a recording, to set the level.
float Peak(const std::string& path, double seconds) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> x(static_cast<std::size_t>(seconds * kRate * 2));
  in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
  x.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

// p99 and max deviation from the onsets' own straight line: jitter apart
// from a tempo error.
void Deviations(const std::vector<double>& onsets, double& p99Ms, double& maxMs, const char* worst = nullptr) {
  if (onsets.size() < 3) return;
  const ClickTiming timing = MeasureClickTiming(onsets, kPeriodFrames);
  std::vector<double> beat(onsets.size());
  for (std::size_t i = 0; i < onsets.size(); ++i) beat[i] = std::round((onsets[i] - onsets[0]) / kPeriodFrames);
  double mb = 0, mo = 0;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    mb += beat[i];
    mo += onsets[i] - onsets[0];
  }
  mb /= static_cast<double>(onsets.size());
  mo /= static_cast<double>(onsets.size());
  std::vector<double> deviation;
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    deviation.push_back(std::fabs(onsets[i] - onsets[0] - mo - timing.meanInterval * (beat[i] - mb)));
  }
  if (worst != nullptr) {
    std::vector<std::size_t> order(deviation.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return deviation[a] > deviation[b]; });
    std::printf("  %s: largest deviations", worst);
    for (std::size_t k = 0; k < order.size() && k < 8; ++k) {
      const std::size_t i = order[k];
      const double signedFrames = onsets[i] - onsets[0] - mo - timing.meanInterval * (beat[i] - mb);
      std::printf(" %+.4f ms at %.1f s;", signedFrames * kMsPerFrame, onsets[i] / kRate);
    }
    std::printf("\n");
  }
  std::sort(deviation.begin(), deviation.end());
  maxMs = deviation.back() * kMsPerFrame;
  p99Ms = deviation[static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(deviation.size()))) - 1] * kMsPerFrame;
}

void Measure(const std::string& path, Result& result) {
  const float peak = Peak(path, 20);
  std::vector<double> onsets, thresholdOnsets;
  if (peak > 0) Analyse(path, 0.4 * peak, onsets, thresholdOnsets, result.dropouts);
  result.clicks = static_cast<long>(onsets.size());
  if (onsets.size() < 3) return;
  Deviations(thresholdOnsets, result.thresholdP99Ms, result.thresholdMaxMs);
  // Beats with no click, to tell a start-up miss from one in the run.
  int shown = 0;
  for (std::size_t i = 1; i < onsets.size() && shown < 5; ++i) {
    const double gap = (onsets[i] - onsets[i - 1]) / kPeriodFrames;
    if (gap > 1.5) {
      std::printf("  %s: no click for %.0f beats after %.3f s\n", std::filesystem::path(path).stem().c_str(), gap - 1, onsets[i - 1] / kRate);
      ++shown;
    }
  }
  std::printf("  %s: first click at %.3f s, last at %.3f s\n", std::filesystem::path(path).stem().c_str(), onsets.front() / kRate, onsets.back() / kRate);
  const ClickTiming timing = MeasureClickTiming(onsets, kPeriodFrames);
  result.tempoPpm = timing.tempoErrorPpm;
  Deviations(onsets, result.p99Ms, result.maxMs, std::filesystem::path(path).stem().c_str());
  std::vector<double> beat(onsets.size());
  for (std::size_t i = 0; i < onsets.size(); ++i) beat[i] = std::round((onsets[i] - onsets[0]) / kPeriodFrames);
  result.expected = static_cast<long>(beat.back()) + 1;
}

// ---- one scenario ----------------------------------------------------------

bool RunScenario(const std::string& name, double seconds, const XDisplay& display) {
  TempDir dir;
  const bool far = name == "far";
  if (name == "stall" && !g_pipeWire) {
    std::fprintf(stderr, "side_by_side: the stall scenario runs on PipeWire only\n");
    return false;
  }
  if (far && g_pipeWire) {
    std::fprintf(stderr, "side_by_side: the far scenario runs on PulseAudio only\n");
    return false;
  }
  // Where the sinks are heard (and recorded), and where the players connect.
  const std::string nullSinks = "module-null-sink format=float32le rate=50000 channels=2 sink_name=";
  std::unique_ptr<AudioServer> near;
  if (g_pipeWire) {
    near = std::make_unique<PipeWireServer>(dir.Path() + "/near", std::vector<std::string>{"ours", "gtick"});
  } else {
    near = std::make_unique<PulseServer>(dir.Path() + "/near",
        far ? std::vector<std::string>{} : std::vector<std::string>{nullSinks + "ours", nullSinks + "gtick"});
  }
  std::unique_ptr<PulseServer> remote;
  if (far) {
    remote = std::make_unique<PulseServer>(dir.Path() + "/remote",
                                           std::vector<std::string>{nullSinks + "ours", nullSinks + "gtick"});
    if (!remote->Ok()) {
      std::fprintf(stderr, "side_by_side: the second server did not start\n");
      return false;
    }
    for (const char* sink : {"ours", "gtick"}) {
      RunCommand("PULSE_SERVER=" + near->Address() + " pactl load-module module-tunnel-sink server=" +
                 remote->Address() + " sink=" + sink + " sink_name=" + sink +
                 " latency_msec=150 format=float32le rate=50000 channels=2 >/dev/null 2>&1");
    }
  }
  if (!near->Ok()) {
    std::fprintf(stderr, "side_by_side: the audio server did not start\n");
    return false;
  }
  const std::string recordServer = far ? remote->Address() : near->Address();
  const std::string oursRaw = dir.Path() + "/ours.raw", gtickRaw = dir.Path() + "/gtick.raw";
  ChildProcess recordOurs = Record(recordServer, "ours", oursRaw);
  ChildProcess recordGtick = Record(recordServer, "gtick", gtickRaw);

  // GTick at its best: its speed in its run-control file, its "/dev/dsp"
  // device (which plays through the PulseAudio server more evenly than its
  // <pulseaudio> one), every beat the same sound, started with Ctrl+S.
  const std::string home = dir.Path() + "/gtick-home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/.gtickrc") << "SampleFilename = <default>\nSoundDevice = /dev/dsp\n"
                                       "Speed = 110\nVolume = 100\nMeter = 1\nAccents = 1\n";
  ChildProcess gtick({"gtick"},
                     {{"HOME", home}, {"DISPLAY", display.Name()}, {"PULSE_SERVER", near->Address()},
                      {"PULSE_SINK", "gtick"}},
                     dir.Path() + "/gtick.log");
  const std::string window = display.FindWindow("GTick 0.5.5", 10000);
  if (window.empty()) {
    std::fprintf(stderr, "side_by_side: GTick's window did not appear\n");
    return false;
  }

  // Ours.
  setenv("PULSE_SERVER", near->Address().c_str(), 1);
  setenv("PULSE_SINK", "ours", 1);
  RealMultimediaProvider provider;
  InstallMultimediaProvider(&provider);
  if (midiOutOpen(&g_ours.port, 0, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    std::fprintf(stderr, "side_by_side: the built-in synthesizer does not open\n");
    InstallMultimediaProvider(nullptr);
    return false;
  }
  midiOutSetVolume(g_ours.port, 0xFFFFFFFF);
  // As the program's port does on opening: the first click plays rendered,
  // not live on the synthesizer's 64-frame grid.
  midiOutPrepareNote(g_ours.port, 0x7F2599);
  // An idle null sink starts reading within two seconds; the latency settles.
  std::this_thread::sleep_for(std::chrono::seconds(4));

  ChildProcess load;
  if (name == "load") load = StartLoad();
  std::atomic<bool> stalling{name == "stall"};
  std::thread staller;
  if (stalling) staller = std::thread([&] { StallDaemon(dir.Path() + "/near/pipewire.pid", stalling); });
  std::this_thread::sleep_for(std::chrono::seconds(1));

  std::int64_t latency = 0;
  midiOutGetLatencyNs(g_ours.port, &latency);
  const double cpuOurs0 = CpuSecondsOf(getpid()), cpuGtick0 = CpuSecondsOf(gtick.Pid());
  const std::int64_t start = MonotonicNowNs();
  g_ours.ticks = 0;
  g_ours.tight = 0;
  g_ours.leastSlackNs = std::numeric_limits<std::int64_t>::max();
  g_ours.event = timeSetEventGrid(start + 500'000'000, kBeat, kTickMarginNs, OurTick, 0, g_ours.port);
  display.XDoTool("key --window " + window + " ctrl+s");
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = static_cast<double>(MonotonicNowNs() - start) * 1e-9;
  Result ours, theirs;
  ours.cpuPercent = 100 * (CpuSecondsOf(getpid()) - cpuOurs0) / wall;
  theirs.cpuPercent = 100 * (CpuSecondsOf(gtick.Pid()) - cpuGtick0) / wall;
  ours.privateKiB = PrivateKiB(getpid());
  theirs.privateKiB = PrivateKiB(gtick.Pid());
  PrintPrivateBreakdown(getpid(), "ours");
  PrintThreadCpu();
  PrintPrivateBreakdown(gtick.Pid(), "GTick");
  std::int64_t latencyEnd = 0;
  midiOutGetLatencyNs(g_ours.port, &latencyEnd);

  timeKillEvent(g_ours.event);
  std::printf("  ours: least tick slack %.1f ms (asked %.1f ms); %d ticks under %.0f ms (s after the first click)%s",
              static_cast<double>(g_ours.leastSlackNs) * 1e-6, static_cast<double>(kTickMarginNs) * 1e-6,
              g_ours.tight, static_cast<double>(kTightSlackNs) * 1e-6, g_ours.tight > 0 ? ":" : "");
  for (int i = 0; i < g_ours.tight; ++i) {
    std::printf(" %.3f ms at %.1f s;", static_cast<double>(g_ours.tightSlackNs[i]) * 1e-6,
                static_cast<double>(g_ours.tightHeardNs[i] - start - 500'000'000) * 1e-9);
  }
  std::printf("\n");
  display.XDoTool("key --window " + window + " ctrl+s");
  load.Stop();
  stalling = false;
  if (staller.joinable()) staller.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500) + std::chrono::nanoseconds(latencyEnd));
  midiOutClose(g_ours.port);
  InstallMultimediaProvider(nullptr);
  gtick.Stop();
  recordOurs.Signal(SIGINT);
  recordGtick.Signal(SIGINT);
  recordOurs.Wait(std::chrono::seconds(5));
  recordGtick.Wait(std::chrono::seconds(5));

  Measure(oursRaw, ours);
  Measure(gtickRaw, theirs);
  const long sent = g_ours.ticks.load();
  std::printf("== %s%s: %.0f s at %.0f BPM%s; our path latency %.1f ms at the start, %.1f ms at the end\n",
              name.c_str(), g_pipeWire ? " on PipeWire" : "", wall, kBpm, far ? " through a tunnel of 150 ms" : (name == "load" ? " under load" : (name == "stall" ? ", the daemon stopped 30 ms every 10 s" : "")),
              static_cast<double>(latency) * 1e-6, static_cast<double>(latencyEnd) * 1e-6);
  std::printf("%-8s %8s %8s %10s %10s %10s %9s %7s %9s %18s\n", "", "clicks", "expected", "tempo ppm",
              "p99 ms", "max ms", "dropouts", "CPU %", "priv KiB", "level p99/max ms");
  auto row = [](const char* who, const Result& r, long expected) {
    std::printf("%-8s %8ld %8ld %+10.3f %10.4f %10.4f %9ld %7.3f %9ld %8.4f/%.4f\n", who, r.clicks, expected,
                r.tempoPpm, r.p99Ms, r.maxMs, r.dropouts, r.cpuPercent, r.privateKiB, r.thresholdP99Ms,
                r.thresholdMaxMs);
  };
  row("ours", ours, sent);
  row("GTick", theirs, theirs.expected);
  if (theirs.p99Ms > 0 && theirs.cpuPercent > 0) {
    std::printf("ratios ours/GTick: p99 %.2f, max %.2f, CPU %.2f, private memory %.2f\n", ours.p99Ms / theirs.p99Ms,
                ours.maxMs / theirs.maxMs, ours.cpuPercent / theirs.cpuPercent,
                static_cast<double>(ours.privateKiB) / static_cast<double>(theirs.privateKiB));
  }
  std::fflush(stdout);
  // The recordings just measured would count as ours in the next scenario.
  malloc_trim(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--load") RunLoad();
  std::vector<std::string> args;
  std::string server = "pulseaudio";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else {
      args.emplace_back(argv[i]);
    }
  }
  const double seconds = !args.empty() ? std::atof(args[0].c_str()) : 600;
  g_pipeWire = server == "pipewire";
  const std::string scenarios = args.size() > 1 ? args[1] : (g_pipeWire ? "idle,load,stall" : "idle,far,load");
  if (seconds < 10 || (server != "pulseaudio" && server != "pipewire")) {
    std::fprintf(stderr, "usage: side_by_side [SECONDS >= 10] [idle,far,load,stall] [--server pulseaudio|pipewire]\n");
    return 2;
  }
  XDisplay display;
  if (!display.Ok()) {
    std::fprintf(stderr, "side_by_side: no Xvfb\n");
    return 1;
  }
  std::stringstream list(scenarios);
  std::string name;
  bool ok = true;
  while (std::getline(list, name, ',')) ok = RunScenario(name, seconds, display) && ok;
  return ok ? 0 : 1;
}
