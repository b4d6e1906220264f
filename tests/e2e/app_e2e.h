#pragma once
// The real program on a private X server and a private PulseAudio server, for
// the end-to-end tests: the fixture that starts it, the clock that places
// moments in the recording of what it played, the checks of a run of clicks
// and the reading of the display panel.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/onsets.h"
#include "support/pulse_session.h"
#include "support/screen_text.h"
#include "support/x_display.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr double kRate = PulseSession::kSampleRate;
inline constexpr double kFrameMs = 1000.0 / kRate;
inline constexpr char kTitle[] = "Mossgate BPM Checker";

// The exact beat length: the clicks are scheduled with it, not with whole milliseconds.
inline double BeatFrames(double bpm) { return 60.0 / bpm * kRate; }

// Where a moment of the monotonic clock falls in a recording that is being
// written. The sink is paced by that clock, so frame = (t - t0) * rate. Every
// look at the file's size bounds t0 from above as far as the file lags the
// sound, and the tightest bound wins; the sink also renders a little ahead, so
// the times worked out here are some 10 to 20 ms off. The checks built on them
// leave far more slack than that.
//
// HeardFrameAt is the close one. A null sink renders at most its configured
// latency ahead of its clock, and a moment is heard (as PulseAudio tells its
// players) when that clock reaches it. The monitor hands the sound on as it is
// rendered, so the earliest start is that render-ahead early, less the quickest
// of the many deliveries of a fresh block to the file as a look saw it (a
// wake-up and a write: under a millisecond on an idle machine). That leaves
// heard frames at most that much late, never early. The latest start also
// carries the recorder's fragment (some 10 ms) and its scheduling, so the
// spread from earliest to latest is the render-ahead plus that.
class RecordingClock {
 public:
  explicit RecordingClock(std::string path) : path_(std::move(path)) {}

  void Sample() {
    std::error_code ec;
    const auto bytes = fs::file_size(path_, ec);
    if (ec) return;
    const Clock::time_point now = Clock::now();
    const auto frames = static_cast<double>(bytes) / (sizeof(float) * PulseSession::kChannels);
    const auto start = now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames / kRate));
    if (!started_ || start < t0_) t0_ = start;
    if (!started_ || start > latest_) latest_ = start;
    started_ = true;
    looks_.push_back({frames, start});
  }

  // Sleeps, looking at the file every couple of milliseconds.
  void Pause(std::chrono::milliseconds length) {
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
      Sample();
      std::this_thread::sleep_for(2ms);
    }
  }

  double FrameAt(Clock::time_point t) const { return std::chrono::duration<double>(t - t0_).count() * kRate; }
  Clock::time_point TimeOf(double frame) const {
    return t0_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / kRate));
  }

  // The sink's configured latency while the program plays (pactl's figure).
  void SetRenderAhead(Clock::duration ahead) { renderAhead_ = ahead; }
  Clock::duration RenderAhead() const { return renderAhead_; }
  double HeardFrameAt(Clock::time_point t) const { return FrameAt(t - renderAhead_); }
  // As HeardFrameAt, bounded only by the looks taken from just before `t`
  // on: a stretch the recorder lost earlier does not move it (see HeardTimeNear).
  double HeardFrameNear(Clock::time_point t) const {
    const Clock::time_point from = t - 100ms;
    Clock::time_point best = Clock::time_point::max();
    for (const Look& look : looks_) {
      const Clock::time_point seen = look.start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(look.frames / kRate));
      if (seen >= from && look.start < best) best = look.start;
    }
    if (best == Clock::time_point::max()) best = t0_;
    return std::chrono::duration<double>(t - renderAhead_ - best).count() * kRate;
  }
  Clock::time_point HeardTimeOf(double frame) const { return TimeOf(frame) + renderAhead_; }
  // How far apart the earliest and the latest starts seen are.
  Clock::duration Spread() const { return latest_ - t0_; }

  // As HeardTimeOf, bounded only by the looks taken once the file held
  // `frame` (less a margin). A recorder that falls behind and loses a stretch
  // (a parec starved for a moment) moves every later start up by that
  // stretch, so the earliest start of all would place what follows too early;
  // the starts seen after a frame belong to its own stretch or to later ones,
  // which start later still.
  Clock::time_point HeardTimeNear(double frame) const {
    const double from = frame - 0.1 * kRate;
    Clock::time_point best = Clock::time_point::max();
    for (const Look& look : looks_) {
      if (look.frames >= from && look.start < best) best = look.start;
    }
    if (best == Clock::time_point::max()) best = t0_;
    return HeardTimeOf(frame) + (best - t0_);
  }

 private:
  std::string path_;
  bool started_ = false;
  Clock::time_point t0_{};
  Clock::time_point latest_{};
  Clock::duration renderAhead_{};
  struct Look {
    double frames;
    Clock::time_point start;
  };
  std::vector<Look> looks_;
};

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

