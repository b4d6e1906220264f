// Syncing the click on real key presses: Enter puts the grid on the press, T taps
// the tempo and its phase, and the beat light follows what is heard. The
// presses' own moments come from the X server's stamps, seen by a second client.
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app_e2e.h"
#include "x_probe.h"

using namespace e2e;

namespace {

constexpr double kSyncBpm = 110.00;

class SyncEndToEnd : public AppEndToEnd {
 protected:
  // Starts the program and waits out the splash, which shows for four seconds.
  void LaunchPastSplash(const std::string& name) {
    ASSERT_NO_FATAL_FAILURE(Launch(name));
    clock_.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(windowSeen_ + 4300ms - Clock::now()));
    probe_ = std::make_unique<XProbe>(display_.Name(), window_);
    ASSERT_TRUE(probe_->Ok()) << "no second connection to the X server";
    clock_.SetRenderAhead(SinkLatency());
    ASSERT_GT(clock_.RenderAhead(), 0ms) << "the sink's latency is unknown";
  }

  // Sleeps until `t` on the monotonic clock, sampling the recording meanwhile.
  void PauseUntil(Clock::time_point t) {
    const auto ahead = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()) - 3ms;
    if (ahead > 0ms) clock_.Pause(ahead);
    std::this_thread::sleep_until(t);
  }

  // The one press of `key` since the last look, waiting for it a little.
  XProbe::Press OnePress(KeySym key) {
    std::vector<XProbe::Press> presses;
    WaitFor([&] { return !(presses = probe_->Presses(key)).empty(); }, 500ms);
    EXPECT_EQ(presses.size(), 1u);
    return presses.empty() ? XProbe::Press{key, Clock::time_point{}} : presses.front();
  }

  // Sends `key` so that the server stamps it at about `t`: xdotool is started
  // ahead and acts when its pipe closes.
  void SendAt(const char* key, Clock::time_point t) {
    PauseUntil(t - 200ms);
    FILE* xdotool = popen(("DISPLAY=" + display_.Name() + " xdotool - 2>/dev/null").c_str(), "w");
    ASSERT_NE(xdotool, nullptr);
    std::fprintf(xdotool, "key %s\n", key);
    PauseUntil(t);
    pclose(xdotool);
  }

  // When the running grid's next click after `after` is heard, from the clicks
  // recorded so far (the grid of `bpm` keeps its phase).
  Clock::time_point NextClickAfter(Clock::time_point after, double bpm) {
    std::vector<double> onsets;
    EXPECT_TRUE(WaitFor([&] { return !(onsets = Onsets()).empty(); }, 3000ms)) << "no click yet";
    if (onsets.empty()) return after;
    double frame = onsets.back();
    while (clock_.HeardTimeOf(frame) <= after) frame += BeatFrames(bpm);
    return clock_.HeardTimeOf(frame);
  }

  void EndAndStopRecording() {
    Keys("Escape");
    ExpectEndsWithinASecond();
    clock_.Pause(300ms);
    pulse_.StopRecording();
  }

  std::unique_ptr<XProbe> probe_;
};

// The onset nearest to `frame` within `window` frames, or NaN.
double NearestOnset(const std::vector<double>& onsets, double frame, double window) {
  double best = std::nan("");
  for (double onset : onsets) {
    if (std::abs(onset - frame) <= window && (std::isnan(best) || std::abs(onset - frame) < std::abs(best - frame))) {
      best = onset;
    }
  }
  return best;
}

// The beat light's pixels around the display panel's top-left corner: those
// lit (its colour, 255/60/40, far redder than the display's 200/60/60 text)
// and those of the light while dark (that colour a sixth as bright).
struct LightPixels {
  int lit = 0;
  int dark = 0;
};

LightPixels LightIn(const QImage& shot) {
  LightPixels pixels;
  const QRect panel = FindPanel(shot, Qt::black, 100);
  if (panel.isNull()) return pixels;
  // The light sits a few pixels inside the panel; the display's digits start some 20 further right.
  const QRect area = QRect(panel.left() - 2, panel.top() - 2, 16, 16).intersected(shot.rect());
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      if (c.red() >= 230 && c.green() <= 100 && c.blue() <= 80) ++pixels.lit;
      if (c.red() >= 30 && c.red() <= 60 && c.green() <= 15 && c.blue() <= 12) ++pixels.dark;
    }
  }
  return pixels;
}

