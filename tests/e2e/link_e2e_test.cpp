// Ableton Link end to end: the real program joins a session at start-up
// (AbletonLink=1 stored) with a second peer, tests/link/link_peer, in this
// process's care, which then sets a tempo and later moves its beats; what
// the program plays is recorded from the audio server and each click is
// laid on the beats the peer counts at the moment it was heard. Link multicasts: these run only inside scripts/private-net.sh
// (CMakeLists.txt), and refuse where any interface but loopback is seen.
#include <ifaddrs.h>

#include <algorithm>
#include <set>
#include <tuple>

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

constexpr double kPeerBpm = 123.457;  // between two hundredths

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
  // The peer's timeline, piece by piece: its tempo and its count at one
  // moment, from which every moment of the piece follows.
  struct Piece {
    Clock::time_point from, to;
    double bpm = 0;
    std::int64_t refNs = 0;
    double refBeat = 0;
  };
  auto nsOf = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  auto pieceFrom = [&](Clock::time_point from) {
    Piece piece{from, Clock::time_point::max()};
    piece.refNs = nsOf(Clock::now());
    std::tie(piece.bpm, piece.refBeat) = peer.TempoAndBeatAt(piece.refNs);
    return piece;
  };

  ASSERT_EQ(peer.Ask("tempo " + std::to_string(kPeerBpm)), "ok\n");
  Note("the peer sets its tempo");
  // The program takes it within a poll and a beat.
  std::vector<Piece> pieces{pieceFrom(Clock::now() + 1000ms)};
  EXPECT_NEAR(pieces[0].bpm, kPeerBpm, 1e-3);
  clock_.Pause(2000ms);
  clock_.SetRenderAhead(SinkLatency());
  ASSERT_GT(clock_.RenderAhead(), 0ms) << "the sink's latency is unknown";
  clock_.Pause(2000ms);

  // The peer moves its beats a third of a beat on, the tempo as it was:
  // Link tells the program nothing, and it must still follow. The peer's
  // count changes when it is told, whatever the moment named.
  const Clock::time_point forcedAt = Clock::now() + 300ms;
  const Piece& before = pieces[0];
  const double forcedBeat =
      before.refBeat + static_cast<double>(nsOf(forcedAt) - before.refNs) * before.bpm / 60e9 + 1.0 / 3;
  pieces[0].to = Clock::now();
  ASSERT_TRUE(peer.ForceBeatAt(forcedBeat, nsOf(forcedAt)));
  Note("the peer moves its beats");
  pieces.push_back(pieceFrom(Clock::now() + 1000ms));
  clock_.Pause(400ms);
  clock_.Pause(4000ms);
  Keys("Escape");
  ASSERT_NO_FATAL_FAILURE(ExpectEndsWithinASecond());
  clock_.Pause(300ms);
  pulse_.StopRecording();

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
  std::vector<double> offMs;
  double riseMs = 0;
  std::size_t inPiece[2] = {0, 0};
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const Clock::time_point heard = clock_.HeardTimeNear(starts[k]);
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (heard < pieces[p].from || heard >= pieces[p].to) continue;
      const double beat =
          pieces[p].refBeat + static_cast<double>(nsOf(heard) - pieces[p].refNs) * pieces[p].bpm / 60e9;
      offMs.push_back((beat - std::round(beat)) * 60e3 / pieces[p].bpm);
      ++inPiece[p];
      riseMs = (onsets[k] - starts[k]) * kFrameMs;
    }
  }
  EXPECT_GE(inPiece[0], 4u) << "clicks at " << FramesToMs(onsets);
  EXPECT_GE(inPiece[1], 4u) << "clicks at " << FramesToMs(onsets);
  ASSERT_GE(offMs.size(), 8u) << "clicks at " << FramesToMs(onsets);
  std::printf("recording clock: the sink renders %.1f ms ahead; starts spread over %.1f ms\n",
              Ms(clock_.RenderAhead()), Ms(clock_.Spread()));
  std::printf("a click's start to a fifth of its peak: %.3f ms\n", riseMs);
  std::printf("clicks started after the peer's beats, ms:");
  for (const double off : offMs) std::printf(" %+.3f", off);
  std::printf("\n");
  const auto [lowest, highest] = std::minmax_element(offMs.begin(), offMs.end());
  // A click off the beat by a block would be 10 ms out, one that missed the
  // moved beats a third of a beat (the tempo's hundredths are too fine to
  // show in these seconds: tests/link holds the scheduled grid to that).
  // PipeWire's recorder puts each block at the graph's own position;
  // parec's recording is placed by looks at a growing file, up to about a
  // millisecond late and never early (RecordingClock), and that much is
  // allowed on top there.
  const double recorderLateMs = pulse_.PipeWire() ? 0.0 : 1.0;
  EXPECT_LT(*highest - *lowest, 0.5) << "the clicks wander on the peer's beats";
  EXPECT_GE(*lowest, -1.0) << "a click heard before the peer's beat";
  EXPECT_LE(*highest, 1.0 + recorderLateMs) << "a click heard after the peer's beat";

  // From the first click on, through joining, the tempo change and the
  // moved beats: none twice, none left out.
  const double slowest = BeatFrames(std::min(kPeerBpm, 110.0)), fastest = BeatFrames(std::max(kPeerBpm, 120.0));
  for (std::size_t k = 1; k < onsets.size(); ++k) {
    EXPECT_GE(onsets[k] - onsets[k - 1], fastest / 2) << "at " << onsets[k] * kFrameMs << " ms";
    EXPECT_LE(onsets[k] - onsets[k - 1], 1.5 * slowest) << "at " << onsets[k] * kFrameMs << " ms";
  }
}

}  // namespace
