#pragma once
// The tempo range a DJ counts in, and what a heard tempo is shown as.
//
// A listener hears the strongest pulse of the music, which may be twice or
// half the tempo the DJ counts (a hi-hat on the eighths, a half-time groove).
// A range chosen by the DJ folds every estimate by factors of two into it; the
// double and half keys then move the level the estimates are shown at.
#include <optional>
#include <string>
#include <string_view>

// Both bounds in whole BPM. {0, 0}: automatic, estimates shown as heard.
struct TempoRange {
  int bottom = 0;
  int top = 0;
  bool Automatic() const { return bottom == 0 && top == 0; }
  friend bool operator==(const TempoRange&, const TempoRange&) = default;
};

// A range lies within what the click can play.
inline constexpr int kTempoRangeLowest = 50;
inline constexpr int kTempoRangeHighest = 300;

// "70-140" (spaces around either number allowed), both bounds within
// 50..300 and the bottom below the top; "auto" is the automatic range.
// Anything else: empty.
std::optional<TempoRange> ParseTempoRange(std::string_view text);
// What ParseTempoRange reads back: "70-140", or "auto".
std::string TempoRangeText(TempoRange range);

// `bpm` times the power of two that puts it inside `range`. In a range
// narrower than an octave, where it may fit nowhere, see the definition.
// Automatic, zero, negative or not finite: `bpm` as it is.
double FoldIntoRange(double bpm, TempoRange range);

// A listening run's estimates as shown: folded into the range, then at the
// level the DJ moved them to with the double and half keys. One per run: a
// new run starts at the range's own level.
class ListenedTempo {
 public:
  ListenedTempo() = default;
  explicit ListenedTempo(TempoRange range) : range_(range) {}

  // The estimate `heardBpm` as shown. A level that would take it beyond what
  // the click can play is undone octave by octave at that edge; at level 0
  // this is FoldIntoRange alone.
  double Shown(double heardBpm) const;
  // Every later estimate twice (+1) or half (-1) of what it would have been.
  void MoveLevel(int octaves) { level_ += octaves; }
  int Level() const { return level_; }
  TempoRange Range() const { return range_; }

 private:
  TempoRange range_;
  int level_ = 0;
};
