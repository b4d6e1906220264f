#pragma once
// When a MIDI message is meant to be heard. A message sent from inside a timer
// tick carries that tick's time (the timer knows its grid), so a tick that
// wakes a little early or late still sounds on the grid; any other message is
// "as soon as possible" (kAsSoonAsPossible).
//
// Two kinds of tick exist:
// - grid ticks (timeSetEventGrid) run ahead of their grid point; the grid
//   point is the time the message is HEARD. A device plays it exactly then
//   when the stamp is at least its path latency ahead, otherwise as soon as it
//   can, and drops a note-on that would be heard more than 1 ms late.
// - classic ticks (timeSetEventExact) run at their grid point; the device
//   adds its own path latency to the stamp (CurrentMessageStamp's
//   addLatency), so they keep their even spacing, only later.
#include <cstdint>
#include <limits>

#include "base/monotonic_clock.h"

// A stamp meaning "now": heard as soon as the output allows.
inline constexpr std::int64_t kAsSoonAsPossible = std::numeric_limits<std::int64_t>::min();

struct MessageStamp {
  std::int64_t ns = kAsSoonAsPossible;
  bool addLatency = false;  // ns is when it was meant to be sent: heard a path latency later
};

// The stamp of a message sent now from this thread.
MessageStamp CurrentMessageStamp();
// The stamp's time alone: the tick's time inside a tick, else kAsSoonAsPossible.
std::int64_t MessageTimeNs();

// Marks the calling thread as running the tick of time `tickNs` for the
// lifetime of the object. Used only by the timer around its callback (and by
// benchmarks standing in for it).
class ScopedTickTime {
 public:
  explicit ScopedTickTime(std::int64_t tickNs, bool addLatency = false);
  ~ScopedTickTime();
  ScopedTickTime(const ScopedTickTime&) = delete;
  ScopedTickTime& operator=(const ScopedTickTime&) = delete;

 private:
  MessageStamp previous_;
};
