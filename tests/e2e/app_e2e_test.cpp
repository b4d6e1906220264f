// The real program on a private X server and a private PulseAudio server: real
// key events from xdotool, the clicks taken from a recording of what it played,
// the texts read off screenshots.
#include "app_e2e.h"

using namespace e2e;

namespace {

// Start-up: the splash over a click at 110.00 BPM from the first period on, the
// tempo after four seconds, a clean end on Escape, and no settings written.
TEST_F(AppEndToEnd, StartsClickingUnderTheSplashAndEndsOnEscape) {
  ASSERT_NO_FATAL_FAILURE(Launch("startup"));
  clock_.Pause(700ms);
  ExpectScreen("startup-splash", " MOSS ", "GATE");
  clock_.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(windowSeen_ + 4500ms - Clock::now()));
  ExpectScreen("startup-tempo", "110.00", "");
  clock_.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(windowSeen_ + 5800ms - Clock::now()));

  const Clock::time_point escape = Clock::now();
  Keys("Escape");
  ExpectEndsWithinASecond();
  clock_.Pause(300ms);
  pulse_.StopRecording();

  const std::vector<double> clicks = Between(Onsets(), clock_.FrameAt(spawned_), clock_.FrameAt(escape));
  ASSERT_GE(clicks.size(), 8u) << "clicks at " << FramesToMs(clicks);
  const double firstAfterSpawn = Ms(clock_.TimeOf(clicks[0]) - spawned_);
  const double firstAfterWindow = Ms(clock_.TimeOf(clicks[0]) - windowSeen_);
  std::printf("start-up: first click %.1f ms after the start, %.1f ms after the window was seen\n",
              firstAfterSpawn, firstAfterWindow);
  // The first click comes one beat after the click starts, which is before
  // the window shows; it plays about 20 ms after its time.
  EXPECT_GE(firstAfterSpawn, 545.0);
  EXPECT_LE(firstAfterSpawn, 2500.0);
  EXPECT_GE(firstAfterWindow, 150.0) << "the first click comes at once, not one beat after the start";
  ExpectBeat(clicks, 110.00, 0.05, "110.00 BPM from the start");

  // One device: nothing is stored, though the settings folder is made.
  const fs::path folder = fs::path(ConfigHome()) / "Nodrek";
  EXPECT_TRUE(fs::is_directory(folder));
  std::ifstream store(folder / "Mossgate.conf");
  std::string line;
  while (store && std::getline(store, line)) {
    EXPECT_EQ(line.find('='), std::string::npos) << "stored: " << line;
  }
}

// The keys, as real key events: Page Up, Shift+Page Down and Enter set the
// click's tempo, keypad 0 stops it, Enter starts it again; Close ends it.
TEST_F(AppEndToEnd, KeysSetSyncAndStopTheClick) {
  ASSERT_NO_FATAL_FAILURE(Launch("keys"));
  clock_.Pause(300ms);

  Keys("Prior Prior Prior Prior Prior Prior Prior Prior Prior Prior");
  ASSERT_NO_FATAL_FAILURE(WaitBetweenClicks(110));
  const Clock::time_point enter120 = Clock::now();
  Keys("Return");
  clock_.Pause(4600ms);  // past the splash too
  ExpectScreen("keys-120", "120.00", "");

  Keys("shift+Next shift+Next shift+Next shift+Next shift+Next");
  clock_.Pause(300ms);
  ExpectScreen("keys-119.95", "119.95", "Hit ENTER to Sync beat.");
  ASSERT_NO_FATAL_FAILURE(WaitBetweenClicks(120));
  const Clock::time_point enter11995 = Clock::now();
  Keys("Return");
  clock_.Pause(2000ms);
  // Keypad 0 without Num Lock is Insert: the click goes on.
  Keys("KP_Insert");
  clock_.Pause(2300ms);

  // KP_0 with Num Lock on (xdotool switches it as needed): Qt's Key_0 with the keypad modifier.
  ASSERT_NO_FATAL_FAILURE(WaitBetweenClicks(119.95));
  const Clock::time_point stop = Clock::now();
  Keys("KP_0");
  clock_.Pause(1400ms);
  ExpectScreen("keys-paused", "119.95", "PAUSED");

  const Clock::time_point restart = Clock::now();
  Keys("Return");
  clock_.Pause(1300ms);
  ExpectScreen("keys-restarted", "119.95", "");

  // Close sits at (130..180, 90..104) of the 187 x 130 dialog units.
  const std::string geometry = display_.XDoTool("getwindowgeometry --shell " + window_);
  int width = 0, height = 0;
  std::sscanf(geometry.substr(geometry.find("WIDTH=")).c_str(), "WIDTH=%d\nHEIGHT=%d", &width, &height);
  ASSERT_GT(width, 0) << geometry;
  const Clock::time_point close = Clock::now();
  display_.XDoTool("mousemove --window " + window_ + " " + std::to_string(155 * width / 187) + " " +
                   std::to_string(97 * height / 130) + " click 1");
  ExpectEndsWithinASecond();
  pulse_.StopRecording();

  // Each key comes half a beat after a click, so a window that opens a little
  // before the key holds only what the key caused, whatever the error of
  // mapping the clock onto the recording.
  const std::vector<double> onsets = Onsets();
  const auto at = [&](Clock::time_point t, double seconds) { return clock_.FrameAt(t) + seconds * kRate; };
  struct Run {
    const char* name;
    Clock::time_point from, to;
    double bpm;
  };
  const Run runs[] = {{"120.00 BPM", enter120, enter11995, 120.00},
                      {"119.95 BPM", enter11995, stop, 119.95},
                      {"119.95 BPM after the restart", restart, close, 119.95}};
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::vector<double> clicks = Between(onsets, at(run.from, -0.1), at(run.to, -0.1));
    ASSERT_GE(clicks.size(), 2u) << "clicks at " << FramesToMs(clicks);
    const double syncDelay = Ms(clock_.TimeOf(clicks[0]) - run.from);
    std::printf("%s: sync click %.1f ms after Enter was sent\n", run.name, syncDelay);
    EXPECT_LE(syncDelay, 150.0) << "Enter clicks at once";
    // Eight clicks pin the mean interval down; the short run after the restart only shows the beat.
    ExpectBeat(clicks, run.bpm, clicks.size() >= 8 ? 0.05 : 1.0, run.name);
    if (&run != &runs[2]) {
      EXPECT_GE(clicks.size(), 8u);
    }
  }

  const std::vector<double> whileStopped = Between(onsets, at(stop, 0.1), at(restart, -0.1));
  EXPECT_GE(Ms(restart - stop), 1200.0);
  EXPECT_TRUE(whileStopped.empty()) << "clicks while stopped at " << FramesToMs(whileStopped);
}

}  // namespace
