// The streaming listener: how soon it locks, following a tempo change,
// ignoring the program's own click, and its estimate read from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "analysis/tempo_analysis.h"
#include "analysis/tempo_fit.h"
#include "analysis/tempo_listener.h"
#include "support/drum_corpus.h"

namespace {

constexpr std::int64_t kStartNs = 5'000'000'000'000;
constexpr std::size_t kBlock = 960;

std::int64_t NsAt(std::size_t sample, double rate) {
  return kStartNs + static_cast<std::int64_t>(std::llround(static_cast<double>(sample) / rate * 1e9));
}

// Feeds `mono` in capture-sized blocks; `each` sees the estimate after every
// block with the seconds fed so far.
void Play(TempoListener& listener, const std::vector<float>& mono, double rate,
          const std::function<void(double, const TempoEstimate&)>& each = nullptr,
          const std::function<void(std::size_t, std::size_t)>& beforeBlock = nullptr) {
  for (std::size_t i = 0; i < mono.size(); i += kBlock) {
    const std::size_t n = std::min(kBlock, mono.size() - i);
    if (beforeBlock) beforeBlock(i, n);
    listener.Feed(mono.data() + i, n, NsAt(i, rate));
    if (each) each(static_cast<double>(i + n) / rate, listener.Estimate());
  }
}

// Signed distance (ms) of the estimate's beat from the nearest true beat.
double BeatOffsetMs(const TempoEstimate& e, const std::vector<double>& beats, double rate) {
  const double sec = static_cast<double>(e.beatNs - NsAt(0, rate)) / 1e9;
  double best = 1e9;
  for (double b : beats) {
    if (std::abs(sec - b) < std::abs(best)) best = sec - b;
  }
  return best * 1000;
}

class StreamingLock : public testing::TestWithParam<const char*> {};

TEST_P(StreamingLock, WithinATenthIn10sAndAHundredthIn30s) {
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec(GetParam()));
  const double truth = track.recipe.bpm;
  TempoListener listener(track.recipe.rate);
  double worstAfter10 = 0;
  bool sureAt10 = false;
  Play(listener, track.mono, track.recipe.rate, [&](double sec, const TempoEstimate& e) {
    if (sec < 10) return;
    if (!sureAt10) sureAt10 = e.sure;
    worstAfter10 = std::max(worstAfter10, e.valid ? std::abs(e.bpm - truth) : 1e9);
  });
  EXPECT_LT(worstAfter10, 0.1);
  EXPECT_TRUE(sureAt10);
  const TempoEstimate e = listener.Estimate();
  ASSERT_TRUE(e.valid);
  EXPECT_NEAR(e.bpm, truth, 0.01);
  EXPECT_TRUE(e.sure);
  EXPECT_GT(e.confidence, 0.5);
  EXPECT_NEAR(e.periodNs, 60e9 / e.bpm, 1);
  EXPECT_NEAR(BeatOffsetMs(e, track.beatsSec, track.recipe.rate), 0, 10);
}

// Steady four-on-the-floor, alone and with what real music brings: a fuller
// mix, a room heard through a laptop, a breakdown without drums, noise, a
// quiet stretch, white-noise hats on the off-beats louder than the kick.
INSTANTIATE_TEST_SUITE_P(FourOnTheFloor, StreamingLock,
                         testing::Values("house_123.37", "four_174.00", "mix_125.00", "room_127.50",
                                         "breakdown_126.00", "noise_128.40", "level_121.90", "noisehats_123.37"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('_'));
                         });

// The level a DJ counts, as the offline analysis finds it, and a confidence
// that means what it says: from 10 s on the tempo shows at the right level,
// unsure where the playing is too loose to be sure of, and every answer at
// kSureConfidence or more is within 0.05 BPM of the true tempo.
struct LevelCase {
  Groove groove;
  double bpm;
  double humanizeMs;
  bool sureAtEnd;
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << static_cast<int>(c.groove) << " at " << c.bpm << ", hits " << c.humanizeMs << " ms loose";
}

class HeardLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(HeardLevel, IsTheOfflineLevelAndConfidentOnlyWhenRight) {
  const LevelCase& c = GetParam();
  CorpusTrackSpec recipe;
  recipe.name = "level";
  recipe.groove = c.groove;
  recipe.bpm = c.bpm;
  recipe.seconds = 30;
  recipe.humanizeMs = c.humanizeMs;
  recipe.pads = true;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult offline = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  ASSERT_NEAR(offline.bpm, c.bpm, 0.05) << "the fixture has one clear tempo";
  TempoListener listener(recipe.rate);
  double worstConfidentError = 0, worstLevelAfter10 = 0;
  Play(listener, track.mono, recipe.rate, [&](double sec, const TempoEstimate& e) {
    if (sec >= 10) worstLevelAfter10 = std::max(worstLevelAfter10, e.valid ? std::abs(e.bpm / c.bpm - 1) : 1.0);
    if (e.valid && e.confidence >= kSureConfidence) {
      worstConfidentError = std::max(worstConfidentError, std::abs(e.bpm - c.bpm));
    }
  });
  EXPECT_LT(worstLevelAfter10, 0.02);
  EXPECT_EQ(listener.Estimate().sure, c.sureAtEnd);
  EXPECT_LE(worstConfidentError, 0.05);
}

// Claps on every eighth at 98 are not a kick on every beat at 196; breaks,
// hip-hop and drum & bass at their own levels; grooves played far too
// loosely for a tempo to 0.05 BPM, one of them a break whose octave the
// window's hits put near the rule's margin.
INSTANTIATE_TEST_SUITE_P(Grooves, HeardLevel,
                         testing::Values(LevelCase{Groove::EighthClaps, 98, 0, true},
                                         LevelCase{Groove::FourOnTheFloor, 190, 0, true},
                                         LevelCase{Groove::Breakbeat, 100, 0, true},
                                         LevelCase{Groove::HalfTime, 92, 0, true},
                                         LevelCase{Groove::DrumAndBass, 170, 0, true},
                                         LevelCase{Groove::FourOnTheFloor, 126, 15, false},
                                         LevelCase{Groove::Breakbeat, 128, 10, false}));

TEST(TempoListener, LocksAt48kHzInSmallBlocks) {
  // A capture thread reading 10 ms at a time from a 48 kHz monitor.
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.rate = 48000;
  recipe.bpm = 125.03;
  recipe.seconds = 20;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  TempoListener listener(recipe.rate);
  for (std::size_t i = 0; i < track.mono.size(); i += 480) {
    listener.Feed(track.mono.data() + i, std::min<std::size_t>(480, track.mono.size() - i), NsAt(i, recipe.rate));
  }
  const TempoEstimate e = listener.Estimate();
  EXPECT_NEAR(e.bpm, 125.03, 0.01);
  EXPECT_TRUE(e.sure);
  EXPECT_NEAR(BeatOffsetMs(e, track.beatsSec, recipe.rate), 0, 10);
}

// A capture that misses cycles of the graph loses their audio, and the next
// block is stamped where it really stands: the beat stays where the music's
// is, as if nothing had been lost (a 20 ms gap every 3 s, as a 2-cycle miss).
TEST(TempoListener, LostCaptureCyclesLeaveTheBeatWhereItIs) {
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.rate = 48000;
  recipe.seconds = 20;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  auto finalOffsetMs = [&](bool lose) {
    TempoListener listener(recipe.rate);
    const std::size_t gap = 960, every = 3 * 48000;
    for (std::size_t i = 0; i < track.mono.size(); i += 480) {
      if (lose && i % every < 480 && i > 0) i += gap;
      if (i >= track.mono.size()) break;
      listener.Feed(track.mono.data() + i, std::min<std::size_t>(480, track.mono.size() - i), NsAt(i, recipe.rate));
    }
    const TempoEstimate e = listener.Estimate();
    EXPECT_TRUE(e.valid);
    EXPECT_NEAR(e.bpm, recipe.bpm, 0.01);
    return BeatOffsetMs(e, track.beatsSec, recipe.rate);
  };
  const double whole = finalOffsetMs(false);
  const double lossy = finalOffsetMs(true);
  EXPECT_NEAR(lossy, whole, 1.0) << "the beat moved with the lost audio";
}

struct ChangeCase {
  const char* track;
  double settleSec;     // after the change
  double toleranceBpm;  // from then on
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.track; }

class MovedPitchFader : public testing::TestWithParam<ChangeCase> {};

