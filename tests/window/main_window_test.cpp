// The main window's layout and look: controls where the template puts them, the
// colours, the display font, the texts, the system-menu item, the icons.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string_view>

#include "framework/icon.h"
#include "main_window_probe.h"
#include "qt_environment.h"
#include "res/dialog_templates.h"
#include "res/resource.h"
#include "res/string_table.h"
#include "support/message_recorder.h"

namespace {

// The window is built from its template, whose rows are checked word for word
// on their own; here each row must come out as the widget it describes.
bool IsIconButton(int id) { return id == IDC_TEMPO_UP || id == IDC_TEMPO_DOWN; }

// Renders the widget and its children into an image. The fixed RGB32 format leaves just three
// colour channels to compare.
QImage Grab(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// Counts the pixels whose red, green and blue differences from c add up to no more than the
// tolerance: (180, 50, 50) against (200, 60, 60) gives 20 + 10 + 10 = 40 and still counts. QRect's
// bottom and right are its last row and column, so both loops include them.
int CountNear(const QImage& img, const QRect& r, QColor c, int tolerance = 40) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) {
      const QColor p = img.pixelColor(x, y);
      n += std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
               std::abs(p.blue() - c.blue()) <=
           tolerance;
    }
  return n;
}

// Works out the pixel layout from the dialog font and the template's dialog units, then compares
// it row by row with the widgets. An ASSERT stands before each use of a pointer or index it
// guards; when it fails it leaves the lambda, not the whole test.
TEST(MainWindow, EveryControlWhereTheTemplatePutsIt) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    // Base units from the dialog font, computed here on their own.
    const QFontMetrics fm(w.font());
    // The average letter width, rounded to the nearest pixel: dividing 52 letters by 26 gives
    // twice the average, and adding 1 before halving rounds it. A total of 390 gives 15, then 16 /
    // 2 = 8 for an average of 7.5.
    const int baseX =
        (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
             26 +
         1) /
        2;
    // Ascent plus descent, without the leading between lines.
    const int baseY = fm.ascent() + fm.descent();
    // A horizontal unit is a quarter of baseX and a vertical one an eighth of baseY: with base
    // units 8 and 16 the window is 374 by 260 pixels.
    EXPECT_EQ(w.size(), QSize(MulDiv(187, baseX, 4), MulDiv(130, baseY, 8)));
    const DialogTemplate* t = FindDialogTemplate(IDD_BPM_DIALOG);
    ASSERT_NE(t, nullptr);
    // The loop indexes both lists with the same i, so their lengths have to agree first.
    ASSERT_EQ(w.controls().size(), t->itemCount);
    for (std::size_t i = 0; i < t->itemCount; ++i) {
      const DialogItemTemplate& c = t->items[i];
      SCOPED_TRACE("control " + std::to_string(c.id));
      QWidget* widget = w.controls()[i];
      // Position and id must lead to the same widget; an id used twice would fail here, as a
      // lookup by id gives one widget for both rows.
      ASSERT_EQ(widget, w.control(c.id)) << "template order";
      EXPECT_EQ(dlg.GetDlgItem(c.id)->GetDlgCtrlID(), c.id);
      EXPECT_EQ(widget->geometry(), QRect(MulDiv(c.x, baseX, 4), MulDiv(c.y, baseY, 8),
                                          MulDiv(c.cx, baseX, 4), MulDiv(c.cy, baseY, 8)));
      // The two flags sit at different bit values, so they are compared as truth values.
      EXPECT_EQ(bool(widget->focusPolicy() & Qt::TabFocus), bool(c.style & WS_TABSTOP));
      EXPECT_TRUE(widget->isVisible());
      EXPECT_TRUE(widget->isEnabled());
      const QString caption = QString::fromUtf8(c.caption ? c.caption : "");
      // A static's caption is not compared, since OnInitDialog has already put the splash texts
      // into some of the labels.
      if (std::string_view(c.className) == kClassStatic) {
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
      } else if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) {
        auto* g = qobject_cast<QGroupBox*>(widget);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->title(), caption);
      } else {
        auto* b = qobject_cast<QPushButton*>(widget);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), caption);
        // No default push button: only the focused one stands in as the default.
        EXPECT_EQ(b->isDefault(), b->hasFocus());
        // The two arrow buttons are flat and carry an icon; the other push buttons are neither.
        EXPECT_EQ(b->isFlat(), IsIconButton(c.id));
        EXPECT_EQ(b->icon().isNull(), !IsIconButton(c.id));
      }
    }
    auto* display = qobject_cast<QLabel*>(w.control(IDC_DISPLAY));
    auto* status = qobject_cast<QLabel*>(w.control(IDC_STATUS));
    auto* hint = qobject_cast<QLabel*>(w.control(IDC_HINT));
    // The alignment also holds vertical flags, which the mask takes out before the comparison.
    EXPECT_EQ(display->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(status->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(hint->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    EXPECT_TRUE(hint->wordWrap());
    EXPECT_EQ(display->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(status->frameShape(), QFrame::NoFrame);
    EXPECT_EQ(hint->frameShape(), QFrame::NoFrame);
  });
}

TEST(MainWindow, TabOrderIsTemplateOrder) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    // The focusable controls in the order Tab should visit them; the labels and the group box take
    // no part.
    const int order[] = {IDC_TEMPO_UP, IDC_TEMPO_DOWN, IDC_START_BEAT, IDC_SETTINGS, IDOK,
                         IDC_MORE_SOFTWARE};
    EXPECT_EQ(w.focusWidget(), w.control(order[0]));
    // Runs one step past the array so that the last Tab must wrap round: with six controls, i = 6
    // gives index 0, the control that had the focus at the start.
    for (std::size_t i = 1; i <= std::size(order); ++i) {
      QTest::keyClick(w.focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(w.focusWidget(), w.control(order[i % std::size(order)])) << i;
    }
  });
}

