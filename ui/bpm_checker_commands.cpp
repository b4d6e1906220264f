// The main window's commands and keys: tune, sync, stop, settings, about, web site.
#include "framework/input_time.h"
#include "framework/shell.h"
#include "framework/strings.h"
#include "metronome/tempo.h"
#include "midi/message_time.h"
#include "res/web_address.h"
#include "ui/settings_dlg.h"
#include "ui/bpm_checker_dlg.h"

namespace {
inline constexpr UINT SYSTEM_COMMAND_MASK = 0xFFF0;

inline constexpr WPARAM VK_TAP = 'T';
inline constexpr WPARAM VK_LISTEN = 'L';
inline constexpr LPARAM KEY_WAS_DOWN = 1 << 30;
// An input handled later than this is taken as happening now: its stamp is
// stale (a command that no input of this moment brought).
inline constexpr std::int64_t kStaleInputNs = 5'000'000'000;

// Shift as of the input being handled: the fine step.
BOOL ShiftHeld() { return GetKeyState(VK_SHIFT) < 0 ? TRUE : FALSE; }

// When the input being handled happened: the window system's stamp, mapped to
// the monotonic clock.
std::int64_t InputMomentNs() {
  const std::int64_t now = MonotonicNowNs();
  const std::int64_t input = GetMessageTimeNs();
  return input <= now && now - input < kStaleInputNs ? input : now;
}
}  // namespace

BOOL CBpmCheckerDlg::PreTranslateMessage(MSG* pMsg) {
  if (m_port.m_bMidiError || pMsg->message != WM_KEYDOWN) return CDialog::PreTranslateMessage(pMsg);
  switch (pMsg->wParam) {
    case VK_RETURN:
      OnStartBeat();
      break;
    case VK_LISTEN:
      if (!(pMsg->lParam & KEY_WAS_DOWN)) OnListen();
      break;
    case VK_TAP:
      // A held key taps once.
      if (!(pMsg->lParam & KEY_WAS_DOWN)) OnTap(InputMomentNs());
      break;
    case VK_PRIOR:
      EndFinding();
      m_click.m_nTempo = TempoStepUp(m_click.m_nTempo, ShiftHeld());
      UpdateDisplay();
      break;
    case VK_NEXT:
      EndFinding();
      m_click.m_nTempo = TempoStepDown(m_click.m_nTempo, ShiftHeld());
      UpdateDisplay();
      break;
    case VK_NUMPAD0:
      EndFinding();
      if (StopClick()) {
        m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_CLICK));
        m_wndStatus.SetWindowText(LoadStringResource(IDS_PAUSED));
      }
      break;
    default:
      return CDialog::PreTranslateMessage(pMsg);
  }
  // Handled here and kept from the dialog's own keys: Enter never presses a button.
  return FALSE;
}

void CBpmCheckerDlg::OnTempoUp() {
  EndFinding();
  const BOOL bFine = ShiftHeld();
  m_click.m_nTempo = TempoStepUp(m_click.m_nTempo, bFine);
  UpdateDisplay();
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_TEMPO));
}

void CBpmCheckerDlg::OnTempoDown() {
  EndFinding();
  const BOOL bFine = ShiftHeld();
  m_click.m_nTempo = TempoStepDown(m_click.m_nTempo, bFine);
  UpdateDisplay();
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_TEMPO));
}

void CBpmCheckerDlg::OnStartBeat() {
  EndFinding();
  // The grid starts on the press itself, not on when it was handled.
  m_click.SyncClickAt(InputMomentNs());
  // Also after a failed sync, whose message has been shown and whose window is ending.
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_CLICK));
  m_wndStatus.SetWindowText("");
}

void CBpmCheckerDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  const UINT command = nID & SYSTEM_COMMAND_MASK;
  if (command == IDM_ABOUTBOX) {
    OnSettings();
  } else if (command == IDM_LATENCY) {
    OnLatencyOffset();
  } else if (command == IDM_CALIBRATE) {
    OnCalibrate();
  } else if (command == IDM_LISTEN) {
    OnListen();
  } else if (command == IDM_SOURCE) {
    OnChooseListenSource();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CBpmCheckerDlg::OnLButtonDown(UINT nFlags, CPoint point) {
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_WEBSITE));
  // A click on the display panel also taps, as T does.
  CRect display;
  m_wndDisplay.GetWindowRect(&display);
  ScreenToClient(&display);
  if (!m_port.m_bMidiError && display.PtInRect(point)) OnTap(InputMomentNs());
  CDialog::OnLButtonDown(nFlags, point);
}

void CBpmCheckerDlg::OnMoreSoftware() {
  // A browser that does not start is not reported.
  ShellExecuteA(nullptr, nullptr, kMakerWebAddress, nullptr, nullptr, SW_SHOWDEFAULT);
}

void CBpmCheckerDlg::OnSettings() {
  RunSettingsDialog({m_port.m_nMidiDevice, m_nInstrument, m_port.m_dwVolume, m_port.m_hMidiOut});
}
