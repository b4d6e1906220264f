// What the real main window does with each input: buttons, keys, mouse, menu.
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "framework/dialog.h"
#include "framework/input_time.h"
#include "framework/message_box.h"
#include "support/click_grid_log.h"
#include "support/running_window.h"
#include "base/monotonic_clock.h"
#include "res/web_address.h"
#include "ui/tempo_range_setting.h"

namespace {

using testing::ElementsAre;

// Drives a modal main window with synthetic keys, mouse presses and menu messages, then checks the
// tempo, the texts shown, the fake multimedia log, the message boxes and the stored settings. Run
// opens a window, ends the splash, clears the log and then calls the test body; tests that need
// another starting state call RunModal themselves. Single inputs are rows of tables, and each row
// runs as a test of its own. Taps are key events with chosen time stamps, which the window can
// place in time once an earlier key has shown it how that clock stands to now.
const char kMark[] = "(before)";

// Starts the window and ends the splash, so inputs meet the running state.
class CommandsTest : public RunningWindowTest {
 protected:
  template <class Body>
  void Run(Body body) {
    // Each call has its own window, so tempo, texts and click start afresh even when a test calls
    // Run in a loop.
    WindowUnderTest dlg;
    RunModal(dlg, [&](DialogWindow& w) {
      // The splash timer is called by hand instead of being waited for. The log is cleared after
      // it, so what start-up logged cannot be mistaken for the effect of an input.
      dlg.OnTimer(IDT_SPLASH);
      mm.ClearLog();
      body(dlg, w);
    });
  }

  // Puts a text in the three fields that the program does not show itself. A field that still
  // holds it was not written to, which comparing with the old text could not tell from the same
  // text written again.
  static void MarkTexts(WindowUnderTest& dlg) {
    dlg.m_wndHint.SetWindowText(kMark);
    dlg.m_wndStatus.SetWindowText(kMark);
    dlg.m_wndDisplay.SetWindowText(kMark);
  }
};

enum class Shown { Mark, Empty, Tempo, Prompt, Paused, HintTempo, HintClick, HintWeb };

std::string Expected(Shown what, const WindowUnderTest& dlg) {
  switch (what) {
    case Shown::Mark: return kMark;
    case Shown::Empty: return "";
    // Reads the tempo at the time of the call, so Expected has to be called after the input. The
    // display is thus compared with the session, and the session with the row's number separately.
    case Shown::Tempo: return TempoToText(dlg.m_session.Tempo());
    case Shown::Prompt: return LoadStringResource(IDS_SYNC_PROMPT);
    case Shown::Paused: return LoadStringResource(IDS_PAUSED);
    case Shown::HintTempo: return LoadStringResource(IDS_HINT_TEMPO);
    case Shown::HintClick: return LoadStringResource(IDS_HINT_CLICK);
    case Shown::HintWeb: return LoadStringResource(IDS_HINT_WEBSITE);
  }
  // Every enumerator returns above; this covers a value outside them.
  return {};
}

struct InputCase {
  const char* name;
  // In hundredths of a BPM: 11000 is shown as 110.00.
  UINT startTempo;
  bool stopped;  // the click is stopped before the input
  std::function<void(DialogWindow&)> input;
  UINT tempo;  // after the input
  Shown hint, status, display;
  bool running;  // a click runs after the input
};

// Goes to the control that has the focus, as typed keys do, and to the window itself when none has
// it.
void Key(DialogWindow& w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, key, mods);
}
// Hands the click straight to the control, whatever lies over it.
void Press(DialogWindow& w, int id, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::mouseClick(w.control(id), Qt::LeftButton, mods);
}
// Sends the click to the native window instead, so Qt itself picks the widget under the point, as
// for a real mouse. The point (3, 3) inside the control is first turned into window coordinates.
void PressAt(DialogWindow& w, int id) {
  QWidget* c = w.control(id);
  QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, c->mapTo(&w, QPoint(3, 3)));
}

const auto kShift = Qt::ShiftModifier;