// Calls the colour handler directly and reads what it left in the device context. A case needs
// both the control and the message type: the display asked about as a button gets no colours,
// though its id is the same.
TEST(MainWindow, ColouringRuleByControl) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow&) {
    ASSERT_NE(dlg.m_pBkBrush, nullptr);
    struct Case {
      int id;
      UINT ctlColor;
      bool textSet;
      COLORREF text;
      int bkMode;
      HBRUSH brush;
    };
    // The handler must hand back this very brush, not another black one, because the dialog owns
    // it and releases it on destruction.
    const HBRUSH black = dlg.m_pBkBrush->GetSafeHandle();
    for (const Case& c : {Case{IDC_DISPLAY, CTLCOLOR_STATIC, true, RGB(200, 60, 60), TRANSPARENT, black},
                          Case{IDC_STATUS, CTLCOLOR_STATIC, true, RGB(200, 60, 60), TRANSPARENT, black},
                          Case{IDC_HINT, CTLCOLOR_STATIC, true, RGB(0, 0, 200), TRANSPARENT, nullptr},
                          Case{IDC_HINT_FRAME, CTLCOLOR_STATIC, false, 0, OPAQUE, nullptr},
                          Case{IDC_DISPLAY, CTLCOLOR_BTN, false, 0, OPAQUE, nullptr},
                          Case{IDC_START_BEAT, CTLCOLOR_BTN, false, 0, OPAQUE, nullptr}}) {
      // A fresh context for each case, so that colours set for one control cannot make the next
      // one pass.
      CDC dc;
      const HBRUSH got = dlg.OnCtlColor(&dc, dlg.GetDlgItem(c.id), c.ctlColor);
      EXPECT_EQ(got, c.brush) << c.id << "/" << c.ctlColor;
      EXPECT_EQ(dc.HasTextColor(), c.textSet) << c.id;
      // Where the handler sets no text colour, the context's own colour says nothing about the
      // rule and is not compared.
      if (c.textSet) {
        EXPECT_EQ(dc.GetTextColor(), c.text) << c.id;
      }
      EXPECT_EQ(dc.GetBkMode(), c.bkMode) << c.id;
    }
    EXPECT_EQ(black->color, RGB(0, 0, 0));
  });
}

