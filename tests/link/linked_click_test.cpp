// The session's click over real Link with a second peer in another process:
// the grid the click is scheduled on (the fake timer's, as heard) against the
// beats that peer counts, at once and far ahead, after the peer changes the
// tempo, after it moves the beats, and after the user marks a beat. Only
// inside a private network namespace (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/monotonic_clock.h"
#include "link/link_session.h"
#include "session/metronome_session.h"
#include "support/child_process.h"
#include "support/fake_multimedia.h"
#include "support/link_peer_process.h"

namespace {

constexpr std::int64_t kMs = 1'000'000;

class NoEvents final : public MetronomeSession::Events {
 public:
  void ClickTimerUnavailable() override { ADD_FAILURE() << "no timer"; }
  void ListeningStopped() override {}
  void CalibrationAbandoned() override {}
};

class LinkedClickTest : public testing::Test {
 protected:
  LinkedClickTest() {
    mm.devices = {{"Synth"}};
    session.Port().Open();
    session.StartClick();
  }

  // FollowShared as the window polls it, from when the peer acts until the
  // click's grid has moved; whether a tempo was taken on the way.
  struct Followed {
    bool moved = false, taken = false;
  };
  Followed FollowUntilMoved(std::size_t eventsBefore,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    Followed f;
    f.moved = WaitFor(
        [&] {
          f.taken |= session.FollowShared(MonotonicNowNs());
          return mm.Events().size() > eventsBefore;
        },
        timeout);
    return f;
  }

  // The click's beats `ahead` beats on, as heard, against the peer's count
  // there: the farthest any lies from the peer's nearest whole beat, in ns.
  double WorstOffNs(std::initializer_list<std::int64_t> ahead) {
    const FakeMultimedia::TimerEvent e = mm.Events().back();
    double worst = 0;
    for (const std::int64_t k : ahead) {
      const double beatNs = static_cast<double>(e.period.numeratorNs) / e.period.denominator;
      const std::int64_t clickNs = e.firstNs + std::llround(static_cast<double>(k) * beatNs);
      const auto [bpm, beat] = peer.TempoAndBeatAt(clickNs);
      worst = std::max(worst, std::fabs(beat - std::round(beat)) * 60e9 / bpm);
    }
    return worst;
  }
  // At once and a day's worth of beats on: a click rounded to the hundredth
  // of a BPM would be off by seconds, one at Link's whole microseconds per
  // beat by milliseconds within the hour.
  double WorstOffNs() { return WorstOffNs({0, 1, 2, 1000, 10'000, 100'000}); }
  void ExpectOnThePeersBeats(const char* after) {
    const double worst = WorstOffNs();
    std::printf("after %s: worst click off the peer's beat %.1f us\n", after, worst / 1e3);
    EXPECT_LT(worst, 1.0 * kMs) << after;
    // Once on the session's grid the click stays put while nothing changes.
    const std::size_t before = mm.Events().size();
    EXPECT_FALSE(FollowUntilMoved(before, std::chrono::seconds(1)).moved) << "moved again after " << after;
  }

  FakeMultimedia mm;
  NoEvents events;
  LinkBeatSession link;
  MetronomeSession session{events, nullptr, &link};
  PeerProcess peer{MOSSGATE_LINK_PEER};
};

TEST_F(LinkedClickTest, PlaysTheBeatsAnotherPeerCounts) {
  session.SetLinked(true);
  ASSERT_TRUE(WaitFor([&] { return session.LinkPeers() == 1 && peer.Peers() == 1; }, std::chrono::seconds(10)));
  ASSERT_TRUE(FollowUntilMoved(1).moved) << "joining";
  ExpectOnThePeersBeats("joining");

  std::size_t before = mm.Events().size();
  ASSERT_EQ(peer.Ask("tempo 128.571"), "ok\n");
  EXPECT_TRUE(FollowUntilMoved(before).taken);
  EXPECT_EQ(session.Tempo(), 12857u);
  ExpectOnThePeersBeats("a tempo between two hundredths");

  // A third of a beat on, the tempo as it was: Link tells nothing of it.
  before = mm.Events().size();
  const std::int64_t atNs = MonotonicNowNs() + 300 * kMs;
  const double beat = peer.TempoAndBeatAt(atNs).second;
  ASSERT_TRUE(peer.ForceBeatAt(beat + 1.0 / 3, atNs));
  const Followed moved = FollowUntilMoved(before);
  EXPECT_TRUE(moved.moved);
  EXPECT_FALSE(moved.taken);
  ExpectOnThePeersBeats("the peer moved the beats");

  // The user marks a beat at a tempo of their own: the peer takes both.
  session.StepTempo(true, false);
  const std::int64_t markedNs = MonotonicNowNs() - 30 * kMs;
  session.SyncAt(markedNs);
  ASSERT_TRUE(WaitFor([&] { return std::fabs(peer.TempoAndBeatAt(markedNs).first - 129.57) < 1e-3; },
                      std::chrono::seconds(5)));
  ASSERT_TRUE(WaitFor(
      [&] {
        const double marked = peer.TempoAndBeatAt(markedNs).second;
        return std::fabs(marked - std::round(marked)) * 60e9 / 129.57 < 1.0 * kMs;
      },
      std::chrono::seconds(5)))
      << "the peer's beat is not on the moment marked";
  // Link's thread may hand the session the peer's state from before the mark
  // a moment after it (seen under ThreadSanitizer): the click then follows
  // the shared grid on the next polls, as the window makes them.
  EXPECT_TRUE(WaitFor(
      [&] {
        session.FollowShared(MonotonicNowNs());
        return WorstOffNs() < 1.0 * kMs;
      },
      std::chrono::seconds(5)))
      << "the click did not come onto the peer's beats after the user marked a beat";
  ExpectOnThePeersBeats("the user marked a beat");
}

}  // namespace