// A plain step is 100, one BPM, and a step with Shift is 1, so 11000 goes to 11100 or 11001. At
// 30000 and 5000 the tempo stays put, yet the display and the prompt are still written. Steps by
// button also show the tempo hint, while steps by key leave the hint alone. Enter leaves the
// display alone, and a second keypad 0 touches none of the three texts.
const InputCase kInputs[] = {
    {"PageUp", 11000, false, [](auto& w) { Key(w, Qt::Key_PageUp); }, 11100, Shown::Mark,
     Shown::Prompt, Shown::Tempo, true},
    {"ShiftPageUp", 11000, false, [](auto& w) { Key(w, Qt::Key_PageUp, kShift); }, 11001,
     Shown::Mark, Shown::Prompt, Shown::Tempo, true},
    {"PageDown", 11000, false, [](auto& w) { Key(w, Qt::Key_PageDown); }, 10900, Shown::Mark,
     Shown::Prompt, Shown::Tempo, true},
    {"ShiftPageDown", 11000, false, [](auto& w) { Key(w, Qt::Key_PageDown, kShift); }, 10999,
     Shown::Mark, Shown::Prompt, Shown::Tempo, true},
    {"UpButton", 11000, false, [](auto& w) { Press(w, IDC_TEMPO_UP); }, 11100, Shown::HintTempo,
     Shown::Prompt, Shown::Tempo, true},
    {"ShiftUpButton", 11000, false, [](auto& w) { Press(w, IDC_TEMPO_UP, kShift); }, 11001,
     Shown::HintTempo, Shown::Prompt, Shown::Tempo, true},
    {"DownButton", 11000, false, [](auto& w) { Press(w, IDC_TEMPO_DOWN); }, 10900,
     Shown::HintTempo, Shown::Prompt, Shown::Tempo, true},
    {"ShiftDownButton", 11000, false, [](auto& w) { Press(w, IDC_TEMPO_DOWN, kShift); }, 10999,
     Shown::HintTempo, Shown::Prompt, Shown::Tempo, true},
    {"PageUpAtTop", 30000, false, [](auto& w) { Key(w, Qt::Key_PageUp); }, 30000, Shown::Mark,
     Shown::Prompt, Shown::Tempo, true},
    {"ShiftPageUpAtTop", 30000, false, [](auto& w) { Key(w, Qt::Key_PageUp, kShift); }, 30000,
     Shown::Mark, Shown::Prompt, Shown::Tempo, true},
    {"UpButtonAtTop", 30000, false, [](auto& w) { Press(w, IDC_TEMPO_UP); }, 30000,
     Shown::HintTempo, Shown::Prompt, Shown::Tempo, true},
    {"PageDownAtBottom", 5000, false, [](auto& w) { Key(w, Qt::Key_PageDown); }, 5000,
     Shown::Mark, Shown::Prompt, Shown::Tempo, true},
    {"ShiftDownButtonAtBottom", 5000, false,
     [](auto& w) { Press(w, IDC_TEMPO_DOWN, kShift); }, 5000, Shown::HintTempo, Shown::Prompt,
     Shown::Tempo, true},
    {"Enter", 11000, false, [](auto& w) { Key(w, Qt::Key_Return); }, 11000, Shown::HintClick,
     Shown::Empty, Shown::Mark, true},
    {"KeypadEnter", 11000, false, [](auto& w) { Key(w, Qt::Key_Enter, Qt::KeypadModifier); },
     11000, Shown::HintClick, Shown::Empty, Shown::Mark, true},
    {"EnterWhileStopped", 11000, true, [](auto& w) { Key(w, Qt::Key_Return); }, 11000,
     Shown::HintClick, Shown::Empty, Shown::Mark, true},
    {"StartBeat", 11000, false, [](auto& w) { Press(w, IDC_START_BEAT); }, 11000,
     Shown::HintClick, Shown::Empty, Shown::Mark, true},
    {"Keypad0", 11000, false, [](auto& w) { Key(w, Qt::Key_0, Qt::KeypadModifier); }, 11000,
     Shown::HintClick, Shown::Paused, Shown::Mark, false},
    {"Keypad0WhileStopped", 11000, true,
     [](auto& w) { Key(w, Qt::Key_0, Qt::KeypadModifier); }, 11000, Shown::Mark, Shown::Mark,
     Shown::Mark, false},
    {"PlainDigit0", 11000, false, [](auto& w) { Key(w, Qt::Key_0); }, 11000, Shown::Mark,
     Shown::Mark, Shown::Mark, true},
    {"PressOnBackground", 11000, false,
     [](auto& w) {
       // Sent to the window handle in window coordinates, two pixels in from the bottom right
       // corner.
       QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {},
                         QPoint(w.width() - 2, w.height() - 2));
     },
     11000, Shown::HintWeb, Shown::Mark, Shown::Mark, true},
    {"PressOnDisplay", 11000, false, [](auto& w) { PressAt(w, IDC_DISPLAY); }, 11000,
     Shown::HintWeb, Shown::Mark, Shown::Mark, true},
    {"PressOnHint", 11000, false, [](auto& w) { PressAt(w, IDC_HINT); }, 11000, Shown::HintWeb,
     Shown::Mark, Shown::Mark, true},
    // A lone tap only starts a run: nothing shows until the second.
    {"Tap", 11000, false, [](auto& w) { Key(w, Qt::Key_T); }, 11000, Shown::Mark, Shown::Mark,
     Shown::Mark, true},
    {"TapWhileStopped", 11000, true, [](auto& w) { Key(w, Qt::Key_T); }, 11000, Shown::Mark,
     Shown::Mark, Shown::Mark, false},
    {"PressOnFrame", 11000, false, [](auto& w) { PressAt(w, IDC_HINT_FRAME); }, 11000,
     Shown::HintWeb, Shown::Mark, Shown::Mark, true},
    {"PressOnButtonWithoutClick", 11000, false,
     [](auto& w) {
       // The release lies outside the button, so Qt does not count the pair as a click and the
       // Settings dialog stays closed.
       QTest::mousePress(w.control(IDC_SETTINGS), Qt::LeftButton);
       QTest::mouseRelease(w.control(IDC_SETTINGS), Qt::LeftButton, {}, QPoint(-50, -50));
     },
     11000, Shown::Mark, Shown::Mark, Shown::Mark, true},
};

class InputTableTest : public CommandsTest, public testing::WithParamInterface<InputCase> {};

TEST_P(InputTableTest, ChangesWhatTheInputTableSays) {
  const InputCase& c = GetParam();
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    dlg.m_session.SetTempo(c.startTempo);
    if (c.stopped) {
      // Stops the click the way a user does. The check after it matters: if the click were still
      // running, the row would test the wrong starting state.
      Key(w, Qt::Key_0, Qt::KeypadModifier);
      ASSERT_EQ(dlg.m_session.Click().TimerEvent(), 0u);
    }
    // Has to come after the stop, because keypad 0 writes the status and the hint and would
    // replace the marks.
    MarkTexts(dlg);
    c.input(w);
    EXPECT_EQ(dlg.m_session.Tempo(), c.tempo);
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), Expected(c.hint, dlg));
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), Expected(c.status, dlg));
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), Expected(c.display, dlg));
    // The fake timer and the session are asked separately. An event left alive in the timer after
    // the session has forgotten it would pass the session's check but fail this one.
    EXPECT_EQ(mm.LiveEvents().size(), c.running ? 1u : 0u);
    EXPECT_EQ(dlg.m_session.Click().TimerEvent() != 0, c.running);
  });
}

// The row names become test names, so they must be unique and contain no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Inputs, InputTableTest, testing::ValuesIn(kInputs),
                         [](const auto& info) { return std::string(info.param.name); });

// The four keys act whichever control has the focus, and never press a button.
TEST_F(CommandsTest, KeysActWithTheFocusOnEveryButton) {
  for (int id : {IDC_TEMPO_UP, IDC_TEMPO_DOWN, IDC_START_BEAT, IDC_SETTINGS, IDOK,
                 IDC_MORE_SOFTWARE}) {
    SCOPED_TRACE(id);
    Run([&](WindowUnderTest& dlg, DialogWindow& w) {
      w.control(id)->setFocus();
      // The focus may arrive later, through the event loop. Without the wait the keys could go to
      // another control and the test would prove nothing about this one.
      ASSERT_TRUE(WaitFor([&] { return w.control(id)->hasFocus(); }));
      Key(w, Qt::Key_PageUp);
      Key(w, Qt::Key_PageDown, kShift);
      // 11000 + 100 - 1: one full step up and one fine step down.
      EXPECT_EQ(dlg.m_session.Tempo(), 11099u);
      MarkTexts(dlg);
      Key(w, Qt::Key_Return);
      EXPECT_EQ(dlg.m_wndHint.GetWindowText(), Expected(Shown::HintClick, dlg));
      // The log was cleared when the body began, so this one message comes from Enter, and the two
      // tempo steps before it sent nothing.
      EXPECT_THAT(mm.Sent(), ElementsAre("short 0x007F2599"));
      Key(w, Qt::Key_0, Qt::KeypadModifier);
      EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), Expected(Shown::Paused, dlg));
      EXPECT_TRUE(IsRunning(dlg)) << "Enter must not close the window";
      // With the focus on the web site button, an Enter that pressed it would have opened an
      // address.
      EXPECT_TRUE(opened.empty());
    });
  }
}

