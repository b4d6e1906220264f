/*
 * Turns a stream of tap timestamps into a tempo and predicts the beats that follow. Each accepted
 * tap goes through Count, which numbers it in the window, and Refit, which rebuilds the result
 * from the whole window. The next tap is then measured against that fresh slope, so classification
 * and fit feed each other. Timestamps strictly increase within a run, which keeps the slope
 * positive and the division by it valid.
 */
#include "analysis/tap_tempo.h"

#include <algorithm>
#include <cmath>

namespace {

// Bounds memory over a long run and lets the fit follow slow drift.
constexpr std::size_t kWindow = 64;
constexpr int kReadyTaps = 4;

constexpr double kDoubledLow = 0.35;
constexpr double kDoubledHigh = 0.65;
constexpr double kMissedLow = 1.70;
constexpr double kMissedHigh = 2.30;
constexpr double kOutlierFraction = 0.40;

constexpr double kNsPerMinute = 60e9;

}  // namespace

std::optional<std::int64_t> TapResult::NextBeatAfter(std::int64_t timeNs) const {
  // A beat shorter than a millisecond is no tempo (taps landing together); it
  // would also leave the steps below too small to move.
  if (state != TapState::kReady || !(line.slopeNs >= 1e6)) return std::nullopt;
  const double fromBeat0 = static_cast<double>(timeNs - line.originNs) - line.interceptNs;
  // Floor plus one skips a beat exactly at timeNs: with 500 ms beats, 1000 ms after beat 0 gives
  // beat 3.
  auto beat = static_cast<std::int64_t>(std::floor(fromBeat0 / line.slopeNs)) + 1;
  auto at = [&](std::int64_t b) {
    return line.originNs +
           std::llround(line.interceptNs + static_cast<double>(b) * line.slopeNs);
  };
  // Rounding to whole nanoseconds may land on timeNs itself: a step or two.
  for (int step = 0; step < 3 && at(beat) <= timeNs; ++step) ++beat;
  if (at(beat) <= timeNs) return std::nullopt;
  return at(beat);
}

TapResult TapTempo::Tap(std::int64_t nowNs) {
  if (runTaps_ > 0 && nowNs <= lastTapNs_) {
    result_.lastTap = TapKind::kIgnored;
    return result_;
  }
  TapKind kind = TapKind::kBeat;
  if (runTaps_ == 0 || nowNs - lastTapNs_ >= kRunTimeoutNs) {
    StartRun(nowNs);
    kind = TapKind::kRunStart;
  } else if (runTaps_ == 1) {
    Count(nowNs, 1);
  } else {
    const double r = static_cast<double>(nowNs - window_.back().timeNs) / result_.line.slopeNs;
    if (r >= kDoubledLow && r <= kDoubledHigh) {
      // Beat estimated at 1000 ms, taps at 0, 1000, 1500, 2000, 2500: 1500 is left out, 2000
      // counts, and 2500 restarts the run at 500 ms.
      if (doubledBeforeLastCounted_) {
        RestartFromLastCounted(nowNs);
        kind = TapKind::kTempoChanged;
      } else {
        doubledSinceCounted_ = true;
        kind = TapKind::kDoubledLeftOut;
      }
    } else if (r >= kMissedLow && r <= kMissedHigh) {
      if (lastCountWasMissed_) {
        RestartFromLastCounted(nowNs);
        kind = TapKind::kTempoChanged;
      } else {
        Count(nowNs, 2);
        kind = TapKind::kAfterMissedBeat;
      }
    } else if (std::abs(r - 1.0) <= kOutlierFraction) {
      Count(nowNs, 1);
    } else {
      StartRun(nowNs);
      kind = TapKind::kRunStart;
    }
  }
  lastTapNs_ = nowNs;
  result_.lastTap = kind;
  return result_;
}

void TapTempo::Reset() { *this = TapTempo(); }

void TapTempo::StartRun(std::int64_t nowNs) {
  window_.assign(1, TapPoint{0, nowNs});
  runTaps_ = 1;
  doubledSinceCounted_ = doubledBeforeLastCounted_ = lastCountWasMissed_ = false;
  Refit();
}

void TapTempo::Count(std::int64_t nowNs, std::int64_t beatStep) {
  window_.push_back(TapPoint{window_.back().beat + beatStep, nowNs});
  // Beat numbers are not renumbered, so the fit still holds; runTaps_ keeps counting past the
  // window.
  if (window_.size() > kWindow) window_.erase(window_.begin());
  ++runTaps_;
  doubledBeforeLastCounted_ = doubledSinceCounted_;
  doubledSinceCounted_ = false;
  lastCountWasMissed_ = beatStep == 2;
  Refit();
}

void TapTempo::RestartFromLastCounted(std::int64_t nowNs) {
  // Copied first, because StartRun replaces the window's contents.
  const std::int64_t last = window_.back().timeNs;
  StartRun(last);
  Count(nowNs, 1);
}

void TapTempo::Refit() {
  TapResult r;
  r.taps = runTaps_;
  if (runTaps_ >= 2) {
    r.state = runTaps_ >= kReadyTaps ? TapState::kReady : TapState::kEstimating;
    r.line = FitTapLine(window_);
    r.bpm = kNsPerMinute / r.line.slopeNs;
    // The slope error times the derivative of 60e9 / slope: 1 ms on a 500 ms beat gives 0.24 BPM.
    r.uncertaintyBpm = kNsPerMinute / (r.line.slopeNs * r.line.slopeNs) * r.line.slopeErrorNs;
    r.beatNs = std::llround(r.line.slopeNs);
    const double count = std::round(r.bpm * 100.0);
    // Clamped while still a double, since taps nanoseconds apart give a count too large for int.
    r.tempoCount = static_cast<int>(std::clamp(count, static_cast<double>(kTapTempoCountMin),
                                               static_cast<double>(kTapTempoCountMax)));
  }
  result_ = r;
}
