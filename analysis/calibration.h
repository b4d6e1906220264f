#pragma once
// Latency calibration: the user taps along with the clicks heard; the offset
// is the median of (tap - nearest click). Positive means taps land late, i.e.
// the click is heard later than it is scheduled.
//
// Clicks and taps may arrive in any order; pairing happens when asked. The
// beat is the median interval between consecutive clicks; a tap farther than
// half a beat from its nearest click is not paired (before the first click,
// after the last, or across a gap of missing clicks). Pure; time is passed in
// as CLOCK_MONOTONIC nanoseconds.
#include <cstdint>
#include <optional>
#include <vector>

class LatencyCalibration {
 public:
  static constexpr int kTapsNeeded = 16;

  void AddClick(std::int64_t timeNs);
  void AddTap(std::int64_t timeNs);
  void Reset();

  // Taps paired with a click so far.
  int Taps() const;
  // Median (tap - click) in whole milliseconds, rounded half away from zero;
  // empty until kTapsNeeded taps are paired.
  std::optional<int> OffsetMs() const;

 private:
  std::vector<std::int64_t> PairedDifferencesNs() const;

  std::vector<std::int64_t> clicks_;  // sorted
  std::vector<std::int64_t> taps_;
};
