/*
 * Keeps the tempo range as text in one profile entry and lets the user pick a new one from a list,
 * with two number prompts for custom bounds. The prompt only fills the caller's range; storing it
 * takes a separate call to StoreTempoRange.
 */
#include "ui/tempo_range_setting.h"

#include <algorithm>
#include <string>
#include <vector>

#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "metronome/tempo.h"
#include "ui/midi_port_manager.h"

// Range bounds are whole numbers, while the click's limits count in hundredths of them.
static_assert(kTempoRangeLowest * 100 == TEMPO_MIN && kTempoRangeHighest * 100 == TEMPO_MAX,
              "a range reaches exactly as far as the click");

TempoRange LoadTempoRange() {
  CWinApp* app = AfxGetApp();
  if (!app) return {};
  return ParseTempoRange(app->GetProfileString(PROFILE_SECTION, PROFILE_TEMPO_RANGE, "")).value_or(TempoRange{});
}

BOOL StoreTempoRange(TempoRange range) {
  CWinApp* app = AfxGetApp();
  return app ? app->WriteProfileString(PROFILE_SECTION, PROFILE_TEMPO_RANGE, TempoRangeText(range).c_str()) : FALSE;
}

BOOL PromptForTempoRange(TempoRange current, TempoRange* chosen) {
  if (!chosen) return FALSE;
  // Automatic first, the presets, then custom: the index of a preset is one
  // past its place in the list.
  std::vector<std::string> items = {LoadStringResource(IDS_TEMPO_RANGE_AUTOMATIC)};
  int selected = 0;
  for (const TempoRange& preset : kTempoRangePresets) {
    // The size before the push is this preset's index: 80 to 160, the third preset, gets 3.
    if (preset == current) selected = static_cast<int>(items.size());
    items.push_back(FormatText(LoadStringResource(IDS_TEMPO_RANGE_PRESET).c_str(), preset.bottom, preset.top));
  }
  const int custom = static_cast<int>(items.size());
  items.push_back(LoadStringResource(IDS_TEMPO_RANGE_CUSTOM));
  // Still 0 here means no preset matched, so a range such as 65 to 130 selects the custom item.
  if (!current.Automatic() && selected == 0) selected = custom;

  int choice = 0;
  if (!PromptForChoice(LoadStringResource(IDS_TEMPO_RANGE_PROMPT), items, selected, &choice)) return FALSE;
  if (choice == 0) {
    *chosen = TempoRange{};
    return TRUE;
  }
  if (choice < custom) {
    *chosen = kTempoRangePresets[static_cast<std::size_t>(choice - 1)];
    return TRUE;
  }
  // Custom: the current range offered, else the most common DJ octave.
  const TempoRange offered = current.Automatic() ? kTempoRangePresets[1] : current;
  int bottom = 0, top = 0;
  // Stopping one below the highest leaves room for a top above any bottom.
  if (!PromptForInteger(LoadStringResource(IDS_TEMPO_RANGE_BOTTOM), offered.bottom, kTempoRangeLowest,
                        kTempoRangeHighest - 1, &bottom)) {
    return FALSE;
  }
  // The offered top is raised when the new bottom reaches it: with 90 to 180 offered and 180
  // entered, it becomes 181.
  if (!PromptForInteger(LoadStringResource(IDS_TEMPO_RANGE_TOP), std::max(offered.top, bottom + 1), bottom + 1,
                        kTempoRangeHighest, &top)) {
    return FALSE;
  }
  *chosen = TempoRange{bottom, top};
  return TRUE;
}
