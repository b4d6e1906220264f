#pragma once
// The main window: tempo display, status line, keyboard hints, tempo and command
// buttons. Its look is in bpm_checker_dlg.cpp, start-up and shut-down in
// bpm_checker_lifecycle.cpp, its commands and keys in bpm_checker_commands.cpp,
// finding the tempo (tapping, the beat light, latency) in bpm_checker_finding.cpp.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "analysis/calibration.h"
#include "analysis/tap_tempo.h"
#include "analysis/tempo_listener.h"
#include "analysis/tempo_range.h"
#include "capture/audio_capture.h"
#include "framework/callback_timer.h"
#include "framework/controls.h"
#include "framework/dialog.h"
#include "framework/gdi.h"
#include "framework/indicator_light.h"
#include "metronome/click_scheduler.h"
#include "metronome/percussion.h"
#include "ui/midi_port_manager.h"

// Where the minimised window draws its icon: centred, (client - icon + 1) / 2 on
// each axis in integer division that rounds toward zero.
CPoint MinimizedIconPosition(int clientWidth, int clientHeight, int cx, int cy);

class CBpmCheckerDlg : public CDialog {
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
  void StartClick() { m_click.StartClick(); }
  void SyncClick() { m_click.SyncClick(); }
  BOOL StopClick() { return m_click.StopClick(); }
  BOOL SelectMidiDevice() { return m_port.SelectMidiDevice(); }
  // The click sends to the port it opened.
  void OpenMidiPort();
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
  void EndFinding();
  // The stored latency offset onto the click: read at start-up, set by hand or by calibrating.
  void LoadLatencyOffset();
  void ApplyLatencyOffset(int offsetMs);
  void OnLatencyOffset();
  void OnCalibrate();
  void OnCalibrationTap(std::int64_t tapNs);
  // The light in the display panel that flashes as each click is heard.
  void CreateBeatLight();
  // Listening to the music (L): its tempo and beat onto the click once sure.
  void OnListen();
  bool IsListening() const { return m_listener != nullptr; }
  void StopListening();
  void OnListenPoll();
  // Capture thread: the program's own clicks are left out of what it hears.
  void LeaveOutOwnClicks(std::int64_t blockNs, std::size_t frames);
  void OnChooseListenSource();
  // The tempo range listening reports in, from the menu; stored.
  void OnChooseTempoRange();
  // * and / on the numeric pad: twice or half the tempo at once, on a grid
  // that keeps the running one's beats; listening goes on at that level.
  void OnTempoOctave(bool bDouble);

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
  // m_nTempo, m_nPeriod, m_nTimerEvent, m_hMidiOut.
  CClickScheduler m_click;
  // m_bMidiError, m_nMidiDevice, m_dwVolume and the port itself.
  CMidiPortManager m_port;

  TapTempo m_tap;
  bool m_bCalibrating = false;
  LatencyCalibration m_calibration;
  std::set<std::int64_t> m_calibrationClicks;  // grid clicks already given to it
  int m_nLatencyOffsetMs = 0;
  CIndicatorLight m_beatLight;
  std::unique_ptr<TempoListener> m_listener;
  std::unique_ptr<AudioCapture> m_capture;  // feeds m_listener; goes first
  CCallbackTimer m_listenPoll;
  bool m_bListenLocked = false;
  std::int64_t m_lastRelockNs = 0;
  std::int64_t m_lastExcludedNs = 0;  // capture thread only
  TempoRange m_tempoRange;
  std::optional<TempoRange> m_tempoRangeOverride;
  ListenedTempo m_listenedTempo;  // of the listening run

  DECLARE_MESSAGE_MAP()
};