// Enter syncs on the press: a click at once, then clicks heard at the press
// plus whole beats. A stored latency offset (a delay after the output that no
// system reports) makes the output play that grid so much earlier.
class EnterEndToEnd : public SyncEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(EnterEndToEnd, PutsTheGridOnThePress) {
  const int offsetMs = GetParam();
  if (offsetMs != 0) {
    fs::create_directories(ConfigHome() + "/Nodrek");
    std::ofstream(ConfigHome() + "/Nodrek/Mossgate.conf") << "[Recorder]\nLatencyOffsetMs=" << offsetMs << "\n";
  }
  ASSERT_NO_FATAL_FAILURE(LaunchPastSplash("enter-offset-" + std::to_string(offsetMs)));
  ASSERT_NO_FATAL_FAILURE(WaitBetweenClicks(kSyncBpm));
  probe_->Presses(XK_Return);
  const Clock::time_point before = Clock::now();
  display_.XDoTool("key Return");
  const Clock::time_point after = Clock::now();
  Note("Return sent");
  clock_.Pause(4700ms);
  const XProbe::Press press = OnePress(XK_Return);
  ASSERT_NO_FATAL_FAILURE(EndAndStopRecording());
  std::printf("Return stamped %.2f ms after xdotool started, %.2f ms before it returned\n", Ms(press.time - before),
              Ms(after - press.time));

  const std::vector<double> onsets = Onsets();
  const double beat = BeatFrames(kSyncBpm);
  const double moment = clock_.HeardFrameNear(press.time);
  std::printf("recording clock: the sink renders %.1f ms ahead; starts spread over %.1f ms\n",
              Ms(clock_.RenderAhead()), Ms(clock_.Spread()));
  // The press is the server's stamp: the xdotool call holds it.
  EXPECT_GE(Ms(press.time - before), -2.0);
  EXPECT_LE(Ms(press.time - after), 0.0);

  const std::vector<double> sync = Between(onsets, moment - 0.05 * kRate, moment + 0.2 * kRate);
  ASSERT_FALSE(sync.empty()) << "no click at the press; clicks at " << FramesToMs(onsets);
  const double syncMs = (sync[0] - moment) * kFrameMs;
  std::printf("sync click heard %.2f ms after the press\n", syncMs);
  EXPECT_GE(syncMs, 0.0);
  EXPECT_LE(syncMs, 80.0) << "the click at the press comes as soon as the output allows";

  std::vector<double> grid;
  std::vector<double> offsets;
  for (int k = 1; k <= 8; ++k) {
    const double expected = moment + k * beat;
    const double onset = NearestOnset(onsets, expected, 0.1 * kRate);
    ASSERT_FALSE(std::isnan(onset)) << "no click near beat " << k << "; clicks at " << FramesToMs(onsets);
    grid.push_back(onset);
    offsets.push_back((onset - expected) * kFrameMs);
  }
  std::printf("clicks after press + k beats, ms:");
  for (double offset : offsets) std::printf(" %+.2f", offset);
  std::printf("\n");
  // Every term is a delay, none an advance: the stamp is up to 2 ms before the
  // press (whole milliseconds of a clock that ticks every millisecond), the
  // program maps it onto its own clock with the quickest delivery of an input
  // it has seen, the recording places the sound up to about a millisecond
  // late, and an onset is where the click reaches a fifth of its peak. A
  // constant error of the sync (a latency left out, the handling time taken for
  // the press) moves all of them past this.
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    EXPECT_GE(offsets[k] + offsetMs, -1.0) << "beat " << k + 1 << " heard before press + k beats";
    EXPECT_LE(offsets[k] + offsetMs, 8.0) << "beat " << k + 1 << " heard late";
  }
  ExpectBeat(grid, kSyncBpm, 0.05, "110.00 BPM after the press");
}

INSTANTIATE_TEST_SUITE_P(Offsets, EnterEndToEnd, ::testing::Values(0, 80),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Offset" + std::to_string(info.param) + "ms";
                         });

