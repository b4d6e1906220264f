#include "framework/input_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::int64_t kMs = 1'000'000;

// Each input: its stamp, and when it was handled (ns on the monotonic clock);
// the stamp clock reads 0 at monotonic 5 s, so the true time is 5 s + stamp.
struct Input {
  std::uint32_t stampMs;
  std::int64_t handledNs;
  std::int64_t expectedNs;
};

TEST(InputClock, TakesTheOffsetFromTheFastestInputAndIgnoresLateHandling) {
  InputClock clock;
  const std::int64_t base = 5000 * kMs;
  const Input inputs[] = {
      {100, base + 100 * kMs + 300'000, base + 100 * kMs + 300'000},  // first: all it knows
      {200, base + 200 * kMs + 100'000, base + 200 * kMs + 100'000},  // faster: a better offset
      {300, base + 340 * kMs, base + 300 * kMs + 100'000},            // handled 40 ms late
      {400, base + 900 * kMs, base + 400 * kMs + 100'000},            // a stall of half a second
  };
  for (const Input& in : inputs) {
    EXPECT_EQ(clock.ToMonotonicNs(in.stampMs, in.handledNs), in.expectedNs) << in.stampMs;
  }
}

TEST(InputClock, StampsWrappingPast32BitsMoveOn) {
  InputClock clock;
  const std::uint32_t before = 0xFFFFFF00u;
  const std::int64_t t0 = 7000 * kMs;
  EXPECT_EQ(clock.ToMonotonicNs(before, t0), t0);
  // 0x100 + 0x10 ms later, across the wrap.
  EXPECT_EQ(clock.ToMonotonicNs(0x10u, t0 + 0x110 * kMs), t0 + 0x110 * kMs);
}

// The X server, and Wayland compositors (Weston, Mutter and KWin all stamp key
// events with CLOCK_MONOTONIC in milliseconds), stamp with the monotonic
// clock: each input is read on its own,
// the middle of its millisecond, however the others were delayed.
TEST(InputClock, StampsOnTheMonotonicClockAreTakenAsTheyAre) {
  InputClock clock;
  const std::int64_t t = 3'600'000 * kMs + 250'000;  // an hour after boot, a quarter into a millisecond
  const std::uint32_t stamp = 3'600'000;
  EXPECT_EQ(clock.ToMonotonicNs(stamp, t + 40 * kMs), stamp * kMs + 500'000);  // handled 40 ms late
  EXPECT_EQ(clock.ToMonotonicNs(stamp + 500, t + 500 * kMs + 300'000), (stamp + 500) * kMs + 500'000);
  // After 2^32 ms of uptime the stamp has wrapped; the clock has not.
  const std::int64_t late = (std::int64_t{1} << 32) * kMs + 7 * kMs;
  EXPECT_EQ(clock.ToMonotonicNs(7, late + 20 * kMs), late + 500'000);
  // Handled within its own millisecond: never later than the handling.
  EXPECT_EQ(clock.ToMonotonicNs(stamp + 900, (stamp + 900) * kMs + 100'000), (stamp + 900) * kMs + 100'000);
}

}  // namespace
