/*
 * Checks the two conversions between a position in the percussion list and a MIDI key, which
 * differ by 35. Going to a key wraps in eight bits, while going back is a signed subtraction, so
 * they undo each other only where nothing wraps. Tables of edge values drive one parameterised
 * test for each direction, and a final loop joins the two.
 */
#include "metronome/percussion.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

TEST(PercussionConstantsTest, FirstAndDefaultKeys) {
  EXPECT_EQ(FIRST_PERCUSSION_NOTE, 35);
  EXPECT_EQ(DEFAULT_PERCUSSION_NOTE, 37);
}

struct IndexToNote {
  int index;
  BYTE note;
};

// Must stay in the type's own namespace, where GoogleTest finds it by argument lookup; int{}
// prints the BYTE as a number, not a character.
void PrintTo(const IndexToNote& c, std::ostream* os) { *os << c.index << " -> " << int{c.note}; }

class PercussionNoteFromIndexTest : public testing::TestWithParam<IndexToNote> {};

TEST_P(PercussionNoteFromIndexTest, AddsInEightBits) {
  EXPECT_EQ(PercussionNoteFromIndex(GetParam().index), GetParam().note);
}

// Position -36 gives 35 - 36 = -1, kept as 255; position 221 gives 256, kept as 0.
INSTANTIATE_TEST_SUITE_P(Edges, PercussionNoteFromIndexTest,
                         testing::Values(IndexToNote{-1, 34}, IndexToNote{0, 35},
                                         IndexToNote{2, 37}, IndexToNote{46, 81},
                                         IndexToNote{-35, 0}, IndexToNote{-36, 255},
                                         IndexToNote{220, 255}, IndexToNote{221, 0}));

struct NoteToIndex {
  BYTE note;
  int index;
};

void PrintTo(const NoteToIndex& c, std::ostream* os) { *os << int{c.note} << " -> " << c.index; }

class PercussionIndexFromNoteTest : public testing::TestWithParam<NoteToIndex> {};

TEST_P(PercussionIndexFromNoteTest, SubtractsSigned) {
  EXPECT_EQ(PercussionIndexFromNote(GetParam().note), GetParam().index);
}

// 291 stored gives its low byte, key 35.
INSTANTIATE_TEST_SUITE_P(Edges, PercussionIndexFromNoteTest,
                         testing::Values(NoteToIndex{35, 0}, NoteToIndex{37, 2},
                                         NoteToIndex{81, 46}, NoteToIndex{34, -1},
                                         NoteToIndex{20, -15}, NoteToIndex{100, 65},
                                         NoteToIndex{0, -35}, NoteToIndex{255, 220},
                                         NoteToIndex{static_cast<BYTE>(291), 0}));

TEST(PercussionMappingTest, EveryListedPositionRoundTrips) {
  // Acoustic Bass Drum (35) to Open Triangle (81).
  for (int index = 0; index < 47; ++index) {
    EXPECT_EQ(PercussionIndexFromNote(PercussionNoteFromIndex(index)), index);
  }
}

}  // namespace