TEST(MainWindow, ColoursOnScreen) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    // Replaces the splash with the tempo and the sync prompt; the events are then processed so
    // that pending repaints are done before the grab.
    dlg.UpdateDisplay();
    QApplication::processEvents();
    const QImage img = Grab(&w);
    const QColor red(200, 60, 60), black(0, 0, 0), blue(0, 0, 200);
    // Two pixels are cut off each side to keep the sunken edge out of the counts.
    const QRect display = w.control(IDC_DISPLAY)->geometry().adjusted(2, 2, -2, -2);
    const QRect status = w.control(IDC_STATUS)->geometry();
    const QRect hint = w.control(IDC_HINT)->geometry();
    // Black panel with red digits, the status line part of it.
    EXPECT_GT(CountNear(img, display, black), display.width() * display.height() / 2);
    EXPECT_GT(CountNear(img, display, red), 200) << "big red digits";
    EXPECT_GT(CountNear(img, status, red), 20) << "red status text";
    EXPECT_GT(CountNear(img, status, black), status.width() * status.height() / 2);
    // Blue hint on the ordinary background: what the frame shows around it.
    const QColor around = img.pixelColor(hint.center().x(), hint.bottom() + 4);
    // Small text is mostly blended edge pixels, so the tolerance is wide: (30, 30, 230) is 90 away
    // from the blue and still counts.
    EXPECT_GT(CountNear(img, hint, blue, 90), 30);
    EXPECT_GT(CountNear(img, hint, around, 6), hint.width() * hint.height() / 2);
    // Black here would mean that the display's brush had reached the hint. The blue text cannot be
    // mistaken for it, being 200 away from black.
    EXPECT_EQ(CountNear(img, hint, black, 30), 0);
    // The frame and the buttons keep the ordinary colours.
    for (int id : {IDC_HINT_FRAME, IDC_START_BEAT, IDC_TEMPO_UP, IDC_SETTINGS, IDOK}) {
      // Controls the colour rule leaves alone must still have the window's palette and paint no
      // background of their own.
      EXPECT_EQ(w.control(id)->palette(), w.palette()) << id;
      EXPECT_FALSE(w.control(id)->autoFillBackground()) << id;
    }
    EXPECT_EQ(w.control(IDC_HINT)->palette().color(QPalette::WindowText), blue);
    EXPECT_EQ(w.control(IDC_DISPLAY)->palette().color(QPalette::WindowText), red);
    EXPECT_EQ(w.control(IDC_STATUS)->palette().color(QPalette::Window), black);
  });
}

TEST(MainWindow, DisplayFontOnTheDisplayAlone) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    const LOGFONT& lf = dlg.m_lfDisplay;
    // A positive height asks for the whole character cell; a negative one would ask for the
    // character height without internal leading and give larger letters.
    EXPECT_EQ(lf.lfHeight, 48);
    EXPECT_EQ(lf.lfWidth, 0);
    EXPECT_EQ(lf.lfWeight, 700);
    EXPECT_EQ(lf.lfItalic + lf.lfUnderline + lf.lfStrikeOut, 0);
    EXPECT_EQ(lf.lfCharSet, 0);
    EXPECT_EQ(lf.lfOutPrecision, 2);
    EXPECT_EQ(lf.lfClipPrecision, 0);
    EXPECT_EQ(lf.lfQuality, 2);
    EXPECT_EQ(lf.lfPitchAndFamily, 0);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    // Starts at index 5, the terminator, and checks that the rest of the fixed array is zero too.
    for (std::size_t i = std::strlen("Arial"); i < LF_FACESIZE; ++i) EXPECT_EQ(lf.lfFaceName[i], 0);

    const QFont display = w.control(IDC_DISPLAY)->font();
    // QFontInfo tells which font was really picked, where QFont would only repeat the request. The
    // family check therefore depends on the fonts installed on the machine.
    const QFontInfo info(display);
    EXPECT_EQ(info.family(), QStringLiteral("Liberation Sans")) << "Arial through fontconfig";
    EXPECT_TRUE(info.bold());
    // Glyph sizes go in steps, so the cell may fall up to two pixels short of 48 but never exceed
    // it.
    const int cell = QFontMetrics(display).height();
    EXPECT_LE(cell, 48);
    EXPECT_GE(cell, 46) << "a character cell of 48 pixels";
    for (int id : {IDC_STATUS, IDC_HINT, IDC_HINT_FRAME, IDC_START_BEAT, IDOK}) {
      EXPECT_EQ(w.control(id)->font(), w.font()) << id;
    }
  });
}

