// When listening locks the click, relocks it, keeps its phase, and keeps the
// level the double and half keys chose: sequences of estimates against a
// click that does what each step says.
#include "session/listen_lock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "metronome/tempo.h"

namespace {

using Kind = ListenStep::Kind;

std::int64_t Ns(double seconds) { return std::llround(seconds * 1e9); }

// What happens at one step: an estimate judged at `atS`, or a key.
struct Input {
  enum class What { kEstimate, kSilence, kOctave, kRange } what = What::kEstimate;
  double atS = 0;
  double bpm = 0;
  bool sure = false;
  double beatS = 0;  // a beat of the music, as the listener heard it
  int octaves = 0;
  TempoRange range = {};
};

Input Unsure(double atS, double bpm) { return {.atS = atS, .bpm = bpm}; }
Input Sure(double atS, double bpm, double beatS) { return {.atS = atS, .bpm = bpm, .sure = true, .beatS = beatS}; }
Input Silence(double atS) { return {.what = Input::What::kSilence, .atS = atS}; }
Input OctaveKey(int octaves) { return {.what = Input::What::kOctave, .octaves = octaves}; }
Input RangeChosen(TempoRange range) { return {.what = Input::What::kRange, .range = range}; }

// What the step should do; keys expect nothing.
struct Outcome {
  Kind kind = Kind::kNothing;
  UINT shown = 0;    // kFinding: the whole BPM; kLock: the tempo
  double beatS = 0;  // kLock: where the grid goes
};

Outcome Nothing() { return {}; }
Outcome Finding(UINT wholeBpm) { return {Kind::kFinding, wholeBpm}; }
Outcome Holding() { return {Kind::kHolding}; }
Outcome Lock(UINT tempo, double beatS) { return {Kind::kLock, tempo, beatS}; }

struct Step {
  Input in;
  Outcome out;
};

struct LockCase {
  const char* name;
  TempoRange range = {};
  int offsetMs;  // the latency offset the click carries
  std::vector<Step> steps;
  bool lockedAfter;
  std::optional<UINT> findingAfter;  // what a stop would keep
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

// A click that goes where the steps send it: onto each lock's beat at its
// tempo, and to twice or half its tempo through its own clicks.
class Click {
 public:
  explicit Click(int offsetMs) : offsetNs_(std::int64_t{offsetMs} * 1'000'000) {}

  ClickView View() const {
    return {tempo_, offsetNs_, [this](std::int64_t ns) -> std::optional<std::int64_t> {
              if (!running_) return std::nullopt;
              const double beat = 6e12 / tempo_;
              return originNs_ + std::llround(std::round((ns - originNs_) / beat) * beat);
            }};
  }
  void Lock(UINT tempo, std::int64_t beatNs) {
    tempo_ = tempo;
    originNs_ = beatNs;
    running_ = true;
  }
  // False beyond the limits, where the key changes nothing.
  bool MoveOctave(int octaves) {
    const std::optional<UINT> moved = octaves > 0 ? TempoDoubled(tempo_) : TempoHalved(tempo_);
    if (!moved) return false;
    tempo_ = *moved;
    return true;
  }
  UINT Tempo() const { return tempo_; }

