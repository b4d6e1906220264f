// Our own multimedia extensions on their way through the provider: the
// checks the entry points make, and what the recording fake makes of them.
#include <gtest/gtest.h>

#include "midi/message_time.h"
#include "midi/multimedia.h"
#include "midi/tick_grid.h"
#include "support/fake_multimedia.h"

namespace {

// The period is a fraction in nanoseconds, 6'000'000'000'000 / 11'000 = 545'454'545.45..., so
// later points can be computed without adding up a rounded period.
constexpr TimerPeriod kBeat{6'000'000'000'000, 11'000};  // 110.00 BPM

// Keeps its value between ticks and tests, so a check is only meaningful after a tick has run.
std::int64_t g_stamp = 0;
void StampTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) { g_stamp = MessageTimeNs(); }

TEST(MultimediaExtensions, LatencyOfAnOpenDevice) {
  FakeMultimedia fake;
  fake.devices = {{"synth"}};
  fake.latencyNs = 187'000'000;
  HMIDIOUT port = nullptr;
  ASSERT_EQ(midiOutOpen(&port, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::int64_t latency = 0;
  EXPECT_EQ(midiOutGetLatencyNs(port, &latency), MMSYSERR_NOERROR);
  EXPECT_EQ(latency, 187'000'000);
  EXPECT_EQ(midiOutGetLatencyNs(port, nullptr), MMSYSERR_INVALPARAM);
  midiOutClose(port);
  // A value no earlier call produced, so a write by the failing call would show.
  latency = -1;
  EXPECT_EQ(midiOutGetLatencyNs(port, &latency), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(latency, -1) << "a failed call leaves the answer alone";
}

TEST(MultimediaExtensions, GridEventIsRecordedAndTicksCarryTheirPoints) {
  FakeMultimedia fake;
  const UINT id = timeSetEventGrid(5'000'000'000, kBeat, 40'000'000, StampTick, 7);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(timeSetEventLead(id, 45'000'000), TIMERR_NOERROR);
  fake.Tick(id);
  // The first tick carries point 0 itself, with no lead subtracted from it.
  EXPECT_EQ(g_stamp, 5'000'000'000);
  fake.Tick(id);
  // Point 1 is 5'000'000'000 + floor(545'454'545.45) = 5'545'454'545.
  EXPECT_EQ(g_stamp, tick_grid::IdealNs(5'000'000'000, kBeat, 1));
  EXPECT_EQ(fake.Events()[0].leadNs, 45'000'000);
  EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
  EXPECT_EQ(timeSetEventLead(id, 1), MMSYSERR_INVALPARAM);
  EXPECT_EQ(fake.Events()[0].firstNs, 5'000'000'000);
  // The lead call on the killed event is logged too: it got as far as the fake, which refused it.
  // Ticks leave no entry.
  const std::vector<std::string> expected = {"grid 6000000000000/11000 lead 40000000", "lead 1 45000000",
                                             "kill 1", "lead 1 1"};
  EXPECT_EQ(fake.Log(), expected);
}

// Bad arguments never reach the provider.
TEST(MultimediaExtensions, RefusesBadArguments) {
  FakeMultimedia fake;
  // Each grid call has one bad argument: a negative lead, a zero period, then a null callback.
  EXPECT_EQ(timeSetEventGrid(0, kBeat, -1, StampTick, 0), 0u);
  EXPECT_EQ(timeSetEventGrid(0, TimerPeriod{0, 1}, 0, StampTick, 0), 0u);
  EXPECT_EQ(timeSetEventGrid(0, kBeat, 0, nullptr, 0), 0u);
  EXPECT_EQ(timeSetEventLead(1, -5), MMSYSERR_INVALPARAM);
  EXPECT_TRUE(fake.Log().empty());
}

// Without a provider that knows them, the extensions say so.
TEST(MultimediaExtensions, NoProviderSupportsNothing) {
  std::int64_t latency = 0;
  // The missing provider is reported even though the handle is null.
  EXPECT_EQ(midiOutGetLatencyNs(nullptr, &latency), MMSYSERR_NOTSUPPORTED);
  EXPECT_EQ(timeSetEventGrid(0, kBeat, 0, StampTick, 0), 0u);
  EXPECT_EQ(timeSetEventLead(1, 0), MMSYSERR_NOTSUPPORTED);
}

}  // namespace