inline std::vector<double> Between(const std::vector<double>& onsets, double from, double to) {
  std::vector<double> out;
  for (double onset : onsets) {
    if (onset >= from && onset < to) out.push_back(onset);
  }
  return out;
}

// The clicks as times in the recording and as steps from one to the next, in ms.
inline std::string FramesToMs(const std::vector<double>& onsets) {
  std::ostringstream out;
  out.precision(10);
  for (std::size_t i = 0; i < onsets.size(); ++i) {
    out << onsets[i] * kFrameMs;
    if (i > 0) out << " (+" << (onsets[i] - onsets[i - 1]) * kFrameMs << ")";
    out << " ";
  }
  return out.str();
}

// Checks a run of clicks against the exact beat of `bpm`: no beat without a
// click, the mean interval within `meanToleranceMs`, the p99 deviation from
// the ideal grid under 1 ms. One click of the run may be off by more: on a
// loaded machine the synthesizer's stream underruns now and then and one
// click lands late or early (seen up to 21 ms, about one click in 40 with
// other builds and tests running); it is reported, and the figures are taken
// without it. A wrong period or a jittery click moves many clicks and fails.
inline void ExpectBeat(const std::vector<double>& clicks, double bpm, double meanToleranceMs, const std::string& what) {
  const double nominal = BeatFrames(bpm);
  const ClickTiming all = MeasureClickTiming(clicks, nominal);
  EXPECT_EQ(all.missing, 0) << what << ": beats without a click; clicks at " << FramesToMs(clicks);
  ClickTiming timing = all;
  std::size_t excluded = clicks.size();
  if (all.p99Deviation * kFrameMs >= 1.0 && clicks.size() >= 3) {
    for (std::size_t i = 0; i < clicks.size(); ++i) {
      std::vector<double> others = clicks;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(i));
      const ClickTiming t = MeasureClickTiming(others, nominal);
      if (t.p99Deviation < timing.p99Deviation) {
        timing = t;
        excluded = i;
      }
    }
  }
  std::printf("%s: %d clicks, mean interval %.4f ms (exact beat %.4f ms), p99 deviation %.4f ms", what.c_str(),
              all.clicks, timing.meanInterval * kFrameMs, nominal * kFrameMs, timing.p99Deviation * kFrameMs);
  if (excluded < clicks.size()) {
    std::printf("; click %zu left out, %.3f ms off the grid (with it: mean %.4f ms, p99 %.4f ms)", excluded + 1,
                all.maxDeviation * kFrameMs, all.meanInterval * kFrameMs, all.p99Deviation * kFrameMs);
  }
  std::printf("\n");
  EXPECT_NEAR(timing.meanInterval * kFrameMs, nominal * kFrameMs, meanToleranceMs)
      << what << ": clicks at " << FramesToMs(clicks);
  EXPECT_LT(timing.p99Deviation * kFrameMs, 1.0) << what << ": clicks at " << FramesToMs(clicks);
}

// The display's font as the window builds it: bold Arial, the largest size
// whose character cell fits 48 pixels.
inline QFont DisplayFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  int px = 48;
  font.setPixelSize(px);
  while (px > 1 && QFontMetrics(font).height() > 48) font.setPixelSize(--px);
  return font;
}

