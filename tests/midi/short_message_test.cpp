#include "midi/short_message.h"

#include <gtest/gtest.h>

namespace {

using Kind = ShortMessage::Kind;

// Each word, what it decodes to, and the word that message packs back into:
// the same word unless bits that are not part of the message were set.
TEST(ShortMessage, WordsDecodeAndPackBack) {
  const struct {
    DWORD word;
    ShortMessage expected;
    DWORD packed;
  } cases[] = {
      {0x007F2599, {Kind::kNoteOn, 9, 0x25, 0x7F}, 0x007F2599},
      {0x00002589, {Kind::kNoteOff, 9, 0x25, 0x00}, 0x00002589},
      {0x00404090, {Kind::kNoteOn, 0, 0x40, 0x40}, 0x00404090},
      {0x00002599, {Kind::kNoteOn, 9, 0x25, 0x00}, 0x00002599},  // stays a note-on word
      {0x001040A3, {Kind::kPolyPressure, 3, 0x40, 0x10}, 0x001040A3},
      {0x006407B0, {Kind::kControlChange, 0, 7, 100}, 0x006407B0},
      {0x00000AC0, {Kind::kProgramChange, 0, 10, 0}, 0x00000AC0},
      {0x00550AC9, {Kind::kProgramChange, 9, 10, 0}, 0x00000AC9},  // a two-byte message ignores the third
      {0x00003CDF, {Kind::kChannelPressure, 15, 0x3C, 0}, 0x00003CDF},
      {0x00113CD2, {Kind::kChannelPressure, 2, 0x3C, 0}, 0x00003CD2},
      {0x004000E0, {Kind::kPitchBend, 0, 0x00, 0x40}, 0x004000E0},
      {0x007F7FEF, {Kind::kPitchBend, 15, 0x7F, 0x7F}, 0x007F7FEF},
      {0xAB7F2599, {Kind::kNoteOn, 9, 0x25, 0x7F}, 0x007F2599},  // the top byte is not part of it
      {0x00FFFF90, {Kind::kNoteOn, 0, 0x7F, 0x7F}, 0x007F7F90},  // data bytes keep 7 bits
      {0x000000F8, {Kind::kSystem, 8, 0, 0}, 0x000000F8},
      {0x000000FF, {Kind::kSystem, 15, 0, 0}, 0x000000FF},
      {0x00003CF2, {Kind::kSystem, 2, 0x3C, 0}, 0x00003CF2},
      {0x00407F25, {}, 0},  // no status: running status is not used
      {0x00000000, {}, 0},
      {0x0000007F, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    const ShortMessage m = DecodeShortMessage(c.word);
    EXPECT_EQ(m, c.expected) << "kind " << static_cast<int>(m.kind) << " channel "
                             << int{m.channel} << " data " << int{m.data1} << " " << int{m.data2};
    EXPECT_EQ(EncodeShortMessage(m), c.packed);
    EXPECT_EQ(DecodeShortMessage(EncodeShortMessage(m)), m);
  }
}

// Whether a message starts or ends a note: a note-on of velocity 0 ends it.
TEST(ShortMessage, NoteOnOfVelocityZeroEndsTheNote) {
  const struct {
    DWORD word;
    bool on, off;
  } cases[] = {
      {0x007F2599, true, false},  {0x00012590, true, false},  {0x00002599, false, true},
      {0x00002589, false, true},  {0x00402589, false, true},  {0x006407B9, false, false},
      {0x000025A9, false, false}, {0x000000F8, false, false}, {0x00402525, false, false},
  };
  for (const auto& c : cases) {
    const ShortMessage m = DecodeShortMessage(c.word);
    EXPECT_EQ(m.IsNoteOn(), c.on) << std::hex << c.word;
    EXPECT_EQ(m.IsNoteOff(), c.off) << std::hex << c.word;
  }
}

TEST(ShortMessage, PitchBendJoinsItsSevenBitHalves) {
  EXPECT_EQ(DecodeShortMessage(0x000000E0).PitchBend(), 0);
  EXPECT_EQ(DecodeShortMessage(0x004000E0).PitchBend(), 8192);
  EXPECT_EQ(DecodeShortMessage(0x00400FE1).PitchBend(), 8192 + 15);
  EXPECT_EQ(DecodeShortMessage(0x007F7FE1).PitchBend(), 16383);
}

}  // namespace