 private:
  std::int64_t offsetNs_;
  UINT tempo_ = TEMPO_DEFAULT;
  bool running_ = true;
  std::int64_t originNs_ = Ns(0.25);  // a grid of its own, off the music's beats
};

const LockCase kCases[] = {
    {"NothingHeardYet", {}, 0, {{Silence(1), Nothing()}, {Silence(2), Nothing()}}, false, std::nullopt},
    {"FindsInWholeBpmThenLocksOnTheBeat",
     {},
     0,
     {{Unsure(1, 120.4), Finding(120)},
      {Unsure(2, 121.6), Finding(122)},
      {Sure(3, 120.0, 2.9), Lock(12000, 2.9)},
      {Sure(4, 120.0, 3.9), Holding()}},
     true,
     std::nullopt},
    {"UnsureAfterTheLockLeavesTheClick",
     {},
     0,
     {{Sure(1, 128.0, 0.8), Lock(12800, 0.8)}, {Unsure(2, 140.3), Holding()}, {Silence(3), Nothing()}},
     true,
     std::nullopt},
    {"RelocksWhenTheTempoHeardDiffers",
     {},
     0,
     {{Sure(1, 120.0, 0.9), Lock(12000, 0.9)},
      {Sure(2, 120.0, 1.9), Holding()},
      {Sure(2.5, 120.5, 2.4), Lock(12050, 2.4)},
      {Sure(3, 120.5, 2.9), Holding()}},
     true,
     std::nullopt},
    {"RelocksOnlyAfterFourSeconds",
     {},
     0,
     {{Sure(10, 120.0, 9.5), Lock(12000, 9.5)},
      {Sure(14, 120.0, 13.55), Holding()},
      {Sure(14.1, 120.0, 14.05), Lock(12000, 14.05)}},
     true,
     std::nullopt},
    // Locked on beats 0.5 s apart: a beat 0.125 s off (a quarter) is the
    // off-beats the listener hears around the click, 0.1 s off is the music.
    {"APhaseJumpOfAQuarterBeatKeepsTheGrid",
     {},
     0,
     {{Sure(10, 120.0, 9.5), Lock(12000, 9.5)}, {Sure(15, 120.0, 14.625), Lock(12000, 14.5)}},
     true,
     std::nullopt},
    {"ASmallerPhaseMoveIsFollowed",
     {},
     0,
     {{Sure(10, 120.0, 9.5), Lock(12000, 9.5)}, {Sure(15, 120.0, 14.6), Lock(12000, 14.6)}},
     true,
     std::nullopt},
    {"TheFirstLockTakesTheMusicsPhaseWhateverTheGrid",
     {},
     0,
     {{Sure(10, 120.0, 9.375), Lock(12000, 9.375)}},
     true,
     std::nullopt},
    {"TheBeatIsHeardTheOffsetLater",
     {},
     30,
     {{Sure(10, 120.0, 9.5), Lock(12000, 9.53)}, {Sure(15, 120.0, 14.5), Lock(12000, 14.53)}},
     true,
     std::nullopt},
    {"EstimatesFoldIntoTheRange",
     {150, 300},
     0,
     {{Unsure(1, 87.5), Finding(175)}, {Sure(2, 87.5, 1.5), Lock(17500, 1.5)}},
     true,
     std::nullopt},
    {"HalvedByTheKeyStaysHalvedThroughRelocks",
     {150, 300},
     0,
     {{Sure(10, 80.0, 9.75), Lock(16000, 9.75)},
      {OctaveKey(-1), {}},
      {Sure(11, 80.0, 10.5), Holding()},
      {Sure(15, 80.0, 14.25), Lock(8000, 14.25)},
      {Sure(20, 81.0, 19.5), Lock(8100, 19.5)}},
     true,
     std::nullopt},
    {"UnsureBeforeTheLockIsWhatAStopKeeps",
     {},
     0,
     {{Unsure(1, 97.2), Finding(97)}, {Unsure(2, 98.6), Finding(99)}, {Silence(3), Nothing()}},
     false,
     99},
    {"DoubledByTheKeyWhileFinding",
     {},
     0,
     {{Unsure(1, 100.0), Finding(100)},
      {OctaveKey(1), {}},
      {Unsure(2, 100.0), Finding(200)},
      {Sure(3, 100.0, 2.5), Lock(20000, 2.5)}},
     true,
     std::nullopt},
    {"TheKeyReplacesTheTempoBeingFound",
     {},
     0,
     {{Unsure(1, 100.0), Finding(100)}, {OctaveKey(1), {}}, {Silence(2), Nothing()}},
     false,
     std::nullopt},
    {"ANewRangeStartsAtItsOwnLevel",
     {150, 300},
     0,
     {{Unsure(1, 87.5), Finding(175)},
      {OctaveKey(-1), {}},
      {Unsure(2, 87.5), Finding(88)},
      {RangeChosen({}), {}},
      {Unsure(3, 87.5), Finding(88)},
      {RangeChosen({150, 300}), {}},
      {Unsure(4, 87.5), Finding(175)}},
     false,
     175},
};

class ListenLockTest : public testing::TestWithParam<LockCase> {};

TEST_P(ListenLockTest, JudgesEachEstimateAsTheTableSays) {
  const LockCase& c = GetParam();
  ListenLock lock(c.range);
  Click click(c.offsetMs);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    switch (s.in.what) {
      case Input::What::kOctave:
        if (click.MoveOctave(s.in.octaves)) lock.MoveLevel(s.in.octaves);
        continue;
      case Input::What::kRange:
        lock.SetRange(s.in.range);
        continue;
      case Input::What::kEstimate:
      case Input::What::kSilence:
        break;
    }
    TempoEstimate e;
    if (s.in.what == Input::What::kEstimate) {
      e = {true, s.in.bpm, 0.8, s.in.sure, Ns(s.in.beatS), 60e9 / s.in.bpm};
    }
    const ListenStep step = lock.Judge(e, click.View(), Ns(s.in.atS));
    EXPECT_EQ(step.kind, s.out.kind);
    EXPECT_EQ(step.percent, s.out.kind == Kind::kNothing ? 0 : 80);
    EXPECT_EQ(step.sure, s.in.what == Input::What::kEstimate && s.in.sure);
    EXPECT_EQ(step.wholeBpm, s.out.kind == Kind::kFinding ? s.out.shown : 0u);
    EXPECT_EQ(step.tempo, s.out.kind == Kind::kLock ? s.out.shown : 0u);
    if (s.out.kind == Kind::kLock) {
      EXPECT_NEAR(static_cast<double>(step.beatNs), static_cast<double>(Ns(s.out.beatS)), 2.0);
      click.Lock(step.tempo, step.beatNs);
    } else {
      EXPECT_EQ(step.beatNs, 0);
    }
  }
  EXPECT_EQ(lock.Locked(), c.lockedAfter);
  EXPECT_EQ(lock.Finding(), c.findingAfter);
}

INSTANTIATE_TEST_SUITE_P(Sequences, ListenLockTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// How sure the listener is, in whole percent, whatever the step.
TEST(ListenLockPercent, RoundsTheConfidence) {
  struct Case {
    double confidence;
    bool sure;
    int percent;
  };
  for (const Case& c : {Case{0.456, false, 46}, Case{0.994, true, 99}, Case{0.005, false, 1}, Case{1.0, true, 100}}) {
    ListenLock lock;
    const Click click(0);
    const TempoEstimate e{true, 120.0, c.confidence, c.sure, Ns(1), 5e8};
    EXPECT_EQ(lock.Judge(e, click.View(), Ns(2)).percent, c.percent) << c.confidence;
  }
}

}  // namespace
