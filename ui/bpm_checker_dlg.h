#pragma once
// The main window: tempo display, status line, keyboard hints, tempo and command
// buttons. It maps keys, buttons and menu items to the metronome session and
// what the session leaves to its controls. Its look is in bpm_checker_dlg.cpp,
// start-up and shut-down in bpm_checker_lifecycle.cpp, its commands and keys in
// bpm_checker_commands.cpp, finding the tempo (tapping, the beat light,
// latency) in bpm_checker_finding.cpp, listening in bpm_checker_listening.cpp,
// the tempo shared with other programs in bpm_checker_link.cpp.
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/tempo_range.h"
#include "framework/callback_timer.h"
#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/gdi.h"
#include "framework/indicator_light.h"
#include "link/link_session.h"
#include "metronome/percussion.h"
#include "session/metronome_session.h"
#include "ui/midi_port_manager.h"

// Where the minimised window draws its icon: centred, (client - icon + 1) / 2 on
// each axis in integer division that rounds toward zero.
CPoint MinimizedIconPosition(int clientWidth, int clientHeight, int cx, int cy);

class CBpmCheckerDlg : public CDialog, private MetronomeSession::Events {
 public:
  explicit CBpmCheckerDlg(CWnd* pParent = nullptr);
  ~CBpmCheckerDlg() override;

  // The look set-up, step by step; start-up runs them in its own order.
  // The About item: a separator and IDM_ABOUTBOX with text 101, only if that text
  // is not empty. The second form takes the text itself.
  void AddAboutMenuItem();
  void AddAboutMenuItem(const char* pszAboutMenu);
  // m_hIcon as the big, then the small caption icon.
  void SetCaptionIcons();
  // Icons 133 and 134 on the tempo-up and tempo-down buttons.
  void SetArrowIcons();
  // The black brush behind display and status line; the 48-pixel bold display font.
  void CreateBrushAndDisplayFont();
  // " MOSS " in the display, "GATE" in the status line, text 102 in the hint.
  void ShowSplashTexts();

  // The tempo in the display, then text 112 in the status line.
  void UpdateDisplay();

  // The tempo range of this run instead of the stored one (the command
  // line's); set before the window starts. Choosing one in the menu ends it.
  void OverrideTempoRange(TempoRange range) { m_tempoRangeOverride = range; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  // Message 111 and the end of the window: the click has no timer.
  void OnClickTimerUnavailable();

  // The click and the port, as the window's own operations.
  void StartClick() { m_session.StartClick(); }
  BOOL SelectMidiDevice() { return m_port.SelectMidiDevice(); }
  void OpenMidiPort() { m_port.OpenMidiPort(); }
  void CloseMidiPort() { m_port.CloseMidiPort(); }

  HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnDestroy();
  void OnTimer(UINT_PTR nIDEvent);

  BOOL PreTranslateMessage(MSG* pMsg) override;
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnTempoDown();
  void OnTempoUp();
  void OnStartBeat();
  void OnLButtonDown(UINT nFlags, CPoint point);
  void OnSettings();
  void OnMoreSoftware();

  // Finding the tempo and the latency: additions of our own.
  // The window-menu items after About.
  void AddFindingMenuItems();
  // A tap on the beat at `tapNs` (CLOCK_MONOTONIC): T, or a click on the display.
  void OnTap(std::int64_t tapNs);
  // Any other tempo input ends a tap run, a calibration and listening.
  void EndFinding() { m_session.EndFinding(); }
  // The stored latency offset onto the click: read at start-up, set by hand or by calibrating.
  void LoadLatencyOffset();
  void ApplyLatencyOffset(int offsetMs);
  void OnLatencyOffset();
  void OnCalibrate();
  // The light in the display panel that flashes as each click is heard.
  void CreateBeatLight();
  // Listening to the music (L): its tempo and beat onto the click once sure.
  void OnListen();
  bool IsListening() const { return m_session.Listening(); }
  void StopListening() { m_session.StopListening(); }
  void OnListenPoll();
  void OnChooseListenSource();
  // The tempo range listening reports in, from the menu; stored.
  void OnChooseTempoRange();
  // * and / on the numeric pad: twice or half the tempo at once, on a grid
  // that keeps the running one's beats; listening goes on at that level.
  void OnTempoOctave(bool bDouble);
  // Ableton Link from the menu, with its check mark; stored. The stored
  // choice is read at start-up.
  void LoadLinkSetting();
  void OnToggleLink();
  void SetLinked(bool on);
  // While linked: the click kept on the session's grid, a tempo another peer
  // set shown, and the peers in the status line.
  void OnLinkPoll();

  CStatic m_wndStatus;
  CStatic m_wndHint;
  CButton m_wndHintFrame;
  CStatic m_wndDisplay;
  CButton m_btnUp;
  CButton m_btnStart;
  CButton m_btnDown;
  HICON m_hIcon;
  CBrush* m_pBkBrush = nullptr;
  LOGFONT m_lfDisplay{};
  CFont* m_pDisplayFont = nullptr;
  COLORREF m_crBk = RGB(0, 0, 0);
  COLORREF m_crDisplayText = RGB(200, 60, 60);
  COLORREF m_crHintText = RGB(0, 0, 200);
  BYTE m_nInstrument = DEFAULT_PERCUSSION_NOTE;
  // The shared tempo, given to the session: it must outlive it.
  LinkBeatSession m_link;
  // The tempo, the click, the port, tapping, calibration and listening.
  MetronomeSession m_session;
  // Choosing the session's port and saying what went wrong with it.
  CMidiPortManager m_port{m_session.Port()};
  CIndicatorLight m_beatLight;
  CCallbackTimer m_listenPoll;
  std::optional<TempoRange> m_tempoRangeOverride;
  CCallbackTimer m_linkPoll;
  // The peers' text last put in the status line; "" when none is there.
  std::string m_linkStatus;
  // The tap run's last text in the status line: a tempo another peer sets
  // ends the run, and its text with it.
  std::string m_tapStatus;

 private:
  // Page Up and Down, and the arrow buttons: one step, fine with Shift.
  void StepTempo(bool bUp);
  // Keypad 0: the click stops.
  void OnPause();
  void ShowCalibrationTap(const TapOutcome& tap);

  // What the session tells without a command asking.
  void ClickTimerUnavailable() override { OnClickTimerUnavailable(); }
  // The beat light asks again at once rather than at its next look.
  void ClickGridChanged() override { m_beatLight.Refresh(); }
  void ListeningStopped() override;
  void CalibrationAbandoned() override { m_wndStatus.SetWindowText(""); }

  DECLARE_MESSAGE_MAP()
};
