#pragma once
// The periodic click timer: each event runs on its own thread, sleeping to
// absolute deadlines on the monotonic clock, so errors never accumulate.
#include <cstdint>

#include "midi/multimedia.h"

class PreciseTimer {
 public:
  PreciseTimer();
  ~PreciseTimer();  // stops every event and joins its thread
  PreciseTimer(const PreciseTimer&) = delete;
  PreciseTimer& operator=(const PreciseTimer&) = delete;

  // Starts an event whose tick k (k = 1, 2, ...) falls at start + k * period;
  // the callback runs inside a ScopedTickTime of that ideal time, to which the
  // device adds its latency. Returns its id (never 0), or 0 when the event
  // cannot be created.
  UINT SetEvent(TimerPeriod period, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags);
  // A lead that moves, read on the tick thread before each tick (a device's
  // path latency): real-time, it must neither block nor allocate.
  using LeadSource = std::int64_t (*)(DWORD_PTR sourceUser);

  // Starts a periodic event on the grid firstNs + k * period (k = 0, 1, ...,
  // from the first point not before now) whose callback runs `leadNs` (plus
  // what `source` says, when given) before each point, inside a
  // ScopedTickTime of the point: the time its messages are heard. Id as SetEvent.
  UINT SetGridEvent(std::int64_t firstNs, TimerPeriod period, std::int64_t leadNs,
                    LPTIMECALLBACK callback, DWORD_PTR user, LeadSource source = nullptr,
                    DWORD_PTR sourceUser = 0);
  // Any thread: a new lead for a grid event, from its next tick on.
  MMRESULT SetLead(UINT id, std::int64_t leadNs);
  // Stops the event without waiting for a tick that has already begun.
  MMRESULT KillEvent(UINT id);

 private:
  struct Impl;
  Impl* impl_;
};
