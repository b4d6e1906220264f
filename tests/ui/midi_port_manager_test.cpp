/*
 * Checks how a device number is chosen from the store and the device list, then opened and closed,
 * against a fake multimedia layer. Most tests fill mm.devices, call SelectMidiDevice and perhaps
 * OpenMidiPort, and compare the fake's call log and the recorded message boxes with what they
 * expect. The number travels through the shared MidiPort: selection puts it there and opening
 * takes it from there. The last tests need no port and cover the conversion between slider
 * positions and volume words, and the list of output devices.
 */
#include "ui/midi_port_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "framework/win_app.h"
#include "metronome/click.h"
#include "support/fake_multimedia.h"
#include "support/message_recorder.h"
#include "support/temp_config_home.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;

const std::string kNoDevicesText =
    "There does not appear to be any MIDI devices installed on your system. Check for the "
    "proper installation of MIDI devices and then re-start the application.";

// Both arguments are ready-made decimal text, so a case spells out how the number must look in the
// box: 0xFFFFFFFF as "4294967295", not "-1".
std::string OpenFailedText(const std::string& device, const std::string& rc) {
  return "MIDI ERROR Opening device: " + device + " rc=" + rc +
         "\r\nClick on the Settings button to make sure you have chosen a valid MIDI device for "
         "your system.";
}

// The devices share one name because these tests tell them apart by position. A capsResult other
// than MMSYSERR_NOERROR makes a device unreadable to the default rule.
FakeMidiDevice Device(WORD technology, MMRESULT capsResult = MMSYSERR_NOERROR) {
  return FakeMidiDevice{"Device", technology, capsResult, MMSYSERR_NOERROR};
}

class PortTest : public testing::Test {
 protected:
  PortTest() { app.SetRegistryKey("Nodrek"); }

  // The ASSERT leaves only this helper, which keeps Boxes()[0] from being read on an empty list;
  // the calling test carries on after it.
  void ExpectOneExclamationBox(const std::string& text) {
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, text);
    EXPECT_EQ(boxes.Boxes()[0].caption, "Mossgate");
    EXPECT_EQ(boxes.Boxes()[0].type, MB_ICONEXCLAMATION);
  }

  TempConfigHome home;
  CWinApp app;
  FakeMultimedia mm;
  MessageRecorder boxes;
  MidiPort midiPort;
  // Works on midiPort, so it has to be declared after it. The tests read the outcome from
  // midiPort.
  CMidiPortManager port{midiPort};
};

// With a count of zero, selection fails before any capability query, so "count" stands alone in
// the log.
TEST_F(PortTest, NoDeviceShowsMessage106AndLeavesTheStoreUntouched) {
  EXPECT_FALSE(port.SelectMidiDevice());
  ExpectOneExclamationBox(kNoDevicesText);
  EXPECT_THAT(mm.Log(), ElementsAre("count"));
  EXPECT_TRUE(fs::is_empty(home.Root())) << "the store's folder was created";
}

// One device: device 0, whatever is stored, and nothing read or written.
class OneDeviceTest : public PortTest, public testing::WithParamInterface<const char*> {};

