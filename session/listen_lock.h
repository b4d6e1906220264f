#pragma once
// When listening moves the click: each estimate of the music's tempo and beat
// becomes what the click does and what shows.
//
// Until the listener is sure, the tempo being found shows in whole BPM and
// the click is left alone. Once sure, the click takes the tempo on the
// music's beat: it locks. After that it moves again (relocks) when the tempo
// heard differs from the click's, and every kRelockNs to follow the beat. A
// locked click sits on the beats and hides them from the listener, which then
// hears mostly the off-beats: a beat a quarter beat or more off the click's
// own is that, not the music, and the grid keeps its phase. Every estimate is
// folded into the range and shown at the level the double and half keys chose.
#include <cstdint>
#include <functional>
#include <optional>

#include "analysis/tempo_listener.h"
#include "analysis/tempo_range.h"
#include "base/win_types.h"

// The click as the rule sees it.
struct ClickView {
  UINT tempo = 0;                    // what it plays now
  std::int64_t latencyOffsetNs = 0;  // how much earlier than heard the output plays it
  // The heard time of the running grid's click nearest a time; empty while stopped.
  std::function<std::optional<std::int64_t>(std::int64_t)> nearestClickNs;
};

// What one estimate does.
struct ListenStep {
  enum class Kind {
    kNothing,  // no tempo heard yet
    kFinding,  // not locked and not sure yet: `wholeBpm` shows
    kHolding,  // locked: the click keeps its tempo and grid
    kLock,     // the click takes `tempo` on the beat heard at `beatNs`
  };
  Kind kind = Kind::kNothing;
  int percent = 0;  // how sure the listener is, unless kNothing
  bool sure = false;  // the listener is sure of the tempo it hears; the status says when not
  UINT wholeBpm = 0;
  UINT tempo = 0;
  std::int64_t beatNs = 0;

  friend bool operator==(const ListenStep&, const ListenStep&) = default;
};

class ListenLock {
 public:
  static constexpr std::int64_t kRelockNs = 4'000'000'000;

  ListenLock() = default;
  explicit ListenLock(TempoRange range) : m_shown(range) {}

  ListenStep Judge(TempoEstimate estimate, const ClickView& click, std::int64_t nowNs);

  // The click moved by `octaves` (the double and half keys): later estimates
  // follow it there. The tempo it shows replaces the one being found.
  void MoveLevel(int octaves);
  // Later estimates fold into `range`, at its own level.
  void SetRange(TempoRange range) { m_shown = ListenedTempo(range); }

  bool Locked() const { return m_locked; }
  // The whole BPM showing while the tempo is being found: what a run stopped
  // before it locks leaves on the click. Empty when none shows (nothing found
  // yet, the tempo after a lock or after an octave key).
  std::optional<UINT> Finding() const { return m_finding; }
  int Level() const { return m_shown.Level(); }

 private:
  ListenedTempo m_shown;
  bool m_locked = false;
  std::int64_t m_lastLockNs = 0;
  std::optional<UINT> m_finding;
};