TEST_P(MovedPitchFader, IsFollowedWithinSeconds) {
  const ChangeCase& c = GetParam();
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec(c.track));
  const CorpusTrackSpec& s = track.recipe;
  TempoListener listener(s.rate);
  double worstBefore = 0, worstAfter = 0;
  Play(listener, track.mono, s.rate, [&](double sec, const TempoEstimate& e) {
    if (sec >= 10 && sec < s.changeAtSec) worstBefore = std::max(worstBefore, std::abs(e.bpm - s.bpm));
    if (sec >= s.changeAtSec + c.settleSec) worstAfter = std::max(worstAfter, std::abs(e.bpm - s.bpmAfter));
  });
  EXPECT_LT(worstBefore, 0.05);
  EXPECT_LT(worstAfter, c.toleranceBpm);
  EXPECT_NEAR(BeatOffsetMs(listener.Estimate(), track.beatsSec, s.rate), 0, 10);
}

// A jump of 2 BPM, and a nudge of 0.2.
INSTANTIATE_TEST_SUITE_P(TempoListener, MovedPitchFader,
                         testing::Values(ChangeCase{"change_124.00_126.00", 6, 0.1},
                                         ChangeCase{"nudge_124.00_124.20", 6, 0.03}),
                         [](const testing::TestParamInfo<ChangeCase>& info) {
                           return std::string(info.param.track).substr(0, std::string(info.param.track).find('_'));
                         });

// Music at one tempo with the program's own click at another mixed in, 20 dB
// louder, as the monitor hears it when the output's volume is low.
struct ClickedMusic {
  CorpusTrack track;
  std::vector<double> clicksSec;
};

ClickedMusic WithOwnClick(double clickBpm) {
  ClickedMusic m{RenderCorpusTrack(CorpusSpec("house_123.37")), {}};
  for (float& v : m.track.mono) v *= 0.1f;
  for (double t = 0.9; t < m.track.recipe.seconds; t += 60.0 / clickBpm) m.clicksSec.push_back(t);
  MixClicks(m.track.mono, m.track.recipe.rate, m.clicksSec, 76, 1.5f);  // hi wood block
  return m;
}

// Click tempo far from the music's, and close to it (a click nearly in time).
class OwnClick : public testing::TestWithParam<double> {};

TEST_P(OwnClick, ItsReportedMomentsAreLeftOut) {
  const ClickedMusic m = WithOwnClick(GetParam());
  const double rate = m.track.recipe.rate;
  TempoListener listener(rate);
  std::size_t reported = 0;
  // Each click is reported once the block holding it has been fed: the
  // report may come after the samples.
  Play(listener, m.track.mono, rate, nullptr, [&](std::size_t first, std::size_t) {
    while (reported < m.clicksSec.size() && m.clicksSec[reported] * rate < static_cast<double>(first)) {
      listener.ExcludeMoment(NsAt(static_cast<std::size_t>(m.clicksSec[reported] * rate), rate), 60'000'000);
      ++reported;
    }
  });
  const TempoEstimate e = listener.Estimate();
  ASSERT_TRUE(e.valid);
  EXPECT_NEAR(e.bpm, 123.37, 0.01);
}

TEST_P(OwnClick, UnreportedItWouldBeTakenForTheBeat) {
  // Shows the click above is loud enough to matter.
  const ClickedMusic m = WithOwnClick(GetParam());
  TempoListener listener(m.track.recipe.rate);
  Play(listener, m.track.mono, m.track.recipe.rate);
  EXPECT_NEAR(listener.Estimate().bpm, GetParam(), 0.01);
}

INSTANTIATE_TEST_SUITE_P(TempoListener, OwnClick, testing::Values(100.0, 124.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return "click" + std::to_string(static_cast<int>(info.param));
                         });

class ClickOnTheBeat : public testing::TestWithParam<const char*> {};

TEST_P(ClickOnTheBeat, StaysLocked) {
  // After the lock the caller re-syncs its click to the beat: from then on
  // every beat is left out, and the estimate must neither drift nor slide
  // to the off-beats (there the louder sound, with noise hats).
  CorpusTrack track = RenderCorpusTrack(CorpusSpec(GetParam()));
  const double rate = track.recipe.rate;
  for (float& v : track.mono) v *= 0.1f;
  std::vector<double> clicks;
  for (double b : track.beatsSec) {
    if (b > 12) clicks.push_back(b + 0.002);
  }
  MixClicks(track.mono, rate, clicks, 76, 1.5f);
  TempoListener listener(rate);
  std::size_t reported = 0;
  bool unsureAfter12 = false;
  Play(
      listener, track.mono, rate,
      [&](double sec, const TempoEstimate& e) {
        if (sec > 12) unsureAfter12 = unsureAfter12 || !e.sure;
      },
      [&](std::size_t first, std::size_t) {
        while (reported < clicks.size() && clicks[reported] * rate < static_cast<double>(first)) {
          listener.ExcludeMoment(NsAt(static_cast<std::size_t>(clicks[reported] * rate), rate), 60'000'000);
          ++reported;
        }
      });
  const TempoEstimate e = listener.Estimate();
  EXPECT_NEAR(e.bpm, track.recipe.bpm, 0.01);
  EXPECT_FALSE(unsureAfter12);
  EXPECT_NEAR(BeatOffsetMs(e, track.beatsSec, rate), 0, 10);
}

