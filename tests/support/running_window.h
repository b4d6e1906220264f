#pragma once
// The real main window on the fake multimedia services (Qt's offscreen
// platform), with its message boxes recorded, a private settings store and web
// addresses recorded instead of opened; keys reach it the way the window
// system delivers them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "framework/dialog_window.h"
#include "framework/shell.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "qt_environment.h"
#include "support/fake_multimedia.h"
#include "support/message_recorder.h"
#include "support/temp_config_home.h"
#include "ui/bpm_checker_dlg.h"

class WindowUnderTest : public CBpmCheckerDlg {
 public:
  using CBpmCheckerDlg::m_btnDown;
  using CBpmCheckerDlg::m_btnStart;
  using CBpmCheckerDlg::m_btnUp;
  using CBpmCheckerDlg::m_nInstrument;
  using CBpmCheckerDlg::m_pBkBrush;
  using CBpmCheckerDlg::m_pDisplayFont;
  using CBpmCheckerDlg::m_session;
  using CBpmCheckerDlg::m_wndDisplay;
  using CBpmCheckerDlg::m_wndHint;
  using CBpmCheckerDlg::m_wndStatus;
  using CBpmCheckerDlg::OnTimer;
};

class RunningWindowTest : public testing::Test {
 protected:
  RunningWindowTest() {
    app.SetRegistryKey("Nodrek");
    mm.devices = {{"Built-in Synth", MOD_SYNTH}};
    previousOpener = SetUrlOpener([this](const char* url) {
      opened.push_back(url);
      return true;
    });
  }
  ~RunningWindowTest() override { SetUrlOpener(previousOpener); }

  static std::string Text(UINT id) { return LoadStringResource(id); }
  static QWidget* Control(DialogWindow& w, int id) { return w.control(id); }

  FakeMultimedia mm;
  MessageRecorder boxes;
  TempConfigHome home;
  CWinApp app;
  std::vector<std::string> opened;
  UrlOpener previousOpener;
};

// One key-down through the window system's path (shortcut override, then the
// key press), as the X server delivers a press or an auto-repeat.
inline void KeyDown(DialogWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = {},
                    bool autoRepeat = false) {
  qt_handleKeyEvent(w.windowHandle(), QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
}

inline void KeyUp(DialogWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  qt_handleKeyEvent(w.windowHandle(), QEvent::KeyRelease, key, modifiers);
}

inline void KeyPress(DialogWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  KeyDown(w, key, modifiers);
  KeyUp(w, key, modifiers);
}

// A key held down for `count` key-downs: one press, then auto-repeats.
inline void HoldKey(DialogWindow& w, Qt::Key key, int count, Qt::KeyboardModifiers modifiers = {}) {
  for (int i = 0; i < count; ++i) KeyDown(w, key, modifiers, i > 0);
  KeyUp(w, key, modifiers);
}