TEST_P(OneDeviceTest, IsDeviceZero) {
  const std::string stored = GetParam();
  if (!stored.empty()) home.WriteStore(stored);
  // A plain port on purpose: the default rule would give 1 here, the count, so device 0 together
  // with a log without "caps" shows that the rule did not run.
  mm.devices = {Device(MOD_MIDIPORT)};
  EXPECT_TRUE(port.SelectMidiDevice());
  EXPECT_EQ(midiPort.Device(), 0u);
  EXPECT_THAT(mm.Log(), ElementsAre("count"));
  EXPECT_TRUE(boxes.Boxes().empty());
  // Without a file, the folder must not even appear; with one, its text must come back unchanged.
  if (stored.empty()) {
    EXPECT_TRUE(fs::is_empty(home.Root())) << "the store was read";
  } else {
    EXPECT_EQ(home.ReadStore(), stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Stored, OneDeviceTest,
                         testing::Values("", "[Recorder]\nMidiDevice=5\n",
                                         "[Recorder]\nMidiDevice=4294967295\n",
                                         "[Recorder]\nMidiDevice=-1\n"));

struct DefaultCase {
  const char* name;
  const char* stored;  // file contents; "" for no file
  std::vector<FakeMidiDevice> devices;
  // Expected both in the port and in the store. It equals devices.size(), a number that names no
  // device, when no synthesizer can be read.
  UINT chosen;
};

// googletest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultDeviceTest : public PortTest, public testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultDeviceTest, LowestSynthesizerIsChosenAndStored) {
  if (*GetParam().stored != '\0') home.WriteStore(GetParam().stored);
  mm.devices = GetParam().devices;
  EXPECT_TRUE(port.SelectMidiDevice());
  EXPECT_EQ(midiPort.Device(), GetParam().chosen);
  // 999 would come back if the entry were missing. No case expects it, so a match shows that the
  // number was written.
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiDevice", 999), GetParam().chosen);
  EXPECT_TRUE(boxes.Boxes().empty());
}

const std::string kNoneStoredUnsigned = "[Recorder]\nMidiDevice=4294967295\n";

// In PortThenFm device 0 is a port and is passed over, so FM device 1 is taken. Wavetable and
// software synthesizers do not count as synthesizers for this rule: with those two and a port the
// result is 3, the count. Both spellings of the all-ones number mean that nothing was chosen yet,
// so the rule runs although an entry exists.
INSTANTIATE_TEST_SUITE_P(
    Devices, DefaultDeviceTest,
    testing::Values(
        DefaultCase{"PortThenFm", "", {Device(MOD_MIDIPORT), Device(MOD_FMSYNTH)}, 1},
        DefaultCase{"SynthBeforeFm", "", {Device(MOD_SYNTH), Device(MOD_FMSYNTH)}, 0},
        DefaultCase{"SquareAfterPortAndMapper",
                    "",
                    {Device(MOD_MIDIPORT), Device(MOD_MAPPER), Device(MOD_SQSYNTH)},
                    2},
        DefaultCase{"UnreadableSynthPassedOver",
                    "",
                    {Device(MOD_FMSYNTH, MMSYSERR_NODRIVER), Device(MOD_SYNTH)},
                    1},
        DefaultCase{"NoSynthGivesCount",
                    "",
                    {Device(MOD_WAVETABLE), Device(MOD_SWSYNTH), Device(MOD_MIDIPORT)},
                    3},
        DefaultCase{"NoneReadableGivesCount",
                    "",
                    {Device(MOD_SYNTH, MMSYSERR_ERROR), Device(MOD_SYNTH, MMSYSERR_ERROR)},
                    2},
        DefaultCase{"StoredAllOnesIsNoneChosen",
                    "[Recorder]\nMidiDevice=4294967295\nMidiVolume=7\n",
                    {Device(MOD_MIDIPORT), Device(MOD_SYNTH)},
                    1},
        DefaultCase{"StoredMinusOneIsNoneChosen",
                    "[Recorder]\nMidiDevice=-1\n",
                    {Device(MOD_MIDIPORT), Device(MOD_SYNTH)},
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// The search ends at the first synthesizer: device 3 is one too, but no "caps 3" is logged. The
// rule is called directly, so the "count" is its own query.
TEST_F(PortTest, DefaultRuleAsksTheCountAfreshAndQueriesInOrder) {
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_MAPPER), Device(MOD_SYNTH), Device(MOD_SYNTH)};
  EXPECT_EQ(port.ChooseDefaultDevice(), 2u);
  EXPECT_THAT(mm.Log(), ElementsAre("count", "caps 0", "caps 1", "caps 2"));
}

// The file has no MidiDevice, so the rule runs and stores 1. The two other entries must survive
// that write.
TEST_F(PortTest, DefaultRuleKeepsOtherEntriesOfTheStore) {
  home.WriteStore("[Recorder]\nMidiInstrument=40\nMidiVolume=5\n");
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_SYNTH)};
  ASSERT_TRUE(port.SelectMidiDevice());
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiInstrument", 0), 40u);
  EXPECT_EQ(app.GetProfileInt("Recorder", "MidiVolume", 0), 5u);
}

