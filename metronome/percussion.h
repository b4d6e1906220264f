#pragma once
// The General MIDI percussion voices the click can sound, and the mapping
// between their list positions and their keys. The labels of the list are the
// settings dialog's (ui/percussion_labels.h).
#include "base/win_types.h"

inline constexpr BYTE FIRST_PERCUSSION_NOTE = 35;    // Acoustic Bass Drum
inline constexpr BYTE DEFAULT_PERCUSSION_NOTE = 37;  // Side Stick

// The key at list position nIndex, wrapping in 8 bits: position -1 (no
// selection) gives a key below the first.
BYTE PercussionNoteFromIndex(int nIndex);

// The list position of nNote; negative below the first key, past the last
// label above the last key.
int PercussionIndexFromNote(BYTE nNote);