TEST_F(CommandsTest, EscapeClosesTheWindow) {
  WindowUnderTest dlg;
  const INT_PTR result = RunModal(dlg, [&](DialogWindow& w) { Key(w, Qt::Key_Escape); });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(CommandsTest, CloseButtonEndsWithOk) {
  WindowUnderTest dlg;
  EXPECT_EQ(RunModal(dlg, [&](DialogWindow& w) { Press(w, IDOK); }), IDOK);
}

// Sends five presses with no release between them, as a held key does. Each counts as a full step:
// 11000 + 5 x 100 = 11500.
TEST_F(CommandsTest, EveryAutoRepeatIsOneMoreStep) {
  Run([&](WindowUnderTest& dlg, DialogWindow&) {
    MarkTexts(dlg);
    for (int i = 0; i < 5; ++i) {
      QTest::sendKeyEvent(QTest::KeyAction::Press, QApplication::focusWidget(), Qt::Key_PageUp,
                          QString(), Qt::NoModifier);
    }
    EXPECT_EQ(dlg.m_session.Tempo(), 11500u);
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), kMark);
  });
}

TEST_F(CommandsTest, StopThenStepIsSilentUntilEnterStartsTheNewTempo) {
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    Key(w, Qt::Key_0, Qt::KeypadModifier);
    Key(w, Qt::Key_0, Qt::KeypadModifier);  // the second press changes nothing
    // One kill and one retraction for two presses: the second finds no click to stop.
    EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract"));
    Key(w, Qt::Key_PageUp);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "111.00");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), Expected(Shown::Prompt, dlg));
    EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract"));  // silent: nothing sent or scheduled
    Key(w, Qt::Key_Return);
    // Enter sends one click at once and then schedules the grid for 111.00, the tempo chosen while
    // the click was silent.
    EXPECT_THAT(mm.Log(), ElementsAre("kill 1", "retract", "short 0x007F2599", ClickGridLog(11100)));
    // Whole milliseconds: 60000 / 111 = 540.54, cut to 540.
    EXPECT_EQ(dlg.m_session.Click().Period(), 540u);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), Expected(Shown::HintClick, dlg));
  });
}

TEST_F(CommandsTest, TempoStepsKeepTheRunningClick) {
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    for (int i = 0; i < 10; ++i) Key(w, Qt::Key_PageUp);
    EXPECT_EQ(dlg.m_session.Tempo(), 12000u);
    // Still the period of 110.00 (60000 / 110 = 545.45) although the tempo now reads 120.00, whose
    // period would be 500. A step changes the number, and the click follows it at the next Enter.
    EXPECT_EQ(dlg.m_session.Click().Period(), 545u);
    EXPECT_TRUE(mm.Log().empty());
  });
}

// A key at its own time, as the window system stamps it (ms), however late it
// is handled.
void KeyAt(DialogWindow& w, Qt::Key key, ulong stampMs) {
  // Finds its target as Key does, but builds the events itself, because the time stamp must be
  // chosen here. sendEvent delivers at once, so the effect is complete when this function returns.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
  // Press and release carry the same stamp, so the key takes no time on the stamped clock.
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent e(type, key, Qt::NoModifier);
    e.setTimestamp(stampMs);
    QApplication::sendEvent(target, &e);
  }
}

// The window-system clock reads `nowMs` now: a key handled at once tells the
// window. Later taps stamped before it were handled late, as after a stall.
// Ten seconds: far from the monotonic clock of a machine running tests, so the
// window works out this clock's offset instead of taking the stamps as its own.
inline constexpr ulong kNowMs = 10'000;
// Must come before the first TapAt of a window, whose stamps are read against the clock offset
// found from this key.
void SetStampClock(DialogWindow& w) { KeyAt(w, Qt::Key_Shift, kNowMs); }
void TapAt(DialogWindow& w, ulong stampMs) { KeyAt(w, Qt::Key_T, stampMs); }

TEST_F(CommandsTest, TapsSetTheTempoFromTheSecondAndTheGridFromTheFourth) {
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    MarkTexts(dlg);
    mm.ClearLog();
    SetStampClock(w);
    // Four taps 500 ms apart, at 8500, 9000, 9500 and 10000. The last falls exactly on kNowMs, so
    // no tap is stamped in the future.
    const ulong start = kNowMs - 1500;
    TapAt(w, start);
    TapAt(w, start + 500);
    // Two taps are enough for a tempo: 60000 / 500 = 120 BPM.
    EXPECT_EQ(dlg.m_session.Tempo(), 12000u);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "120.00");
    // rfind from position 0 tests how the text starts; the figure after the sign is left open.
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText().rfind("TAP 2 \u00b1", 0), 0u)
        << dlg.m_wndStatus.GetWindowText();
    TapAt(w, start + 1000);
    EXPECT_TRUE(mm.Log().empty()) << "the grid waits for the fourth tap";
    TapAt(w, start + 1500);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText().rfind("TAP 4 ", 0), 0u);
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), Expected(Shown::HintClick, dlg));
    EXPECT_THAT(mm.Sent(), testing::IsEmpty()) << "no click at once: the next one is on the beat";
    EXPECT_EQ(mm.LiveEvents().size(), 1u);
    // 60000 / 120 = 500: the running click itself now has the tapped tempo, not just the display.
    EXPECT_EQ(dlg.m_session.Click().Period(), 500u);
    // Any tempo key ends the run: the next tap starts a new one.
    Key(w, Qt::Key_PageUp);
    TapAt(w, start + 1500);
    // 12000 plus the one step. The tap after it stands alone in a new run and so sets no tempo;
    // had the run gone on, it would have replaced the 121.00 with a tapped tempo.
    EXPECT_EQ(dlg.m_session.Tempo(), 12100u);
  });
}

