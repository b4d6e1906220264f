// Finding the tempo without stepping to it: tap tempo, the beat light, and the
// latency offset with its tap-along calibration.
#include <string>

#include "analysis/tap_status.h"
#include "base/monotonic_clock.h"
#include "framework/input_time.h"
#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "metronome/tempo.h"
#include "ui/bpm_checker_dlg.h"

namespace {

// How long the beat light stays lit after a click is heard.
inline constexpr std::int64_t kBeatFlashNs = 80'000'000;
inline constexpr int kBeatLightPixels = 9;
inline constexpr COLORREF kBeatLightColor = RGB(255, 60, 40);

}  // namespace

void CBpmCheckerDlg::AddFindingMenuItems() {
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (!pSysMenu) return;
  pSysMenu->AppendMenu(MF_SEPARATOR);
  pSysMenu->AppendMenu(MF_STRING, IDM_LATENCY, LoadStringResource(IDS_MENU_LATENCY).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_CALIBRATE, LoadStringResource(IDS_MENU_CALIBRATE).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_LISTEN, LoadStringResource(IDS_MENU_LISTEN).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_SOURCE, LoadStringResource(IDS_MENU_SOURCE).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_TEMPO_RANGE, LoadStringResource(IDS_MENU_TEMPO_RANGE).c_str());
}

void CBpmCheckerDlg::CreateBeatLight() {
  m_beatLight.Create(&m_wndDisplay, kBeatLightPixels, kBeatLightColor, [this] {
    return m_click.ClickSoundingAt(MonotonicNowNs(), kBeatFlashNs);
  });
}

void CBpmCheckerDlg::OnTap(std::int64_t tapNs) {
  // A tap ends listening, keeping the tempo it found, and starts a run of its own.
  StopListening();
  if (m_bCalibrating) {
    OnCalibrationTap(tapNs);
    return;
  }
  const TapResult result = m_tap.Tap(tapNs);
  // A lone press changes nothing: a click on the display is also just that.
  if (result.state == TapState::kNone) return;
  m_click.m_nTempo = static_cast<UINT>(result.tempoCount);
  UpdateDisplay();
  m_wndStatus.SetWindowText(TapStatusText(result));
  if (result.state == TapState::kReady) {
    // The next click on the next tap the line predicts, heard there.
    if (const auto next = result.NextBeatAfter(MonotonicNowNs())) m_click.ResyncGridAt(*next);
    m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_CLICK));
  }
}

void CBpmCheckerDlg::EndFinding() {
  m_tap.Reset();
  StopListening();
  if (m_bCalibrating) {
    m_bCalibrating = false;
    m_wndStatus.SetWindowText("");
  }
}

void CBpmCheckerDlg::LoadLatencyOffset() {
  CWinApp* app = AfxGetApp();
  if (!app) return;
  // Stored as the 32-bit pattern of a signed number; anything out of range is 0.
  const int stored = static_cast<int>(app->GetProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, 0));
  ApplyLatencyOffset(stored >= -LATENCY_OFFSET_LIMIT_MS && stored <= LATENCY_OFFSET_LIMIT_MS ? stored
                                                                                            : 0);
}

void CBpmCheckerDlg::ApplyLatencyOffset(int offsetMs) {
  m_nLatencyOffsetMs = offsetMs;
  m_click.SetLatencyOffsetNs(static_cast<std::int64_t>(offsetMs) * 1'000'000);
  // A running click keeps its beat, now heard where it belongs.
  if (const auto beat = m_click.NearestClickNs(MonotonicNowNs())) m_click.ResyncGridAt(*beat);
}

void CBpmCheckerDlg::OnLatencyOffset() {
  int offsetMs = m_nLatencyOffsetMs;
  if (!PromptForInteger(LoadStringResource(IDS_LATENCY_PROMPT), m_nLatencyOffsetMs,
                        -LATENCY_OFFSET_LIMIT_MS, LATENCY_OFFSET_LIMIT_MS, &offsetMs)) {
    return;
  }
  ApplyLatencyOffset(offsetMs);
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, offsetMs);
}

void CBpmCheckerDlg::OnCalibrate() {
  if (m_port.m_bMidiError) return;
  EndFinding();
  m_bCalibrating = true;
  m_calibration.Reset();
  m_calibrationClicks.clear();
  // A steady click to tap along with.
  if (m_click.m_nTimerEvent == 0) SyncClick();
  m_wndHint.SetWindowText(LoadStringResource(IDS_CALIBRATE_HINT));
  m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_CALIBRATE_STATUS).c_str(), 0));
}

void CBpmCheckerDlg::OnCalibrationTap(std::int64_t tapNs) {
  // The clicks as heard: the grid already carries the current offset, so the
  // measured difference adds to it.
  if (const auto click = m_click.NearestClickNs(tapNs)) {
    if (m_calibrationClicks.insert(*click).second) m_calibration.AddClick(*click);
  }
  m_calibration.AddTap(tapNs);
  m_wndStatus.SetWindowText(
      FormatText(LoadStringResource(IDS_CALIBRATE_STATUS).c_str(), m_calibration.Taps()));
  const std::optional<int> measured = m_calibration.OffsetMs();
  if (!measured) return;
  m_bCalibrating = false;
  const int proposed = std::clamp(m_nLatencyOffsetMs + *measured, -LATENCY_OFFSET_LIMIT_MS,
                                  LATENCY_OFFSET_LIMIT_MS);
  const std::string question = FormatText(LoadStringResource(IDS_CALIBRATE_RESULT).c_str(),
                                          *measured, m_nLatencyOffsetMs, proposed);
  m_wndStatus.SetWindowText("");
  if (AfxMessageBox(question, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  ApplyLatencyOffset(proposed);
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, proposed);
}
