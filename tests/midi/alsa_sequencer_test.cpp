// The ALSA sequencer devices without a sequencer: what is listed and how, and
// what each message becomes on the wire.
#include "midi/alsa/alsa_sequencer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "midi/alsa/alsa_sequencer_detail.h"

namespace {

// A port needs both write capabilities, must not be marked no-export, and must belong neither to
// the system client nor to the caller. The last two rows carry the same capabilities as the first,
// so only the client number can refuse them.
TEST(AlsaPorts, OnlyWritableSubscribableForeignVisiblePortsAreListed) {
  constexpr unsigned kWrite = SND_SEQ_PORT_CAP_WRITE;
  constexpr unsigned kSubsWrite = SND_SEQ_PORT_CAP_SUBS_WRITE;
  constexpr unsigned kOutput = kWrite | kSubsWrite;
  constexpr int kOwn = 130;
  const struct {
    int client;
    unsigned caps;
    bool listed;
  } cases[] = {
      {14, kOutput, true},  // Midi Through
      {128, kOutput | SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, true},
      {20, kWrite, false},  // no subscriptions
      {20, kSubsWrite, false},
      {20, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, false},  // an input
      {20, kOutput | SND_SEQ_PORT_CAP_NO_EXPORT, false},
      {SND_SEQ_CLIENT_SYSTEM, kOutput, false},
      {kOwn, kOutput, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alsa_detail::IsListedPort(c.client, c.caps, kOwn), c.listed)
        << c.client << " caps " << c.caps;
  }
}

// The hardware and software bits alone never make a port a synthesizer: USB MIDI and Midi Through
// stay plain ports. A synthesizer marked as software is told apart from one marked as hardware,
// and the sample bits give a wavetable device even beside the hardware bit.
TEST(AlsaPorts, TechnologyFollowsThePortType) {
  const struct {
    const char* port;
    unsigned type;
    WORD technology;
  } cases[] = {
      {"nothing said", 0, MOD_MIDIPORT},
      {"USB MIDI",
       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT,
       MOD_MIDIPORT},
      {"Midi Through", SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, MOD_MIDIPORT},
      {"OPL3 FM",
       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTH |
           SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_SYNTHESIZER,
       MOD_SYNTH},
      {"bare synth", SND_SEQ_PORT_TYPE_SYNTH, MOD_SYNTH},
      {"FluidSynth",
       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTHESIZER |
           SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_APPLICATION,
       MOD_SWSYNTH},
      {"sampler", SND_SEQ_PORT_TYPE_SAMPLE | SND_SEQ_PORT_TYPE_HARDWARE, MOD_WAVETABLE},
      {"direct sampler", SND_SEQ_PORT_TYPE_DIRECT_SAMPLE, MOD_WAVETABLE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alsa_detail::TechnologyFromPortType(c.type), c.technology) << c.port;
  }
}

// The name field holds 31 bytes and a terminator. Thirty letters and a two-byte é make 32 bytes; a
// cut at 31 would leave half the character, so the result drops back to 30.
TEST(AlsaPorts, NamesFitTheNameFieldWithoutSplittingACharacter) {
  const std::string a29(29, 'a');
  const std::string a30(30, 'a');
  const std::string a31(31, 'a');
  const std::string e = "\xC3\xA9";         // é, two bytes
  const std::string euro = "\xE2\x82\xAC";  // €, three bytes
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Midi Through Port-0", "Midi Through Port-0"},
      {a31, a31},
      {a31 + "b", a31},
      {std::string(64, 'x'), std::string(31, 'x')},
      {a29 + e, a29 + e},  // exactly 31 bytes
      {a30 + e, a30},      // é would straddle the end
      {a29 + euro, a29},   // € would straddle the end
      {a29 + e + "zz", a29 + e},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(alsa_detail::PortDisplayName(c.name.c_str(), 20, 0), c.expected) << c.name;
  }
  // An empty or null name falls back to client:port, so every device still has something to show.
  EXPECT_EQ(alsa_detail::PortDisplayName("", 128, 1), "128:1");
  EXPECT_EQ(alsa_detail::PortDisplayName(nullptr, 20, 0), "20:0");
}

