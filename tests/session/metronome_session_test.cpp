// The session on the fake multimedia services, listening to estimates the test
// stands in: what a lock does to the real click, what a stop leaves, and what
// the session tells its window.
#include "session/metronome_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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

// Linked: the click plays the session's grid. FollowShared as the window
// polls it, until the click has moved or `forNs` has passed.
class LinkedTest : public SessionTest {
 protected:
  struct Followed {
    bool taken = false;  // a tempo was taken
    bool moved = false;  // the click was given a new grid
  };
  Followed Follow(std::int64_t forNs) {
    Followed f;
    const std::size_t before = mm.Events().size();
    const std::int64_t end = MonotonicNowNs() + forNs;
    do {
      f.taken |= session.FollowShared(MonotonicNowNs());
      f.moved = mm.Events().size() > before;
      if (f.moved) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (MonotonicNowNs() < end);
    return f;
  }
  // How far the click's grid, extended, lies from `heardNs`.
  double OffTheGridNs(std::int64_t heardNs) const {
    const FakeMultimedia::TimerEvent e = mm.Events().back();
    const double beat = static_cast<double>(e.period.numeratorNs) / e.period.denominator;
    const double beats = static_cast<double>(heardNs - session.Click().LatencyOffsetNs() - e.firstNs) / beat;
    return std::fabs(beats - std::round(beats)) * beat;
  }
  // The click on the session's grid: its beats, and the one far ahead that a
  // tempo rounded to the hundredth would miss by milliseconds.
  void ExpectOnTheSessionsGrid() const {
    const BeatGrid grid = shared.Capture(MonotonicNowNs());
    for (const double k : {0.0, 1.0, 2.0, 10'000.0}) EXPECT_LT(OffTheGridNs(grid.TimeAt(grid.beat + k)), 1000) << k;
  }
};

constexpr std::int64_t kSecond = 1'000'000'000;

// What another peer does, what the display then shows, and whether the click
// follows.
TEST_F(LinkedTest, TheClickTakesWhatAnotherPeerDoes) {
  session.SetLinked(true);
  ASSERT_TRUE(shared.Enabled());
  shared.SetPeers(1);
  EXPECT_EQ(session.LinkPeers(), 1);
  Follow(kSecond);

  struct Row {
    const char* what;
    double bpm;          // another peer sets, unless 0
    double shiftBeats;   // another peer moves the beats by, unless 0
    UINT clickTempo;     // the click then has
    bool taken;          // FollowShared says so
    bool follows;        // the click moves onto the session's grid
  } const rows[] = {
      {"a tempo in the range", 128.57, 0, 12857, true, true},
      {"between two hundredths: shown to the hundredth, played exactly", 128.571, 0, 12857, false, true},
      {"the beats moved without a tempo", 0, 0.3, 12857, false, true},
      {"the beats moved back a little", 0, -0.01, 12857, false, true},
      {"beyond the range: the click keeps its own", 320, 0, 12857, false, false},
      {"the lowest", 50, 0.5, 5000, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::int64_t nowNs = MonotonicNowNs();
    if (row.bpm != 0) shared.PeerSetsTempo(row.bpm, nowNs);
    if (row.shiftBeats != 0) {
      const BeatGrid grid = shared.Capture(nowNs);
      shared.PeerForcesBeatAt(grid.beat, grid.beatNs + std::llround(row.shiftBeats * grid.nsPerBeat));
    }
    const Followed followed = Follow(2 * kSecond);
    EXPECT_EQ(session.Tempo(), row.clickTempo);
    EXPECT_EQ(followed.taken, row.taken);
    EXPECT_EQ(followed.moved, row.follows);
    if (row.follows) ExpectOnTheSessionsGrid();
    EXPECT_FALSE(Follow(kSecond / 2).moved) << "moved again with nothing changed";
  }
  EXPECT_TRUE(shared.proposedTempos.empty()) << "nothing the user did";

  session.SetLinked(false);
  EXPECT_FALSE(shared.Enabled());
  EXPECT_EQ(session.LinkPeers(), 0);
}

// Joining with the click running, alone and then into a session of other
// peers whose beats fall elsewhere: where the old grid stops and the new one
// starts, no click twice and none left out. The rows put the peers' beat
// close to where the old grid gives way (the path latency and the take-over
// from now), early or late in an old beat.
struct JoinCase {
  const char* name;
  double takeOverAt;  // the moment the peers move: the take-over this far into an old beat
  double newBeatAt;   // their beat this many beats after the take-over
  double bpm;         // their tempo, unless 0
};
void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class JoinTest : public LinkedTest, public testing::WithParamInterface<JoinCase> {
 protected:
  static double BeatNs(TimerPeriod p) { return static_cast<double>(p.numeratorNs) / p.denominator; }
  // The last old click, the first new one and the two beats, as heard.
  struct Change {
    std::int64_t lastOldNs, firstNewNs;
    double oldBeatNs, newBeatNs;
  };
  Change FollowOnce() {
    const std::size_t before = mm.Events().size();
    EXPECT_TRUE(Follow(2 * kSecond).moved);
    const std::vector<FakeMultimedia::TimerEvent> events = mm.Events();
    const FakeMultimedia::TimerEvent old = events[before - 1], now = events.back();
    // The old grid's clicks up to where the new one took over stay played.
    const double oldBeat = BeatNs(old.period);
    const double k = std::floor(static_cast<double>(mm.Retractions().back() - old.firstNs) / oldBeat);
    return {old.firstNs + std::llround(k * oldBeat), now.firstNs, oldBeat, BeatNs(now.period)};
  }
  // Waits until the take-over from now falls `fraction` into a beat of the
  // running grid; the take-over then.
  std::int64_t TakeOverAt(double fraction) const {
    const FakeMultimedia::TimerEvent e = mm.Events().back();
    const double beat = BeatNs(e.period);
    for (;;) {
      const std::int64_t takeOver = MonotonicNowNs() + mm.latencyNs + kTakeOverNs;
      const double into = std::fmod(static_cast<double>(takeOver - e.firstNs) / beat + 1e6, 1.0);
      if (into >= fraction && into < fraction + 0.01) return takeOver;
      const double wait = (fraction - into < 0 ? fraction - into + 1 : fraction - into) * beat;
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::llround(std::max(wait - 2e6, 2e5))));
    }
  }
};

TEST_P(JoinTest, NoClickTwiceNoneLeftOut) {
  session.SetLinked(true);
  // Alone, the session takes the click's beats: the next click comes a beat
  // after the last, on the session's own beat length.
  const Change alone = FollowOnce();
  EXPECT_NEAR(static_cast<double>(alone.firstNewNs - alone.lastOldNs), alone.oldBeatNs, 1000);
  ExpectOnTheSessionsGrid();

  shared.SetPeers(1);
  const JoinCase& c = GetParam();
  const std::int64_t takeOver = TakeOverAt(c.takeOverAt);
  const std::int64_t theirs = takeOver + std::llround(c.newBeatAt * alone.newBeatNs);
  shared.PeerForcesBeatAt(shared.Capture(theirs).NearestBeat(theirs), theirs);
  if (c.bpm != 0) shared.PeerSetsTempo(c.bpm, theirs);
  const Change joined = FollowOnce();
  const double gap = static_cast<double>(joined.firstNewNs - joined.lastOldNs);
  EXPECT_GE(gap, joined.newBeatNs / 2) << "a click twice";
  EXPECT_LE(gap, 1.5 * std::max(joined.oldBeatNs, joined.newBeatNs)) << "a beat left out";
  ExpectOnTheSessionsGrid();
}

const JoinCase kJoins[] = {
    {"JustAfterTheTakeOverEarlyInABeat", 0.02, 0.01, 0},
    {"JustBeforeTheTakeOverEarlyInABeat", 0.1, -0.02, 0},
    {"JustBeforeTheTakeOverLateInABeat", 0.9, -0.02, 0},
    {"JustAfterTheTakeOverLateInABeat", 0.9, 0.02, 0},
    {"HalfABeatOn", 0.2, 0.5, 0},
    {"FasterJustAfter", 0.02, 0.01, 140},
    {"SlowerHalfABeatOn", 0.3, 0.4, 90},
};
INSTANTIATE_TEST_SUITE_P(Peers, JoinTest, testing::ValuesIn(kJoins),
                         [](const auto& info) { return std::string(info.param.name); });

// What the user finds while linked: its tempo proposed, the beat found moved
// there for every peer, and the click on the session's grid with it.
struct FoundCase {
  const char* name;
  // Does it; the beat it found, as heard, if any.
  std::function<std::optional<std::int64_t>(MetronomeSession&, Heard&)> find;
  double bpm;  // proposed
};
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.name; }

const FoundCase kFound[] = {
    {"EnterAfterAStep",
     [](MetronomeSession& s, Heard&) -> std::optional<std::int64_t> {
       s.StepTempo(true, false);
       const std::int64_t moment = MonotonicNowNs() - 20'000'000;
       s.SyncAt(moment);
       return moment;
     },
     111},
    {"AReadyTapRun",
     [](MetronomeSession& s, Heard&) -> std::optional<std::int64_t> {
       const std::int64_t now = MonotonicNowNs();
       TapOutcome tap;
       for (int k = 3; k >= 0; --k) tap = s.Tap(now - k * 500'000'000, now);
       return tap.run.NextBeatAfter(now);
     },
     120},
    {"AListeningLock",
     [](MetronomeSession& s, Heard& heard) -> std::optional<std::int64_t> {
       s.StartListening("", nullptr);
       const std::int64_t now = MonotonicNowNs();
       heard.estimate = TempoEstimate{true, 125.0, 0.9, true, now - 100'000'000, 60e9 / 125};
       const ListenPoll poll = s.PollListening(now);
       if (poll.step.kind != ListenStep::Kind::kLock) return std::nullopt;
       return poll.step.beatNs;
     },
     125},
    {"AnOctaveUpKeepsTheBeat",
     [](MetronomeSession& s, Heard&) -> std::optional<std::int64_t> {
       s.MoveOctave(true, MonotonicNowNs());
       return std::nullopt;
     },
     220},
};

class FoundTest : public LinkedTest, public testing::WithParamInterface<FoundCase> {};

TEST_P(FoundTest, IsProposedAndEveryPeersBeatMovesThere) {
  session.SetLinked(true);
  shared.SetPeers(1);
  Follow(kSecond);
  const std::size_t forcedBefore = shared.forcedBeats.size();
  const std::optional<std::int64_t> found = GetParam().find(session, heard);
  ASSERT_FALSE(shared.proposedTempos.empty());
  EXPECT_DOUBLE_EQ(shared.proposedTempos.back(), GetParam().bpm);
  const BeatGrid grid = shared.Capture(MonotonicNowNs());
  EXPECT_DOUBLE_EQ(grid.bpm, GetParam().bpm);
  if (found) {
    ASSERT_EQ(shared.forcedBeats.size(), forcedBefore + 1);
    EXPECT_EQ(shared.forcedBeats.back().atNs, *found);
    const double beat = grid.BeatAt(*found);
    EXPECT_NEAR(beat, std::round(beat), 1e-6) << "the session's beat on what was found";
    EXPECT_LT(OffTheGridNs(*found), 1000);
  } else {
    EXPECT_EQ(shared.forcedBeats.size(), forcedBefore);
  }
  ExpectOnTheSessionsGrid();
  EXPECT_FALSE(Follow(kSecond / 2).moved) << "the click was not on the session's grid";

  // Unlinked, the same asks nothing of the session.
  const std::size_t proposed = shared.proposedTempos.size(), forced = shared.forcedBeats.size();
  session.SetLinked(false);
  session.StopListening();
  GetParam().find(session, heard);
  EXPECT_EQ(shared.proposedTempos.size(), proposed);
  EXPECT_EQ(shared.forcedBeats.size(), forced);
}

INSTANTIATE_TEST_SUITE_P(Finds, FoundTest, testing::ValuesIn(kFound),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