TEST_F(CommandsTest, AHeldTapKeyTapsOnce) {
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    SetStampClock(w);
    TapAt(w, kNowMs);
    for (ulong i = 1; i <= 5; ++i) {
      // The last argument marks the event as an auto-repeat, which is what the window must go by,
      // since key and stamps look like real taps. Taken as taps, these presses 500 ms apart would
      // give 120.00 instead of the 110.00 expected below.
      QKeyEvent repeat(QEvent::KeyPress, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"), true);
      repeat.setTimestamp(kNowMs + 500 * i);
      QApplication::sendEvent(QApplication::focusWidget(), &repeat);
    }
    EXPECT_EQ(dlg.m_session.Tempo(), 11000u) << "auto-repeats are not taps";
  });
}

TEST_F(RunningWindowTest, TapsDuringTheSplashShowTheirTempoAtOnce) {
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    SetStampClock(w);
    // Taps 600 ms apart give 60000 / 600 = 100 BPM. The first changes nothing on the display; the
    // second replaces the splash text at once.
    TapAt(w, kNowMs - 600);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), " MOSS ");
    TapAt(w, kNowMs);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "100.00");
    dlg.OnTimer(IDT_SPLASH);
    // The end of the splash must show the current tempo and not put the starting one back.
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "100.00");
  });
}

TEST_F(RunningWindowTest, UnavailableModeIgnoresTaps) {
  // Makes the device fail to open. It has to be set before the window starts, because that is when
  // the device is opened.
  mm.devices[0].openResult = MMSYSERR_ALLOCATED;
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    dlg.OnTimer(IDT_SPLASH);
    SetStampClock(w);
    // Four taps 500 ms apart, which in a working window would set 120.00 and start a new grid.
    for (ulong t : {1500ul, 1000ul, 500ul, 0ul}) TapAt(w, kNowMs - t);
    EXPECT_EQ(dlg.m_session.Tempo(), 11000u);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
  });
}

// Calibration: taps 25 ms after each click heard give an offset of +25 ms,
// shown before it is kept; Cancel keeps the old one.
TEST_F(CommandsTest, CalibrationMeasuresTheTapsAgainstTheClicksAndAsksBeforeKeeping) {
  for (const int answer : {IDOK, IDCANCEL}) {
    SCOPED_TRACE(answer == IDOK ? "OK" : "Cancel");
    // Set before the taps, because the question comes up and is answered while a tap is being
    // handled.
    boxes.answer = answer;
    // The recorder of boxes is shared by both rounds, so each round counts from what is there
    // already.
    const std::size_t before = boxes.Boxes().size();
    Run([&](WindowUnderTest& dlg, DialogWindow& w) {
      dlg.m_session.SetTempo(30000);  // 200 ms beats: the taps fit in the last few seconds
      // Enter moves the running click to 300.00; setting the session's tempo does not do so by
      // itself.
      Key(w, Qt::Key_Return);
      SetStampClock(w);
      const std::int64_t base = GetMessageTimeNs();  // kNowMs on the monotonic clock
      dlg.SendMessage(WM_SYSCOMMAND, IDM_CALIBRATE, 0);
      EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "CAL 0/16");
      // Seventeen taps, oldest first, aimed from 3.4 s to 0.2 s before base. The nearest click is
      // at most half a beat, 100 ms, away, so even the last tap, 25 ms after its click, comes at
      // least 75 ms before base and never in the future.
      for (int k = 17; k >= 1; --k) {
        const std::optional<std::int64_t> click = dlg.m_session.Click().NearestClickNs(base - k * std::int64_t{200'000'000});
        ASSERT_TRUE(click.has_value());
        const std::int64_t tap = *click + 25'000'000;
        // Turns a monotonic time back into a stamp: a tap 175 ms before base is stamped 10000 -
        // 175 = 9825. Stamps are whole milliseconds, so each may be off by half a millisecond.
        TapAt(w, kNowMs - static_cast<ulong>(std::llround((base - tap) / 1e6)));
      }
      ASSERT_EQ(boxes.Boxes().size(), before + 1);
      EXPECT_EQ(boxes.Boxes().back().type, MB_OKCANCEL | MB_ICONQUESTION);
      EXPECT_NE(boxes.Boxes().back().text.find("+25 ms"), std::string::npos) << boxes.Boxes().back().text;
      // 12345 comes back when nothing is stored, which tells a cancelled calibration from a stored
      // offset of 0.
      const UINT stored = app.GetProfileInt("Recorder", "LatencyOffsetMs", 12345);
      if (answer == IDOK) {
        EXPECT_EQ(stored, 25u);
        EXPECT_EQ(dlg.m_session.Click().LatencyOffsetNs(), 25'000'000);
      } else {
        EXPECT_EQ(stored, 12345u) << "Cancel keeps what was stored";
        EXPECT_EQ(dlg.m_session.Click().LatencyOffsetNs(), 0);
      }
      EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    });
    // Removes the 25 stored by the OK round. Otherwise the Cancel round would start with it and
    // not find the setting empty.
    std::filesystem::remove(home.StoreFile());
  }
}

// A user who hears every click 80 ms after the output plays it (a delay no
// audio system reports) and taps on what they hear: the first calibration
// finds +80 ms; the offset then makes the output play the clicks 80 ms early,
// so a second calibration finds them on the beat and proposes no change.
TEST_F(CommandsTest, CalibrationConvergesOnADelayNoSystemReports) {
  constexpr std::int64_t kDelay = 80'000'000, kBeat = 200'000'000;
  boxes.answer = IDOK;
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    dlg.m_session.SetTempo(30000);  // 200 ms beats
    Key(w, Qt::Key_Return);
    // Both rounds use the same window, so the offset accepted in the first is in force in the
    // second. The stamp clock jumps from 20 s to 40 s, which is why each round begins with a key
    // that sets it again and takes a new base.
    for (const ulong nowMs : {20'000ul, 40'000ul}) {
      KeyAt(w, Qt::Key_Shift, nowMs);
      const std::int64_t base = GetMessageTimeNs();
      const std::size_t boxesBefore = boxes.Boxes().size();
      dlg.SendMessage(WM_SYSCOMMAND, IDM_CALIBRATE, 0);
      // What the output plays: the running grid of the fake timer.
      const std::int64_t played = mm.Events().back().firstNs;
      for (int k = 17; k >= 1; --k) {
        const std::int64_t near = base - k * kBeat;
        // Rounds the distance from the grid's first click to whole beats. The count may be
        // negative, so clicks from before that first one are found as well.
        const std::int64_t click = played + std::llround(static_cast<double>(near - played) / kBeat) * kBeat;
        // The last tap comes at the latest 200 - 100 - 80 = 20 ms before base, so it is still in
        // the past.
        const std::int64_t tap = click + kDelay;
        TapAt(w, nowMs - static_cast<ulong>(std::llround(static_cast<double>(base - tap) / 1e6)));
      }
      ASSERT_EQ(boxes.Boxes().size(), boxesBefore + 1);
      const std::string& text = boxes.Boxes().back().text;
      if (nowMs == 20'000ul) {
        EXPECT_NE(text.find("heard +80 ms"), std::string::npos) << text;
        EXPECT_EQ(dlg.m_session.Click().LatencyOffsetNs(), kDelay);
      } else {
        EXPECT_NE(text.find("heard +0 ms"), std::string::npos) << "the second calibration: " << text;
        // Finding +0 ms must keep the 80 ms, not replace it with 0: what is heard is measured with
        // the offset already applied.
        EXPECT_EQ(dlg.m_session.Click().LatencyOffsetNs(), kDelay);
      }
    }
  });
}

