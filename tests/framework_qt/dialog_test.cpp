// Modal dialogs: life cycle, commands, close paths, timers, mouse presses, the
// system menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "probe_dialog.h"
#include "qt_environment.h"

namespace {

// Counts windows of any kind that are shown or exposed.
class ShowCounter : public QObject {
 public:
  // A filter on the application object sees events before their receivers do, whichever object
  // they are meant for, so windows need not be known in advance. The QApplication must already
  // exist.
  ShowCounter() { qApp->installEventFilter(this); }
  ~ShowCounter() override { qApp->removeEventFilter(this); }
  int shows = 0;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    // The isWidgetType test has to come before the cast, since events also reach objects that are
    // no widgets. The isWindow test leaves out child controls.
    if ((e->type() == QEvent::Show || e->type() == QEvent::Expose) && o->isWidgetType() &&
        static_cast<QWidget*>(o)->isWindow()) {
      ++shows;
    }
    // Returning false passes the event on; true would swallow it and change the behaviour being
    // watched.
    return false;
  }
};

// Gives null when the id belongs to a control that is not a push button.
QPushButton* Button(DialogWindow& w, int id) { return dynamic_cast<QPushButton*>(w.control(id)); }

TEST(Dialog, EndedDuringInitIsNeverShownAndStillDestroyed) {
  ShowCounter counter;
  ProbeDialog dlg(IDD_BPM_DIALOG);
  dlg.endInInit = true;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Delivers events still queued after DoModal, so a late show would be counted before the check.
  QApplication::processEvents();
  EXPECT_EQ(counter.shows, 0);
  EXPECT_EQ(dlg.log, (std::vector<std::string>{"init", "destroy"}));
  EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
}

TEST(Dialog, MissingTemplateFails) {
  ProbeDialog dlg(4242);
  // Without a template DoModal returns -1, and the empty log shows that neither the init nor the
  // destroy step ran.
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_TRUE(dlg.log.empty());
}

TEST(Dialog, WindowFromTemplate) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow& w) {
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Mossgate BPM Checker"));
    const DialogBaseUnits u = w.baseUnits();
    // Four horizontal dialog units make one base unit across and eight vertical ones make one
    // down. With base units of 8 by 16 pixels, 187 by 130 units come to 374 by 260 pixels.
    EXPECT_EQ(w.size(), QSize(MulDiv(187, u.x, 4), MulDiv(130, u.y, 8)));
    // Fixed size; no minimise or maximise box.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(w.isModal());
    // Centred on the screen.
    const QRect avail = w.screen()->availableGeometry();
    // Centring divides whole pixels by two, so an odd difference in size can put the centre one
    // pixel off.
    EXPECT_NEAR(w.frameGeometry().center().x(), avail.center().x(), 1);
    EXPECT_NEAR(w.frameGeometry().center().y(), avail.center().y(), 1);
  });
  EXPECT_EQ(dlg.Count("destroy"), 1);
}

TEST(Dialog, DestroyRunsBeforeDoModalReturnsAndControlsAreReleased) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  CWnd* item = nullptr;
  RunModal(dlg, [&](DialogWindow&) {
    item = dlg.GetDlgItem(IDC_SETTINGS);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetDlgCtrlID(), IDC_SETTINGS);
    // The window text keeps its mnemonic ampersand.
    EXPECT_EQ(item->GetWindowText(), "&Settings");
    dlg.EndDialog(IDOK);
  });
  // RunModal has just returned, so finding "destroy" as the last entry proves that it was logged
  // before the return and that nothing came after it.
  EXPECT_EQ(dlg.log.back(), "destroy");
  // After the run the lookup gives null. The pointer stored in item is not used again outside the
  // dialog's life.
  EXPECT_EQ(dlg.GetDlgItem(IDC_SETTINGS), nullptr);
}

// One way to end the dialog: act performs it on the open window, result is what the modal run must
// return, and logged is an entry that must appear exactly once. The name becomes part of the
// test's name, so it has to be unique and made of letters, digits or underscores.
struct CommandCase {
  const char* name;
  std::function<void(DialogWindow&)> act;
  INT_PTR result;
  const char* logged;
};

class DialogCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DialogCommands, EndTheDialog) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  const INT_PTR result = RunModal(dlg, [&](DialogWindow& w) {
    GetParam().act(w);
    // Waits inside the run until the dialog is ending, so an action that leaves it open is
    // reported here.
    EXPECT_TRUE(WaitFor([&] { return dlg.IsEnding(); }));
  });
  EXPECT_EQ(result, GetParam().result);
  EXPECT_EQ(dlg.Count(GetParam().logged), 1);
}