INSTANTIATE_TEST_SUITE_P(TempoListener, ClickOnTheBeat, testing::Values("house_123.37", "noisehats_123.37"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, std::string(info.param).find('_'));
                         });

TEST(TempoListener, TakesUpTheNextTrack) {
  // 15 s of house, 2 s of silence, then drum & bass: a new tempo, not an octave of the old.
  const CorpusTrack house = RenderCorpusTrack(CorpusSpec("house_123.37"));
  const CorpusTrack dnb = RenderCorpusTrack(CorpusSpec("dnb_172.50"));
  const double rate = house.recipe.rate;
  std::vector<float> mono(house.mono.begin(), house.mono.begin() + static_cast<std::ptrdiff_t>(15 * rate));
  mono.resize(mono.size() + static_cast<std::size_t>(2 * rate), 0.0f);
  const double nextStart = static_cast<double>(mono.size()) / rate;
  mono.insert(mono.end(), dnb.mono.begin(), dnb.mono.begin() + static_cast<std::ptrdiff_t>(15 * rate));
  TempoListener listener(rate);
  double atSwitch = 0, worstLate = 0;
  Play(listener, mono, rate, [&](double sec, const TempoEstimate& e) {
    if (sec < nextStart) atSwitch = e.bpm;
    if (sec > nextStart + 8) worstLate = std::max(worstLate, std::abs(e.bpm - 172.5));
  });
  EXPECT_NEAR(atSwitch, 123.37, 0.01);
  EXPECT_LT(worstLate, 0.05);
}

TEST(TempoListener, DamagedSamplesDoNotPoisonTheEstimate) {
  CorpusTrack track = RenderCorpusTrack(CorpusSpec("house_123.37"));
  const auto at = static_cast<std::size_t>(12 * track.recipe.rate);
  std::fill(track.mono.begin() + static_cast<std::ptrdiff_t>(at), track.mono.begin() + static_cast<std::ptrdiff_t>(at + 100),
            std::numeric_limits<float>::quiet_NaN());
  track.mono[at + 200] = std::numeric_limits<float>::infinity();
  TempoListener listener(track.recipe.rate);
  Play(listener, track.mono, track.recipe.rate);
  EXPECT_NEAR(listener.Estimate().bpm, 123.37, 0.01);
}

TEST(TempoListener, AJumpInCaptureTimeStartsAfresh) {
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec("house_123.37"));
  const double rate = track.recipe.rate;
  TempoListener listener(rate);
  const std::size_t half = track.mono.size() / 2;
  for (std::size_t i = 0; i < half; i += kBlock) listener.Feed(track.mono.data() + i, kBlock, NsAt(i, rate));
  ASSERT_TRUE(listener.Estimate().valid);
  // A capture dropout of half a second.
  listener.Feed(track.mono.data() + half, kBlock, NsAt(half, rate) + 500'000'000);
  EXPECT_FALSE(listener.Estimate().valid);
}

TEST(TempoListener, EstimateReadFromAnotherThreadIsNeverTorn) {
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec("change_124.00_126.00"));
  TempoListener listener(track.recipe.rate);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const TempoEstimate e = listener.Estimate();
      if (!e.valid) continue;
      seen.fetch_add(1, std::memory_order_relaxed);
      if (std::abs(e.periodNs * e.bpm - 60e9) > 1e3) torn.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread clicks([&] {
    // The click thread reports at the same time.
    for (int i = 0; i < 300 && !done.load(std::memory_order_acquire); ++i) {
      listener.ExcludeMoment(kStartNs + i * 97'000'000LL, 1'000'000);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Play(listener, track.mono, track.recipe.rate);
  done.store(true, std::memory_order_release);
  reader.join();
  clicks.join();
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
