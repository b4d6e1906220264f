// The real program listening: a track at a fractional tempo plays into a sink of
// a private PulseAudio server, the program listens to that sink's monitor and
// clicks into its own sink; both are recorded. After L it must show the track's
// tempo and put its clicks on the track's beats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_e2e.h"
#include "support/child_process.h"
#include "support/drum_corpus.h"
#include "support/onsets.h"
#include "support/pulse_session.h"
#include "support/screen_text.h"
#include "support/x_display.h"

namespace {

using e2e::Clock;
using e2e::DisplayFont;
using e2e::kRate;
using e2e::Ms;
using e2e::RecordingClock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// When a recording's frame was heard, in seconds of the monotonic clock. The
// recorders here run beside the program on a busy machine and now and then
// lose a stretch of the sink's sound (from tens of ms to 1.7 s was seen): the
// starts seen after the frame place it, not the earliest one of all.
double SecondsAt(const RecordingClock& clock, double frame) {
  return std::chrono::duration<double>(clock.HeardTimeNear(frame).time_since_epoch()).count();
}

// A null sink's configured latency, how far it renders ahead of its clock: it
// follows the sink's own clients, so the clicks' sink and the music's differ.
Clock::duration ConfiguredLatency(const std::string& server, const std::string& sink) {
  const std::string out = RunCommand(server + "pactl list sinks 2>/dev/null");
  const std::size_t named = out.find("Name: " + sink + "\n");
  if (named == std::string::npos) return {};
  const std::size_t at = out.find("configured ", named);
  if (at == std::string::npos) return {};
  return std::chrono::microseconds(std::atol(out.c_str() + at + 11));
}

std::vector<double> OnsetFrames(const std::string& path, double minimumLevel) {
  OnsetOptions options;
  options.sampleRate = kRate;
  options.minimumLevel = minimumLevel;
  return FindOnsets(PeakOfChannels(ReadRecording(path), PulseSession::kChannels), options);
}

// What the display may show while listening: whole BPM while unsure, then
// hundredths near the track's tempo.
QStringList DisplayCandidates(double bpm) {
  QStringList texts;
  for (int whole = static_cast<int>(bpm) - 3; whole <= static_cast<int>(bpm) + 3; ++whole) {
    texts << QString::number(whole);
  }
  const int center = static_cast<int>(std::lround(bpm * 100));
  for (int count = center - 8; count <= center + 8; ++count) {
    texts << QString::asprintf("%d.%02d", count / 100, count % 100);
  }
  texts << QStringLiteral("110.00");
  return texts;
}

// A house groove at a fractional tempo, long enough to listen to.
CorpusTrackSpec HouseTrackRecipe() {
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.seconds = 75;
  recipe.rate = 48000;
  return recipe;
}

// Renders it into a WAV file; an error message, empty when written. With a
// hole, `holeMs` of silence at `holeAtSec` move every beat after it later by
// as much, as a player that lost some audio or a DJ's nudge would.
std::string WriteHouseTrack(const CorpusTrackSpec& recipe, const std::string& path, double holeAtSec = 0,
                            double holeMs = 0) {
  std::vector<float> mono = RenderCorpusTrack(recipe).mono;
  if (holeMs > 0) {
    const auto at = mono.begin() + static_cast<std::ptrdiff_t>(holeAtSec * recipe.rate);
    mono.insert(at, static_cast<std::size_t>(holeMs / 1000 * recipe.rate), 0.0f);
  }
  return WriteWav(path, mono, recipe.rate);
}

// Where a beat's time lies from the nearest multiple of `beatSec`, in ms.
double FoldedMs(double seconds, double beatSec) {
  return (seconds - std::round(seconds / beatSec) * beatSec) * 1000;
}

// What both tests stand on: a private X server, a private audio server with
// a "music" null sink besides the clicks' one, a home folder, and the house
// track written there for the music's player.
class ListenEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.Ok()) GTEST_SKIP() << "Xvfb did not start";
    if (!pulse.Ok()) GTEST_SKIP() << pulse.Error();
    QDir().mkpath(QStringLiteral(MOSSGATE_ARTIFACTS_DIR));
    ASSERT_EQ(WriteHouseTrack(recipe, trackPath), "");
    RunCommand(server + "pactl load-module module-null-sink sink_name=music rate=50000 channels=2 format=float32le");
  }

  XDisplay display;
  PulseSession pulse;
  TempDir home;
  const std::string artifacts = MOSSGATE_ARTIFACTS_DIR;
  const CorpusTrackSpec recipe = HouseTrackRecipe();
  const std::string trackPath = home.Path() + "/track.wav";
  const std::string server = "PULSE_SERVER=" + pulse.ServerAddress() + " ";
};

