#include "analysis/tempo_range.h"

#include <charconv>
#include <cmath>

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whole digits only: no sign, no fraction, nothing after.
std::optional<int> ParseBpm(std::string_view s) {
  s = Trim(s);
  if (s.empty()) return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size() || s.front() == '-' || s.front() == '+') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<TempoRange> ParseTempoRange(std::string_view text) {
  text = Trim(text);
  if (text == "auto") return TempoRange{};
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int> bottom = ParseBpm(text.substr(0, dash));
  const std::optional<int> top = ParseBpm(text.substr(dash + 1));
  if (!bottom || !top || *bottom < kTempoRangeLowest || *top > kTempoRangeHighest || *bottom >= *top) {
    return std::nullopt;
  }
  return TempoRange{*bottom, *top};
}

std::string TempoRangeText(TempoRange range) {
  if (range.Automatic()) return "auto";
  return std::to_string(range.bottom) + "-" + std::to_string(range.top);
}

double FoldIntoRange(double bpm, TempoRange range) {
  if (range.Automatic() || !std::isfinite(bpm) || bpm <= 0) return bpm;
  const double bottom = range.bottom, top = range.top;
  if (bpm >= bottom && bpm <= top) return bpm;
  // The highest octave at or below the top; in a range of an octave or more it
  // is inside.
  while (bpm > top) bpm /= 2;
  while (bpm * 2 <= top) bpm *= 2;
  if (bpm >= bottom) return bpm;
  // Only a range narrower than an octave gets here: the tempo has an octave
  // just below it and one just above. The nearer by ratio is taken (a DJ hears
  // 10 BPM off at 60 as much as 20 off at 120), the faster on a tie, and never
  // one the click cannot play.
  const double below = bpm, above = bpm * 2;
  if (below < kTempoRangeLowest) return above;
  if (above > kTempoRangeHighest) return below;
  return bottom / below < above / top ? below : above;
}

double ListenedTempo::Shown(double heardBpm) const {
  double bpm = FoldIntoRange(heardBpm, range_);
  // At the range's own level the fold alone decides, as without the keys.
  if (level_ == 0 || !std::isfinite(bpm) || bpm <= 0) return bpm;
  bpm = std::ldexp(bpm, level_);
  while (bpm > kTempoRangeHighest) bpm /= 2;
  while (bpm < kTempoRangeLowest) bpm *= 2;
  return bpm;
}
