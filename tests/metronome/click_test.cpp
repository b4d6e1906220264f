#include "metronome/click.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "metronome/click_scheduler.h"
#include "midi/message_time.h"
#include "support/click_grid_log.h"
#include "support/fake_multimedia.h"

namespace {

using testing::ElementsAre;

TEST(ClickWordsTest, WordsForKey37And56) {
  SetClickNote(37);
  EXPECT_EQ(s_msgNoteOn.load().Word(), 0x007F2599u);
  EXPECT_EQ(s_msgNoteOff.load().Word(), 0x00002589u);
  SetClickNote(56);
  EXPECT_EQ(s_msgNoteOn.load().Word(), 0x007F3899u);
  EXPECT_EQ(s_msgNoteOff.load().Word(), 0x00003889u);
}

TEST(ClickWordsTest, TickSendsNoteOffThenNoteOnToItsHandle) {
  FakeMultimedia mm;
  mm.devices = {{"Synth"}};
  HMIDIOUT h = nullptr;
  ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  SetClickNote(37);
  mm.ClearLog();
  MetronomeTimeProc(1, 0, reinterpret_cast<DWORD_PTR>(h), 0, 0);
  EXPECT_EQ(mm.Log(), (std::vector<std::string>{"short 0x00002589", "short 0x007F2599"}));
}

class ClickSchedulerTest : public testing::Test {
 protected:
  void SetUp() override {
    mm.devices = {{"Synth"}};
    ASSERT_EQ(port.Open(), MMSYSERR_NOERROR);
    SetClickNote(37);
    mm.ClearLog();
  }

