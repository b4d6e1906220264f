#pragma once
// Tap tempo: the user taps on each beat; the tempo is the slope of a
// least-squares line through the tap times against their beat numbers.
//
// Each tap is judged by its interval r from the last counted tap, in beats of
// the current estimate, in this order:
//   0.35 <= r <= 0.65  a doubled tap: left out (not counted, not fitted);
//   1.70 <= r <= 2.30  after a single missed beat: counted with beat number +2;
//   0.60 <= r <= 1.40  the next beat;
//   otherwise          an outlier: it starts a new run.
// A pause of 2 s or more also starts a new run. The first interval of a run
// sets the scale, so a run that began on a doubled or a missed beat would
// settle at twice or half the tempo: two missed beats in a row, or two doubled
// taps with one counted tap between them, mean the tempo really is half or
// double, and the run starts anew from the last counted tap.
// Missed beats are only recognised below the pause, i.e. above 60 BPM.
//
// Not real-time: called on the user-interface thread with the input event's
// own CLOCK_MONOTONIC timestamp.
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/tap_line.h"

enum class TapState {
  kNone,        // fewer than two taps in the run
  kEstimating,  // two or three taps: a tempo to show
  kReady,       // four taps or more: fit to drive the metronome
};

// What the latest tap did.
enum class TapKind {
  kRunStart,         // first tap, after a pause, or an outlier
  kBeat,             // counted as the next beat
  kAfterMissedBeat,  // counted two beats on
  kDoubledLeftOut,   // near half a beat after the last counted tap: ignored
  kTempoChanged,     // the run restarted from the last counted tap and this one
  kIgnored,          // not later than the previous tap (duplicate or out of order)
};

inline constexpr int kTapTempoCountMin = 5000;   // 50.00 BPM
inline constexpr int kTapTempoCountMax = 30000;  // 300.00 BPM

struct TapResult {
  TapState state = TapState::kNone;
  TapKind lastTap = TapKind::kIgnored;
  int taps = 0;                // counted taps in the run
  double bpm = 0;              // unclamped; 0 while kNone
  int tempoCount = 0;          // hundredths of a BPM, rounded and clamped; 0 while kNone
  double uncertaintyBpm = 0;   // standard error of the slope, in BPM
  std::int64_t beatNs = 0;     // fitted beat length, rounded
  TapLine line;                // valid unless kNone

  // The fitted line's first beat strictly after timeNs; empty unless kReady.
  // Re-syncing the click grid to it puts the next click on the next tap.
  std::optional<std::int64_t> NextBeatAfter(std::int64_t timeNs) const;
};

class TapTempo {
 public:
  static constexpr std::int64_t kRunTimeoutNs = 2'000'000'000;

  TapResult Tap(std::int64_t nowNs);
  void Reset();
  const TapResult& Result() const { return result_; }

 private:
  void StartRun(std::int64_t nowNs);
  void Count(std::int64_t nowNs, std::int64_t beatStep);
  void RestartFromLastCounted(std::int64_t nowNs);
  void Refit();

  std::vector<TapPoint> window_;  // the most recent counted taps, at most kWindow
  std::int64_t lastTapNs_ = 0;    // any tap, for the pause
  int runTaps_ = 0;
  bool doubledSinceCounted_ = false;
  bool doubledBeforeLastCounted_ = false;
  bool lastCountWasMissed_ = false;
  TapResult result_;
};
