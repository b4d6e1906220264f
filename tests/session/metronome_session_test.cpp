// The session on the fake multimedia services, listening to estimates the test
// stands in: what a lock does to the real click, what a stop leaves, and what
// the session tells its window.
#include "session/metronome_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "support/fake_beat_session.h"
#include "support/fake_multimedia.h"

namespace {

using testing::ElementsAre;

class RecordedEvents final : public MetronomeSession::Events {
 public:
  void ClickTimerUnavailable() override { told.push_back("no timer"); }
  void ListeningStopped() override { told.push_back("listening stopped"); }
  void CalibrationAbandoned() override { told.push_back("calibration abandoned"); }
  std::vector<std::string> told;
};

// What the test lets the session hear; shared with every hearing it starts.
struct Heard {
  TempoEstimate estimate;
  bool failed = false;
  std::string error;
  bool refuseToStart = false;
  std::vector<std::string> sources;  // asked for, in order
};

class StandInHearing final : public Hearing {
 public:
  explicit StandInHearing(const Heard& heard) : heard_(heard) {}
  TempoEstimate Estimate() const override { return heard_.estimate; }
  bool Failed() const override { return heard_.failed; }
  std::string Error() const override { return heard_.error; }

 private:
  const Heard& heard_;
};

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    mm.devices = {{"Synth"}};
    session.Port().Open();
    session.StartClick();
    mm.ClearLog();
  }

  // The click's grid as the fake timer was last given it, as heard.
  bool OnTheGrid(std::int64_t heardNs) const {
    const FakeMultimedia::TimerEvent e = mm.Events().back();
    const double beat = static_cast<double>(e.period.numeratorNs) / e.period.denominator;
    const double beats = static_cast<double>(heardNs - session.Click().LatencyOffsetNs() - e.firstNs) / beat;
    return std::fabs(beats - std::round(beats)) * beat < 2.0;
  }

  FakeMultimedia mm;
  RecordedEvents events;
  Heard heard;
  FakeBeatSession shared;
  MetronomeSession session{events,
                           [this](const std::string& source, const CClickScheduler&,
                                  std::string* error) -> std::unique_ptr<Hearing> {
                             heard.sources.push_back(source);
                             if (heard.refuseToStart) {
                               *error = "no server";
                               return nullptr;
                             }
                             return std::make_unique<StandInHearing>(heard);
                           },
                           &shared};
  const std::int64_t base = MonotonicNowNs();
};

// One poll: what the listener estimates by then, or a key.
struct Poll {
  std::optional<TempoEstimate> estimate;  // empty: the double (+1) or half (-1) key
  int octave = 0;
};

