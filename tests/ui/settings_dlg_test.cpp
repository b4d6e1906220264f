/*
 * Runs the settings dialog modally against a fake multimedia layer and a temporary store, and
 * checks what it shows, sends and stores. A test sets the fixture's device, instrument, volume and
 * handle, then gives Run a callback that a timer calls inside the dialog's event loop; the
 * callback works the controls and must end the dialog. Device calls are then read from the fake's
 * log and the volume tap, and store writes from the list that Run fills. The binary also has a
 * second mode, in which it shows the dialog on an X server for the picture test.
 */
#include "ui/settings_dlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "framework/dialog_window.h"
#include "framework/win_app.h"
#include "metronome/click.h"
#include "metronome/click_scheduler.h"
#include "metronome/midi_port.h"
#include "metronome/percussion.h"
#include "support/child_process.h"
#include "support/fake_multimedia.h"
#include "support/forwarding_multimedia.h"
#include "support/message_recorder.h"
#include "support/temp_config_home.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr const char* kTitle = "About Mossgate BPM Checker";
// The picture test passes this to a second run of the binary, and main looks for it as the first
// argument.
constexpr const char* kShowFlag = "--show-settings-dialog";

// Forwards every call to the fake and keeps which handle each volume went to,
// which the fake's log does not say.
class VolumeTap final : public ForwardingMultimedia {
 public:
  struct Sent {
    HMIDIOUT handle;
    DWORD volume;
  };

  using ForwardingMultimedia::ForwardingMultimedia;

  std::vector<Sent> sent;

  MMRESULT SetVolume(HMIDIOUT handle, DWORD volume) override {
    // Recorded before the call and whatever it returns, so a volume sent to a handle that is not
    // open is kept as well.
    sent.push_back({handle, volume});
    return fake_.SetVolume(handle, volume);
  }
};

FakeMidiDevice Device(const char* name, MMRESULT capsResult = MMSYSERR_NOERROR) {
  return FakeMidiDevice{name, MOD_SYNTH, capsResult, MMSYSERR_NOERROR};
}

const std::vector<FakeMidiDevice> kTwoDevices = {Device("Mossgate Synth"), Device("USB MIDI Out")};
// Device 1 cannot report its capabilities.
const std::vector<FakeMidiDevice> kMiddleUnreadable = {
    Device("Synth A"), Device("Broken B", MMSYSERR_NODRIVER), Device("Port C")};

// The running dialog, as the test sees it while it is up.
struct OpenDialog {
  // Both refer to the dialog that is running, so an OpenDialog must not be kept beyond the
  // callback that receives it.
  CSettingsDlg& dlg;
  DialogWindow& window;

  // The cast gives nullptr when the id names no control or one of another class.
  QComboBox* Devices() const { return qobject_cast<QComboBox*>(window.control(IDC_MIDI_DEVICE)); }
  QComboBox* Voices() const {
    return qobject_cast<QComboBox*>(window.control(IDC_MIDI_INSTRUMENT));
  }
  TrackbarSlider* Slider() const {
    // Unlike qobject_cast, dynamic_cast does not need the class to declare Q_OBJECT.
    return dynamic_cast<TrackbarSlider*>(window.control(IDC_VOLUME));
  }
  QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(window.control(id)); }
  void Click(int id) const { QTest::mouseClick(Button(id), Qt::LeftButton); }
  std::vector<std::string> Items(const QComboBox* list) const {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->itemText(i).toStdString());
    return items;
  }
};

using Write = std::pair<std::string, int>;

// The fixture plays the main window: the dialog gets its settings by reference and changes them on
// OK. The parameterized suites below derive from it and set the members from their case before
// they call Run.
class SettingsDialogTest : public testing::Test {
 protected:
  SettingsDialogTest() {
    app.SetRegistryKey("Nodrek");
    mm.devices = kTwoDevices;
  }

  // Inherited by the parameterized suites too, so a message box fails whichever of these tests
  // caused it.
  void TearDown() override {
    EXPECT_THAT(boxes.Boxes(), IsEmpty()) << "the dialog shows no message";
  }