TEST_F(CommandsTest, LatencyOffsetFromTheMenuIsStoredAndSendsTheClickEarlier) {
  // The handler is shared by the whole process, so the previous one is kept and put back at the
  // end; later tests would otherwise get -25 from this one.
  const IntegerPromptHandler previous = SetIntegerPromptHandler(
      [](const std::string&, int value, int min, int max, int* result) {
        EXPECT_EQ(value, 0);
        EXPECT_EQ(min, -1000);
        EXPECT_EQ(max, 1000);
        *result = -25;
        return true;
      });
  Run([&](WindowUnderTest& dlg, DialogWindow&) {
    // Taken before the command, which replaces the running event with a new one.
    const std::int64_t before = mm.Events().back().firstNs;
    mm.ClearLog();
    dlg.SendMessage(WM_SYSCOMMAND, IDM_LATENCY, 0);
    EXPECT_EQ(dlg.m_session.Click().LatencyOffsetNs(), -25'000'000);
    // The running click keeps its beat as heard, and the output plays it 25 ms
    // later than before (heard 25 ms sooner than the path says).
    EXPECT_THAT(mm.Log(), testing::Contains(ClickGridLog(11000)));
    const double beat = 60e9 / 110;
    // The new grid may begin some beats after the old one began. The remainder drops whole beats
    // and leaves a shift between minus and plus half a beat: 3 beats and 25 ms becomes 25 ms.
    const double shift = std::remainder(static_cast<double>(mm.Events().back().firstNs - before), beat);
    // Within 2 ns, which leaves room for times rounded to whole nanoseconds.
    EXPECT_NEAR(shift, 25e6, 2.0);
  });
  SetIntegerPromptHandler(previous);
  // The profile returns an unsigned number, so a negative offset has to be turned back into a
  // signed one.
  EXPECT_EQ(static_cast<int>(app.GetProfileInt("Recorder", "LatencyOffsetMs", 0)), -25);
}

// Listening needs the audio server; without one the user is told once and the
// click goes on as it was.
TEST_F(RunningWindowTest, ListeningThatCannotStartSaysWhyAndChangesNothing) {
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied at once, because the setenv below may overwrite or free the text that getenv points to.
  const std::string saved = previous ? previous : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/mossgate-test/native", 1);
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    dlg.OnTimer(IDT_SPLASH);
    mm.ClearLog();
    Key(w, Qt::Key_L);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text.rfind("Cannot listen to the music: ", 0), 0u)
        << boxes.Boxes()[0].text;
    // Something must follow the fixed opening, so the user is given a reason and not just the
    // failure.
    EXPECT_GT(boxes.Boxes()[0].text.size(), std::string("Cannot listen to the music: ").size());
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "110.00");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    EXPECT_TRUE(mm.Log().empty()) << "the click was touched";
    EXPECT_EQ(mm.LiveEvents().size(), 1u);
  });
  // An unset variable is unset again rather than left empty. A failed ASSERT in the body leaves
  // just the lambda, so this part still runs.
  if (previous) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

// During the splash: steps show at once, Enter and keypad 0 leave the display.
TEST_F(RunningWindowTest, InputsDuringTheSplash) {
  WindowUnderTest dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    // The splash is still up, since this test does not go through Run.
    Key(w, Qt::Key_Return);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), " MOSS ");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    Key(w, Qt::Key_0, Qt::KeypadModifier);
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), LoadStringResource(IDS_PAUSED));
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), LoadStringResource(IDS_HINT_CLICK));
    dlg.OnTimer(IDT_SPLASH);
    // The splash ends in the normal display, and the PAUSED status is cleared although the click
    // stays stopped.
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "110.00");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    EXPECT_TRUE(mm.LiveEvents().empty()) << "the click stays stopped";
  });
  // A new window, because the first one's splash is over.
  WindowUnderTest second;
  RunModal(second, [&](DialogWindow& w) {
    Key(w, Qt::Key_PageDown, kShift);
    // 11000 - 1 = 10999: a step replaces the splash text at once, and the end of the splash keeps
    // the new tempo but clears the prompt.
    EXPECT_EQ(second.m_wndDisplay.GetWindowText(), "109.99");
    EXPECT_EQ(second.m_wndStatus.GetWindowText(), LoadStringResource(IDS_SYNC_PROMPT));
    second.OnTimer(IDT_SPLASH);
    EXPECT_EQ(second.m_wndDisplay.GetWindowText(), "109.99");
    EXPECT_EQ(second.m_wndStatus.GetWindowText(), "");
  });
}

