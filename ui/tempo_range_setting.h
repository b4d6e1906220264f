#pragma once
// The tempo range as the user keeps it: the stored entry, and choosing it from
// the window's menu.
#include <array>

#include "analysis/tempo_range.h"
#include "base/win_types.h"

// The ranges offered by name, an octave each.
inline constexpr std::array<TempoRange, 5> kTempoRangePresets = {
    TempoRange{60, 120}, TempoRange{70, 140}, TempoRange{80, 160}, TempoRange{90, 180}, TempoRange{100, 200}};

// The stored range; missing, unreadable, malformed or out of bounds is
// automatic. Automatic too without an application object.
TempoRange LoadTempoRange();
// TRUE when it reached the store.
BOOL StoreTempoRange(TempoRange range);

// Automatic, a preset or custom bounds (asked one after the other, each kept
// within what makes a range). `current` is offered. TRUE with *chosen set
// when the user confirmed every step.
BOOL PromptForTempoRange(TempoRange current, TempoRange* chosen);