  // As start-up leaves it: device 0 open, or no port when there is no device.
  void OpenPort() {
    // Without a device there is nothing to open, and handle stays nullptr.
    if (!mm.devices.empty()) {
      ASSERT_EQ(midiOutOpen(&handle, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    // The open above must not be taken for something the dialog sent.
    mm.ClearLog();
    tap.sent.clear();
  }

  // Opens the dialog as the main window's Settings command does; `act` runs
  // once the dialog is up and is expected to end it.
  INT_PTR Run(const std::function<void(const OpenDialog&)>& act) {
    // Tells a dialog that ran the callback from one that returned early; without it the
    // expectations inside the callback could be skipped unnoticed.
    bool acted = false;
    QTimer start;
    start.setSingleShot(true);
    // RunSettingsDialog returns only when the dialog has ended, so the test has to act from within
    // its event loop. The timer is due at once but fires only when that loop runs, and by then the
    // dialog is the last one on the modal stack.
    QObject::connect(&start, &QTimer::timeout, [&] {
      const auto& stack = CDialog::ModalStack();
      auto* dlg = stack.empty() ? nullptr : dynamic_cast<CSettingsDlg*>(stack.back());
      auto* window = dlg ? dynamic_cast<DialogWindow*>(dlg->GetSafeHwnd()) : nullptr;
      // Covers an empty stack, another dialog on top and a dialog without a window. If something
      // is still open, the watchdog ends it.
      if (window == nullptr) {
        ADD_FAILURE() << "the settings dialog is not running";
        return;
      }
      acted = true;
      act(OpenDialog{*dlg, *window});
    });
    start.start(0);
    // A failed step may leave the dialog open; it must not hang the run.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      ADD_FAILURE() << "the dialog did not end";
      if (!CDialog::ModalStack().empty()) CDialog::ModalStack().back()->EndDialog(IDCANCEL);
    });
    // Both timers are locals and die with Run, so a dialog that ends within the five seconds never
    // meets the watchdog, and neither does a later test.
    watchdog.start(5000);

    // The braces pass the fixture's own members, which is how a test sees what OK changed. The
    // callback notes each write before it goes to the store, so tests can check the order as well
    // as the stored value.
    const INT_PTR result = RunSettingsDialog({device, instrument, volume, handle},
                                             [this](const char* entry, int value) {
                                               writes.emplace_back(entry, value);
                                               WriteSettingToProfile(entry, value);
                                             });
    EXPECT_TRUE(acted);
    return result;
  }

  // What reached the devices other than the device-list queries.
  std::vector<std::string> DeviceCalls() const {
    std::vector<std::string> calls;
    for (const std::string& entry : mm.Log()) {
      // With start position 0, rfind can match only at the front, so this tests for a prefix.
      if (entry != "count" && entry.rfind("caps ", 0) != 0) calls.push_back(entry);
    }
    return calls;
  }

  UINT Stored(const char* entry) {
    // A missing entry comes back as kNotStored. The cast to int keeps the bits, and the unsigned
    // result restores them.
    return app.GetProfileInt(PROFILE_SECTION, entry, static_cast<int>(kNotStored));
  }

  // No test here stores this value, so reading it means that the entry was never written.
  static constexpr UINT kNotStored = 0xDEADBEEF;

  TempConfigHome home;
  CWinApp app;
  FakeMultimedia mm;
  // Wraps mm and so must be declared after it. A volume from the dialog passes through here first
  // and then appears in the fake's log.
  VolumeTap tap{mm};
  MessageRecorder boxes;

  // The main window's settings.
  UINT device = 0;
  BYTE instrument = DEFAULT_PERCUSSION_NOTE;
  DWORD volume = 0xFFFFFFFF;
  // Stays nullptr in the tests that never open a port, such as those that only read the device
  // list.
  HMIDIOUT handle = nullptr;

  std::vector<Write> writes;
};

// ---------------------------------------------------------------------------
// Opening

struct OpenCase {
  const char* name;
  std::vector<FakeMidiDevice> devices;
  UINT device;
  BYTE instrument;
  DWORD volume;
  std::vector<std::string> deviceItems;
  // A list position, or -1 for no selection. It differs from the device number after a gap: device
  // 2 of kMiddleUnreadable is at position 1.
  int deviceSel;
  // The key less 35, for keys 35 to 81, otherwise -1: 37 gives 2, 81 gives 46 and 82 gives -1.
  int voiceSel;
  // The high byte of the left level, which is the low word: 0xFFFF0000 gives 0.
  int sliderPos;
};

void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class OpeningTest : public SettingsDialogTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(OpeningTest, ShowsTheCurrentDeviceVoiceAndVolume) {
  const OpenCase& c = GetParam();
  mm.devices = c.devices;
  device = c.device;
  instrument = c.instrument;
  volume = c.volume;
  OpenPort();

  const INT_PTR result = Run([&](const OpenDialog& d) {
    EXPECT_EQ(d.window.windowTitle().toStdString(), kTitle);
    EXPECT_EQ(d.Items(d.Devices()), c.deviceItems);
    EXPECT_EQ(d.Devices()->currentIndex(), c.deviceSel);
    EXPECT_EQ(d.Voices()->currentIndex(), c.voiceSel);
    EXPECT_EQ(d.Slider()->value(), c.sliderPos);
    // The slider keeps only the high byte, so writing its position back would turn 0xFFFFFFFF into
    // 0xFF00FF00. Placing the thumb at opening must not do that.
    EXPECT_EQ(d.dlg.m_dwVolume, c.volume) << "opening changes no volume";
    d.Click(IDCANCEL);
  });

  EXPECT_EQ(result, IDCANCEL);
  std::vector<std::string> queries = {"count"};
  // An unreadable device is expected here too: it is asked like the others and left out only
  // afterwards.
  for (std::size_t i = 0; i < c.devices.size(); ++i) queries.push_back("caps " + std::to_string(i));
  EXPECT_EQ(mm.Log(), queries) << "the list asks the devices, and nothing is sent";
  EXPECT_THAT(tap.sent, IsEmpty());
}

const std::vector<std::string> kTwoNames = {"Mossgate Synth", "USB MIDI Out"};

// clang-format off: one case a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningTest,
    testing::Values(
        OpenCase{"FirstRun", kTwoDevices, 0, 37, 0xFFFFFFFF, kTwoNames, 0, 2, 255},
        OpenCase{"SecondDeviceLastVoiceHalfVolume", kTwoDevices, 1, 81, 0x80008000, kTwoNames, 1, 46, 128},
        OpenCase{"FirstVoiceSilent", kTwoDevices, 0, 35, 0x00000000, kTwoNames, 0, 0, 0},
        OpenCase{"LeftChannelOnlyShowsLeftLevel", kTwoDevices, 0, 37, 0x0000FFFF, kTwoNames, 0, 2, 255},
        OpenCase{"RightChannelOnlyShowsLeftLevel", kTwoDevices, 0, 37, 0xFFFF0000, kTwoNames, 0, 2, 0},
        OpenCase{"DeviceNamingNoEntry", kTwoDevices, 2, 37, 0xFFFFFFFF, kTwoNames, -1, 2, 255},
        OpenCase{"NoDeviceStoredYet", kTwoDevices, NO_MIDI_DEVICE, 37, 0xFFFFFFFF, kTwoNames, -1, 2, 255},
        OpenCase{"VoiceBelowTheFirst", kTwoDevices, 0, 34, 0xFFFFFFFF, kTwoNames, 0, -1, 255},
        OpenCase{"VoiceFarBelow", kTwoDevices, 0, 20, 0xFFFFFFFF, kTwoNames, 0, -1, 255},
        OpenCase{"VoiceAboveTheLast", kTwoDevices, 0, 82, 0xFFFFFFFF, kTwoNames, 0, -1, 255},
        OpenCase{"VoiceFarAbove", kTwoDevices, 0, 100, 0xFFFFFFFF, kTwoNames, 0, -1, 255},
        OpenCase{"UnreadableDeviceLeftOut", kMiddleUnreadable, 2, 37, 0xFFFFFFFF, {"Synth A", "Port C"}, 1, 2, 255},
        OpenCase{"CurrentDeviceUnreadable", kMiddleUnreadable, 1, 37, 0xFFFFFFFF, {"Synth A", "Port C"}, -1, 2, 255},
        OpenCase{"NoDevices", {}, 0, 37, 0xFFFFFFFF, {}, -1, 2, 255}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });
// clang-format on

// What every opening shows alike: all the voices and the slider's scale.
TEST_F(SettingsDialogTest, ShowsEveryVoiceAndTheVolumeScale) {
  OpenPort();
  Run([&](const OpenDialog& d) {
    EXPECT_EQ(d.Voices()->count(), 47);
    EXPECT_EQ(d.Voices()->itemText(0).toStdString(), "Acoustic Bass Drum [35]");
    EXPECT_EQ(d.Voices()->itemText(46).toStdString(), "Open Triangle [81]");
    EXPECT_EQ(d.Slider()->minimum(), 0);
    EXPECT_EQ(d.Slider()->maximum(), 255);
    // The range of 256 positions is thus marked in steps of 0x1000 of the level, since one
    // position is worth 0x100.
    EXPECT_EQ(d.Slider()->tickInterval(), 16);
    d.Click(IDCANCEL);
  });
}

TEST_F(SettingsDialogTest, DeviceListIsBuiltAfreshAtEachOpening) {
  // The first opening is there to fill a list that might be kept; the device added after it must
  // still show up in the second.
  Run([](const OpenDialog& d) { d.Click(IDCANCEL); });
  mm.devices.push_back(Device("Plugged In Later"));
  Run([](const OpenDialog& d) {
    EXPECT_THAT(d.Items(d.Devices()),
                ElementsAre("Mossgate Synth", "USB MIDI Out", "Plugged In Later"));
    d.Click(IDCANCEL);
  });
}

// ---------------------------------------------------------------------------
// The volume slider

struct SlideCase {
  const char* name;
  // Its high byte is where the thumb starts: 0x7F007F00 opens at 127.
  DWORD startVolume;
  std::function<void(TrackbarSlider*)> move;
  int pos;
  // Must not be empty, because the test takes the last one as the level that OK stores.
  std::vector<DWORD> levels;  // the distinct levels the device gets, in order
};

void PrintTo(const SlideCase& c, std::ostream* os) { *os << c.name; }

class SliderTest : public SettingsDialogTest, public testing::WithParamInterface<SlideCase> {};

std::function<void(TrackbarSlider*)> Key(Qt::Key key) {
  // The key is captured by value because the function sits in the case table and runs long after
  // Key has returned.
  return [key](TrackbarSlider* slider) {
    slider->setFocus();
    QTest::keyClick(slider, key);
  };
}

// A drag: the thumb held down and moved through `positions`.
std::function<void(TrackbarSlider*)> Drag(std::vector<int> positions) {
  return [positions](TrackbarSlider* slider) {
    // While the slider is down, Qt reports each new position as a thumb movement, as it does for a
    // mouse drag; setting it up again reports the release.
    slider->setSliderDown(true);
    for (int p : positions) slider->setSliderPosition(p);
    slider->setSliderDown(false);
  };
}