// Closing by the title bar takes the longer route: it arrives as system command 61536, which is
// SC_CLOSE, and ends with the same result as Escape.
INSTANTIATE_TEST_SUITE_P(
    Paths, DialogCommands,
    ::testing::Values(
        CommandCase{"CloseButtonIsIdok",
                    [](DialogWindow& w) { QTest::mouseClick(Button(w, IDOK), Qt::LeftButton); },
                    IDOK, "ok"},
        CommandCase{"EscapeIsCancel",
                    [](DialogWindow& w) { QTest::keyClick(&w, Qt::Key_Escape); }, IDCANCEL,
                    "cancel"},
        CommandCase{"CloseBoxIsSysCloseThenCancel", [](DialogWindow& w) { w.close(); }, IDCANCEL,
                    "sys:61536"},
        CommandCase{"MnemonicPressesClose",
                    [](DialogWindow& w) { QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier); }, IDOK,
                    "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Dialog, ButtonClicksReachTheirMapEntries) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow& w) {
    QTest::mouseClick(Button(w, IDC_START_BEAT), Qt::LeftButton);
    QTest::mouseClick(Button(w, IDC_SETTINGS), Qt::LeftButton);
    QTest::mouseClick(Button(w, IDC_MORE_SOFTWARE), Qt::LeftButton);
    // A button without BS_NOTIFY reports a double click as two clicks.
    const QPoint center = Button(w, IDC_MORE_SOFTWARE)->geometry().center();
    // The double click is sent to the native window, so the point must be in the dialog's
    // coordinates; the button's geometry gives it in those.
    QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {}, center);
  });
  EXPECT_EQ(dlg.Count("click:1001"), 1);
  EXPECT_EQ(dlg.Count("click:1009"), 1);
  // One single click and the two from the double click make three.
  EXPECT_EQ(dlg.Count("click:1013"), 3);
  EXPECT_EQ(dlg.Count("dblclick:1013"), 0);
}

TEST(Dialog, SendMessageDispatchesThroughTheMap) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow&) {
    // MAKEWPARAM puts the control id in the low word and the notification code in the high word.
    // Both take part in choosing the handler, so the same button logs "dblclick" here and "click"
    // for the next message. Sent directly, the notification doesn't depend on the button's style.
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MORE_SOFTWARE, BN_DOUBLECLICKED), 0);
    dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_MORE_SOFTWARE, BN_CLICKED), 0);
    // Hexadecimal 0x0010 is logged in decimal, as "sys:16".
    dlg.SendMessage(WM_SYSCOMMAND, 0x0010, 0);
  });
  EXPECT_EQ(dlg.Count("dblclick:1013"), 1);
  EXPECT_EQ(dlg.Count("click:1013"), 1);
  EXPECT_EQ(dlg.Count("sys:16"), 1);
  // An unknown system command has no default effect.
  EXPECT_EQ(dlg.Count("cancel"), 0);
}

TEST(Dialog, WindowTimerDeliversUntilKilled) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow&) {
    EXPECT_EQ(dlg.SetTimer(7, 10), 7u);
    EXPECT_TRUE(WaitFor([&] { return dlg.Count("timer:7") >= 2; }));
    EXPECT_TRUE(dlg.KillTimer(7));
    // Counted after KillTimer, so ticks delivered earlier don't matter. The 60 ms wait spans six
    // periods of 10 ms, enough for a timer still running to show itself.
    const int delivered = dlg.Count("timer:7");
    QTest::qWait(60);
    EXPECT_EQ(dlg.Count("timer:7"), delivered);
    // The timer is already gone, so a second KillTimer reports failure.
    EXPECT_FALSE(dlg.KillTimer(7));
  });
}

TEST(Dialog, LeftPressOnBackgroundAndStaticsReachesTheDialogNotOnButtons) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow& w) {
    struct Target {
      int id;  // 0: the background
      bool delivered;
    };
    for (const Target& t : {Target{0, true}, Target{IDC_DISPLAY, true}, Target{IDC_STATUS, true},
                            Target{IDC_HINT, true}, Target{IDC_HINT_FRAME, true},
                            Target{IDC_START_BEAT, false}, Target{IDC_TEMPO_UP, false},
                            Target{IDOK, false}}) {
      // Cleared for each target, so a press logged for an earlier one can't count for this one.
      dlg.log.clear();
      QPoint at(2, 2);  // the background, above the display
      if (t.id) {
        const QRect r = w.control(t.id)->geometry();
        // Inside the control, off the hint text for the frame (its lower-left edge).
        at = t.id == IDC_HINT_FRAME ? QPoint(r.left() + 2, r.bottom() - 2) : r.center();
      }
      // Through the window, so Qt finds the widget under the pointer.
      QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::ShiftModifier, at);
      // The entry holds the key flags and then the point in dialog coordinates, even when the
      // press lands on a static. MK_LBUTTON is 1 and MK_SHIFT is 4, so the background press reads
      // "lbutton:5:2,2".
      const std::string expected = "lbutton:" + std::to_string(MK_LBUTTON | MK_SHIFT) + ":" +
                                   std::to_string(at.x()) + "," + std::to_string(at.y());
      EXPECT_EQ(dlg.Count(expected), t.delivered ? 1 : 0) << "control " << t.id;
    }
  });
}