// A port, a mapper and a wavetable device leave the rule without a match, so 3 is stored. Valid
// numbers are 0 to 2, and opening 3 is refused with code 2.
TEST_F(PortTest, WithoutSynthesizerTheCountIsStoredAndEveryStartFailsToOpenIt) {
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_MAPPER), Device(MOD_WAVETABLE)};
  ASSERT_TRUE(port.SelectMidiDevice());
  port.OpenMidiPort();
  ExpectOneExclamationBox(OpenFailedText("3", "2"));
  EXPECT_TRUE(midiPort.Failed());

  // The next start reads 3 and does not run the default rule again.
  MessageRecorder nextBoxes;
  // A second port and manager on the same store play the next start of the program; its box is
  // expected in nextBoxes.
  MidiPort nextPort;
  CMidiPortManager next{nextPort};
  // Cleared so that the log below belongs to the second start alone. The absence of "caps" entries
  // in it shows that the rule was skipped.
  mm.ClearLog();
  ASSERT_TRUE(next.SelectMidiDevice());
  EXPECT_EQ(nextPort.Device(), 3u);
  next.OpenMidiPort();
  EXPECT_THAT(mm.Log(), ElementsAre("count", "open 3"));
  ASSERT_EQ(nextBoxes.Boxes().size(), 1u);
  EXPECT_EQ(nextBoxes.Boxes()[0].text, OpenFailedText("3", "2"));
}

struct StoredDeviceCase {
  const char* stored;
  UINT device;
};

void PrintTo(const StoredDeviceCase& c, std::ostream* os) { *os << c.device; }

class StoredDeviceTest : public PortTest, public testing::WithParamInterface<StoredDeviceCase> {};

// Neither device is a synthesizer, so the default rule would give 2. No case expects 2, so a match
// can only come from the stored number.
TEST_P(StoredDeviceTest, IsUsedUnchangedAndNotRewritten) {
  home.WriteStore(GetParam().stored);
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_MIDIPORT)};
  ASSERT_TRUE(port.SelectMidiDevice());
  EXPECT_EQ(midiPort.Device(), GetParam().device);
  EXPECT_THAT(mm.Log(), ElementsAre("count"));
  EXPECT_EQ(home.ReadStore(), GetParam().stored);
}

// Only all ones means none chosen. -2 wraps to 0xFFFFFFFE and is taken as a number like 5, though
// neither names one of the two devices.
INSTANTIATE_TEST_SUITE_P(Numbers, StoredDeviceTest,
                         testing::Values(StoredDeviceCase{"[Recorder]\nMidiDevice=0\n", 0},
                                         StoredDeviceCase{"[Recorder]\nMidiDevice=1\n", 1},
                                         StoredDeviceCase{"[Recorder]\nMidiDevice=5\n", 5},
                                         StoredDeviceCase{"[Recorder]\nMidiDevice=-2\n",
                                                          0xFFFFFFFEu}));

// Selection does not compare the stored number with the count: it succeeds with 5 while only 0 and
// 1 exist, and the failure shows first when the port is opened.
TEST_F(PortTest, StoredNumberNamingNoDeviceFailsToOpenWithMessage107) {
  home.WriteStore("[Recorder]\nMidiDevice=5\n");
  mm.devices = {Device(MOD_SYNTH), Device(MOD_SYNTH)};
  ASSERT_TRUE(port.SelectMidiDevice());
  port.OpenMidiPort();
  ExpectOneExclamationBox(OpenFailedText("5", "2"));
  EXPECT_TRUE(midiPort.Failed());
}