  FakeMultimedia mm;
  int unavailable = 0;  // the window's failure path, counted instead of shown
  int gridChanges = 0;
  MidiPort port;
  CClickScheduler click{port, [this] { ++unavailable; }, [this] { ++gridChanges; }};
};

// Whatever shows the beat is told of every change of the grid, once, and of
// nothing else: a tempo step waits for the next sync, a second stop stops
// nothing.
TEST_F(ClickSchedulerTest, TellsEachChangeOfTheGridOnce) {
  struct Step {
    const char* what;
    std::function<void()> run;
    int told;
  };
  const Step steps[] = {{"start", [&] { click.StartClick(); }, 1},
                        {"tempo", [&] { click.SetTempo(12000); }, 0},
                        {"sync", [&] { click.SyncClick(); }, 1},
                        {"re-sync", [&] { click.ResyncGridAt(MonotonicNowNs()); }, 1},
                        {"stop", [&] { click.StopClick(); }, 1},
                        {"stop again", [&] { click.StopClick(); }, 0}};
  for (const Step& step : steps) {
    const int before = gridChanges;
    step.run();
    EXPECT_EQ(gridChanges - before, step.told) << step.what;
  }
}

TEST_F(ClickSchedulerTest, StartSchedulesTheExactBeatWithTheHandleAndSendsNothing) {
  click.StartClick();
  EXPECT_THAT(mm.Log(), ElementsAre(ClickGridLog(11000)));
  ASSERT_EQ(mm.LiveEvents().size(), 1u);
  EXPECT_EQ(click.TimerEvent(), mm.LiveEvents()[0]);
  EXPECT_EQ(mm.Events()[0].user, reinterpret_cast<DWORD_PTR>(port.Handle()));
  EXPECT_EQ(click.Period(), 545u);
}

TEST_F(ClickSchedulerTest, SyncAt120ClicksAtOnceAndRestartsFromNow) {
  click.StartClick();
  click.SetTempo(12000);
  mm.ClearLog();
  click.SyncClick();
  EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract", "short 0x007F2599", ClickGridLog(12000)));
  EXPECT_EQ(click.Period(), 500u);
  EXPECT_EQ(click.TimerEvent(), 2u);
}

TEST_F(ClickSchedulerTest, TwoSyncsGiveTwoClicksAndLeaveOneEvent) {
  click.StartClick();
  click.SyncClick();
  click.SyncClick();
  EXPECT_EQ(mm.Sent().size(), 2u);
  EXPECT_EQ(mm.LiveEvents(), std::vector<UINT>{click.TimerEvent()});
}

TEST_F(ClickSchedulerTest, SyncWhileStoppedStartsAgainWithAClick) {
  click.SyncClick();
  EXPECT_THAT(mm.Log(), ElementsAre("short 0x007F2599", ClickGridLog(11000)));
  EXPECT_NE(click.TimerEvent(), 0u);
}

TEST_F(ClickSchedulerTest, SyncWithTempoZeroDoesNothing) {
  click.StartClick();
  click.SetTempo(0);
  mm.ClearLog();
  click.SyncClick();
  EXPECT_TRUE(mm.Log().empty());
  EXPECT_EQ(click.TimerEvent(), 1u);
  EXPECT_EQ(click.Period(), 545u);
}

TEST_F(ClickSchedulerTest, StopStopsOnceAndSendsNoNoteOff) {
  click.StartClick();
  mm.ClearLog();
  EXPECT_EQ(click.StopClick(), TRUE);
  EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract")) << "what was sent ahead is taken back";
  EXPECT_EQ(click.TimerEvent(), 0u);
  mm.ClearLog();
  EXPECT_EQ(click.StopClick(), FALSE);
  EXPECT_TRUE(mm.Log().empty());
}

TEST_F(ClickSchedulerTest, TempoStepsKeepThePeriodUntilTheNextSync) {
  click.StartClick();
  click.SetTempo(TempoStepUp(click.Tempo(), FALSE));
  EXPECT_EQ(click.Period(), 545u);
  EXPECT_EQ(mm.LiveEvents(), std::vector<UINT>{1});
}

TEST_F(ClickSchedulerTest, VoiceChangeWhileRunningReachesTheNextTick) {
  click.StartClick();
  SetClickNote(56);
  mm.Tick(click.TimerEvent());
  EXPECT_THAT(mm.Sent(), ElementsAre("short 0x00003889", "short 0x007F3899"));
  EXPECT_EQ(mm.LiveEvents(), std::vector<UINT>{1});  // period and phase untouched
}

TEST_F(ClickSchedulerTest, NoTimerReleasesTheResolutionAndReports) {
  mm.failSetEvent = true;
  click.StartClick();
  EXPECT_THAT(mm.Log(), ElementsAre(ClickGridLog(11000), "end 10"));
  EXPECT_EQ(unavailable, 1);
  EXPECT_EQ(click.TimerEvent(), 0u);
}

TEST_F(ClickSchedulerTest, SendsWithoutAnOpenPortAreHarmless) {
  const MidiPort none;
  CClickScheduler unopened{none, nullptr};
  unopened.SyncClick();
  mm.Tick(unopened.TimerEvent());
  EXPECT_EQ(mm.Sent().size(), 3u);
  EXPECT_EQ(mm.LiveEvents().size(), 1u);
}

// The grid as heard: clicks 1, 2, ... at the marked moment plus whole beats,
// ticks sent the port's path latency (30 ms on the fake, read again by the
// timer before each tick) and the margin early.
TEST_F(ClickSchedulerTest, SyncStartsTheGridAtTheMarkedMoment) {
  click.SetTempo(12000);  // 500 ms
  const std::int64_t pressed = 1'000'000'000'000;  // the key's own time, already past
  click.SyncClickAt(pressed);
  ASSERT_EQ(mm.Events().size(), 1u);
  EXPECT_TRUE(mm.Events()[0].grid);
  EXPECT_EQ(mm.Events()[0].firstNs, pressed + 500'000'000);
  EXPECT_EQ(mm.Events()[0].leadNs, 30'000'000 + kTickMarginNs);
  EXPECT_EQ(mm.Events()[0].followed, port.Handle()) << "the lead follows the port's latency";
  EXPECT_THAT(mm.Sent(), ElementsAre("short 0x007F2599")) << "click 0 at once";
  struct Probe {
    std::int64_t at;
    std::optional<std::int64_t> nearest;
    bool sounding;  // within 80 ms after a heard click
  };
  for (const Probe& p : {Probe{pressed + 1'240'000'000, pressed + 1'000'000'000, false},
                         Probe{pressed + 1'260'000'000, pressed + 1'500'000'000, false},
                         Probe{pressed + 1'000'000'000, pressed + 1'000'000'000, true},
                         Probe{pressed + 1'079'000'000, pressed + 1'000'000'000, true},
                         Probe{pressed + 1'081'000'000, pressed + 1'000'000'000, false},
                         Probe{pressed + 10'000'000, pressed, false}}) {
    EXPECT_EQ(click.NearestClickNs(p.at), p.nearest) << p.at - pressed;
    EXPECT_EQ(click.ClickSoundingAt(p.at, 80'000'000), p.sounding) << p.at - pressed;
  }
}

// A delay after the output (the offset) moves what the output plays, not
// what is heard: the ticks' stamps come the offset early, the grid as heard
// stays on the key, and the output's own sound (what a listener records from
// it) is published the offset early too.
TEST_F(ClickSchedulerTest, TheOffsetMovesTheStampsAndKeepsTheHeardGrid) {
  click.SetTempo(12000);  // 500 ms
  const std::int64_t pressed = 1'000'000'000'000;
  for (const std::int64_t offset : {std::int64_t{80'000'000}, std::int64_t{-25'000'000}}) {
    click.SetLatencyOffsetNs(offset);
    click.SyncClickAt(pressed);
    const FakeMultimedia::TimerEvent event = mm.Events().back();
    EXPECT_EQ(event.firstNs, pressed + 500'000'000 - offset) << offset;
    EXPECT_EQ(event.leadNs, 30'000'000 + kTickMarginNs) << offset;
    EXPECT_EQ(click.NearestClickNs(pressed + 490'000'000), pressed + 500'000'000) << offset;
    const CClickScheduler::HeardGrid played = click.PublishedGrid();
    EXPECT_EQ(played.originNs, pressed - offset) << offset;
    EXPECT_EQ(played.beatNs, 500'000'000) << offset;
  }
}

TEST_F(ClickSchedulerTest, ResyncPutsTheGridOnAGivenBeatWithoutAClickAtOnce) {
  click.StartClick();
  click.SetTempo(15000);
  mm.ClearLog();
  click.SetLatencyOffsetNs(-12'000'000);
  const std::int64_t before = MonotonicNowNs();
  click.ResyncGridAt(777'000'000);  // long past: the grid keeps its phase
  const std::int64_t after = MonotonicNowNs();
  EXPECT_THAT(mm.Log(), ElementsAre("latency", "kill 1", "retract", ClickGridLog(15000)));
  // The old grid is taken back from a path latency on, and the new one takes
  // over there: its first click as heard is the first on the beat's phase
  // beyond that (the output plays it the offset early).
  const std::int64_t path = 30'000'000 + kTakeOverNs;
  ASSERT_EQ(mm.Retractions().size(), 1u);
  EXPECT_GE(mm.Retractions()[0], before + path);
  EXPECT_LE(mm.Retractions()[0], after + path);
  const std::int64_t first = mm.Events().back().firstNs - 12'000'000;  // as heard
  EXPECT_EQ((first - 777'000'000) % 400'000'000, 0);
  EXPECT_GT(first, mm.Retractions()[0] - 12'000'000);
  EXPECT_LE(first, mm.Retractions()[0] - 12'000'000 + 400'000'000);
  EXPECT_EQ(click.Period(), 400u);
  click.StopClick();
  EXPECT_EQ(click.NearestClickNs(777'000'000), std::nullopt) << "no grid while stopped";
  EXPECT_FALSE(click.ClickSoundingAt(777'000'000 + 400'000'000, 80'000'000));
}

// The tick must never send the new key's note-off followed by the old key's
// note-on, however it overlaps a change of voice.
TEST(ClickWordsConcurrencyTest, TickNeverPairsNewNoteOffWithOldNoteOn) {
  std::atomic<bool> done{false};
  std::atomic<long> pairsRead{0};
  std::atomic<long> badPairs{0};
  SetClickNote(0);
  std::thread tick([&] {
    while (!done.load(std::memory_order_relaxed)) {
      const BYTE off = s_msgNoteOff.load(std::memory_order_acquire).data1;
      const BYTE on = s_msgNoteOn.load(std::memory_order_acquire).data1;
      // Keys only ever increase (mod 256) in the writer below, and it never
      // runs more than 64 keys ahead of one pair of reads, so "on" is the
      // same key as "off" or a newer one.
      if (static_cast<BYTE>(on - off) > 128) badPairs.fetch_add(1);
      pairsRead.fetch_add(1, std::memory_order_release);
    }
  });
  for (int i = 1; i < 100000; ++i) {
    if (i % 32 == 0) {
      // Two whole pairs of reads since: no pair spans more than 64 changes.
      const long seen = pairsRead.load(std::memory_order_acquire);
      while (pairsRead.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
    }
    SetClickNote(static_cast<BYTE>(i));
  }
  done = true;
  tick.join();
  EXPECT_EQ(badPairs.load(), 0);
}

}  // namespace
