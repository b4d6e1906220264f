#pragma once
// Starting, re-synchronising and stopping the periodic click. The session
// owns one; it stands alone so it can be tested alone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "metronome/midi_port.h"
#include "metronome/tempo.h"
#include "midi/multimedia.h"

inline constexpr UINT CLICK_TIMER_RESOLUTION = 10;  // ms
// How much earlier than the path latency a tick runs: room for a thread that
// wakes late. Even a real-time tick thread on an idle shared machine was seen
// to wake 15-25 ms late a few times in half an hour, and a note that comes
// after its block was rendered is lost. Costs nothing but the shortest beat a
// sync can still hear on time (well under 300 BPM's 200 ms).
inline constexpr std::int64_t kTickMarginNs = 50'000'000;
// A grid moved by tapping or listening takes over this long after what the
// output has already played: room for the path latency's own wander.
inline constexpr std::int64_t kTakeOverNs = 5'000'000;

class CClickScheduler {
 public:
  // Clicks on `port`, whatever it holds when a click is scheduled or sent
  // (the tick gets its handle by value). `onTimerUnavailable` runs when no
  // timer event can be made: the window shows message 111 and ends.
  // `onGridChange` runs after every start, sync, re-sync and stop, on the
  // thread that made it: whatever shows the beat need not keep asking.
  CClickScheduler(const MidiPort& port, std::function<void()> onTimerUnavailable,
                  std::function<void()> onGridChange = {});

  // The tempo the next start, sync or re-sync plays; a running click goes on
  // at its own until then.
  UINT Tempo() const { return m_nTempo; }
  // The device the click plays through.
  UINT Device() const { return m_port.Device(); }
  void SetTempo(UINT nTempo) { m_nTempo = nTempo; }
  // Whole milliseconds between two clicks as last scheduled, truncated.
  UINT Period() const { return m_nPeriod; }
  // The running timer event, 0 while stopped.
  UINT TimerEvent() const { return m_nTimerEvent; }
  bool Running() const { return m_nTimerEvent != 0; }

  // Schedules the tick one beat from now. On failure releases the timer
  // resolution and calls `onTimerUnavailable`.
  void StartClick();
  // A click at once, then the tick anew from now at the current tempo.
  void SyncClick();
  // TRUE when a running click was stopped.
  BOOL StopClick();

  // A sync on the beat the user marked at `momentNs` (CLOCK_MONOTONIC, the
  // input's own time): a click at once, heard as soon as the output allows,
  // then clicks heard at momentNs + k beats. SyncClick is this with "now".
  // `beat`, when given, is the beat length in place of the tempo's (a shared
  // session's, which whole hundredths of a BPM do not hold).
  void SyncClickAt(std::int64_t momentNs, std::optional<TimerPeriod> beat = std::nullopt);
  // The grid moved onto a beat heard at `beatNs` (past or future) at the
  // current tempo (or `beat`), with no click at once: for a tempo found by
  // tapping or listening. Nothing happens at tempo 0.
  void ResyncGridAt(std::int64_t beatNs, std::optional<TimerPeriod> beat = std::nullopt);
  // The running click onto another grid, heard at `beatNs` + k * `beat`,
  // without a click twice or a beat left out: the old grid plays on up to a
  // take-over point, and the new one's first click is more than half a new
  // beat after the old one's last. False, with nothing changed, while
  // stopped, or while the take-over would fall in the second half of an old
  // beat, where a new click already due could neither be played nor left
  // out without a gap: a caller that follows a grid tries again later.
  bool MoveGridTo(std::int64_t beatNs, TimerPeriod beat);
  // The beat length of the running grid (as last scheduled).
  TimerPeriod GridBeat() const { return m_gridBeat; }

  // A delay no output reports (an external synthesizer, loudspeakers across a
  // room): the output plays the whole grid this much earlier, so that it is
  // heard on the grid. Takes effect at the next scheduling.
  void SetLatencyOffsetNs(std::int64_t offsetNs) { m_latencyOffsetNs = offsetNs; }
  std::int64_t LatencyOffsetNs() const { return m_latencyOffsetNs; }

  // The running grid as heard, for whatever shows or measures the beat: the
  // heard time of the click nearest `timeNs`; empty while stopped.
  std::optional<std::int64_t> NearestClickNs(std::int64_t timeNs) const;
  // The heard time of the first click of the running grid after `timeNs`;
  // empty while stopped.
  std::optional<std::int64_t> NextClickNs(std::int64_t timeNs) const;
  // Whether a click started being heard within `flashNs` before `nowNs`.
  bool ClickSoundingAt(std::int64_t nowNs, std::int64_t flashNs) const;

  // The grid for other threads (a listener that must leave the program's own
  // clicks out of what it hears): the time a click is played by the output
  // (heard less the offset) and the beat, the beat 0 while stopped. Any
  // thread; a read during a change is retried.
  struct HeardGrid {
    std::int64_t originNs = 0;
    std::int64_t beatNs = 0;
  };
  HeardGrid PublishedGrid() const;

 private:
  // Schedules ticks so that clicks are heard at originNs + k beats, k from 1.
  void ScheduleGrid(std::int64_t originNs, TimerPeriod beat);
  // The index of the running grid's last point at or before `timeNs`.
  std::int64_t GridIndexAtOrBefore(std::int64_t timeNs) const;
  // The port's path latency now: what it plays sooner is out of reach.
  std::int64_t PathNs() const;
  // Kills the running event, if any, and takes back what it sent ahead to be
  // heard from `fromNs` on; the port's answer (no error when nothing ran).
  MMRESULT StopTicks(std::int64_t fromNs);

  // Only the user-interface thread touches these.
  UINT m_nTempo = TEMPO_DEFAULT;
  UINT m_nPeriod = 0;
  UINT m_nTimerEvent = 0;
  const MidiPort& m_port;
  std::function<void()> m_onTimerUnavailable;
  std::function<void()> m_onGridChange;
  std::int64_t m_latencyOffsetNs = 0;
  // The running grid: a heard click time and the beat (valid while m_nTimerEvent != 0).
  std::int64_t m_gridOriginNs = 0;
  TimerPeriod m_gridBeat{0, 1};
  void Publish();
  // Written on the user-interface thread only, in sequence-lock order.
  std::atomic<std::uint64_t> m_publishedSequence{0};
  std::atomic<std::int64_t> m_publishedOriginNs{0};
  std::atomic<std::int64_t> m_publishedBeatNs{0};
};