TEST_F(RunningWindowTest, UnavailableModeIgnoresTheFourKeysButNotTheRest) {
  mm.devices[0].openResult = MMSYSERR_ALLOCATED;
  WindowUnderTest dlg;
  const INT_PTR result = RunModal(dlg, [&](DialogWindow& w) {
    dlg.OnTimer(IDT_SPLASH);
    mm.ClearLog();
    for (Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown}) Key(w, key);
    Key(w, Qt::Key_0, Qt::KeypadModifier);
    EXPECT_EQ(dlg.m_session.Tempo(), 11000u);
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), "110.00");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "");
    // Enter is the dialog's own again: it presses the focused button (Settings,
    // the first one still enabled) instead of syncing.
    UINT settingsTemplate = 0;
    // Set up before the key, because Enter opens a modal dialog and Key does not return until that
    // dialog closes. The timer fires inside the dialog's own loop, notes which template is on top
    // and ends it.
    QTimer::singleShot(50, [&] {
      CDialog* top = CDialog::ModalStack().back();
      settingsTemplate = top->GetTemplateId();
      top->EndDialog(IDCANCEL);
    });
    Key(w, Qt::Key_Return);
    EXPECT_EQ(settingsTemplate, IDD_SETTINGS);
    EXPECT_TRUE(mm.Sent().empty());
    // Still the event with number 1, so neither keypad 0 nor Enter has stopped or replaced it.
    EXPECT_EQ(mm.LiveEvents(), std::vector<UINT>{1});
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), LoadStringResource(IDS_HINT_INTRO));
    Press(w, IDC_MORE_SOFTWARE);
    EXPECT_EQ(opened.size(), 1u);
    QTest::mouseClick(w.windowHandle(), Qt::LeftButton, {}, QPoint(w.width() - 2, 2));
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), LoadStringResource(IDS_HINT_WEBSITE));
    Key(w, Qt::Key_Escape);
  });
  EXPECT_EQ(result, IDCANCEL);
}

// The Settings button and the About item open the same dialog.
TEST_F(CommandsTest, SettingsButtonAndAboutItemOpenTheSameDialog) {
  std::vector<UINT> opened_templates;
  // Must be called before each input that opens a dialog; that input blocks until the timer set
  // here has closed the dialog.
  auto closeNextDialog = [&] {
    QTimer::singleShot(50, [&] {
      CDialog* top = CDialog::ModalStack().back();
      opened_templates.push_back(top->GetTemplateId());
      top->EndDialog(IDCANCEL);
    });
  };
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    closeNextDialog();
    Press(w, IDC_SETTINGS);
    closeNextDialog();
    dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    closeNextDialog();
    dlg.SendMessage(WM_SYSCOMMAND, IDM_ABOUTBOX | 0x000F, 0);  // the low four bits are ignored
    EXPECT_TRUE(IsRunning(dlg));
  });
  EXPECT_THAT(opened_templates, ElementsAre(IDD_SETTINGS, IDD_SETTINGS, IDD_SETTINGS));
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST_F(CommandsTest, SystemMenuHasTheAboutItemAfterASeparatorAndCloseStillWorks) {
  WindowUnderTest dlg;
  const INT_PTR result = RunModal(dlg, [&](DialogWindow&) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    const int n = menu->GetMenuItemCount();
    ASSERT_GE(n, 3);
    // A separator has the item number 0.
    EXPECT_EQ(menu->GetMenuItemID(n - 2), 0u);
    EXPECT_EQ(menu->GetMenuItemID(n - 1), IDM_ABOUTBOX);
    // The About item comes through the same message, so this checks that other system commands
    // still reach their usual handling.
    dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  });
  EXPECT_EQ(result, IDCANCEL);
}

TEST_F(CommandsTest, MoreSoftwareOpensTheAddressOnEveryNotification) {
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    MarkTexts(dlg);
    Press(w, IDC_MORE_SOFTWARE);
    // Adds the notification of a double click to the plain click before it; each opens the
    // address, which makes two in all.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MORE_SOFTWARE, BN_DOUBLECLICKED), 0);
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), kMark);
  });
  EXPECT_THAT(opened, ElementsAre(kMakerWebAddress, kMakerWebAddress));
}

TEST_F(CommandsTest, FailingBrowserIsNotReported) {
  // Stands for a browser that does not start: the opener reports failure, and no box may follow.
  SetUrlOpener([](const char*) { return false; });
  Run([&](WindowUnderTest&, DialogWindow& w) { Press(w, IDC_MORE_SOFTWARE); });
  EXPECT_TRUE(boxes.Boxes().empty());
}

// * and / on the numeric pad: twice or half the tempo at once, as an octave
// or not at all.
struct OctaveCase {
  const char* name;
  UINT startTempo;
  bool stopped;
  std::function<void(DialogWindow&)> input;
  UINT tempo;      // after the input
  bool regridded;  // a running click moved to the new tempo
};

// A result outside 5000 to 30000 is refused and not cut to the limit: 15001 doubled is 30002, so
// 15001 stays. Half of 12801 is 6400.5 and rounds up to 6401. Half of 9999 is 4999.5, which would
// round to 5000 but is still refused, so the limit applies to the exact half. A held key acts
// once: 6000 becomes 12000 and goes no further.
const OctaveCase kOctaves[] = {
    {"Double", 11000, false, [](auto& w) { Key(w, Qt::Key_Asterisk, Qt::KeypadModifier); }, 22000, true},
    {"Half", 11000, false, [](auto& w) { Key(w, Qt::Key_Slash, Qt::KeypadModifier); }, 5500, true},
    {"DoubleToTheTop", 15000, false, [](auto& w) { Key(w, Qt::Key_Asterisk, Qt::KeypadModifier); }, 30000, true},
    {"HalfToTheBottom", 10000, false, [](auto& w) { Key(w, Qt::Key_Slash, Qt::KeypadModifier); }, 5000, true},
    {"HalfOfAnOddCount", 12801, false, [](auto& w) { Key(w, Qt::Key_Slash, Qt::KeypadModifier); }, 6401, true},
    {"DoublePastTheTop", 15001, false, [](auto& w) { Key(w, Qt::Key_Asterisk, Qt::KeypadModifier); }, 15001, false},
    {"DoubleAtTheTop", 30000, false, [](auto& w) { Key(w, Qt::Key_Asterisk, Qt::KeypadModifier); }, 30000, false},
    {"HalfPastTheBottom", 9999, false, [](auto& w) { Key(w, Qt::Key_Slash, Qt::KeypadModifier); }, 9999, false},
    {"DoubleWhileStopped", 11000, true, [](auto& w) { Key(w, Qt::Key_Asterisk, Qt::KeypadModifier); }, 22000, false},
    {"HeldDoublesOnce", 6000, false, [](auto& w) { HoldKey(w, Qt::Key_Asterisk, 4, Qt::KeypadModifier); }, 12000, true},
    {"HeldHalvesOnce", 24000, false, [](auto& w) { HoldKey(w, Qt::Key_Slash, 4, Qt::KeypadModifier); }, 12000, true},
    // Not the pad's: no command.
    {"PlainAsterisk", 11000, false, [](auto& w) { Key(w, Qt::Key_Asterisk); }, 11000, false},
    {"PlainSlash", 11000, false, [](auto& w) { Key(w, Qt::Key_Slash); }, 11000, false},
};

