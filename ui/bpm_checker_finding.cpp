// Finding the tempo without stepping to it: tap tempo, the beat light, and the
// latency offset with its tap-along calibration.
#include <optional>
#include <string>

#include "analysis/tap_status.h"
#include "base/monotonic_clock.h"
#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "ui/bpm_checker_dlg.h"

namespace {

// How long the beat light stays lit after a click is heard.
inline constexpr std::int64_t kBeatFlashNs = 80'000'000;
inline constexpr int kBeatLightPixels = 9;
inline constexpr COLORREF kBeatLightColor = RGB(255, 60, 40);

}  // namespace

void CBpmCheckerDlg::AddFindingMenuItems() {
  // OnInitDialog calls this before LoadLinkSetting, because SetLinked puts its check mark on the
  // IDM_LINK item added here.
  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (!pSysMenu) return;
  pSysMenu->AppendMenu(MF_SEPARATOR);
  pSysMenu->AppendMenu(MF_STRING, IDM_LATENCY, LoadStringResource(IDS_MENU_LATENCY).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_CALIBRATE, LoadStringResource(IDS_MENU_CALIBRATE).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_LISTEN, LoadStringResource(IDS_MENU_LISTEN).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_SOURCE, LoadStringResource(IDS_MENU_SOURCE).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_TEMPO_RANGE, LoadStringResource(IDS_MENU_TEMPO_RANGE).c_str());
  pSysMenu->AppendMenu(MF_STRING, IDM_LINK, LoadStringResource(IDS_MENU_LINK).c_str());
}

// The light calls this function for its state and for how long that state holds. A moved click
// grid makes the promised time wrong, which is why ClickGridChanged calls Refresh.
void CBpmCheckerDlg::CreateBeatLight() {
  m_beatLight.Create(&m_wndDisplay, kBeatLightPixels, kBeatLightColor, [this] {
    const std::int64_t now = MonotonicNowNs();
    const CClickScheduler& click = m_session.Click();
    CIndicatorLight::State state;
    state.lit = click.ClickSoundingAt(now, kBeatFlashNs);
    // Lit, it holds until the flash has run; dark, until the next click is heard.
    const std::optional<std::int64_t> heard = state.lit ? click.NearestClickNs(now) : click.NextClickNs(now);
    // Lit, with the click heard at 1000 ms and now 1030 ms, it holds 1000 + 80 - 1030 = 50 ms.
    // Dark at 1100 ms with the next click at 1500 ms, it holds 400 ms. With no click known,
    // holdsNs keeps its default.
    if (heard) state.holdsNs = *heard + (state.lit ? kBeatFlashNs : 0) - now;
    return state;
  });
}

// The tap's own time is passed apart from the present time, so a delay before this handler runs
// need not count as part of the tap. During a calibration the tap goes to ShowCalibrationTap and
// leaves the tempo display alone.
void CBpmCheckerDlg::OnTap(std::int64_t tapNs) {
  const TapOutcome tap = m_session.Tap(tapNs, MonotonicNowNs());
  if (tap.calibrating) {
    ShowCalibrationTap(tap);
    return;
  }
  if (tap.run.state == TapState::kNone) return;
  // Comes first because it puts the sync prompt in the status line, which the tap text then
  // replaces.
  UpdateDisplay();
  // Kept so that OnLinkPoll can recognise this text and clear it when another peer sets the tempo,
  // without wiping anyone else's.
  m_tapStatus = TapStatusText(tap.run);
  m_wndStatus.SetWindowText(m_tapStatus);
  if (tap.run.state == TapState::kReady) m_wndHint.SetWindowText(LoadStringResource(IDS_HINT_CLICK));
}

void CBpmCheckerDlg::LoadLatencyOffset() {
  CWinApp* app = AfxGetApp();
  if (!app) return;
  // Stored as the 32-bit pattern of a signed number; anything out of range is 0.
  const int stored = static_cast<int>(app->GetProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, 0));
  ApplyLatencyOffset(stored >= -LATENCY_OFFSET_LIMIT_MS && stored <= LATENCY_OFFSET_LIMIT_MS ? stored
                                                                                            : 0);
}

// Changes the running session only; callers with a new value write it to the store themselves.
void CBpmCheckerDlg::ApplyLatencyOffset(int offsetMs) { m_session.SetLatencyOffsetMs(offsetMs, MonotonicNowNs()); }

void CBpmCheckerDlg::OnLatencyOffset() {
  const int current = m_session.LatencyOffsetMs();
  int offsetMs = current;
  // Cancelling leaves both the running offset and the stored one untouched.
  if (!PromptForInteger(LoadStringResource(IDS_LATENCY_PROMPT), current, -LATENCY_OFFSET_LIMIT_MS,
                        LATENCY_OFFSET_LIMIT_MS, &offsetMs)) {
    return;
  }
  ApplyLatencyOffset(offsetMs);
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, offsetMs);
}

void CBpmCheckerDlg::OnCalibrate() {
  // When the session refuses to start, the hint and status line keep their texts.
  if (!m_session.StartCalibration()) return;
  m_wndHint.SetWindowText(LoadStringResource(IDS_CALIBRATE_HINT));
  m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_CALIBRATE_STATUS).c_str(), 0));
}

// Shows the count on each calibration tap and, once the session has a measurement, asks whether to
// use the result. The question gives the measured value, the offset still in force and the
// proposed one; only the proposed one is ever applied.
void CBpmCheckerDlg::ShowCalibrationTap(const TapOutcome& tap) {
  m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_CALIBRATE_STATUS).c_str(), tap.calibrationTaps));
  if (!tap.measuredMs) return;
  const std::string question = FormatText(LoadStringResource(IDS_CALIBRATE_RESULT).c_str(), *tap.measuredMs,
                                          m_session.LatencyOffsetMs(), tap.proposedMs);
  // Cleared before the box opens, so the finished count does not stand behind the question or
  // remain after it is answered.
  m_wndStatus.SetWindowText("");
  // Anything but OK keeps the old offset, running and stored.
  if (AfxMessageBox(question, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  ApplyLatencyOffset(tap.proposedMs);
  if (CWinApp* app = AfxGetApp()) {
    app->WriteProfileInt(PROFILE_SECTION, PROFILE_LATENCY_OFFSET, tap.proposedMs);
  }
}