TEST(AlsaMessages, EventsCarryTheMessage) {
  struct Expected {
    snd_seq_event_type_t type;
    int channel;
    int note;      // or controller parameter
    int velocity;  // or -1 when the event is a control event
    int value;
  };
  // The low byte of a word is the status, followed by the first and second data bytes: 0x007F2599
  // is note-on, channel 9, key 0x25, velocity 0x7F. Pitch bend joins seven bits from each data
  // byte and subtracts 8192, so 0x00400FE1 gives 0x40 * 128 + 15 - 8192 = 15.
  const struct {
    DWORD word;
    Expected e;
  } cases[] = {
      {0x007F2599, {SND_SEQ_EVENT_NOTEON, 9, 0x25, 0x7F, 0}},
      {0x00002589, {SND_SEQ_EVENT_NOTEOFF, 9, 0x25, 0, 0}},
      {0x001040A3, {SND_SEQ_EVENT_KEYPRESS, 3, 0x40, 0x10, 0}},
      {0x006407B0, {SND_SEQ_EVENT_CONTROLLER, 0, 7, -1, 100}},
      {0x00000AC9, {SND_SEQ_EVENT_PGMCHANGE, 9, 0, -1, 10}},
      {0x00003CDF, {SND_SEQ_EVENT_CHANPRESS, 15, 0, -1, 0x3C}},
      {0x004000E0, {SND_SEQ_EVENT_PITCHBEND, 0, 0, -1, 0}},
      {0x000000EE, {SND_SEQ_EVENT_PITCHBEND, 14, 0, -1, -8192}},
      {0x007F7FE1, {SND_SEQ_EVENT_PITCHBEND, 1, 0, -1, 8191}},
      {0x00400FE1, {SND_SEQ_EVENT_PITCHBEND, 1, 0, -1, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    snd_seq_event_t ev{};
    ASSERT_TRUE(alsa_detail::FillSeqEvent(DecodeShortMessage(c.word), ev));
    EXPECT_EQ(ev.type, c.e.type);
    EXPECT_EQ(ev.flags & SND_SEQ_EVENT_LENGTH_MASK, SND_SEQ_EVENT_LENGTH_FIXED);
    // The event's data is a union, so only the member that fits the event type may be read; the
    // sign of the expected velocity selects it.
    if (c.e.velocity >= 0) {
      EXPECT_EQ(ev.data.note.channel, c.e.channel);
      EXPECT_EQ(ev.data.note.note, c.e.note);
      EXPECT_EQ(ev.data.note.velocity, c.e.velocity);
    } else {
      EXPECT_EQ(ev.data.control.channel, c.e.channel);
      EXPECT_EQ(static_cast<int>(ev.data.control.param), c.e.note);
      EXPECT_EQ(ev.data.control.value, c.e.value);
    }
  }
  for (const DWORD word : {0x000000F8u, 0x00407F25u}) {  // a system message, a data byte
    snd_seq_event_t untouched{};
    // A type none of the words produces serves as a marker: a refused message must leave the
    // caller's event type as it was.
    untouched.type = SND_SEQ_EVENT_ECHO;
    EXPECT_FALSE(alsa_detail::FillSeqEvent(DecodeShortMessage(word), untouched)) << std::hex << word;
    EXPECT_EQ(untouched.type, SND_SEQ_EVENT_ECHO);
  }
}

// The low word is the left volume and the high word the right. The larger loses its two lowest
// bits and is split into seven-bit halves, because SysEx data bytes must stay below 0x80. For
// 0x12345678 the right is 0x1234 and the left 0x5678; the left wins, and 0x159E splits into 0x1E
// and 0x2B.
TEST(AlsaMessages, VolumeBecomesGmMasterVolumeOfTheLouderChannel) {
  const struct {
    DWORD volume;
    std::uint8_t lsb;
    std::uint8_t msb;
  } cases[] = {
      {0xFFFFFFFF, 0x7F, 0x7F}, {0x00000000, 0x00, 0x00}, {0x0000FFFF, 0x7F, 0x7F},  // left only
      {0xFFFF0000, 0x7F, 0x7F},                                                      // right only
      {0x80008000, 0x00, 0x40},                            // slider position 128
      {0x12345678, 0x1E, 0x2B},                            // 0x5678 >> 2 = 0x159E
      {0x00040000, 0x01, 0x00}, {0x00030003, 0x00, 0x00},  // below one 14-bit step
  };
  for (const auto& c : cases) {
    // The least significant half goes before the most significant one, between the fixed header
    // and the closing 0xF7.
    const std::array<std::uint8_t, 8> expected{0xF0, 0x7F, 0x7F, 0x04, 0x01, c.lsb, c.msb, 0xF7};
    EXPECT_EQ(alsa_detail::MasterVolumeSysEx(c.volume), expected) << std::hex << c.volume;
  }
}

TEST(AlsaDevices, NoSequencerMeansNoDevicesAndNoNoise) {
  // The expectations below hold only without the device node, so a machine that has one skips the
  // test rather than failing it.
  if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
  // The ALSA library reports failed opens on stderr by default, so capture has to start before the
  // listing call.
  testing::internal::CaptureStderr();
  const auto devices = ListAlsaSequencerDevices();
  const std::string noise = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(devices.empty());
  EXPECT_EQ(noise, "");
}

}  // namespace