// After it locks, the music moves 25 ms later (a hole in the track), and
// the click must follow it onto the moved beats.
TEST_F(ListenEndToEnd, FindsTheTrackTempoAndClicksOnItsBeats) {
  ASSERT_NE(RunCommand(server + "pactl list short sources").find("music.monitor"), std::string::npos);
  constexpr double kHoleAtSec = 20;
  constexpr double kHoleMs = 25;
  // Relocks come every 4 s, and the listener's recent fit must have turned
  // to the moved beats first: some 7 s were measured.
  constexpr double kFollowSec = 10;
  ASSERT_EQ(WriteHouseTrack(recipe, trackPath, kHoleAtSec, kHoleMs), "");

  // The program listens to the music's sink and clicks into its own.
  fs::create_directories(home.Path() + "/config/Nodrek");
  std::ofstream(home.Path() + "/config/Nodrek/Mossgate.conf") << "[Recorder]\nListenSource=music.monitor\n";
  ASSERT_EQ(mkdir((home.Path() + "/runtime").c_str(), 0700), 0);

  const std::string clicksPath = pulse.Folder() + "/clicks.raw";
  const std::string musicPath = pulse.Folder() + "/music.raw";
  ASSERT_TRUE(pulse.StartRecording(clicksPath));
  ChildProcess musicRecorder(pulse.RecordCommand("music", musicPath));
  const Clock::time_point playing = Clock::now();
  ChildProcess player({"paplay", "--device=music", trackPath}, {{"PULSE_SERVER", pulse.ServerAddress()}});
  ChildProcess app({MOSSGATE_APP_PATH},
                   {{"QT_QPA_PLATFORM", "xcb"},
                    {"DISPLAY", display.Name()},
                    {"PULSE_SERVER", pulse.ServerAddress()},
                    {"XDG_CONFIG_HOME", home.Path() + "/config"},
                    {"XDG_RUNTIME_DIR", home.Path() + "/runtime"}},
                   artifacts + "/e2e-listen.log");
  const std::string window = display.FindWindow("Mossgate BPM Checker", 10000);
  ASSERT_FALSE(window.empty());
  display.XDoTool("windowfocus " + window);
  ASSERT_TRUE(WaitFor([&] { return display.XDoTool("getwindowfocus").find(window) == 0; }, 2000ms));

  RecordingClock clicksClock(clicksPath);
  RecordingClock musicClock(musicPath);
  auto pause = [&](std::chrono::milliseconds length) {
    const Clock::time_point end = Clock::now() + length;
    while (Clock::now() < end) {
      clicksClock.Sample();
      musicClock.Sample();
      std::this_thread::sleep_for(2ms);
    }
  };
  pause(4500ms);  // the splash
  display.XDoTool("key l");

  const TextLook look{DisplayFont(), QColor(200, 60, 60), Qt::black};
  const QString expected = QString::asprintf("%.2f", recipe.bpm);
  const QStringList candidates = DisplayCandidates(recipe.bpm);
  QString shown;
  const Clock::time_point listening = Clock::now();
  double lockedAfter = -1;
  while (Clock::now() - listening < 45s) {
    pause(1000ms);
    const std::string shot = artifacts + "/e2e-listen.png";
    if (!display.Screenshot(window, shot)) continue;
    const QImage image(QString::fromStdString(shot));
    const QRect panel = FindPanel(image, Qt::black, 100);
    const std::vector<TextMask> lines = TextMask::FromImage(e2e::WithoutBeatLight(image, panel), panel, look).Bands();
    if (lines.empty()) continue;
    const TextReading reading = ReadText(lines[0], look, candidates);
    shown = reading.likeness >= 0.95 ? reading.text : QString();
    // Within 0.02 BPM of the track, read off the screen.
    if (shown.contains('.') && std::fabs(shown.toDouble() - recipe.bpm) <= 0.02 + 1e-9) {
      lockedAfter = std::chrono::duration<double>(Clock::now() - listening).count();
      break;
    }
  }
  std::printf("listening: display \"%s\" after %.1f s (track %s BPM)\n", shown.toUtf8().constData(), lockedAfter,
              expected.toUtf8().constData());
  ASSERT_GE(lockedAfter, 0) << "the display read \"" << shown.toStdString() << "\" after 45 s";

  // Let the click settle on the grid, then compare its clicks with the kicks.
  pause(3000ms);
  const Clock::time_point settled = Clock::now();
  const double settledSec = std::chrono::duration<double>(settled.time_since_epoch()).count();
  if (pulse.FixedRenderAheadSeconds() > 0) {
    const auto ahead = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(pulse.FixedRenderAheadSeconds()));
    clicksClock.SetRenderAhead(ahead);
    musicClock.SetRenderAhead(ahead);
  } else {
    clicksClock.SetRenderAhead(ConfiguredLatency(server, "mossgate_null"));
    musicClock.SetRenderAhead(ConfiguredLatency(server, "music"));
  }
  std::printf("the sinks render ahead: clicks %.1f ms, music %.1f ms\n", Ms(clicksClock.RenderAhead()),
              Ms(musicClock.RenderAhead()));
  // Past the hole and the time to follow it, or past the settling after a
  // late lock, and some seconds more (the player may start late).
  const auto seconds = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
  const Clock::time_point until = std::max(playing + seconds(kHoleAtSec + kFollowSec + 8.0), settled + 6s);
  pause(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
  pulse.StopRecording();
  musicRecorder.Stop();
  app.Stop();
  player.Stop();
  const std::vector<double> clicks = OnsetFrames(clicksPath, 0.05);
  const std::vector<double> kickFrames = OnsetFrames(musicPath, 0.2);
  ASSERT_GE(kickFrames.size(), 20u) << "the music was not heard";
  const double beatSec = 60.0 / recipe.bpm;
  std::vector<double> kicks;
  for (double kick : kickFrames) kicks.push_back(SecondsAt(musicClock, kick));

  // The hole as the music's recording shows it: the first beat that came
  // that much later than the one before it.
  double holeSec = -1;
  for (std::size_t i = 1; i < kicks.size() && holeSec < 0; ++i) {
    if (std::fabs(FoldedMs(kicks[i] - kicks[i - 1], beatSec) - kHoleMs) < 3.0) holeSec = kicks[i];
  }
  ASSERT_GE(holeSec, 0) << "the music's recording shows no hole of " << kHoleMs << " ms";

  // The clicks once settled, before the hole and from the time they had
  // to follow it on: where the nearest beat of the music is, and where the
  // music's beats were over the seconds before (the music may move by
  // itself: on PipeWire a player that misses a cycle of the graph moves it
  // a cycle later).
  struct Heard {
    double atSec;
    bool beforeHole;
    double nearestMs;
    std::vector<double> recentMs;
  };
  std::vector<Heard> heard;
  for (double click : clicks) {
    const double atSec = SecondsAt(clicksClock, click);
    Heard h{atSec, atSec < holeSec - beatSec / 2, 1e9, {}};
    if (h.atSec < settledSec || (!h.beforeHole && h.atSec < holeSec + kFollowSec)) continue;
    for (double kick : kicks) {
      const double d = (kick - h.atSec) * 1000;
      if (std::fabs(d) < std::fabs(h.nearestMs)) h.nearestMs = d;
      if (kick >= h.atSec - kFollowSec && kick <= h.atSec + beatSec) h.recentMs.push_back(FoldedMs(kick - h.atSec, beatSec));
    }
    heard.push_back(std::move(h));
  }
  ASSERT_GE(std::count_if(heard.begin(), heard.end(), [](const Heard& h) { return !h.beforeHole; }), 8)
      << "too few clicks after the music moved";
  std::printf("clicks against the kicks before the hole:");
  for (const Heard& h : heard) {
    if (h.beforeHole) std::printf(" %+.1f", h.nearestMs);
  }
  std::printf("\nand from %.0f s after it:", kFollowSec);
  for (const Heard& h : heard) {
    if (!h.beforeHole) std::printf(" %+.1f", h.nearestMs);
  }
  std::printf("\n");
  // A stretch a recorder lost shows as a spread of its starts well beyond
  // the sink's render-ahead and a fragment.
  std::printf("spread of the recordings' starts: clicks %.1f ms, music %.1f ms\n", Ms(clicksClock.Spread()),
              Ms(musicClock.Spread()));

  // Each click on the music's beat, or where the beat was a few seconds
  // before, at one offset that the recordings' clocks carry: on PipeWire,
  // where the graph times both the click and what is heard, within 0.3 ms
  // of the kicks; on PulseAudio each sink's own render-ahead (10 and 20 ms,
  // pactl's figures) shows as -10 to -15 ms. Each relock (every 4 s) puts
  // the grid on the listener's latest beat, which can move by up to 7 ms on
  // a busy machine. The offset is the one most clicks keep: a click left on
  // the beats of before the hole keeps another, 25 ms away.
  auto keeps = [](const Heard& h, double offsetMs) {
    return std::any_of(h.recentMs.begin(), h.recentMs.end(), [&](double ms) { return std::fabs(ms - offsetMs) < 6.0; });
  };
  double offsetMs = 0;
  std::size_t keeping = 0;
  for (const Heard& candidate : heard) {
    for (double ms : candidate.recentMs) {
      const auto n = static_cast<std::size_t>(
          std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return keeps(h, ms); }));
      if (n > keeping) {
        keeping = n;
        offsetMs = ms;
      }
    }
  }
  std::printf("%zu of %zu clicks keep %+.1f ms to the music's beats (beat %.1f ms)\n", keeping, heard.size(), offsetMs,
              beatSec * 1000);
  // Half a beat away (243 ms) would be the off-beats.
  EXPECT_LT(std::fabs(offsetMs), 45.0) << "the clicks are not on the music's beats";
  for (const Heard& h : heard) {
    EXPECT_TRUE(keeps(h, offsetMs)) << "the click at " << h.atSec - holeSec << " s from the hole is " << h.nearestMs
                                    << " ms from the nearest beat, off the music's beats of the " << kFollowSec
                                    << " s before it";
  }
}