class OctaveKeyTest : public CommandsTest, public testing::WithParamInterface<OctaveCase> {};

TEST_P(OctaveKeyTest, ChangeTheTempoByAnOctaveAtOnce) {
  const OctaveCase& c = GetParam();
  Run([&](WindowUnderTest& dlg, DialogWindow& w) {
    dlg.m_session.SetTempo(c.startTempo);
    if (c.stopped) {
      Key(w, Qt::Key_0, Qt::KeypadModifier);
    } else {
      // This makes the running click the timer's second event, which is why a regridded row later
      // expects "kill 2".
      Key(w, Qt::Key_Return);  // the running grid at the starting tempo
    }
    mm.ClearLog();
    MarkTexts(dlg);
    c.input(w);
    EXPECT_EQ(dlg.m_session.Tempo(), c.tempo);
    // A refused or foreign key must leave both display and status marked.
    const bool changed = c.tempo != c.startTempo;
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), changed ? TempoToText(c.tempo) : kMark);
    // A running click is on the beat already; a stopped one waits for Enter.
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(),
              !changed ? kMark : c.stopped ? Expected(Shown::Prompt, dlg) : Expected(Shown::Empty, dlg));
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), kMark);
    EXPECT_TRUE(mm.Sent().empty()) << "no click at once";
    if (c.regridded) {
      // The order counts: the old event is killed and its clicks taken back before the new grid is
      // set up. Nothing is sent at once, since the next click already lies on the beat.
      EXPECT_THAT(mm.Log(), ElementsAre("latency", "kill 2", "retract", ClickGridLog(static_cast<int>(c.tempo))));
    } else {
      EXPECT_TRUE(mm.Log().empty()) << testing::PrintToString(mm.Log());
    }
    // A stopped click stays stopped, whatever happens to its tempo.
    EXPECT_EQ(mm.LiveEvents().size(), c.stopped ? 0u : 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(Keys, OctaveKeyTest, testing::ValuesIn(kOctaves),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the fake timer's grid event plays its clicks.
struct Grid {
  std::int64_t firstNs;
  // A fraction of a nanosecond can matter here, as the beat at most tempos is not a whole number
  // of them.
  double beatNs;
  // Measures how far the time is from the nearest beat and accepts less than 2 ns, for rounding.
  // With a 500 ms beat, a time 1500 ms and 1 ns after the first click is on the grid. Times before
  // the first click count too, as if the grid reached back.
  bool Has(std::int64_t t) const {
    const double beats = static_cast<double>(t - firstNs) / beatNs;
    return std::fabs(beats - std::round(beats)) * beatNs < 2.0;
  }
  // Always strictly later: a time on a beat gives the following one. With a 500 ms beat, 1200 ms
  // after the first click gives floor(2.4) + 1 = 3, so 1500 ms.
  std::int64_t NextAfter(std::int64_t t) const {
    const double k = std::floor(static_cast<double>(t - firstNs) / beatNs) + 1;
    return firstNs + std::llround(k * beatNs);
  }
};

Grid LiveGrid(const FakeMultimedia& mm) {
  // The newest event is the one in force. Its period is a fraction, divided here without rounding
  // to whole nanoseconds.
  const FakeMultimedia::TimerEvent e = mm.Events().back();
  return {e.firstNs, static_cast<double>(e.period.numeratorNs) / e.period.denominator};
}

// Doubling keeps every old beat and adds one halfway; halving keeps the next
// old beat to come and every other one after it. Either way the new grid
// takes over right after what the output has played: no click twice, none
// missing.
TEST_F(CommandsTest, TheNewGridSharesTheOldGridsBeats) {
  for (const bool doubling : {true, false}) {
    SCOPED_TRACE(doubling ? "double" : "half");
    Run([&](WindowUnderTest& dlg, DialogWindow& w) {
      dlg.m_session.SetTempo(12000);
      Key(w, Qt::Key_Return);
      const Grid old = LiveGrid(mm);
      // A press between two beats, far from either: the next one to come is
      // the same when it is handled.
      while (true) {
        const std::int64_t now = MonotonicNowNs();
        const std::int64_t toNext = old.NextAfter(now) - now;
        // The beat is 500 ms, so the press waits until 150 to 350 ms remain. The 20 ms pauses are
        // short enough to meet that stretch.
        if (toNext > old.beatNs * 0.3 && toNext < old.beatNs * 0.7) break;
        QTest::qWait(20);
      }
      const std::int64_t pressed = MonotonicNowNs();
      const std::int64_t nextOld = old.NextAfter(pressed);
      Key(w, doubling ? Qt::Key_Asterisk : Qt::Key_Slash, Qt::KeypadModifier);
      // Checks the assumption behind the rest: if the key took so long that this beat has passed,
      // nextOld is no longer the beat the window had to keep.
      ASSERT_LT(MonotonicNowNs(), nextOld) << "handled too late to tell which beat was next";
      const Grid now = LiveGrid(mm);
      EXPECT_NEAR(now.beatNs, doubling ? old.beatNs / 2 : old.beatNs * 2, 1e-3);
      // Holds for both directions: the next old beat to come is never dropped.
      EXPECT_TRUE(now.Has(nextOld));
      // Five old beats are ten beats of the doubled grid but two and a half of the halved one.
      EXPECT_TRUE(now.Has(nextOld + std::llround(old.beatNs * 5)) == doubling)
          << "an odd number of old beats on: on the doubled grid, not on the halved one";
      // Half an old beat is one beat of the doubled grid and a quarter of a beat of the halved
      // one.
      EXPECT_TRUE(now.Has(nextOld + std::llround(old.beatNs * 0.5)) == doubling);
      ASSERT_FALSE(mm.Retractions().empty());
      const std::int64_t takeOver = mm.Retractions().back();
      // Together with the next check this puts the first new click after the take-over by at most
      // one new beat.
      EXPECT_GT(now.firstNs, takeOver) << "a click the old grid has already played";
      EXPECT_LE(now.firstNs - now.beatNs, takeOver) << "a beat left out";
    });
  }
}

TEST_F(CommandsTest, TempoRangeAndLinkItemsComeBeforeTheAboutItem) {
  Run([&](WindowUnderTest& dlg, DialogWindow&) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    const int n = menu->GetMenuItemCount();
    // The items are counted from the end, and this keeps n - 5 from going below zero.
    ASSERT_GE(n, 5);
    EXPECT_EQ(menu->GetMenuItemID(n - 5), IDM_SOURCE);
    EXPECT_EQ(menu->GetMenuItemID(n - 4), IDM_TEMPO_RANGE);
    EXPECT_EQ(menu->GetMenuString(n - 4), "Tempo &Range...");
    EXPECT_EQ(menu->GetMenuItemID(n - 3), IDM_LINK);
    EXPECT_EQ(menu->GetMenuString(n - 3), "Ableton Lin&k");
    // Nothing stored: Link starts off.
    EXPECT_EQ(menu->GetMenuState(n - 3), MF_STRING);
    EXPECT_FALSE(dlg.m_session.Linked());
    EXPECT_EQ(menu->GetMenuItemID(n - 1), IDM_ABOUTBOX);
  });
}

// The menu's chooser: what is offered, what is stored and kept for this run.
struct RangeChoiceCase {
  const char* name;
  const char* stored;  // the entry before, nullptr for none
  int offered;         // the item offered first
  int choice;          // -1: Cancel
  std::vector<int> numbers;  // the custom bounds typed, in order; fewer: Cancel there
  std::vector<std::vector<int>> asked;  // each number prompt's value, min and max
  TempoRange range;    // in force afterwards
  const char* storedAfter;
};

// The lower bound may be 50 to 299, and the upper starts one above it, so 85 gives 86 to 300. The
// prompts begin with the current range, or with 70 and 140 when it is automatic. With 299 as the
// lower bound, the 140 proposed for the upper is raised to 300. Cancelling at any point leaves the
// entry untouched, even the malformed "70-40", which is offered as automatic.
const RangeChoiceCase kRangeChoices[] = {
    {"PresetFromAutomatic", nullptr, 0, 2, {}, {}, {70, 140}, "70-140"},
    {"AutomaticFromAPreset", "90-180", 4, 0, {}, {}, {}, "auto"},
    {"LastPreset", "auto", 0, 5, {}, {}, {100, 200}, "100-200"},
    {"Custom", "75-150", 6, 6, {85, 170}, {{75, 50, 299}, {150, 86, 300}}, {85, 170}, "85-170"},
    {"CustomFromAutomatic", nullptr, 0, 6, {120, 126}, {{70, 50, 299}, {140, 121, 300}}, {120, 126}, "120-126"},
    {"CustomAtTheTop", "70-140", 2, 6, {299, 300}, {{70, 50, 299}, {300, 300, 300}}, {299, 300}, "299-300"},
    {"CancelledChoice", "70-140", 2, -1, {}, {}, {70, 140}, "70-140"},
    {"CancelledTop", "70-140", 2, 6, {80}, {{70, 50, 299}, {140, 81, 300}}, {70, 140}, "70-140"},
    {"CancelledFromBadEntry", "70-40", 0, -1, {}, {}, {}, "70-40"},
};

class RangeChoiceTest : public CommandsTest, public testing::WithParamInterface<RangeChoiceCase> {};

TEST_P(RangeChoiceTest, OffersTheCurrentRangeAndStoresTheChosenOne) {
  const RangeChoiceCase& c = GetParam();
  // Written before the window starts, which is when the stored range is read.
  if (c.stored) app.WriteProfileString("Recorder", "TempoRange", c.stored);
  int offered = -1;
  std::vector<std::string> items;
  // Both handlers refer to locals of this test, so they must be replaced again before it returns.
  const ChoicePromptHandler previousChoice = SetChoicePromptHandler(
      [&](const std::string&, const std::vector<std::string>& shown, int current, int* chosen) {
        items = shown;
        offered = current;
        if (c.choice < 0) return false;
        *chosen = c.choice;
        return true;
      });
  std::vector<std::vector<int>> asked;
  const IntegerPromptHandler previousNumber =
      SetIntegerPromptHandler([&](const std::string&, int value, int min, int max, int* result) {
        // The prompt's own index, taken before it is recorded. A row with one number answers the
        // first prompt and cancels the second.
        const std::size_t i = asked.size();
        asked.push_back({value, min, max});
        if (i >= c.numbers.size()) return false;
        *result = c.numbers[i];
        return true;
      });
  Run([&](WindowUnderTest& dlg, DialogWindow&) {
    dlg.SendMessage(WM_SYSCOMMAND, IDM_TEMPO_RANGE, 0);
    EXPECT_EQ(dlg.m_session.ListenRange(), c.range);
  });
  SetChoicePromptHandler(previousChoice);
  SetIntegerPromptHandler(previousNumber);
  EXPECT_THAT(items, ElementsAre("Automatic (as heard)", "60\u2013120 BPM", "70\u2013140 BPM", "80\u2013160 BPM",
                                 "90\u2013180 BPM", "100\u2013200 BPM", "Custom..."));
  // The position in the list above: 0 is automatic, 1 to 5 the presets, and 6 the custom item,
  // which stands for a range that matches no preset.
  EXPECT_EQ(offered, c.offered);
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(app.GetProfileString("Recorder", "TempoRange", ""), c.storedAfter);
}

INSTANTIATE_TEST_SUITE_P(Choices, RangeChoiceTest, testing::ValuesIn(kRangeChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// The window starts in the stored range, or in the one it was given for this
// run, which is not stored.
TEST_F(RunningWindowTest, TheWindowStartsInTheStoredOrTheGivenRange) {
  app.WriteProfileString("Recorder", "TempoRange", "80-160");
  {
    WindowUnderTest dlg;
    RunModal(dlg, [&](DialogWindow&) { EXPECT_EQ(dlg.m_session.ListenRange(), (TempoRange{80, 160})); });
  }
  {
    WindowUnderTest dlg;
    // Has to come before the window runs, as the range in force is settled when it starts.
    dlg.OverrideTempoRange({60, 120});
    RunModal(dlg, [&](DialogWindow&) { EXPECT_EQ(dlg.m_session.ListenRange(), (TempoRange{60, 120})); });
  }
  // Neither window may write: the range given for one run leaves the stored one in place.
  EXPECT_EQ(app.GetProfileString("Recorder", "TempoRange", ""), "80-160");
}

}  // namespace

