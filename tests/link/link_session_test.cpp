// The shared beat timeline: the adapter over Link and the stand-in the
// session's tests use answer the same rules, and the adapter agrees with a
// second Link peer in another process on tempo and beat. These run only
// inside a private network namespace (see tests/link/CMakeLists.txt).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "base/monotonic_clock.h"
#include "link/link_session.h"
#include "support/child_process.h"
#include "support/fake_beat_session.h"
#include "support/link_peer_process.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;
// Peers send a tempo as whole microseconds per beat.
constexpr double kWireBpm = 1e-3;

// Beats apart, less whole bars: peers agree on the place in the bar only.
double PhaseApart(double a, double b) {
  const double d = a - b;
  return d - kBarBeats * std::round(d / kBarBeats);
}

struct Kind {
  const char* name;
  std::function<std::unique_ptr<BeatSession>()> make;
  friend void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }
};

class BothSessions : public testing::TestWithParam<Kind> {};

// What a lone peer does with each request, on the adapter and the stand-in
// alike: each row is done in turn, on one timeline.
TEST_P(BothSessions, FollowLinksRulesAlone) {
  const std::unique_ptr<BeatSession> session = GetParam().make();
  EXPECT_FALSE(session->Capture(MonotonicNowNs()).valid);
  session->Enable(true, 120);
  ASSERT_TRUE(session->Enabled());

  struct Row {
    const char* what;
    double beat;     // requested (or forced) at `atMs` from now, unless NaN
    double bpm;      // proposed at `atMs` from now, unless 0
    std::int64_t atMs;
    bool force = false;
  };
  const Row rows[] = {
      {"a beat found ahead", 8, 0, 300},
      {"a beat found behind, off the bar", 13.5, 0, -200},
      {"a faster tempo", NAN, 133.33, 250},
      {"a slower tempo", NAN, 61.5, 40},
      {"a beat forced ahead", 21, 0, 170, true},
      {"a beat forced behind, off the bar", 2.75, 0, -90, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::int64_t atNs = MonotonicNowNs() + row.atMs * kMs;
    const double beatBefore = session->Capture(atNs).BeatAt(atNs);
    if (!std::isnan(row.beat)) {
      if (row.force) {
        session->ForceBeatAt(row.beat, atNs);
      } else {
        session->RequestBeatAt(row.beat, atNs);
      }
    }
    if (row.bpm != 0) session->ProposeTempo(row.bpm, atNs);
    const BeatGrid grid = session->Capture(atNs);
    ASSERT_TRUE(grid.valid);
    // Link keeps times in whole microseconds and beats in millionths of a
    // beat; both readings round in each.
    const double grain = 2e3 / grid.nsPerBeat + 2e-6;
    EXPECT_NEAR(grid.BeatAt(atNs), std::isnan(row.beat) ? beatBefore : row.beat, grain);
    if (row.bpm != 0) {
      EXPECT_DOUBLE_EQ(grid.bpm, row.bpm);
      EXPECT_NEAR(grid.nsPerBeat, 60e9 / row.bpm, 60e9 / row.bpm * 1e-4);
    }
    // The capture names the first whole beat from the moment on.
    EXPECT_EQ(grid.beat, std::round(grid.beat));
    EXPECT_GE(grid.beatNs, atNs - 1000);
    EXPECT_LT(grid.beatNs, atNs + static_cast<std::int64_t>(grid.nsPerBeat));
    // Link hands each commit to its own thread, which writes the session back
    // into the app's state: a commit handed back after a later one of another
    // tempo reverts that tempo for a moment (seen under the sanitizers). The
    // program's back-to-back commits carry one tempo; rows here change it, so
    // each waits for the last to be handed back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  session->Enable(false, 0);
  EXPECT_FALSE(session->Capture(MonotonicNowNs()).valid);
  EXPECT_EQ(session->Peers(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Link, BothSessions,
    testing::Values(Kind{"adapter", [] { return std::make_unique<LinkBeatSession>(); }},
                    Kind{"stand_in", [] { return std::make_unique<FakeBeatSession>(); }}),
    [](const testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

// Where a beat requested among peers lands: never before the moment asked
// for, less than a bar after it, and the session's beat where it was.
void ExpectRequestAmongPeers(BeatSession& session, double beat, std::int64_t atNs) {
  const double before = session.Capture(atNs).BeatAt(atNs);
  session.RequestBeatAt(beat, atNs);
  const BeatGrid grid = session.Capture(atNs);
  EXPECT_NEAR(PhaseApart(grid.BeatAt(atNs), before), 0, 2e3 / grid.nsPerBeat + 2e-6);
  const std::int64_t landsNs = grid.TimeAt(beat);
  EXPECT_GE(landsNs, atNs - 2000);
  EXPECT_LT(landsNs, atNs + static_cast<std::int64_t>(kBarBeats * grid.nsPerBeat));
}

TEST(FakeBeatSession, KeepsThePeersBeatWhenABeatIsRequested) {
  FakeBeatSession session;
  session.Enable(true, 120);
  int told = 0;
  session.SetOnChange([&] { ++told; });
  session.SetPeers(1);
  ExpectRequestAmongPeers(session, 0, MonotonicNowNs() + 100 * kMs);
  ExpectRequestAmongPeers(session, 2.25, MonotonicNowNs() + 700 * kMs);
  session.PeerSetsTempo(98, MonotonicNowNs());
  EXPECT_EQ(session.Capture(MonotonicNowNs()).bpm, 98);
  EXPECT_EQ(session.TempoChanges(), 1u);
  EXPECT_EQ(told, 2);
}

// The adapter and a second peer in another process, on Link's own clock:
// they find each other, each takes the other's tempo, and their beats fall
// within a millisecond of each other.
TEST(LinkBeatSession, SharesTempoAndBeatWithAnotherPeer) {
  LinkBeatSession session;
  std::atomic<int> told{0};
  session.SetOnChange([&] { told.fetch_add(1); });
  session.Enable(true, 100);
  PeerProcess peer(MOSSGATE_LINK_PEER);
  ASSERT_TRUE(WaitFor([&] { return session.Peers() == 1 && peer.Peers() == 1; }, std::chrono::seconds(10)))
      << "peers: " << session.Peers();
  // The count is stored before its callback tells.
  EXPECT_TRUE(WaitFor([&] { return told.load() > 0; }, std::chrono::seconds(1)));

  // Both beats at one moment a little ahead, the adapter's tempo given.
  auto expectSameBeat = [&](double bpm) {
    const std::int64_t atNs = MonotonicNowNs() + 500 * kMs;
    const BeatGrid grid = session.Capture(MonotonicNowNs());
    const auto [peerBpm, peerBeat] = peer.TempoAndBeatAt(atNs);
    EXPECT_NEAR(grid.bpm, bpm, kWireBpm);
    EXPECT_NEAR(peerBpm, bpm, kWireBpm);
    EXPECT_LT(std::fabs(PhaseApart(grid.BeatAt(atNs), peerBeat)) * grid.nsPerBeat, 1.0 * kMs);
  };

  session.ProposeTempo(128.5, MonotonicNowNs());
  ASSERT_TRUE(WaitFor([&] { return std::fabs(peer.TempoAndBeatAt(MonotonicNowNs()).first - 128.5) < kWireBpm; },
                      std::chrono::seconds(5)));
  expectSameBeat(128.5);

  const std::uint64_t changes = session.TempoChanges();
  ASSERT_EQ(peer.Ask("tempo 140"), "ok\n");
  ASSERT_TRUE(WaitFor([&] { return session.TempoChanges() > changes; }, std::chrono::seconds(5)));
  expectSameBeat(140);

  ExpectRequestAmongPeers(session, 0, MonotonicNowNs() + 100 * kMs);
  ExpectRequestAmongPeers(session, 3, MonotonicNowNs() + 100 * kMs);
  expectSameBeat(140);

  // A forced beat moves the other peer's beats too, a third of a beat on.
  const std::int64_t forcedNs = MonotonicNowNs() + 200 * kMs;
  const double forced = session.Capture(forcedNs).BeatAt(forcedNs) + 1.0 / 3;
  session.ForceBeatAt(forced, forcedNs);
  // The peer's timeline, sent before ours reached it, can stand for a moment
  // when it crosses ours; the session settles on the forced beat.
  EXPECT_TRUE(WaitFor([&] { return std::fabs(session.Capture(forcedNs).BeatAt(forcedNs) - forced) <
                                   2e3 / session.Capture(forcedNs).nsPerBeat + 2e-6; },
                      std::chrono::seconds(5)));
  ASSERT_TRUE(WaitFor([&] { return std::fabs(PhaseApart(peer.TempoAndBeatAt(forcedNs).second, forced)) < 0.01; },
                      std::chrono::seconds(5)));
  expectSameBeat(140);

  session.Enable(false, 0);
  EXPECT_EQ(session.Peers(), 0);
  EXPECT_TRUE(WaitFor([&] { return peer.Peers() == 0; }, std::chrono::seconds(10)));
}

}  // namespace
