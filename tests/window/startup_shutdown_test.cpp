// Start-up, splash and shut-down of the real main window.
#include <chrono>
#include <string>

#include "metronome/click.h"
#include "support/click_grid_log.h"
#include "support/running_window.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

const std::string kClick110 = ClickGridLog(11000);

TEST_F(RunningWindowTest, StartUpRunsInOrderAndShutDownKillsTheClickBeforeClosing) {
  // A hardware port first and a synthesizer second: the log's "open 1" shows that the default rule
  // passes over the port for the synthesizer.
  mm.devices = {{"Port", MOD_MIDIPORT}, {"FM", MOD_FMSYNTH}};
  WindowUnderTest dlg;
  const INT_PTR result = RunModal(dlg, [&](DialogWindow&) {
    EXPECT_THAT(mm.Log(), ElementsAre("count", "count", "caps 0", "caps 1", "open 1",
                                      "volume 0xFFFFFFFF", "prepare 0x007F2599", "begin 10",
                                      kClick110));
    // One beat at 110.00 lasts 60000 / 110 = 545.45 ms, kept as 545 whole milliseconds.
    EXPECT_EQ(dlg.m_session.Click().Period(), 545u);
    EXPECT_EQ(dlg.m_session.Tempo(), 11000u);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), " MOSS ");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "GATE");
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), Text(IDS_HINT_INTRO));
    EXPECT_TRUE(dlg.m_btnStart.IsWindowEnabled());
    // A packed MIDI message, lowest byte first: 0x99 is note-on for channel 10, 0x25 is note 37
    // and 0x7F is velocity 127.
    EXPECT_EQ(s_msgNoteOn.load().Word(), 0x007F2599u);
    // Leaves only the shut-down calls for the check after the window has ended.
    mm.ClearLog();
  });
  EXPECT_EQ(result, kEndedByTest);
  // The timer event goes first, so that no further click is due when the port closes.
  EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract", "close"));
  EXPECT_THAT(boxes.Boxes(), IsEmpty());
  EXPECT_EQ(dlg.m_pBkBrush, nullptr);
  EXPECT_EQ(dlg.m_pDisplayFont, nullptr);
  // Only the device chosen by the default rule is written at start-up.
  EXPECT_EQ(home.ReadStore(), "[Recorder]\nMidiDevice=1\n");
}

TEST_F(RunningWindowTest, OneDeviceWritesNothingYetLeavesTheStoreFolder) {
  home.WriteStore("[Recorder]\nMidiDevice=7\n");
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow&) {
    // The stored device 7 does not exist here. The single device 0 is used, and the stored number
    // stays untouched.
    EXPECT_EQ(dlg.m_session.Port().Device(), 0u);
    EXPECT_TRUE(mm.IsOpen(FakeMultimedia::HandleFor(0)));
  });
  EXPECT_EQ(home.ReadStore(), "[Recorder]\nMidiDevice=7\n");
}

TEST_F(RunningWindowTest, StoredVoiceAndVolumeAreUsedAsTheyStand) {
  home.WriteStore("[Recorder]\nMidiInstrument=291\nMidiVolume=2147516416\n");
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow&) {
    // 291 is 0x123, whose low byte 0x23 is 35. The same note then appears in the on and off
    // messages, where 0x89 is note-off for channel 10.
    EXPECT_EQ(dlg.m_nInstrument, 35);  // the low byte of 291
    EXPECT_EQ(s_msgNoteOn.load().Word(), 0x007F2399u);
    EXPECT_EQ(s_msgNoteOff.load().Word(), 0x00002389u);
    // 2147516416 is 0x80008000, half volume in each 16-bit channel.
    EXPECT_THAT(mm.Log(), testing::Contains("volume 0x80008000"));
  });
}

TEST_F(RunningWindowTest, NoDeviceShowsMessage106AndEndsBeforeAnythingElse) {
  mm.devices.clear();
  WindowUnderTest dlg;
  // Start-up ends the window by itself, so DoModal is called without a body to run inside it.
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, Text(IDS_ERR_NO_DEVICES));
  EXPECT_EQ(boxes.Boxes()[0].caption, "Mossgate");
  EXPECT_EQ(boxes.Boxes()[0].type, MB_ICONEXCLAMATION);
  // Only the device count was asked for; the missing store folder shows that the settings were not
  // reached either.
  EXPECT_THAT(mm.Log(), ElementsAre("count"));
  EXPECT_FALSE(std::filesystem::exists(home.StoreFolder()));
}

