/*
 * Converts by plain offset, unchecked: position 2 is key 37, key 34 position -1.
 */
#include "metronome/percussion.h"

BYTE PercussionNoteFromIndex(int nIndex) {
  return static_cast<BYTE>(FIRST_PERCUSSION_NOTE + nIndex);
}

int PercussionIndexFromNote(BYTE nNote) {
  return static_cast<int>(nNote) - static_cast<int>(FIRST_PERCUSSION_NOTE);
}
