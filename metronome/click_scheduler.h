#pragma once
// Starting, re-synchronising and stopping the periodic click. The main window
// owns one; it has no window of its own so it can be tested alone.
#include <functional>

#include "metronome/tempo.h"
#include "midi/multimedia.h"

inline constexpr UINT CLICK_TIMER_RESOLUTION = 10;  // ms

class CClickScheduler {
 public:
  // `onTimerUnavailable` runs when no timer event can be made: the window shows
  // message 111 and ends.
  explicit CClickScheduler(std::function<void()> onTimerUnavailable);

  // Schedules the tick one beat from now. Expects m_nPeriod to have been
  // derived from m_nTempo. On failure releases the timer resolution and calls
  // OnClickTimerUnavailable.
  void StartClick();
  // A click at once, then the tick anew from now at the current tempo.
  void SyncClick();
  // TRUE when a running click was stopped.
  BOOL StopClick();

  // The click's state, read and set by its owner. Only the user-interface
  // thread touches it; the tick gets the port by value when it is scheduled.
  UINT m_nTempo = TEMPO_DEFAULT;
  UINT m_nPeriod = 0;
  UINT m_nTimerEvent = 0;
  HMIDIOUT m_hMidiOut = nullptr;  // the port to click on, given by whoever opened it

 private:
  std::function<void()> m_onTimerUnavailable;
};
