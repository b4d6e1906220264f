/*
 * Estimates the delay between scheduled clicks and the user's taps. Both are only stored as they
 * arrive; Taps and OffsetMs each redo the pairing from scratch, so a late click can still change
 * which taps count.
 */
#include "analysis/calibration.h"

#include <algorithm>
#include <cmath>

// Inserts in place, as the binary search in PairedDifferencesNs needs sorted clicks.
void LatencyCalibration::AddClick(std::int64_t timeNs) {
  clicks_.insert(std::upper_bound(clicks_.begin(), clicks_.end(), timeNs), timeNs);
}

void LatencyCalibration::AddTap(std::int64_t timeNs) { taps_.push_back(timeNs); }

void LatencyCalibration::Reset() {
  clicks_.clear();
  taps_.clear();
}

int LatencyCalibration::Taps() const { return static_cast<int>(PairedDifferencesNs().size()); }

std::optional<int> LatencyCalibration::OffsetMs() const {
  std::vector<std::int64_t> diffs = PairedDifferencesNs();
  if (diffs.size() < static_cast<std::size_t>(kTapsNeeded)) return std::nullopt;
  const std::size_t mid = diffs.size() / 2;
  std::nth_element(diffs.begin(), diffs.begin() + mid, diffs.end());
  double median = static_cast<double>(diffs[mid]);
  if (diffs.size() % 2 == 0) {
    // nth_element leaves nothing larger before mid, so the largest there is the other middle
    // value. With 16 taps whose middle two are 12 and 15 ms, the median 13.5 rounds to 14.
    const auto lower = *std::max_element(diffs.begin(), diffs.begin() + mid);
    median = (median + static_cast<double>(lower)) / 2.0;
  }
  return static_cast<int>(std::lround(median / 1e6));
}

std::vector<std::int64_t> LatencyCalibration::PairedDifferencesNs() const {
  std::vector<std::int64_t> diffs;
  if (clicks_.size() < 2) return diffs;  // no beat to judge a pair by

  std::vector<std::int64_t> intervals;
  intervals.reserve(clicks_.size() - 1);
  for (std::size_t i = 1; i < clicks_.size(); ++i) intervals.push_back(clicks_[i] - clicks_[i - 1]);
  const std::size_t mid = intervals.size() / 2;
  std::nth_element(intervals.begin(), intervals.begin() + mid, intervals.end());
  // The median ignores a few missing clicks: at 0, 500, 1000 and 2000 ms the beat is 500, and a
  // tap at 1300, 300 from its nearest click, is dropped.
  const std::int64_t beatNs = intervals[mid];

  diffs.reserve(taps_.size());
  for (const std::int64_t tap : taps_) {
    // Nearest click; on a tie the earlier one.
    const auto after = std::lower_bound(clicks_.begin(), clicks_.end(), tap);
    std::int64_t diff = 0;
    if (after == clicks_.begin()) {
      diff = tap - *after;
    } else if (after == clicks_.end()) {
      diff = tap - *(after - 1);
    } else {
      const std::int64_t late = tap - *(after - 1);
      const std::int64_t early = tap - *after;
      diff = late <= -early ? late : early;
    }
    // Doubling the difference avoids halving an odd beat in integers.
    if (2 * std::abs(diff) <= beatNs) diffs.push_back(diff);
  }
  return diffs;
}