// Stop means stop and a sync strikes once, at any phase of the beat: after
// keypad 0 no click is heard later than the output's reach (clicks already
// sent ahead are taken back), and after Enter exactly one click, Enter's own,
// comes before the new grid's first beat, even when an old click was due
// right after it.
TEST_F(SyncEndToEnd, StopSilencesAtOnceAndSyncStrikesOnce) {
  ASSERT_NO_FATAL_FAILURE(LaunchPastSplash("stop"));
  const auto beat = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(60.0 / kSyncBpm));
  // How soon after a key nothing old is heard: 10 ms; on PipeWire one graph
  // cycle more, since a stream's block is played in the cycle after the one
  // that asked for it and no client can take it back then. The keys "just
  // before" a click come well outside it, so a late key or a slow wake-up of
  // the loaded machine still leaves the click to be taken back.
  const auto reach = 10ms + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(pulse_.FixedRenderAheadSeconds()));
  const double reachMs = std::chrono::duration<double, std::milli>(reach).count();
  struct Phase {
    const char* name;
    Clock::duration fromClick;  // when the key is pressed, from a click of the grid
  };
  const Phase phases[] = {{"just before a click", -(reach + 15ms)}, {"just after a click", 12ms}, {"mid-beat", beat / 2}};
  std::vector<XProbe::Press> stops, syncs;
  probe_->Presses(XK_Return);
  for (const Phase& phase : phases) {
    const Clock::time_point click = NextClickAfter(Clock::now() + 350ms - phase.fromClick, kSyncBpm);
    ASSERT_NO_FATAL_FAILURE(SendAt("KP_0", click + phase.fromClick));
    stops.push_back(OnePress(XK_KP_Insert));  // keypad 0's first symbol
    Note(std::string("stopped ") + phase.name);
    clock_.Pause(1200ms);
    ASSERT_NO_FATAL_FAILURE(SendAt("Return", Clock::now() + 250ms));
    syncs.push_back(OnePress(XK_Return));
    clock_.Pause(1300ms);
  }
  // Enter shortly before a click of the running grid was due.
  const Clock::time_point due = NextClickAfter(Clock::now() + 350ms, kSyncBpm);
  ASSERT_NO_FATAL_FAILURE(SendAt("Return", due - reach - 20ms));
  syncs.push_back(OnePress(XK_Return));
  Note("synced before an old click");
  clock_.Pause(1500ms);
  ASSERT_NO_FATAL_FAILURE(EndAndStopRecording());

  const std::vector<double> onsets = Onsets();
  const double beatFrames = BeatFrames(kSyncBpm);
  for (std::size_t i = 0; i < stops.size(); ++i) {
    SCOPED_TRACE(phases[i].name);
    const double stop = clock_.HeardFrameNear(stops[i].time);
    const double restart = clock_.HeardFrameNear(syncs[i].time);
    const std::vector<double> after = Between(onsets, stop + reachMs / kFrameMs, restart - 0.005 * kRate);
    std::printf("stop %s: last click %.1f ms before the key, %zu after it\n", phases[i].name,
                [&] {
                  const std::vector<double> before = Between(onsets, stop - beatFrames, stop + 0.010 * kRate);
                  return before.empty() ? std::nan("") : (stop - before.back()) * kFrameMs;
                }(),
                after.size());
    EXPECT_TRUE(after.empty()) << "clicks heard after the stop, ms from it: " << FramesToMs(after) << " - "
                               << stop * kFrameMs;
  }
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    SCOPED_TRACE(i);
    const double press = clock_.HeardFrameNear(syncs[i].time);
    const std::vector<double> struck = Between(onsets, press - 0.005 * kRate, press + beatFrames - 0.030 * kRate);
    const double first = NearestOnset(onsets, press + beatFrames, 0.01 * kRate);
    std::printf("sync %zu: %zu clicks before the new grid's first beat, the first %.1f ms after the key\n", i,
                struck.size(), struck.empty() ? std::nan("") : (struck[0] - press) * kFrameMs);
    EXPECT_EQ(struck.size(), 1u) << "clicks at " << FramesToMs(struck) << " ms, the key at " << press * kFrameMs;
    EXPECT_FALSE(std::isnan(first)) << "no click on the new grid's first beat";
  }
}

