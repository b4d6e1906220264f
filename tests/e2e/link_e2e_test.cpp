// Ableton Link end to end: the real program joins a session at start-up
// (AbletonLink=1 stored) with a second peer, tests/link/link_peer, in this
// process's care; what the program plays is recorded from the audio server
// and each click is laid on the beats the peer counts at the moment it was
// heard. Link multicasts: these run only inside scripts/private-net.sh
// (CMakeLists.txt), and refuse where any interface but loopback is seen.
#include <ifaddrs.h>

#include <algorithm>
#include <set>

#include "app_e2e.h"
#include "support/link_peer_process.h"

using namespace e2e;

namespace {

bool OnlyLoopback() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return false;
  std::set<std::string> names;
  for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next) names.insert(a->ifa_name);
  freeifaddrs(all);
  return names == std::set<std::string>{"lo"};
}

constexpr double kPeerBpm = 123.457;  // between two hundredths: the click must not round it

class LinkEndToEnd : public AppEndToEnd {};

TEST_F(LinkEndToEnd, TheClicksFallOnThePeersBeats) {
  ASSERT_TRUE(OnlyLoopback()) << "refusing to run Link where other interfaces are seen";
  fs::create_directories(ConfigHome() + "/Nodrek");
  std::ofstream(ConfigHome() + "/Nodrek/Mossgate.conf") << "[Recorder]\nAbletonLink=1\n";
  PeerProcess peer(MOSSGATE_LINK_PEER);
  ASSERT_NO_FATAL_FAILURE(Launch("link"));
  ASSERT_TRUE(WaitFor(
      [&] {
        clock_.Sample();
        return peer.Peers() == 1;
      },
      10000ms))
      << "the program never joined the peer's session";
  Note("peers found");
  // Past the splash, with the click running on the session's beats.
  clock_.Pause(std::chrono::duration_cast<std::chrono::milliseconds>(windowSeen_ + 4300ms - Clock::now()));
  ASSERT_EQ(peer.Ask("tempo " + std::to_string(kPeerBpm)), "ok\n");
  const Clock::time_point changed = Clock::now();
  Note("the peer sets its tempo");
  clock_.Pause(2000ms);
  clock_.SetRenderAhead(SinkLatency());
  ASSERT_GT(clock_.RenderAhead(), 0ms) << "the sink's latency is unknown";
  clock_.Pause(6000ms);
  Keys("Escape");
  ASSERT_NO_FATAL_FAILURE(ExpectEndsWithinASecond());
  clock_.Pause(300ms);
  pulse_.StopRecording();

  // The peer's timeline has not changed since its tempo: its count holds
  // for every moment from then on, asked for afterwards.
  const std::vector<double> onsets = Onsets();
  ASSERT_GE(onsets.size(), 8u) << "clicks at " << FramesToMs(onsets);
  // Where each click starts rather than where it reaches a fifth of its peak
  // (Onsets()): the peer's beat is where the click should start.
  OnsetOptions options;
  options.sampleRate = kRate;
  options.minimumLevel = 0.05;
  options.peakFraction = 0.01;
  const std::vector<double> starts =
      FindOnsets(PeakOfChannels(ReadRecording(recording_), PulseSession::kChannels), options);
  ASSERT_EQ(starts.size(), onsets.size());
  const double beatMs = 60e3 / kPeerBpm;
  std::vector<double> offMs;
  double riseMs = 0;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const Clock::time_point heard = clock_.HeardTimeNear(starts[k]);
    if (heard < changed + 1000ms) continue;
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(heard.time_since_epoch()).count();
    const auto [bpm, beat] = peer.TempoAndBeatAt(ns);
    EXPECT_NEAR(bpm, kPeerBpm, 1e-3);
    offMs.push_back((beat - std::round(beat)) * beatMs);
    riseMs = (onsets[k] - starts[k]) * kFrameMs;
  }
  ASSERT_GE(offMs.size(), 8u) << "clicks at " << FramesToMs(onsets);
  std::printf("recording clock: the sink renders %.1f ms ahead; starts spread over %.1f ms\n",
              Ms(clock_.RenderAhead()), Ms(clock_.Spread()));
  std::printf("a click's start to a fifth of its peak: %.3f ms\n", riseMs);
  std::printf("clicks started after the peer's beats, ms:");
  for (const double off : offMs) std::printf(" %+.3f", off);
  std::printf("\n");
  const auto [lowest, highest] = std::minmax_element(offMs.begin(), offMs.end());
  // A click on the peer's beat rounded to 123.46 BPM would drift 0.07 ms a
  // beat, 6 ms over these; a click off the beat by a block would be 10 ms
  // out. PipeWire's recorder puts each block at the graph's own position;
  // parec's recording is placed by looks at a growing file, up to about a
  // millisecond late and never early (RecordingClock), and that much is
  // allowed on top there.
  const double recorderLateMs = pulse_.PipeWire() ? 0.0 : 1.0;
  EXPECT_LT(*highest - *lowest, 0.5) << "the clicks wander on the peer's beats";
  EXPECT_GE(*lowest, -1.0) << "a click heard before the peer's beat";
  EXPECT_LE(*highest, 1.0 + recorderLateMs) << "a click heard after the peer's beat";

  // From the first click on, through joining and the tempo change: none
  // twice, none left out.
  const double slowest = BeatFrames(std::min(kPeerBpm, 110.0)), fastest = BeatFrames(std::max(kPeerBpm, 120.0));
  for (std::size_t k = 1; k < onsets.size(); ++k) {
    EXPECT_GE(onsets[k] - onsets[k - 1], fastest / 2) << "at " << onsets[k] * kFrameMs << " ms";
    EXPECT_LE(onsets[k] - onsets[k - 1], 1.5 * slowest) << "at " << onsets[k] * kFrameMs << " ms";
  }
}

}  // namespace