std::vector<DWORD> DistinctLevels(const std::vector<VolumeTap::Sent>& sent) {
  std::vector<DWORD> levels;
  for (const auto& s : sent) {
    // One movement can send its level more than once, for instance while tracking and again at its
    // end, so equal neighbours count once. A level that returns later is kept: 0x80008000,
    // 0x7F007F00, 0x80008000 stays three entries.
    if (levels.empty() || levels.back() != s.volume) levels.push_back(s.volume);
  }
  return levels;
}

TEST_P(SliderTest, SendsEachPositionLiveAndOkStoresTheLast) {
  const SlideCase& c = GetParam();
  volume = c.startVolume;
  OpenPort();

  const INT_PTR result = Run([&](const OpenDialog& d) {
    c.move(d.Slider());
    EXPECT_EQ(d.Slider()->value(), c.pos);
    EXPECT_THAT(DistinctLevels(tap.sent), ElementsAreArray(c.levels))
        << "each movement reaches the device while the dialog is open";
    EXPECT_EQ(d.dlg.m_dwVolume, c.levels.back());
    d.Click(IDOK);
  });

  EXPECT_EQ(result, IDOK);
  // The tap is needed here because the fake's log does not tell which handle a volume went to.
  for (const auto& s : tap.sent) EXPECT_EQ(s.handle, handle) << "the main window's port";
  EXPECT_EQ(volume, c.levels.back());
  EXPECT_EQ(Stored(PROFILE_MIDI_VOLUME), c.levels.back());
}