TEST_F(RunningWindowTest, PortThatDoesNotOpenGivesTheUnavailableMode) {
  mm.devices[0].openResult = MMSYSERR_ALLOCATED;
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow&) {
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The message carries the device number 0 and the error code, MMSYSERR_ALLOCATED being 4.
    EXPECT_EQ(boxes.Boxes()[0].text, FormatText(Text(IDS_ERR_OPEN).c_str(), 0u, 4u));
    EXPECT_TRUE(dlg.m_session.PortFailed());
    EXPECT_FALSE(dlg.m_btnDown.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_btnUp.IsWindowEnabled());
    EXPECT_FALSE(dlg.m_btnStart.IsWindowEnabled());
    // The click is scheduled all the same; its sends reach no port.
    EXPECT_EQ(mm.LiveEvents().size(), 1u);
    mm.ClearLog();
  });
  // No "close" here, because no port was ever opened, and no second message box follows at
  // shut-down.
  EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract"));
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

// The two ways the click timer can fail: the resolution is refused, or the resolution is granted
// but the event is not created.
struct TimerFailure {
  const char* name;
  bool refuseResolution;
  bool failEvent;
};

class TimerFailureTest : public RunningWindowTest,
                         public testing::WithParamInterface<TimerFailure> {};

TEST_P(TimerFailureTest, ShowsMessage111OnceEndsTheWindowAndClosesThePort) {
  mm.beginPeriodResult = GetParam().refuseResolution ? TIMERR_NOCANDO : TIMERR_NOERROR;
  mm.failSetEvent = GetParam().failEvent;
  WindowUnderTest dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, Text(IDS_ERR_NO_TIMER));
  EXPECT_TRUE(mm.LiveEvents().empty());
  const auto log = mm.Log();
  if (GetParam().refuseResolution) {
    // With the resolution refused, scheduling the click must not even be attempted.
    EXPECT_THAT(log, testing::Not(testing::Contains(kClick110)));
  } else {
    // Here the attempt is logged, then the granted resolution is given back before the port
    // closes.
    EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
                ElementsAre(kClick110, "end 10", "close"));
  }
  EXPECT_EQ(log.back(), "close");
}

INSTANTIATE_TEST_SUITE_P(Cases, TimerFailureTest,
                         testing::Values(TimerFailure{"ResolutionRefused", true, false},
                                         TimerFailure{"NoEvent", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunningWindowTest, CloseFailureShowsMessage108WithTheCode) {
  // MMSYSERR_INVALHANDLE is 5, the code expected in the text below. The window body is empty since
  // the failure arises only at shut-down.
  mm.closeResult = MMSYSERR_INVALHANDLE;
  WindowUnderTest dlg;
  RunModal(dlg, [](DialogWindow&) {});
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "MIDI ERROR Closing device: rc=5");
}

TEST_F(RunningWindowTest, SplashEndsAfterFourSecondsWithTheTempoAndAnEmptyStatus) {
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow&) {
    const auto shown = std::chrono::steady_clock::now();
    // A text of its own, to show that the end of the splash leaves the hint alone.
    dlg.m_wndHint.SetWindowText("hint");
    EXPECT_TRUE(WaitFor([&] { return dlg.m_wndDisplay.GetWindowText() == "110.00"; }, 6000));
    // A splash cut short is a fault too; the timer never fires early, so only
    // the time to this point since the window showed is slack.
    const auto lasted = std::chrono::steady_clock::now() - shown;
    EXPECT_GE(lasted, std::chrono::milliseconds(3900));
    // The end of the splash clears the status line, unlike UpdateDisplay, which writes the sync
    // prompt there.
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), "hint");
    // Once only: a later refresh of the status line stays.
    dlg.m_wndStatus.SetWindowText("kept");
    QTest::qWait(100);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "kept");
    EXPECT_EQ(mm.LiveEvents().size(), 1u);  // the click runs on through the splash
  });
}

}  // namespace
