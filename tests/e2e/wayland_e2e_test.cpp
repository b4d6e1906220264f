// The program under Wayland: a headless Weston compositor and Qt's Wayland
// platform, with a private PulseAudio server. The window opens (its toplevel
// is configured and drawn, as the client's own protocol log shows) and the
// click starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/onsets.h"
#include "support/pulse_session.h"

namespace {

using namespace std::chrono_literals;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(WaylandEndToEnd, TheWindowOpensAndTheClickStarts) {
  if (RunCommand("command -v weston").empty()) GTEST_SKIP() << "weston is not installed (scripts/install-deps.sh)";
  TempDir runtime;
  chmod(runtime.Path().c_str(), 0700);
  const std::string socket = "wayland-mossgate";
  ChildProcess weston({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
                      {{"XDG_RUNTIME_DIR", runtime.Path()}}, runtime.Path() + "/weston.log");
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(runtime.Path() + "/" + socket); }, 10s))
      << "weston did not start: " << ReadFile(runtime.Path() + "/weston.log");

  PulseSession pulse;
  ASSERT_TRUE(pulse.Ok()) << pulse.Error();
  const std::string recording = pulse.Folder() + "/wayland.raw";
  ASSERT_TRUE(pulse.StartRecording(recording));
  TempDir config;
  const std::string log = runtime.Path() + "/app.log";
  ChildProcess app({MOSSGATE_APP_PATH},
                   {{"QT_QPA_PLATFORM", "wayland"},
                    {"WAYLAND_DISPLAY", socket},
                    {"XDG_RUNTIME_DIR", runtime.Path()},
                    {"WAYLAND_DEBUG", "client"},
                    {"DISPLAY", ""},
                    {"PULSE_SERVER", pulse.ServerAddress()},
                    {"XDG_CONFIG_HOME", config.Path()}},
                   log);
  // The click starts one beat after start-up (110 BPM); four of them.
  const auto clicks = [&] {
    OnsetOptions options;
    options.sampleRate = PulseSession::kSampleRate;
    options.minimumLevel = 0.05;
    return FindOnsets(PeakOfChannels(ReadRecording(recording), PulseSession::kChannels), options);
  };
  EXPECT_TRUE(WaitFor([&] { return clicks().size() >= 4; }, 8000ms)) << "clicks heard: " << clicks().size();
  EXPECT_TRUE(app.Running()) << ReadFile(log).substr(0, 2000);
  app.Stop();
  pulse.StopRecording();

  // The toplevel got its title, was configured by the compositor and drawn.
  const std::string protocol = ReadFile(log);
  EXPECT_NE(protocol.find("set_title(\"Mossgate BPM Checker\")"), std::string::npos);
  EXPECT_NE(protocol.find("xdg_toplevel"), std::string::npos);
  EXPECT_NE(protocol.find("ack_configure"), std::string::npos) << "the compositor never configured the window";
  EXPECT_NE(protocol.find(".attach(wl_buffer"), std::string::npos) << "the window was never drawn";
  const std::vector<double> onsets = clicks();
  ASSERT_GE(onsets.size(), 4u);
  for (std::size_t k = 1; k < onsets.size(); ++k) {
    EXPECT_NEAR((onsets[k] - onsets[k - 1]) / PulseSession::kSampleRate, 60.0 / 110.0, 0.001) << k;
  }
}

}  // namespace