// OneStepUpToHalf opens at 127; one step gives 128, and 128 times 0x100 is 0x8000 on each channel.
// In EndFromFirstRunGivesFF00NotFFFF the thumb already stands at 255, so End does not move it, yet
// the level must be sent and stored, now as 0xFF00FF00.
INSTANTIATE_TEST_SUITE_P(
    Cases, SliderTest,
    testing::Values(
        SlideCase{"HomeGivesSilence", 0x80008000, Key(Qt::Key_Home), 0, {0x00000000}},
        SlideCase{"OneStepUpFromSilence", 0x00000000, Key(Qt::Key_Right), 1, {0x01000100}},
        SlideCase{"OneStepUpToHalf", 0x7F007F00, Key(Qt::Key_Right), 128, {0x80008000}},
        SlideCase{
            "EndFromFirstRunGivesFF00NotFFFF", 0xFFFFFFFF, Key(Qt::Key_End), 255, {0xFF00FF00}},
        SlideCase{"OneStepDown", 0x80008000, Key(Qt::Key_Left), 127, {0x7F007F00}},
        SlideCase{"DragFollowsTheThumb",
                  0xFFFFFFFF,
                  Drag({200, 150, 128}),
                  128,
                  {0xC800C800, 0x96009600, 0x80008000}}),
    [](const testing::TestParamInfo<SlideCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsDialogTest, EveryScrollCodeFromTheSliderSendsItsPositionOthersAreIgnored) {
  OpenPort();
  volume = 0x40004000;
  Run([&](const OpenDialog& d) {
    // Carries position 200 but names the device list as its source, so neither the device nor
    // m_dwVolume may take it.
    d.dlg.SendMessage(WM_HSCROLL, MAKEWPARAM(static_cast<WORD>(TB_THUMBTRACK), 200),
                      reinterpret_cast<LPARAM>(&d.dlg.m_cbDevice));
    EXPECT_THAT(tap.sent, IsEmpty()) << "not the volume slider";
    EXPECT_EQ(d.dlg.m_dwVolume, 0x40004000u);

    // The messages carry position 0, yet the level stays 0x40004000: it is read from the slider,
    // which stands at 64. The unknown code 99 is treated like the others, because the source of
    // the message decides and not its code.
    for (UINT code : {TB_LINEUP, TB_THUMBPOSITION, TB_ENDTRACK, 99u}) {
      d.dlg.SendMessage(WM_HSCROLL, MAKEWPARAM(static_cast<WORD>(code), 0),
                        reinterpret_cast<LPARAM>(&d.dlg.m_sldVolume));
    }
    ASSERT_EQ(tap.sent.size(), 4u);
    for (const auto& s : tap.sent) EXPECT_EQ(s.volume, 0x40004000u) << "the thumb's position";
    d.Click(IDCANCEL);
  });
}

TEST_F(SettingsDialogTest, WithoutAnOpenPortTheSliderStillSetsTheVolume) {
  // The open failed at start-up: the handle names no port.
  handle = FakeMultimedia::HandleFor(7);
  volume = 0x80008000;
  // Whether the port takes the level does not matter to the dialog: m_dwVolume follows the slider,
  // and OK hands it over and stores it.
  Run([&](const OpenDialog& d) {
    QTest::keyClick(d.Slider(), Qt::Key_Home);
    EXPECT_EQ(d.dlg.m_dwVolume, 0u);
    d.Click(IDOK);
  });
  EXPECT_EQ(volume, 0u);
  EXPECT_EQ(Stored(PROFILE_MIDI_VOLUME), 0u);
}

// ---------------------------------------------------------------------------
// OK

constexpr int kLeave = -2;  // the selection the dialog opened with
// Lies outside the keys 35 to 81 and is no case's instrument, so finding it in the click words
// after OK means that they were not rebuilt.
constexpr BYTE kSentinelKey = 127;

struct OkCase {
  const char* name;
  std::vector<FakeMidiDevice> devices;
  UINT device;
  BYTE instrument;
  DWORD volume;
  int pickDevice;  // list position, or kLeave
  int pickVoice;   // list position, or kLeave
  // In the order expected; an entry that is absent must not be stored. Values are signed, so the
  // volume 0xFFFFFFFF appears as -1.
  std::vector<Write> writes;
};

void PrintTo(const OkCase& c, std::ostream* os) { *os << c.name; }

class OkTest : public SettingsDialogTest, public testing::WithParamInterface<OkCase> {};

TEST_P(OkTest, StoresInOrderAndAppliesOnlyWhatWasSelected) {
  const OkCase& c = GetParam();
  mm.devices = c.devices;
  device = c.device;
  instrument = c.instrument;
  volume = c.volume;
  OpenPort();
  // Shows whether the click words were rebuilt, whatever the key.
  SetClickNote(kSentinelKey);

  const INT_PTR result = Run([&](const OpenDialog& d) {
    // The lists are touched only if the case asks for it, so that kLeave tests what the dialog
    // selected by itself, including no selection at all.
    if (c.pickDevice != kLeave) d.Devices()->setCurrentIndex(c.pickDevice);
    if (c.pickVoice != kLeave) d.Voices()->setCurrentIndex(c.pickVoice);
    d.Click(IDOK);
  });

  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(writes, c.writes);

  // The expected state follows from the expected writes: a setting that is not written must also
  // keep its old value. VoiceBelowListIsKept has no MidiInstrument write, so instrument stays 20
  // and the store has no such entry.
  UINT wantDevice = c.device;
  BYTE wantInstrument = c.instrument;
  UINT storedDevice = kNotStored;
  UINT storedInstrument = kNotStored;
  for (const auto& [entry, value] : c.writes) {
    if (entry == PROFILE_MIDI_DEVICE) wantDevice = storedDevice = static_cast<UINT>(value);
    if (entry == PROFILE_MIDI_INSTRUMENT) {
      wantInstrument = static_cast<BYTE>(value);
      storedInstrument = static_cast<UINT>(value);
    }
  }
  EXPECT_EQ(device, wantDevice);
  EXPECT_EQ(instrument, wantInstrument);
  EXPECT_EQ(volume, c.volume);
  EXPECT_EQ(Stored(PROFILE_MIDI_DEVICE), storedDevice);
  EXPECT_EQ(Stored(PROFILE_MIDI_INSTRUMENT), storedInstrument);
  EXPECT_EQ(Stored(PROFILE_MIDI_VOLUME), c.volume) << "stored even when unchanged";

  // The click changes only together with a stored voice. Position 21 stores key 56 and the words
  // must carry 56; with no voice selected they still carry the sentinel.
  const BYTE clickKey = storedInstrument == kNotStored ? kSentinelKey : wantInstrument;
  // 0x99 and 0x89 are note-on and note-off on the percussion channel. The outer parentheses keep
  // the commas within the braces from splitting the macro's arguments.
  EXPECT_EQ(s_msgNoteOn.load().Word(), (MidiShortMsg{0x99, clickKey, 0x7F, 0}.Word()));
  EXPECT_EQ(s_msgNoteOff.load().Word(), (MidiShortMsg{0x89, clickKey, 0x00, 0}.Word()));

  // Nothing is sent on OK; the port is readied for a new click's note.
  std::vector<std::string> wantCalls;
  // Built from the current note-on word, whose key was checked just above, so this line tests only
  // that the port was told of it, once.
  if (storedInstrument != kNotStored) wantCalls.push_back("prepare " + Hex32(s_msgNoteOn.load().Word()));
  EXPECT_EQ(DeviceCalls(), wantCalls);
  EXPECT_THAT(tap.sent, IsEmpty());
}

// clang-format off: one case a row.
INSTANTIATE_TEST_SUITE_P(
    Cases, OkTest,
    testing::Values(
        OkCase{"UntouchedFirstRunStoresAllThree", kTwoDevices, 0, 37, 0xFFFFFFFF, kLeave, kLeave, {{"MidiDevice", 0}, {"MidiInstrument", 37}, {"MidiVolume", -1}}},
        OkCase{"OtherDeviceAndVoice", kTwoDevices, 0, 37, 0x80008000, 1, 21, {{"MidiDevice", 1}, {"MidiInstrument", 56}, {"MidiVolume", static_cast<int>(0x80008000)}}},
        OkCase{"FirstVoice", kTwoDevices, 1, 81, 0x10001000, kLeave, 0, {{"MidiDevice", 1}, {"MidiInstrument", 35}, {"MidiVolume", 0x10001000}}},
        OkCase{"LastVoice", kTwoDevices, 0, 35, 0, kLeave, 46, {{"MidiDevice", 0}, {"MidiInstrument", 81}, {"MidiVolume", 0}}},
        OkCase{"DeviceNamingNoEntryIsNotStored", kTwoDevices, 2, 37, 0xFFFFFFFF, kLeave, kLeave, {{"MidiInstrument", 37}, {"MidiVolume", -1}}},
        OkCase{"DeviceChosenAfterNoneMatched", kTwoDevices, 2, 37, 0xFFFFFFFF, 0, kLeave, {{"MidiDevice", 0}, {"MidiInstrument", 37}, {"MidiVolume", -1}}},
        OkCase{"VoiceBelowListIsKept", kTwoDevices, 0, 20, 0xFFFFFFFF, kLeave, kLeave, {{"MidiDevice", 0}, {"MidiVolume", -1}}},
        OkCase{"VoiceAboveListIsKept", kTwoDevices, 1, 100, 0xFFFFFFFF, kLeave, kLeave, {{"MidiDevice", 1}, {"MidiVolume", -1}}},
        OkCase{"VoiceChosenAfterNoneMatched", kTwoDevices, 0, 100, 0xFFFFFFFF, kLeave, 3, {{"MidiDevice", 0}, {"MidiInstrument", 38}, {"MidiVolume", -1}}},
        OkCase{"NothingSelectedStoresOnlyTheVolume", kTwoDevices, 9, 82, 0x20002000, kLeave, kLeave, {{"MidiVolume", 0x20002000}}},
        OkCase{"NoDevicesAtAll", {}, 0, 37, 0xFFFFFFFF, kLeave, kLeave, {{"MidiInstrument", 37}, {"MidiVolume", -1}}},
        OkCase{"EntryBeforeAnUnreadableDevice", kMiddleUnreadable, 2, 37, 0xFFFFFFFF, 0, kLeave, {{"MidiDevice", 0}, {"MidiInstrument", 37}, {"MidiVolume", -1}}},
        OkCase{"PreselectedEntryAfterAnUnreadableDevice", kMiddleUnreadable, 2, 37, 0xFFFFFFFF, kLeave, kLeave, {{"MidiDevice", 2}, {"MidiInstrument", 37}, {"MidiVolume", -1}}}),
    [](const testing::TestParamInfo<OkCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(SettingsDialogTest, UnreadableDeviceListShowsTheOthersByName) {
  mm.devices = kMiddleUnreadable;
  Run([](const OpenDialog& d) {
    EXPECT_THAT(d.Items(d.Devices()), ElementsAre("Synth A", "Port C"));
    d.Click(IDCANCEL);
  });
}

// ALSA names its ports in UTF-8; the list shows them as they are, and the
// name read back is the same bytes.
TEST_F(SettingsDialogTest, DeviceNamesAreUtf8) {
  // A hex escape runs on until a character that is not a hex digit, here a space or an s. A letter
  // from a to f straight after one would become part of it.
  mm.devices = {Device("Mossgate Synth"), Device("Caf\xc3\xa9 M\xc3\xbcsik \xe2\x80\x93 Out")};
  Run([](const OpenDialog& d) {
    ASSERT_EQ(d.Devices()->count(), 2);
    EXPECT_EQ(d.Devices()->itemText(1), QStringLiteral("Caf\u00e9 M\u00fcsik \u2013 Out"));
    EXPECT_EQ(d.dlg.m_cbDevice.GetLBText(1), "Caf\xc3\xa9 M\xc3\xbcsik \xe2\x80\x93 Out");
    d.Click(IDCANCEL);
  });
}

// ---------------------------------------------------------------------------
// Cancel

enum class CancelBy { Button, Escape, CloseBox };

// These names also end the names of the tests, where googletest allows only letters, digits and
// underscores.
const char* NameOf(CancelBy way) {
  switch (way) {
    case CancelBy::Button:
      return "CancelButton";
    case CancelBy::Escape:
      return "Escape";
    case CancelBy::CloseBox:
      return "CloseBox";
  }
  // Not reached for the three enumerators; it gives the function a result after a switch without a
  // default.
  return "";
}

void PrintTo(CancelBy way, std::ostream* os) { *os << NameOf(way); }

class CancelTest : public SettingsDialogTest, public testing::WithParamInterface<CancelBy> {};

TEST_P(CancelTest, KeepsTheLiveVolumeOnTheDeviceAndStoresNothing) {
  const std::string store =
      "[Recorder]\nMidiDevice=0\nMidiInstrument=37\nMidiVolume=2147516416\n";  // 0x80008000
  home.WriteStore(store);
  volume = 0x80008000;
  OpenPort();
  SetClickNote(37);

  const INT_PTR result = Run([&](const OpenDialog& d) {
    // All three controls are changed, so that each has something for the cancel to drop.
    d.Devices()->setCurrentIndex(1);
    d.Voices()->setCurrentIndex(10);
    QTest::keyClick(d.Slider(), Qt::Key_End);
    switch (GetParam()) {
      case CancelBy::Button:
        d.Click(IDCANCEL);
        break;
      case CancelBy::Escape:
        // Typed into the device list rather than the window, so the key has to find its way from a
        // control to the dialog.
        QTest::keyClick(d.Devices(), Qt::Key_Escape);
        break;
      case CancelBy::CloseBox:
        // Closing the window directly must end the modal loop with IDCANCEL too, as the button
        // does.
        d.window.close();
        break;
    }
  });

  EXPECT_EQ(result, IDCANCEL);
  ASSERT_FALSE(tap.sent.empty());
  // End moved the slider from 128 to 255. Cancel sends nothing to take that back, so the device
  // stays at 0xFF00FF00 while volume keeps 0x80008000.
  EXPECT_EQ(tap.sent.back().volume, 0xFF00FF00u) << "the device keeps the last slider level";
  EXPECT_EQ(tap.sent.back().handle, handle);
  EXPECT_THAT(writes, IsEmpty());
  EXPECT_EQ(home.ReadStore(), store);
  EXPECT_EQ(device, 0u);
  EXPECT_EQ(instrument, 37);
  EXPECT_EQ(volume, 0x80008000u);
  // Still key 0x25, which is 37, although position 10, key 45, was selected when the dialog was
  // cancelled.
  EXPECT_EQ(s_msgNoteOn.load().Word(), 0x007F2599u);

  // The second opening starts from the unchanged members: level 0x80 puts the slider at 128, and
  // key 37 is position 2.
  Run([](const OpenDialog& d) {
    EXPECT_EQ(d.Slider()->value(), 128) << "the next opening shows the old level";
    EXPECT_EQ(d.Devices()->currentIndex(), 0);
    EXPECT_EQ(d.Voices()->currentIndex(), 2);
    d.Click(IDCANCEL);
  });
}

INSTANTIATE_TEST_SUITE_P(Ways, CancelTest,
                         testing::Values(CancelBy::Button, CancelBy::Escape, CancelBy::CloseBox),
                         [](const testing::TestParamInfo<CancelBy>& info) {
                           return std::string(NameOf(info.param));
                         });

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(SettingsDialogTest, MnemonicsFocusTheirControlsAndEnterIsOk) {
  volume = 0x80008000;
  const INT_PTR result = Run([&](const OpenDialog& d) {
    EXPECT_TRUE(d.Button(IDOK)->isDefault());
    EXPECT_FALSE(d.Button(IDCANCEL)->isDefault());
    // Mnemonics act in the active window only.
    d.window.activateWindow();
    // Activation arrives through the event loop and so has to be waited for. A failure here leaves
    // only the callback, and the watchdog then ends the dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return d.window.isActiveWindow(); }, 2000));

    const std::pair<Qt::Key, QWidget*> steps[] = {
        {Qt::Key_V, d.Slider()}, {Qt::Key_D, d.Devices()}, {Qt::Key_I, d.Voices()}};
    for (const auto& [key, control] : steps) {
      // Sent to the window and not to the control, so only the mnemonic can move the focus.
      QTest::keyClick(&d.window, key, Qt::AltModifier);
      EXPECT_EQ(QApplication::focusWidget(), control)
          << "Alt+" << QKeySequence(key).toString().toStdString();
    }
    // Goes to the control that was focused last, the voice list, which must let Enter through to
    // the default button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(result, IDOK);
  // The volume is written last, and as a signed number.
  EXPECT_EQ(writes.back(), (Write{"MidiVolume", static_cast<int>(0x80008000)}));
}

// ---------------------------------------------------------------------------
// The click while the dialog is open

TEST_F(SettingsDialogTest, NewVoiceSoundsFromTheNextTickWithoutRestartingTheClick) {
  // Takes the place of OpenPort because the scheduler needs the port object; the dialog gets the
  // same port through handle.
  MidiPort port;  // device 0, as start-up leaves it
  ASSERT_EQ(port.Open(), MMSYSERR_NOERROR);
  handle = port.Handle();
  mm.ClearLog();
  tap.sent.clear();
  SetClickNote(37);
  CClickScheduler click{port, nullptr};
  click.StartClick();
  const UINT event = click.TimerEvent();
  // 0 would mean that no timer is running, and the ticks below would prove nothing.
  ASSERT_NE(event, 0u);
  // A copy, so it still shows the state before the dialog when it is compared afterwards.
  const auto before = mm.Events();
  mm.ClearLog();

  const INT_PTR result = Run([&](const OpenDialog& d) {
    // Time does not pass by itself here: each Tick fires the timer once, and the click sends a
    // note-off followed by a note-on, both for key 0x25.
    mm.Tick(event);
    EXPECT_THAT(mm.Sent(), ElementsAre("short 0x00002589", "short 0x007F2599"))
        << "the click keeps its voice while the dialog is open";
    // Position 21 is key 56, or 0x38.
    d.Voices()->setCurrentIndex(56 - 35);
    d.Click(IDOK);
  });
  ASSERT_EQ(result, IDOK);
  EXPECT_EQ(instrument, 56);

  // Only the note words may change on OK. A timer killed or set anew would shift the beat, so no
  // call of that kind may be logged.
  for (const std::string& call : mm.Log()) {
    EXPECT_TRUE(call.rfind("kill", 0) != 0 && call.rfind("set", 0) != 0 &&
                call.rfind("begin", 0) != 0)
        << call << ": the click was rescheduled";
  }
  const auto after = mm.Events();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(after.back().alive);
  // The period is a fraction, and comparing both of its parts shows a change that a rounded value
  // could hide.
  EXPECT_EQ(after.back().period.numeratorNs, before.back().period.numeratorNs);
  EXPECT_EQ(after.back().period.denominator, before.back().period.denominator);

  mm.ClearLog();
  // The old event is still the one that fires, and both words now carry 0x38, so the note-off
  // ahead of the first new note names the new key too.
  mm.Tick(event);
  EXPECT_THAT(mm.Sent(), ElementsAre("short 0x00003889", "short 0x007F3899"));
}

// ---------------------------------------------------------------------------
// A picture of the dialog on a real X server

std::string ArtifactPath() { return std::string(MOSSGATE_ARTIFACT_DIR) + "/settings-dialog.png"; }

TEST(SettingsDialogPicture, IsSavedAsABuildArtefact) {
  XDisplay display;
  if (!display.Ok()) GTEST_SKIP() << "Xvfb did not start";
  TempDir temp;
  const std::string ready = temp.Path() + "/ready";
  // The binary starts itself again through the link to its own executable. It takes a second
  // process because Qt fixes the platform when the application object is built, and this one
  // normally runs offscreen.
  ChildProcess child({fs::read_symlink("/proc/self/exe").string(), kShowFlag, ready},
                     {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.Name()}},
                     temp.Path() + "/child.log");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(ready); }, 20s))
      << "the dialog did not come up: " << RunCommand("cat " + temp.Path() + "/child.log");
  const std::string window = display.FindWindow(kTitle, 5000);
  ASSERT_FALSE(window.empty()) << "no window titled \"" << kTitle << "\"";

  fs::create_directories(MOSSGATE_ARTIFACT_DIR);
  // A picture left by an earlier run could otherwise pass for the new one if the capture wrote
  // nothing.
  fs::remove(ArtifactPath());
  ASSERT_TRUE(display.Screenshot(window, ArtifactPath()));
  // Only now, since the window has to exist until the capture is done.
  child.Stop();

  const QImage image(QString::fromStdString(ArtifactPath()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GT(image.width(), 300);
  EXPECT_GT(image.height(), 150);
  // 237 by 121 is about 1.96. Dialog units depend on the font, so the bounds are kept wide.
  const double aspect = static_cast<double>(image.width()) / image.height();
  EXPECT_TRUE(aspect > 1.4 && aspect < 3.0) << aspect << ": not the shape of 237 x 121 units";
  // A blank capture has one colour.
  std::vector<QRgb> colours;
  // Looks at every third pixel of every third row and stops at three colours, so the search below
  // goes through two entries at most.
  for (int y = 0; y < image.height() && colours.size() < 3; y += 3) {
    for (int x = 0; x < image.width() && colours.size() < 3; x += 3) {
      const QRgb px = image.pixel(x, y);
      if (std::find(colours.begin(), colours.end(), px) == colours.end()) colours.push_back(px);
    }
  }
  EXPECT_GE(colours.size(), 3u);
}

// The child of the picture test: the dialog as a first run shows it, with two
// devices; `ready` is created once it has been painted.
int ShowDialogForPicture(int argc, char** argv) {
  // main comes here before it builds its own application object, so this is the only one in the
  // child.
  QApplication application(argc, argv);
  TempConfigHome home;
  CWinApp app;
  app.SetRegistryKey("Nodrek");
  FakeMultimedia mm;
  mm.devices = {{"Built-in Synthesizer", MOD_SYNTH}, {"Midi Through Port-0", MOD_MIDIPORT}};
  HMIDIOUT port = nullptr;
  midiOutOpen(&port, 0, 0, 0, CALLBACK_NULL);
  UINT device = 0;
  BYTE instrument = DEFAULT_PERCUSSION_NOTE;
  // Puts the slider at 192, three quarters of the way.
  DWORD volume = 0xC000C000;

  const std::string ready = argc > 2 ? argv[2] : "";
  // Due 500 ms from now, when the dialog's loop is running. The stream is a temporary and closes
  // at the end of the statement; ready is captured by reference and outlives the dialog.
  QTimer::singleShot(500, [&] { std::ofstream(ready).put('\n'); });
  // Never outlives a parent that failed to stop it.
  QTimer::singleShot(60000, [] {
    if (!CDialog::ModalStack().empty()) CDialog::ModalStack().back()->EndDialog(IDCANCEL);
  });
  // The empty callback drops the writes, so the picture run stores nothing.
  RunSettingsDialog({device, instrument, volume, port}, [](const char*, int) {});
  return 0;
}

}  // namespace

// One application object for the whole binary, on the offscreen platform
// unless told otherwise.
int main(int argc, char** argv) {
  // Has to come before the application object below, because a process can hold only one and the
  // child builds its own.
  if (argc > 1 && std::string(argv[1]) == kShowFlag) return ShowDialogForPicture(argc, argv);
  // Must be set before the application object is built, which reads it. A platform given from
  // outside is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
