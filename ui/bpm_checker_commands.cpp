// The main window's commands and keys: tune, sync, stop, settings, about, web site.
#include "base/monotonic_clock.h"
#include "framework/input_time.h"
#include "framework/shell.h"
#include "framework/strings.h"
#include "metronome/tempo.h"
#include "res/web_address.h"
#include "ui/bpm_checker_dlg.h"
#include "ui/settings_dlg.h"
#include "ui/tempo_range_setting.h"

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
  if (m_session.PortFailed() || pMsg->message != WM_KEYDOWN) return CDialog::PreTranslateMessage(pMsg);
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
    case VK_NEXT:
      StepTempo(pMsg->wParam == VK_PRIOR);
      break;
    case VK_MULTIPLY:
    case VK_DIVIDE:
      // A held key moves one octave: a second would rarely be meant.
      if (!(pMsg->lParam & KEY_WAS_DOWN)) OnTempoOctave(pMsg->wParam == VK_MULTIPLY);
      break;
    case VK_NUMPAD0:
      OnPause();
      break;
    default:
      return CDialog::PreTranslateMessage(pMsg);
  }
  // Handled here and kept from the dialog's own keys: Enter never presses a button.
  return FALSE;
}

void CBpmCheckerDlg::StepTempo(bool bUp) {
  m_session.StepTempo(bUp, ShiftHeld() != FALSE);
  UpdateDisplay();
}

void CBpmCheckerDlg::OnTempoUp() {
  StepTempo(true);
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_TEMPO));
}

void CBpmCheckerDlg::OnTempoDown() {
  StepTempo(false);
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_TEMPO));
}

void CBpmCheckerDlg::OnPause() {
  if (m_session.Pause()) {
    m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_CLICK));
    m_wndStatus.SetWindowText(LoadStringResource(IDS_PAUSED));
  }
}

void CBpmCheckerDlg::OnTempoOctave(bool bDouble) {
  switch (m_session.MoveOctave(bDouble, MonotonicNowNs())) {
    case OctaveMove::kNone:
      break;
    case OctaveMove::kListening:
      m_wndDisplay.SetWindowText(TempoToText(m_session.Tempo()));
      // A tempo still being found shows at its new level at once.
      OnListenPoll();
      break;
    case OctaveMove::kOnTheBeat:
      // Already on the beat: nothing to sync.
      m_wndDisplay.SetWindowText(TempoToText(m_session.Tempo()));
      m_wndStatus.SetWindowText("");
      break;
    case OctaveMove::kStopped:
      // A stopped click starts at the new tempo with Enter, as after a step.
      UpdateDisplay();
      break;
  }
}

void CBpmCheckerDlg::OnStartBeat() {
  // The grid starts on the press itself, not on when it was handled.
  m_session.SyncAt(InputMomentNs());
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
  } else if (command == IDM_TEMPO_RANGE) {
    OnChooseTempoRange();
  } else if (command == IDM_LINK) {
    OnToggleLink();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CBpmCheckerDlg::OnChooseTempoRange() {
  TempoRange chosen;
  if (!PromptForTempoRange(m_session.ListenRange(), &chosen)) return;
  // A store that cannot be written is not reported: the range holds for this run.
  StoreTempoRange(chosen);
  m_session.SetListenRange(chosen);
  m_tempoRangeOverride.reset();
}

void CBpmCheckerDlg::OnLButtonDown(UINT nFlags, CPoint point) {
  m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_WEBSITE));
  // A click on the display panel also taps, as T does.
  CRect display;
  m_wndDisplay.GetWindowRect(&display);
  ScreenToClient(&display);
  if (!m_session.PortFailed() && display.PtInRect(point)) OnTap(InputMomentNs());
  CDialog::OnLButtonDown(nFlags, point);
}

void CBpmCheckerDlg::OnMoreSoftware() {
  // A browser that does not start is not reported.
  ShellExecuteA(nullptr, nullptr, kMakerWebAddress, nullptr, nullptr, SW_SHOWDEFAULT);
}

void CBpmCheckerDlg::OnSettings() {
  MidiPort& port = m_session.Port();
  // The open port stays as it is; the device is for the next start.
  UINT device = port.Device();
  DWORD volume = port.Volume();
  RunSettingsDialog({device, m_nInstrument, volume, port.Handle()});
  port.SetDevice(device);
  port.SetVolume(volume);
}