TEST_F(PortTest, OpenGivesTheStoredDefaultVolumeRightAfterOpening) {
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_SYNTH)};
  ASSERT_TRUE(port.SelectMidiDevice());
  // Nothing is stored, so the fallback -1 becomes the word 0xFFFFFFFF, full level on both
  // channels.
  midiPort.SetVolume(app.GetProfileInt("Recorder", "MidiVolume", -1));
  // 56 is 0x38. The prepared word 0x007F3899 holds, from its low byte up, status 0x99, key 0x38
  // and velocity 0x7F.
  SetClickNote(56);
  mm.ClearLog();
  port.OpenMidiPort();
  // The click's note is made ready before its first tick.
  EXPECT_THAT(mm.Log(), ElementsAre("open 1", "volume 0xFFFFFFFF", "prepare 0x007F3899"));
  EXPECT_EQ(midiPort.Handle(), FakeMultimedia::HandleFor(1));
  EXPECT_TRUE(mm.IsOpen(midiPort.Handle()));
  EXPECT_FALSE(midiPort.Failed());
  EXPECT_TRUE(boxes.Boxes().empty());
}

// The low word is the left channel, so this is full left and silent right; neither level may be
// copied to the other side. No selection is made, and the new port opens device 0.
TEST_F(PortTest, OpenGivesTheVolumeWordUnchanged) {
  mm.devices = {Device(MOD_SYNTH)};
  midiPort.SetVolume(0x0000FFFF);
  port.OpenMidiPort();
  EXPECT_THAT(mm.Log(), ElementsAre("open 0", "volume 0x0000FFFF", testing::StartsWith("prepare ")));
}

// The second close must find nothing left to close. A single "close" in the log also rules out a
// note or volume sent on the way.
TEST_F(PortTest, CloseClosesTheOpenedPortOnceWithoutSendingAnything) {
  mm.devices = {Device(MOD_SYNTH)};
  port.OpenMidiPort();
  mm.ClearLog();
  port.CloseMidiPort();
  port.CloseMidiPort();
  EXPECT_THAT(mm.Log(), ElementsAre("close"));
  EXPECT_FALSE(mm.IsOpen(FakeMultimedia::HandleFor(0)));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(PortTest, CloseWithoutOpenDoesNothing) {
  mm.devices = {Device(MOD_SYNTH)};
  port.CloseMidiPort();
  EXPECT_TRUE(mm.Log().empty());
}

struct OpenFailure {
  MMRESULT rc;
  const char* text;
};

void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.rc; }

class OpenFailureTest : public PortTest, public testing::WithParamInterface<OpenFailure> {};