// The dialog font: 8 points at the 96 dpi of the X server.
inline QFont StatusFont() {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

inline const QColor kDisplayRed(200, 60, 60);
inline const QStringList kDisplayTexts = {"",       " MOSS ", "110.00", "111.00", "109.00",
                                   "120.00", "121.00", "119.95", "119.94", "119.96"};
inline const QStringList kStatusTexts = {"", "GATE", "PAUSED", "Hit ENTER to Sync beat."};

// A reading must be the best candidate and at least this alike to it; Qt draws
// the same text the same way, so the right one scores 1.
inline constexpr double kSureLikeness = 0.95;

struct PanelLine {
  TextMask shown;
  TextLook look;
  TextReading reading;
};

struct PanelTexts {
  PanelLine display;
  PanelLine status;
  int lines = 0;
};

// The beat light sits in the panel's top-left corner, level with the
// display's digits and in their colour, and is no part of the text: a lit one
// was read as a speck before the first digit.
inline QImage WithoutBeatLight(const QImage& shot, const QRect& panel) {
  QImage text = shot.convertToFormat(QImage::Format_RGB32);
  if (!panel.isNull()) QPainter(&text).fillRect(QRect(panel.topLeft(), QSize(16, 16)), Qt::black);
  return text;
}

// The black panel holds the display (the first line of red text) and, below
// it, the status line.
inline PanelTexts ReadPanel(const QImage& shot) {
  PanelTexts texts;
  texts.display.look = {DisplayFont(), kDisplayRed, Qt::black};
  texts.status.look = {StatusFont(), kDisplayRed, Qt::black};
  const QRect panel = FindPanel(shot, Qt::black, 100);
  const QImage text = WithoutBeatLight(shot, panel);
  const std::vector<TextMask> lines = TextMask::FromImage(text, panel, texts.display.look).Bands();
  texts.lines = static_cast<int>(lines.size());
  if (!lines.empty()) texts.display.shown = lines[0];
  if (lines.size() >= 2) texts.status.shown = lines[1];
  texts.display.reading = ReadText(texts.display.shown, texts.display.look, kDisplayTexts);
  texts.status.reading = ReadText(texts.status.shown, texts.status.look, kStatusTexts);
  return texts;
}

// On a misreading, the mask seen and the one expected land next to the screenshot.
inline void ExpectLine(const PanelLine& line, const QString& expected, const std::string& name, const char* what) {
  const TextReading& r = line.reading;
  const bool ok = r.text == expected && r.likeness >= kSureLikeness;
  EXPECT_TRUE(ok) << what << " " << r.Describe().toStdString() << ", expected \"" << expected.toStdString() << "\"";
  if (!ok) {
    const QString base = QStringLiteral(MOSSGATE_ARTIFACTS_DIR "/e2e-%1-%2").arg(QString::fromStdString(name), what);
    line.shown.ToImage().save(base + QStringLiteral("-seen.png"));
    TextMask::Rendered(expected, line.look).ToImage().save(base + QStringLiteral("-expected.png"));
  }
}

inline void ExpectPanel(const QImage& shot, const QString& display, const QString& status, const std::string& name) {
  SCOPED_TRACE(name);
  ASSERT_FALSE(shot.isNull()) << "no screenshot";
  const PanelTexts texts = ReadPanel(shot);
  EXPECT_LE(texts.lines, 2) << "more lines of red text than the display and the status line";
  std::printf("%s: display %s; status %s\n", name.c_str(), texts.display.reading.Describe().toUtf8().constData(),
              texts.status.reading.Describe().toUtf8().constData());
  ExpectLine(texts.display, display, name, "display");
  ExpectLine(texts.status, status, name, "status");
}

class AppEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.Ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pulse_.Ok()) GTEST_SKIP() << pulse_.Error();
    QDir().mkpath(QStringLiteral(MOSSGATE_ARTIFACTS_DIR));
    ASSERT_EQ(mkdir(RuntimeDir().c_str(), 0700), 0);
    ASSERT_TRUE(pulse_.StartRecording(recording_)) << "cannot record the sink";
    clock_.Pause(200ms);
  }

  std::string ConfigHome() const { return home_.Path() + "/config"; }
  std::string RuntimeDir() const { return home_.Path() + "/runtime"; }
  static std::string Artifact(const std::string& name) { return std::string(MOSSGATE_ARTIFACTS_DIR "/") + name; }

  // Starts the program and waits for its window.
  void Launch(const std::string& name) {
    name_ = name;
    clock_.Sample();
    Note("start");
    spawned_ = Clock::now();
    app_ = ChildProcess({MOSSGATE_APP_PATH},
                        {{"QT_QPA_PLATFORM", "xcb"},
                         {"DISPLAY", display_.Name()},
                         {"PULSE_SERVER", pulse_.ServerAddress()},
                         {"XDG_CONFIG_HOME", ConfigHome()},
                         {"XDG_RUNTIME_DIR", RuntimeDir()}},
                        Artifact("e2e-" + name + ".log"));
    window_ = display_.FindWindow(kTitle, 10000);
    windowSeen_ = Clock::now();
    Note("window seen");
    ASSERT_FALSE(window_.empty()) << "no window titled \"" << kTitle << "\"";
    // Without a window manager nobody hands out the focus; xdotool's key
    // events go to the focused window.
    display_.XDoTool("windowfocus " + window_);
    ASSERT_TRUE(WaitFor([&] { return display_.XDoTool("getwindowfocus").find(window_) == 0; }, 2000ms));
  }

  // The null sink's configured latency, which follows its clients: asked for
  // while the program plays and the recorder records. Zero when unknown.
  Clock::duration SinkLatency() {
    if (pulse_.FixedRenderAheadSeconds() > 0) {
      return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pulse_.FixedRenderAheadSeconds()));
    }
    const std::string out = RunCommand("PULSE_SERVER=" + pulse_.ServerAddress() + " pactl list sinks 2>/dev/null");
    const std::size_t at = out.find("configured ");
    if (at == std::string::npos) return {};
    return std::chrono::microseconds(std::atol(out.c_str() + at + 11));
  }

  // Keeps the recording of a failed test, to be read with the clicks' times
  // printed against the test's steps.
  void TearDown() override {
    if (!HasFailure() || name_.empty()) return;
    pulse_.StopRecording();
    std::error_code ignored;
    fs::copy_file(recording_, Artifact("e2e-" + name_ + ".raw"), fs::copy_options::overwrite_existing, ignored);
  }

  // Where a step of the test falls in the recording.
  void Note(const std::string& step) {
    std::printf("  %9.1f ms  %s\n", clock_.FrameAt(Clock::now()) * kFrameMs, step.c_str());
  }

  void Keys(const std::string& keys) {
    Note("keys " + keys);
    display_.XDoTool("key --delay 40 " + keys);
  }

  QImage Shot(const std::string& name) {
    const std::string path = Artifact("e2e-" + name + ".png");
    Note("screenshot " + name);
    if (!display_.Screenshot(window_, path)) return {};
    return QImage(QString::fromStdString(path));
  }

  // The display and the status line as a screenshot shows them now.
  void ExpectScreen(const std::string& name, const QString& display, const QString& status) {
    ExpectPanel(Shot(name), display, status, name);
  }

  std::vector<double> Onsets() {
    OnsetOptions options;
    options.sampleRate = kRate;
    // The clicks peak near 0.5. A dropout in a click's quiet tail (the
    // synthesizer's stream underran) must not count as a click of its own.
    options.minimumLevel = 0.05;
    return FindOnsets(PeakOfChannels(ReadRecording(recording_), PulseSession::kChannels), options);
  }

  // Waits until half a beat after a click of the running beat of `bpm`, so
  // that the next key's effect is heard well apart from the old clicks.
  void WaitBetweenClicks(double bpm) {
    const double period = BeatFrames(bpm);
    std::vector<double> onsets;
    ASSERT_TRUE(WaitFor([&] { return !(onsets = Onsets()).empty(); }, 3000ms)) << "no click yet";
    double target = onsets.back() + period / 2;
    const double soon = clock_.FrameAt(Clock::now()) + 0.03 * kRate;
    while (target < soon) target += period;
    clock_.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.TimeOf(target) - Clock::now()));
  }

  // Ends the program as the user would and expects a clean exit.
  void ExpectEndsWithinASecond() {
    const std::optional<int> status = app_.Wait(1000ms);
    ASSERT_TRUE(status.has_value()) << "the program still runs a second after its window was closed";
    EXPECT_EQ(*status, 0);
  }

  XDisplay display_;
  PulseSession pulse_;
  TempDir home_;
  std::string recording_ = pulse_.Folder() + "/e2e.raw";
  RecordingClock clock_{recording_};
  ChildProcess app_;
  std::string name_;
  std::string window_;
  Clock::time_point spawned_;
  Clock::time_point windowSeen_;
};

}  // namespace e2e