// Eight taps of T half a second apart: the display shows 120.00, and the click
// takes the displayed tempo with its beats on the taps' line.
TEST_F(SyncEndToEnd, TapsSetTheTempoAndThePhase) {
  ASSERT_NO_FATAL_FAILURE(LaunchPastSplash("taps"));
  probe_->Presses(XK_t);
  constexpr int kTaps = 8;
  const Clock::time_point first = Clock::now() + 200ms;
  std::vector<Clock::time_point> sent;
  for (int i = 0; i < kTaps; ++i) {
    // xdotool takes 10 to 40 ms to start and reach the server; started ahead,
    // it reads its commands from a pipe and acts when that closes.
    PauseUntil(first + i * 500ms - 200ms);
    FILE* xdotool = popen(("DISPLAY=" + display_.Name() + " xdotool - 2>/dev/null").c_str(), "w");
    ASSERT_NE(xdotool, nullptr);
    std::fputs("key t\n", xdotool);
    PauseUntil(first + i * 500ms);
    sent.push_back(Clock::now());
    pclose(xdotool);
  }
  Note("last tap sent");
  clock_.Pause(300ms);
  const QImage shot = Shot("taps-120");
  clock_.Pause(3000ms);
  std::vector<XProbe::Press> taps = probe_->Presses(XK_t);
  ASSERT_NO_FATAL_FAILURE(EndAndStopRecording());
  ASSERT_EQ(taps.size(), static_cast<std::size_t>(kTaps));

  // The taps as the server stamped them, and their least-squares line.
  double sumI = 0, sumT = 0, sumII = 0, sumIT = 0;
  std::printf("taps, ms from the first to be sent:");
  for (int i = 0; i < kTaps; ++i) {
    const double t = Ms(taps[i].time - first);
    std::printf(" %.1f (%+.1f)", t, Ms(taps[i].time - sent[i]));
    sumI += i, sumT += t, sumII += i * i, sumIT += i * t;
  }
  const double slopeMs = (kTaps * sumIT - sumI * sumT) / (kTaps * sumII - sumI * sumI);
  const double interceptMs = (sumT - slopeMs * sumI) / kTaps;
  std::printf("; their line: %.3f ms a tap, %.3f BPM\n", slopeMs, 60000.0 / slopeMs);

  ASSERT_FALSE(shot.isNull()) << "no screenshot";
  const PanelTexts texts = ReadPanel(shot);
  QStringList tempos, statuses;
  for (int c = 11950; c <= 12050; ++c) tempos << QString::number(c / 100.0, 'f', 2);
  for (int d = 0; d <= 30; ++d) statuses << QString::fromUtf8("TAP 8 \u00B1%1").arg(d / 10.0, 0, 'f', 1);
  const TextReading tempo = ReadText(texts.display.shown, texts.display.look, tempos);
  const TextReading status = ReadText(texts.status.shown, texts.status.look, statuses);
  std::printf("taps: display %s; status %s\n", tempo.Describe().toUtf8().constData(),
              status.Describe().toUtf8().constData());
  ASSERT_GE(tempo.likeness, kSureLikeness) << "display unreadable";
  EXPECT_GE(status.likeness, kSureLikeness) << "status line unreadable";
  const double shown = tempo.text.toDouble();
  // The taps were sent 500 ms apart to well under a millisecond. Their stamps
  // are whole milliseconds, so the line through them is only good to about
  // 0.1 BPM: it is printed, not held against the display.
  EXPECT_NEAR(shown, 120.00, 0.30);

  const std::vector<double> onsets = Onsets();
  const Clock::time_point lastTap = taps.back().time;
  const double lastTapFrame = clock_.HeardFrameNear(lastTap);
  const std::vector<double> clicks = Between(onsets, lastTapFrame + 0.05 * kRate, onsets.empty() ? 0 : onsets.back() + 1);
  ASSERT_GE(clicks.size(), 5u) << "clicks at " << FramesToMs(clicks);
  ExpectBeat(clicks, shown, 0.05, "after the taps");
  const double beat = BeatFrames(shown);

  // The phase: the first clicks on the last tap plus whole beats of the shown
  // tempo (whose length the clicks were just held to), and on the line through
  // the stamps carried on.
  double jitterMs = 0;
  for (int i = 0; i < kTaps; ++i) {
    jitterMs = std::max(jitterMs, std::abs(Ms(taps[i].time - first) - (interceptMs + i * slopeMs)));
  }
  const Clock::time_point onLine =
      first + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double, std::milli>(interceptMs + kTaps * slopeMs));
  std::vector<double> fromTap, fromLine;
  for (int k = 0; k < 4; ++k) {
    const double expectedTap = lastTapFrame + (k + 1) * beat;
    const double expectedLine = clock_.HeardFrameNear(onLine) + k * beat;
    fromTap.push_back((NearestOnset(onsets, expectedTap, 0.1 * kRate) - expectedTap) * kFrameMs);
    fromLine.push_back((NearestOnset(onsets, expectedLine, 0.1 * kRate) - expectedLine) * kFrameMs);
  }
  std::printf("tap stamps off their line by up to %.2f ms; clicks after the last tap + k beats:", jitterMs);
  for (double d : fromTap) std::printf(" %+.2f", d);
  std::printf("; after the stamps' line carried on:");
  for (double d : fromLine) std::printf(" %+.2f", d);
  std::printf("\n");
  // As for Enter, -1 to +8 ms; the program's line may pass the last tap by as
  // much as the taps scatter about a line, here taken twice over.
  for (std::size_t k = 0; k < fromTap.size(); ++k) {
    EXPECT_GE(fromTap[k], -1.0 - 2 * jitterMs) << "click " << k + 1 << " after the last tap";
    EXPECT_LE(fromTap[k], 8.0 + 2 * jitterMs) << "click " << k + 1 << " after the last tap";
  }
}

