#pragma once
// A beat timeline shared with other programs on the network (Ableton Link),
// seen through the program's own clock: times are CLOCK_MONOTONIC
// nanoseconds, beats are counted with a bar of kBarBeats, so that beat 0, 4,
// 8... fall on every peer's downbeat. An interface, so that the session can
// be tested on a stand-in without a network.
#include <cmath>
#include <cstdint>
#include <functional>

#include "base/timer_period.h"

inline constexpr double kBarBeats = 4.0;

// The session's timeline as captured at one moment: the beat number `beat`
// (a whole number) falls at `beatNs`, and beats follow `nsPerBeat` apart
// until the timeline changes. `bpm` is the session's tempo as peers state it;
// `nsPerBeat` is what that tempo measures on this host's clock.
struct BeatGrid {
  bool valid = false;  // false while disabled
  double bpm = 0;
  double beat = 0;
  std::int64_t beatNs = 0;
  double nsPerBeat = 0;

  double BeatAt(std::int64_t timeNs) const {
    return beat + static_cast<double>(timeNs - beatNs) / nsPerBeat;
  }
  std::int64_t TimeAt(double b) const {
    return beatNs + static_cast<std::int64_t>((b - beat) * nsPerBeat + (b >= beat ? 0.5 : -0.5));
  }
  // The whole beat nearest `timeNs`.
  double NearestBeat(std::int64_t timeNs) const { return std::round(BeatAt(timeNs)); }
  // nsPerBeat as a click period, to a thousandth of a nanosecond: the click
  // then drifts off the session by less than a microsecond in an hour.
  TimerPeriod Period() const {
    return TimerPeriod{static_cast<std::uint64_t>(std::llround(nsPerBeat * 1000)), 1000};
  }
};

class BeatSession {
 public:
  virtual ~BeatSession() = default;

  // Joining or leaving. While disabled nothing is sent or heard, no thread
  // or socket of the session exists, and captures are invalid. Enabling
  // starts alone at `bpm` until peers are found. Application thread.
  virtual void Enable(bool on, double bpm) = 0;
  virtual bool Enabled() const = 0;
  // Other peers in the session; any thread.
  virtual int Peers() const = 0;
  // Counts every tempo change of the session, by anyone: a reader that
  // remembers it knows when to capture again. Any thread.
  virtual std::uint64_t TempoChanges() const = 0;
  // Called on the session's own thread after Peers or TempoChanges moved; it
  // must not block (post a message, set a flag). Set while disabled.
  virtual void SetOnChange(std::function<void()> onChange) = 0;

  // The timeline around `nowNs`: `beat` is the first whole beat at or after
  // it. Never waits for the session's own threads nor allocates, so that the
  // thread placing the click may ask as often as it likes; one thread only
  // (the one that places the click).
  virtual BeatGrid Capture(std::int64_t nowNs) const = 0;

  // The requests below may wait briefly for the session's own threads; they
  // come from what the user does. Same thread as Capture.
  //
  // A tempo for every peer, the beat at `atNs` kept where it is.
  virtual void ProposeTempo(double bpm, std::int64_t atNs) = 0;
  // The user found a beat at `atNs`: alone, the timeline is moved so that
  // `beat` falls there; with peers, the others' beats must not jump, so the
  // session's timeline stays and `beat` is counted at its first moment from
  // `atNs` on with the same place in the bar. Application thread.
  virtual void RequestBeatAt(double beat, std::int64_t atNs) = 0;
  // `beat` falls at `atNs` for every peer, at once (Link's forceBeatAtTime):
  // for a beat found in music that every peer should play along with.
  // Application thread.
  virtual void ForceBeatAt(double beat, std::int64_t atNs) = 0;
};