// The stored range brings the track into 150..300, where it shows at twice
// its tempo; keypad / then halves it at once, and the listener goes on
// reporting at that level through its next estimates and relocks.
TEST_F(ListenEndToEnd, ReportsInTheStoredRangeAndKeepsTheLevelTheKeysChose) {
  fs::create_directories(home.Path() + "/config/Nodrek");
  std::ofstream(home.Path() + "/config/Nodrek/Mossgate.conf")
      << "[Recorder]\nListenSource=music.monitor\nTempoRange=150-300\n";
  ASSERT_EQ(mkdir((home.Path() + "/runtime").c_str(), 0700), 0);

  ChildProcess player({"paplay", "--device=music", trackPath}, {{"PULSE_SERVER", pulse.ServerAddress()}});
  ChildProcess app({MOSSGATE_APP_PATH},
                   {{"QT_QPA_PLATFORM", "xcb"},
                    {"DISPLAY", display.Name()},
                    {"PULSE_SERVER", pulse.ServerAddress()},
                    {"XDG_CONFIG_HOME", home.Path() + "/config"},
                    {"XDG_RUNTIME_DIR", home.Path() + "/runtime"}},
                   artifacts + "/e2e-listen-range.log");
  const std::string window = display.FindWindow("Mossgate BPM Checker", 10000);
  ASSERT_FALSE(window.empty());
  display.XDoTool("windowfocus " + window);
  ASSERT_TRUE(WaitFor([&] { return display.XDoTool("getwindowfocus").find(window) == 0; }, 2000ms));

  const TextLook look{DisplayFont(), QColor(200, 60, 60), Qt::black};
  QStringList candidates = DisplayCandidates(recipe.bpm * 2);
  candidates << DisplayCandidates(recipe.bpm);
  QString glimpse;  // the best reading below the bar, for the failure message
  auto shown = [&]() -> QString {
    const std::string shot = artifacts + "/e2e-listen-range.png";
    double best = 0;
    glimpse.clear();
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(110ms);
      if (!display.Screenshot(window, shot)) continue;
      const QImage image(QString::fromStdString(shot));
      const QRect panel = FindPanel(image, Qt::black, 100);
      const std::vector<TextMask> lines = TextMask::FromImage(e2e::WithoutBeatLight(image, panel), panel, look).Bands();
      if (lines.empty()) continue;
      const TextReading reading = ReadText(lines[0], look, candidates);
      if (reading.likeness >= 0.95) return reading.text;
      if (reading.likeness > best) {
        best = reading.likeness;
        glimpse = QString::asprintf("%s at %.2f", qPrintable(reading.text), reading.likeness);
      }
    }
    return {};
  };
  auto near = [](const QString& text, double bpm) {
    return text.contains('.') && std::fabs(text.toDouble() - bpm) <= 0.02 + 1e-9;
  };

  std::this_thread::sleep_for(4500ms);  // the splash
  display.XDoTool("key l");
  QString text;
  bool locked = false;
  for (const Clock::time_point start = Clock::now(); !locked && Clock::now() - start < 45s;) {
    std::this_thread::sleep_for(1000ms);
    text = shown();
    locked = near(text, recipe.bpm * 2);
  }
  ASSERT_TRUE(locked) << "the display read \"" << text.toStdString() << "\", not twice the track's tempo";

  display.XDoTool("key KP_Divide");
  std::this_thread::sleep_for(300ms);
  text = shown();
  EXPECT_TRUE(near(text, recipe.bpm)) << "at once: \"" << text.toStdString() << "\"";
  // Two relocks and a dozen estimates later, still at the chosen level.
  for (int second = 1; second <= 9; ++second) {
    std::this_thread::sleep_for(1000ms);
    text = shown();
    EXPECT_TRUE(near(text, recipe.bpm)) << second << " s after: \"" << text.toStdString() << "\" (closest "
                                        << glimpse.toStdString() << ")";
  }
  app.Stop();
  player.Stop();
}

}  // namespace