TEST(MainWindow, SplashTextsThenDisplayRefresh) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow&) {
    EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), " MOSS ");
    EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "GATE");
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), FindStringResource(IDS_HINT_INTRO));
    struct Case {
      UINT tempo;
      const char* shown;
    };
    // Tempos are whole hundredths of a beat per minute: 9999 shows as 99.99 and 5000 as 50.00,
    // with both decimals kept.
    for (const Case& c : {Case{11000, "110.00"}, Case{5000, "50.00"}, Case{30000, "300.00"},
                          Case{9999, "99.99"}, Case{12345, "123.45"}}) {
      // Overwritten in each round, so that the prompt found below must come from this refresh and
      // not from the one before.
      dlg.m_wndStatus.SetWindowText("PAUSED");
      dlg.m_session.SetTempo(c.tempo);
      dlg.UpdateDisplay();
      EXPECT_EQ(dlg.m_wndDisplay.GetWindowText(), c.shown);
      EXPECT_EQ(dlg.m_wndStatus.GetWindowText(), "Hit ENTER to Sync beat.");
      EXPECT_EQ(dlg.m_session.Tempo(), c.tempo) << "the tempo is only shown";
    }
    EXPECT_EQ(dlg.m_wndHint.GetWindowText(), FindStringResource(IDS_HINT_INTRO));
  });
}

struct MenuCase {
  const char* name;
  const char* text;  // nullptr: text 101
  // The expected menu from top to bottom as id and text; a separator is entered as MF_SEPARATOR
  // with no text.
  std::vector<std::pair<UINT, std::string>> items;
};

class SystemMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(SystemMenu, AboutItemOnlyWithText) {
  MainWindowProbe dlg;
  // Has to be set before the window runs, since OnInitDialog reads it to choose between the given
  // text and the one from the table.
  dlg.aboutText = GetParam().text;
  RunModal(dlg, [&](DialogWindow&) {
    CMenu* menu = dlg.GetSystemMenu(FALSE);
    std::vector<std::pair<UINT, std::string>> items;
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
      // A separator has no command id or text worth reading, so it is turned into the same fixed
      // pair the cases use.
      const bool separator = menu->GetMenuState(i) & MF_SEPARATOR;
      items.emplace_back(separator ? MF_SEPARATOR : menu->GetMenuItemID(i),
                         separator ? "" : menu->GetMenuString(i));
    }
    EXPECT_EQ(items, GetParam().items);
  });
}