struct RunCase {
  const char* name;
  std::vector<Poll> polls;
  UINT tempoWhileListening;  // after the last poll
  UINT tempoAfterStop;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

Poll Unsure(double bpm) { return {TempoEstimate{true, bpm, 0.5, false, 0, 60e9 / bpm}}; }
Poll Sure(double bpm) { return {TempoEstimate{true, bpm, 0.9, true, 0, 60e9 / bpm}}; }
Poll Silence() { return {TempoEstimate{}}; }
Poll Key(int octave) { return {std::nullopt, octave}; }

const RunCase kRuns[] = {
    {"NothingFoundLeavesTheClicksTempo", {Silence(), Silence()}, 11000, 11000},
    {"StoppedWhileFindingKeepsTheWholeBpmShown", {Unsure(97.2), Unsure(98.6)}, 11000, 9900},
    {"StoppedAfterTheLockKeepsTheLockedTempo", {Unsure(97.2), Sure(120.37), Unsure(97.2)}, 12037, 12037},
    {"TheKeyWhileFindingLeavesItsOwnTempo", {Unsure(100.0), Key(1)}, 22000, 22000},
    {"TheKeyWhileFindingShowsTheNextEstimateAtItsLevel", {Unsure(100.0), Key(-1), Unsure(100.0)}, 5500, 5000},
    {"TheLevelHoldsThroughRelocks", {Sure(120.0), Key(-1), Sure(120.0), Sure(121.0)}, 6050, 6050},
};

class ListeningRunTest : public SessionTest, public testing::WithParamInterface<RunCase> {};

TEST_P(ListeningRunTest, LeavesTheClickAsTheTableSays) {
  const RunCase& c = GetParam();
  ASSERT_EQ(session.StartListening("some.monitor", nullptr), ListenStart::kStarted);
  std::int64_t now = base;
  for (const Poll& p : c.polls) {
    now += 500'000'000;
    if (!p.estimate) {
      EXPECT_EQ(session.MoveOctave(p.octave > 0, now), OctaveMove::kListening);
      continue;
    }
    heard.estimate = *p.estimate;
    heard.estimate.beatNs = now - 300'000'000;
    const ListenPoll poll = session.PollListening(now);
    EXPECT_FALSE(poll.failed);
    if (poll.step.kind == ListenStep::Kind::kLock) {
      EXPECT_EQ(session.Tempo(), poll.step.tempo);
      EXPECT_TRUE(OnTheGrid(poll.step.beatNs)) << "the click is not on the beat it locked to";
      EXPECT_EQ(mm.LiveEvents().size(), 1u);
    }
  }
  EXPECT_EQ(session.Tempo(), c.tempoWhileListening);
  session.StopListening();
  EXPECT_FALSE(session.Listening());
  EXPECT_EQ(session.Tempo(), c.tempoAfterStop);
  EXPECT_THAT(events.told, ElementsAre("listening stopped"));
  EXPECT_THAT(heard.sources, ElementsAre("some.monitor"));
}

INSTANTIATE_TEST_SUITE_P(Runs, ListeningRunTest, testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// The beat as heard carries the latency offset the click is played early by.
TEST_F(SessionTest, TheLockPutsTheHeardClickOnTheMusicsBeatLaterByTheOffset) {
  session.SetLatencyOffsetMs(40, base);
  ASSERT_EQ(session.StartListening("", nullptr), ListenStart::kStarted);
  heard.estimate = TempoEstimate{true, 125.0, 0.9, true, base - 100'000'000, 60e9 / 125};
  const ListenPoll poll = session.PollListening(base);
  ASSERT_EQ(poll.step.kind, ListenStep::Kind::kLock);
  EXPECT_EQ(poll.step.beatNs, base - 60'000'000);
  EXPECT_TRUE(OnTheGrid(base - 60'000'000));
  EXPECT_EQ(mm.Events().back().period.denominator, 12500u);
}

TEST_F(SessionTest, ACaptureThatFailsEndsListeningAndSaysWhy) {
  ASSERT_EQ(session.StartListening("", nullptr), ListenStart::kStarted);
  heard.estimate = Unsure(97.2).estimate.value();
  EXPECT_EQ(session.PollListening(base).step.kind, ListenStep::Kind::kFinding);
  heard.failed = true;
  heard.error = "the source went away";
  const ListenPoll poll = session.PollListening(base + 100'000'000);
  EXPECT_TRUE(poll.failed);
  EXPECT_EQ(poll.error, "the source went away");
  EXPECT_FALSE(session.Listening());
  EXPECT_EQ(session.Tempo(), 9700u) << "what was found is kept as after any stop";
  EXPECT_THAT(events.told, ElementsAre("listening stopped"));
  EXPECT_EQ(session.PollListening(base + 200'000'000).step.kind, ListenStep::Kind::kNothing);
}

TEST_F(SessionTest, ListeningThatCannotStartChangesNothing) {
  heard.refuseToStart = true;
  std::string error;
  EXPECT_EQ(session.StartListening("", &error), ListenStart::kNoCapture);
  EXPECT_EQ(error, "no server");
  EXPECT_FALSE(session.Listening());
  EXPECT_TRUE(mm.Log().empty());
  EXPECT_TRUE(events.told.empty());
}

TEST(SessionWithoutPort, NeitherListensNorCalibrates) {
  FakeMultimedia mm;
  mm.devices = {{"Synth", MOD_SYNTH, MMSYSERR_NOERROR, MMSYSERR_ALLOCATED}};
  RecordedEvents events;
  int started = 0;
  MetronomeSession session(events, [&](const std::string&, const CClickScheduler&, std::string*) {
    ++started;
    return std::unique_ptr<Hearing>();
  });
  EXPECT_EQ(session.Port().Open(), MMSYSERR_ALLOCATED);
  EXPECT_TRUE(session.PortFailed());
  EXPECT_EQ(session.StartListening("", nullptr), ListenStart::kNoPort);
  EXPECT_FALSE(session.StartCalibration());
  EXPECT_EQ(started, 0);
  EXPECT_FALSE(session.Calibrating());
}

// Which inputs end what: a tap run, a calibration, listening.
struct EndCase {
  const char* name;
  std::function<void(MetronomeSession&, std::int64_t)> input;
  bool endsListening;
  bool endsCalibration;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEnds[] = {
    {"Step", [](MetronomeSession& s, std::int64_t) { s.StepTempo(true, false); }, true, true},
    {"Sync", [](MetronomeSession& s, std::int64_t now) { s.SyncAt(now); }, true, true},
    {"Pause", [](MetronomeSession& s, std::int64_t) { s.Pause(); }, true, true},
    {"Octave", [](MetronomeSession& s, std::int64_t now) { s.MoveOctave(true, now); }, false, true},
    {"Tap", [](MetronomeSession& s, std::int64_t now) { s.Tap(now, now); }, true, false},
    {"LatencyOffset", [](MetronomeSession& s, std::int64_t now) { s.SetLatencyOffsetMs(5, now); }, false, false},
    {"Range", [](MetronomeSession& s, std::int64_t) { s.SetListenRange({70, 140}); }, false, false},
};

class EndingTest : public SessionTest, public testing::WithParamInterface<EndCase> {};

TEST_P(EndingTest, WhileListening) {
  ASSERT_EQ(session.StartListening("", nullptr), ListenStart::kStarted);
  GetParam().input(session, base);
  EXPECT_EQ(session.Listening(), !GetParam().endsListening);
  EXPECT_EQ(events.told, GetParam().endsListening ? std::vector<std::string>{"listening stopped"}
                                                  : std::vector<std::string>{});
}

TEST_P(EndingTest, WhileCalibrating) {
  ASSERT_TRUE(session.StartCalibration());
  GetParam().input(session, base);
  EXPECT_EQ(session.Calibrating(), !GetParam().endsCalibration);
  EXPECT_EQ(events.told, GetParam().endsCalibration ? std::vector<std::string>{"calibration abandoned"}
                                                    : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Inputs, EndingTest, testing::ValuesIn(kEnds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, NoTimerIsTold) {
  mm.failSetEvent = true;
  session.SyncAt(base);
  EXPECT_THAT(events.told, ElementsAre("no timer"));
}

// Linked: what the user sets is offered to the other peers, and what they
// set is taken, the running click onto the session's beats.
TEST_F(SessionTest, LinkedTheClickAndTheSharedTempoFollowEachOther) {
  session.SetLinked(true);
  ASSERT_TRUE(shared.Enabled());
  EXPECT_EQ(shared.Capture(base).bpm, session.Tempo() / 100.0);
  shared.SetPeers(2);
  EXPECT_EQ(session.LinkPeers(), 2);

  session.StepTempo(true, true);
  EXPECT_THAT(shared.proposedTempos, ElementsAre(session.Tempo() / 100.0));
  EXPECT_FALSE(session.FollowShared(MonotonicNowNs())) << "its own proposal is no tempo to follow";

  struct Row {
    const char* what;
    double bpm;          // another peer sets
    UINT clickTempo;     // the click then has
  } const rows[] = {
      {"a tempo in the range", 128.57, 12857},
      {"a change below the hundredth: the click keeps its own", 128.571, 12857},
      {"beyond the range: the click keeps its own", 320, 12857},
      {"the lowest", 50, 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::size_t scheduled = mm.Events().size();
    const std::int64_t nowNs = MonotonicNowNs();
    shared.PeerSetsTempo(row.bpm, nowNs);
    const bool changed = session.FollowShared(nowNs);
    EXPECT_EQ(session.Tempo(), row.clickTempo);
    EXPECT_EQ(changed, mm.Events().size() > scheduled) << "the click moves only for a tempo taken";
    if (!changed) continue;
    const BeatGrid grid = shared.Capture(nowNs);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(OnTheGrid(grid.TimeAt(grid.beat + k))) << k;
  }

  session.SetLinked(false);
  EXPECT_FALSE(shared.Enabled());
  EXPECT_EQ(session.LinkPeers(), 0);
  session.StepTempo(false, false);
  EXPECT_EQ(shared.proposedTempos.size(), 1u);
}

}  // namespace