// SetDevice stands in for the selection, so the log holds nothing but the open. After the failure
// there is no port to close: CloseMidiPort must add neither a "close" nor a second box.
TEST_P(OpenFailureTest, ShowsMessage107SetsTheErrorAndIsNeverClosed) {
  mm.devices = {Device(MOD_MIDIPORT), Device(MOD_SYNTH)};
  mm.devices[1].openResult = GetParam().rc;
  midiPort.SetDevice(1);
  port.OpenMidiPort();
  ExpectOneExclamationBox(OpenFailedText("1", GetParam().text));
  EXPECT_TRUE(midiPort.Failed());
  port.CloseMidiPort();
  EXPECT_THAT(mm.Log(), ElementsAre("open 1"));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// The codes are shown as unsigned decimals: the MIDI error codes start at 64, which makes
// MIDIERR_NODEVICE 68, and all ones must not turn into -1.
INSTANTIATE_TEST_SUITE_P(Codes, OpenFailureTest,
                         testing::Values(OpenFailure{MMSYSERR_ALLOCATED, "4"},
                                         OpenFailure{MIDIERR_NODEVICE, "68"},
                                         OpenFailure{0xFFFFFFFFu, "4294967295"}));

// Only the close is made to fail. MMSYSERR_INVALHANDLE is 5, and this message does not name the
// device.
TEST_F(PortTest, CloseFailureShowsMessage108WithTheCode) {
  mm.devices = {Device(MOD_SYNTH)};
  mm.closeResult = MMSYSERR_INVALHANDLE;
  port.OpenMidiPort();
  port.CloseMidiPort();
  ExpectOneExclamationBox("MIDI ERROR Closing device: rc=5");
}

struct SliderVolume {
  int position;
  DWORD volume;
};

void PrintTo(const SliderVolume& c, std::ostream* os) { *os << c.position << " " << Hex32(c.volume); }

class VolumeFromSliderTest : public testing::TestWithParam<SliderVolume> {};

// The position becomes the high byte of each 16-bit level: 16 gives 0x1000 per channel, so
// 0x10001000. The top position gives 0xFF00FF00, so the slider alone cannot reach 0xFFFFFFFF.
TEST_P(VolumeFromSliderTest, PositionOnBothChannels) {
  EXPECT_EQ(VolumeFromSliderPos(GetParam().position), GetParam().volume);
}

INSTANTIATE_TEST_SUITE_P(Positions, VolumeFromSliderTest,
                         testing::Values(SliderVolume{0, 0x00000000}, SliderVolume{1, 0x01000100},
                                         SliderVolume{16, 0x10001000},
                                         SliderVolume{128, 0x80008000},
                                         SliderVolume{255, 0xFF00FF00}));

class SliderFromVolumeTest : public testing::TestWithParam<SliderVolume> {};

// Only the high byte of the low word counts: 0xABCD1234 has the left level 0x1234 and gives 0x12,
// and 0xFFFF0000 gives 0 although the right channel is full.
TEST_P(SliderFromVolumeTest, HighByteOfTheLeftChannel) {
  EXPECT_EQ(SliderPosFromVolume(GetParam().volume), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Words, SliderFromVolumeTest,
                         testing::Values(SliderVolume{255, 0xFFFFFFFF},
                                         SliderVolume{128, 0x80008000},
                                         SliderVolume{255, 0x0000FFFF},
                                         SliderVolume{0, 0xFFFF0000},
                                         SliderVolume{0x12, 0xABCD1234}));

// This holds only from position to volume and back. The other way loses the low bytes: 0xFFFFFFFF
// gives 255, which gives 0xFF00FF00.
TEST(VolumeConversionTest, EveryPositionRoundTrips) {
  for (int p = 0; p <= 255; ++p) EXPECT_EQ(SliderPosFromVolume(VolumeFromSliderPos(p)), p);
}

// A device's number is its index in mm.devices. Leaving out device 1 makes list position and
// number differ from there on, so an entry has to carry its own number.
TEST(DeviceListTest, UnreadableDeviceIsLeftOutAndTheOthersKeepTheirNumbers) {
  FakeMultimedia mm;
  mm.devices = {{"Synth A"}, {"Broken", MOD_SYNTH, MMSYSERR_NODRIVER}, {"Port C", MOD_MIDIPORT}};
  const std::vector<MidiDeviceEntry> list = ListMidiOutputDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Synth A");
  EXPECT_EQ(list[0].device, 0u);
  EXPECT_EQ(list[1].name, "Port C");
  EXPECT_EQ(list[1].device, 2u);
  EXPECT_THAT(mm.Log(), ElementsAre("count", "caps 0", "caps 1", "caps 2"));

  // Preselection by device number, and none for a device without an entry.
  EXPECT_EQ(FindDeviceEntry(list, 0), 0);
  // The result is a list position, not a device number: device 2 stands at position 1, and the
  // unreadable device 1 has none.
  EXPECT_EQ(FindDeviceEntry(list, 2), 1);
  EXPECT_EQ(FindDeviceEntry(list, 1), -1);
  EXPECT_EQ(FindDeviceEntry(list, 3), -1);
  EXPECT_EQ(FindDeviceEntry(list, NO_MIDI_DEVICE), -1);
  EXPECT_EQ(FindDeviceEntry({}, 0), -1);
}

TEST(DeviceListTest, CountIsAskedAfreshAndLongNamesKeptWhole) {
  FakeMultimedia mm;
  mm.devices = {{"One"}};
  EXPECT_EQ(ListMidiOutputDevices().size(), 1u);
  // MAXPNAMELEN includes the terminating null, so this is the longest name that fits.
  const std::string longest(MAXPNAMELEN - 1, 'n');
  mm.devices = {{"One"}, {longest}};
  const std::vector<MidiDeviceEntry> list = ListMidiOutputDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, longest);
}

}  // namespace