TEST(Dialog, SystemMenuHoldsCloseAndAppendedItems) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  const INT_PTR result = RunModal(dlg, [&](DialogWindow& w) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuItemCount(), 1);
    EXPECT_EQ(menu->GetMenuItemID(0), SC_CLOSE);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, 0x0010, "&About");
    // A second call returns the same menu, so items appended through the first pointer stay in
    // place.
    EXPECT_EQ(dlg.GetSystemMenu(FALSE), menu);

    // Alt+Space pops it up; choosing the appended item is WM_SYSCOMMAND with its id.
    QTest::keyClick(&w, Qt::Key_Space, Qt::AltModifier);
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    const QList<QAction*> actions = popup->actions();
    // The popup lists its entries in menu order: Close, the separator, then the appended item.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&About"));
    // Triggering an action from code doesn't close the popup, so it is closed explicitly
    // afterwards.
    actions[2]->trigger();
    popup->close();
    ASSERT_TRUE(WaitFor([] { return !QApplication::activePopupWidget(); }));
    QTest::qWait(100);  // Qt drops a press that comes hard on the heels of a closing popup
    EXPECT_EQ(dlg.Count("sys:16"), 1);
    // The appended command only reaches the handler; unlike Close it leaves the dialog running.
    EXPECT_TRUE(IsRunning(dlg));

    // A right-click on the background pops it up too; Close ends the dialog.
    QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, QPoint(2, 2));
    ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
    popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Entry 0 is Close. It logs the system command and then the cancel, which gives the IDCANCEL
    // checked after the run.
    popup->actions()[0]->trigger();
    popup->close();
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.Count("sys:61536"), 1);
  EXPECT_EQ(dlg.Count("cancel"), 1);
}

// A check mark set by command id shows in the popup, and is taken off again.
TEST(Dialog, SystemMenuShowsTheCheckMarkOfItsItem) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  RunModal(dlg, [&](DialogWindow& w) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    menu->AppendMenu(MF_STRING, 0x0020, "a");
    menu->AppendMenu(MF_STRING, 0x0030, "b");
    // CheckMenuItem returns the state from before the call, so the first check reports
    // MF_UNCHECKED. An id not in the menu gives -1 as a UINT.
    EXPECT_EQ(menu->CheckMenuItem(0x0030, MF_CHECKED), MF_UNCHECKED);
    EXPECT_EQ(menu->CheckMenuItem(0x0040, MF_CHECKED), static_cast<UINT>(-1));
    // The first round shows the mark set above; the second removes it, getting MF_CHECKED back as
    // the earlier state, and opens the popup again.
    for (const bool checked : {true, false}) {
      if (!checked) {
        EXPECT_EQ(menu->CheckMenuItem(0x0030, MF_UNCHECKED), MF_CHECKED);
      }
      // GetMenuState takes a position here while CheckMenuItem takes an id: Close is 0, "a" is 1
      // and "b" is 2.
      EXPECT_EQ(menu->GetMenuState(2) & MF_CHECKED, checked ? MF_CHECKED : MF_UNCHECKED);
      QTest::mouseClick(w.windowHandle(), Qt::RightButton, {}, QPoint(2, 2));
      ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }));
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      const QList<QAction*> actions = popup->actions();
      ASSERT_EQ(actions.size(), 3);
      EXPECT_FALSE(actions[1]->isChecked());
      EXPECT_EQ(actions[2]->isChecked(), checked);
      popup->close();
      ASSERT_TRUE(WaitFor([] { return !QApplication::activePopupWidget(); }));
      // Gives Qt time after the popup closes, or the next round's right-click could be dropped.
      QTest::qWait(100);
    }
  });
}

// Desktops that keep Alt+Space for the window manager leave these two keys.
TEST(Dialog, SystemMenuOpensWithTheContextMenuKeys) {
  struct KeyCase {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  for (const KeyCase& k : {KeyCase{Qt::Key_Menu, {}}, KeyCase{Qt::Key_F10, Qt::ShiftModifier}}) {
    // Choosing Close ends the dialog, so each key gets a new one.
    ProbeDialog dlg(IDD_BPM_DIALOG);
    RunModal(dlg, [&](DialogWindow& w) {
      QTest::keyClick(&w, k.key, k.mods);
      ASSERT_TRUE(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }))
          << "key " << k.key;
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      popup->actions()[0]->trigger();
      popup->close();
    });
    EXPECT_EQ(dlg.Count("sys:61536"), 1) << "key " << k.key;
  }
}

TEST(Dialog, SystemMenuRevertDropsAppendedItems) {
  ProbeDialog dlg(IDD_BPM_DIALOG);
  // The system menu can be fetched and changed before the dialog has been run.
  CMenu* menu = dlg.GetSystemMenu(FALSE);
  menu->AppendMenu(MF_STRING, 0x0010, "x");
  // Passing TRUE resets the menu and returns null, so the menu has to be fetched again with FALSE;
  // it then holds one item, the appended one being gone.
  EXPECT_EQ(dlg.GetSystemMenu(TRUE), nullptr);
  EXPECT_EQ(dlg.GetSystemMenu(FALSE)->GetMenuItemCount(), 1);
}

}  // namespace
