#pragma once
// A MIDI short message packed in one word, as midiOutShortMsg takes it: the
// status byte lowest, then the two data bytes; the top byte is not part of it.
// The one place that packs and unpacks such words for every output device.
#include <cstdint>

#include "base/win_types.h"

struct ShortMessage {
  enum class Kind : std::uint8_t {
    kInvalid,  // no status byte: running status needs a stream, a word has none
    kNoteOff,
    kNoteOn,  // velocity 0 included; see IsNoteOff
    kPolyPressure,
    kControlChange,
    kProgramChange,
    kChannelPressure,
    kPitchBend,
    kSystem,  // status 0xF0..0xFF; `channel` holds its low four bits
  };
  Kind kind = Kind::kInvalid;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t data1 = 0;    // key, controller, program or pressure; pitch bend LSB
  std::uint8_t data2 = 0;    // velocity or value; pitch bend MSB; 0 for two-byte messages

  // A note-on of velocity 0 ends the note, as a note-off would.
  constexpr bool IsNoteOn() const { return kind == Kind::kNoteOn && data2 != 0; }
  constexpr bool IsNoteOff() const {
    return kind == Kind::kNoteOff || (kind == Kind::kNoteOn && data2 == 0);
  }
  // 0..16383, centre 8192.
  constexpr int PitchBend() const { return data1 | data2 << 7; }

  bool operator==(const ShortMessage&) const = default;
};

// Data bytes keep their low 7 bits; the third byte of a two-byte message
// (program change, channel pressure) reads as 0.
constexpr ShortMessage DecodeShortMessage(DWORD word) {
  using Kind = ShortMessage::Kind;
  const auto status = static_cast<std::uint8_t>(word & 0xFF);
  ShortMessage m;
  if (status < 0x80) return m;
  m.channel = status & 0x0F;
  m.data1 = static_cast<std::uint8_t>((word >> 8) & 0x7F);
  m.data2 = static_cast<std::uint8_t>((word >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0x80: m.kind = Kind::kNoteOff; break;
    case 0x90: m.kind = Kind::kNoteOn; break;
    case 0xA0: m.kind = Kind::kPolyPressure; break;
    case 0xB0: m.kind = Kind::kControlChange; break;
    case 0xC0: m.kind = Kind::kProgramChange; m.data2 = 0; break;
    case 0xD0: m.kind = Kind::kChannelPressure; m.data2 = 0; break;
    case 0xE0: m.kind = Kind::kPitchBend; break;
    default: m.kind = Kind::kSystem; break;
  }
  return m;
}

// kInvalid packs as 0, which decodes as kInvalid again.
constexpr DWORD EncodeShortMessage(const ShortMessage& m) {
  using Kind = ShortMessage::Kind;
  DWORD status = 0;
  bool twoBytes = false;
  switch (m.kind) {
    case Kind::kInvalid: return 0;
    case Kind::kNoteOff: status = 0x80; break;
    case Kind::kNoteOn: status = 0x90; break;
    case Kind::kPolyPressure: status = 0xA0; break;
    case Kind::kControlChange: status = 0xB0; break;
    case Kind::kProgramChange: status = 0xC0; twoBytes = true; break;
    case Kind::kChannelPressure: status = 0xD0; twoBytes = true; break;
    case Kind::kPitchBend: status = 0xE0; break;
    case Kind::kSystem: status = 0xF0; break;
  }
  status |= m.channel & 0x0Fu;
  const DWORD data2 = twoBytes ? 0 : m.data2 & 0x7Fu;
  return status | DWORD{m.data1 & 0x7Fu} << 8 | data2 << 16;
}