// The separator belongs to the About item: both appear or neither does, and Close stays first.
INSTANTIATE_TEST_SUITE_P(
    Texts, SystemMenu,
    ::testing::Values(
        MenuCase{"Empty", "", {{SC_CLOSE, "&Close\tAlt+F4"}}},
        MenuCase{"FromTable",
                 nullptr,
                 {{SC_CLOSE, "&Close\tAlt+F4"}, {MF_SEPARATOR, ""}, {IDM_ABOUTBOX, "&About Mossgate BPM..."}}},
        MenuCase{"Other",
                 "x",
                 {{SC_CLOSE, "&Close\tAlt+F4"}, {MF_SEPARATOR, ""}, {IDM_ABOUTBOX, "x"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, Icons) {
  MainWindowProbe dlg;
  // Handles are compared here, which relies on LoadIcon giving the same handle each time for one
  // id.
  EXPECT_EQ(dlg.m_hIcon, LoadIcon(IDR_MAINFRAME)) << "loaded by the constructor";
  RunModal(dlg, [&](DialogWindow& w) {
    EXPECT_EQ(dlg.GetIcon(TRUE), dlg.m_hIcon);
    EXPECT_EQ(dlg.GetIcon(FALSE), dlg.m_hIcon);
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(dlg.m_btnUp.GetIcon(), LoadIcon(IDI_TEMPO_UP));
    EXPECT_EQ(dlg.m_btnDown.GetIcon(), LoadIcon(IDI_TEMPO_DOWN));
    EXPECT_EQ(dlg.m_btnStart.GetIcon(), nullptr);
    EXPECT_EQ(dlg.OnQueryDragIcon(), dlg.m_hIcon);
    // The same question sent as a message, which also proves that the handler is wired into the
    // message map; the line above calls it directly.
    EXPECT_EQ(reinterpret_cast<HCURSOR>(dlg.SendMessage(WM_QUERYDRAGICON)), dlg.m_hIcon);
  });
}

TEST(MainWindow, BindsTheSevenControls) {
  MainWindowProbe dlg;
  RunModal(dlg, [&](DialogWindow& w) {
    EXPECT_EQ(dlg.m_wndStatus.GetSafeHwnd(), w.control(IDC_STATUS));
    EXPECT_EQ(dlg.m_wndHint.GetSafeHwnd(), w.control(IDC_HINT));
    EXPECT_EQ(dlg.m_wndHintFrame.GetSafeHwnd(), w.control(IDC_HINT_FRAME));
    EXPECT_EQ(dlg.m_wndDisplay.GetSafeHwnd(), w.control(IDC_DISPLAY));
    EXPECT_EQ(dlg.m_btnUp.GetSafeHwnd(), w.control(IDC_TEMPO_UP));
    EXPECT_EQ(dlg.m_btnStart.GetSafeHwnd(), w.control(IDC_START_BEAT));
    EXPECT_EQ(dlg.m_btnDown.GetSafeHwnd(), w.control(IDC_TEMPO_DOWN));
    // The lookup must return the bound member itself, not a second wrapper around the same widget.
    EXPECT_EQ(dlg.GetDlgItem(IDC_DISPLAY), &dlg.m_wndDisplay);
    // What other parts do to the bound controls.
    dlg.m_btnDown.EnableWindow(FALSE);
    EXPECT_FALSE(w.control(IDC_TEMPO_DOWN)->isEnabled());
  });
  // The dialog object outlives its window, and its controls must not keep handles to widgets that
  // are gone.
  EXPECT_EQ(dlg.m_wndDisplay.GetSafeHwnd(), nullptr);
}

// The brush and the font exist only while the window does. Null pointers afterwards keep the
// dialog object from holding on to released objects.
TEST(MainWindow, DestroyReleasesFontAndBrush) {
  MainWindowProbe dlg;
  EXPECT_EQ(dlg.m_pBkBrush, nullptr);
  EXPECT_EQ(dlg.m_pDisplayFont, nullptr);
  RunModal(dlg, [&](DialogWindow&) {
    EXPECT_NE(dlg.m_pBkBrush, nullptr);
    EXPECT_NE(dlg.m_pDisplayFont, nullptr);
  });
  EXPECT_EQ(dlg.m_pBkBrush, nullptr);
  EXPECT_EQ(dlg.m_pDisplayFont, nullptr);
}

TEST(MainWindow, ConstructorValues) {
  MainWindowProbe dlg;
  EXPECT_EQ(dlg.m_crBk, 0x00000000u);
  // A COLORREF keeps red in its lowest byte: 0x003C3CC8 is red 0xC8 = 200, green 60, blue 60, and
  // 0x00C80000 below is pure blue at 200.
  EXPECT_EQ(dlg.m_crDisplayText, 0x003C3CC8u);
  EXPECT_EQ(dlg.m_crHintText, 0x00C80000u);
  EXPECT_EQ(dlg.m_session.Tempo(), 11000u);
  EXPECT_EQ(dlg.GetTemplateId(), IDD_BPM_DIALOG);
}

TEST(MainWindow, ClickTimerUnavailableShowsMessage111AndEndsTheWindow) {
  // Created before the dialog, so it is in place to catch the message box and is destroyed after
  // the dialog.
  MessageRecorder boxes;
  MainWindowProbe dlg;
  const INT_PTR result = RunModal(dlg, [&](DialogWindow&) { dlg.OnClickTimerUnavailable(); });
  // The handler itself ends the window, and its result is what the modal run returns.
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, FindStringResource(IDS_ERR_NO_TIMER));
  EXPECT_EQ(boxes.Boxes()[0].type, MB_ICONEXCLAMATION);
}

TEST(MinimizedIcon, CentredRoundingTowardZero) {
  struct Case {
    int w, h;
    CPoint at;
  };
  // The expected values follow (size - icon + 1) / 2 with C++ division, which drops the fraction:
  // 35 gives 4 / 2 = 2, 30 gives -1 / 2 = 0 where rounding down would give -1, and 29 gives -2 / 2
  // = -1.
  for (const Case& c : {Case{36, 36, {2, 2}}, Case{35, 35, {2, 2}}, Case{30, 30, {0, 0}},
                        Case{32, 32, {0, 0}}, Case{29, 29, {-1, -1}}, Case{100, 40, {34, 4}}}) {
    EXPECT_EQ(MinimizedIconPosition(c.w, c.h, 32, 32), c.at) << c.w << "x" << c.h;
  }
}

}  // namespace