// The beat light: lit while a click sounds, dark between clicks and while paused.
TEST_F(SyncEndToEnd, BeatLightFollowsTheHeardClicks) {
  ASSERT_NO_FATAL_FAILURE(LaunchPastSplash("light"));
  ASSERT_NO_FATAL_FAILURE(WaitBetweenClicks(kSyncBpm));
  probe_->Presses(XK_Return);
  Keys("Return");
  const XProbe::Press press = OnePress(XK_Return);
  const auto beatAfterPress = [&](int k, int plusMs) {
    return press.time + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(k * 60.0 / kSyncBpm) + std::chrono::milliseconds(plusMs));
  };
  struct Frame {
    const char* name;
    int beat;
    int plusMs;
    bool lit;
  };
  const Frame frames[] = {{"light-lit", 3, 30, true}, {"light-dark", 3, 300, false}};
  std::vector<QImage> shots;
  std::vector<Clock::time_point> grabbed;
  for (const Frame& frame : frames) {
    PauseUntil(beatAfterPress(frame.beat, frame.plusMs));
    grabbed.push_back(Clock::now());
    shots.push_back(probe_->Grab());
    Note(std::string("grabbed ") + frame.name);
  }
  Keys("KP_0");
  clock_.Pause(300ms);
  shots.push_back(probe_->Grab());
  ASSERT_NO_FATAL_FAILURE(EndAndStopRecording());

  const std::vector<double> onsets = Onsets();
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const bool paused = i == std::size(frames);
    const std::string name = paused ? "light-paused" : frames[i].name;
    const bool lit = !paused && frames[i].lit;
    SCOPED_TRACE(name);
    ASSERT_FALSE(shots[i].isNull()) << "no grab";
    shots[i].save(QString::fromStdString(Artifact("e2e-" + name + ".png")));
    const LightPixels pixels = LightIn(shots[i]);
    std::printf("%s: %d lit pixels, %d dark ones", name.c_str(), pixels.lit, pixels.dark);
    std::printf("\n");
    if (!paused) {
      // The grab was timed on the program's grid; the recording tells whether
      // it really fell where meant: within the 80 ms a click lights the light
      // with room for a repaint, or well between clicks.
      const double at = clock_.HeardFrameNear(grabbed[i]);
      const std::vector<double> heard = Between(onsets, at - BeatFrames(kSyncBpm), at);
      ASSERT_FALSE(heard.empty()) << "no click heard in the beat before the grab";
      const double sinceMs = (at - heard.back()) * kFrameMs;
      std::printf("%s: grabbed %.1f ms after the last click heard\n", name.c_str(), sinceMs);
      if (lit) {
        EXPECT_GE(sinceMs, 15.0);
        EXPECT_LE(sinceMs, 60.0);
      } else {
        EXPECT_GE(sinceMs, 150.0);
        EXPECT_LE(sinceMs, 400.0);
      }
    }
    if (lit) {
      // The light is 9 pixels across: some 30 in full colour inside its soft edge.
      EXPECT_GE(pixels.lit, 25);
      EXPECT_EQ(pixels.dark, 0);
    } else {
      EXPECT_EQ(pixels.lit, 0);
      EXPECT_GE(pixels.dark, 25) << "no dark light where the light should be";
    }
  }
}

}  // namespace
