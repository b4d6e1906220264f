// The tempo shared with other programs (Ableton Link): the menu item, its
// stored choice, and what the other peers change, shown.
#include <string>

#include "base/monotonic_clock.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "metronome/tempo.h"
#include "ui/bpm_checker_dlg.h"

namespace {
// How often the window compares the click with the session: well within a
// beat, so that a click moved onto the session's grid waits at most one.
inline constexpr int kLinkPollMs = 100;
}  // namespace

void CBpmCheckerDlg::LoadLinkSetting() {
  CWinApp* app = AfxGetApp();
  // Joining opens the network: only an unmistakable 1 does it.
  SetLinked(app != nullptr && app->GetProfileInt(PROFILE_SECTION, PROFILE_ABLETON_LINK, 0) == 1);
}

void CBpmCheckerDlg::OnToggleLink() {
  const bool on = !m_session.Linked();
  SetLinked(on);
  // A store that cannot be written is not reported: the choice holds for this run.
  if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(PROFILE_SECTION, PROFILE_ABLETON_LINK, on ? 1 : 0);
}

void CBpmCheckerDlg::SetLinked(bool on) {
  m_session.SetLinked(on);
  const bool linked = m_session.Linked();
  if (CMenu* menu = GetSystemMenu(FALSE)) menu->CheckMenuItem(IDM_LINK, linked ? MF_CHECKED : MF_UNCHECKED);
  if (linked) {
    m_linkPoll.Start(kLinkPollMs, [this] { OnLinkPoll(); });
    return;
  }
  m_linkPoll.Stop();
  // The peers' count goes with the session; any other text stays.
  if (!m_linkStatus.empty() && m_wndStatus.GetSafeHwnd() && m_wndStatus.GetWindowText() == m_linkStatus) {
    m_wndStatus.SetWindowText("");
  }
  m_linkStatus.clear();
}

void CBpmCheckerDlg::OnLinkPoll() {
  // Every time, not only when Link tells: a peer that moves the beats without
  // a change of tempo tells nothing, and the click must follow it too.
  if (m_session.FollowShared(MonotonicNowNs())) {
    m_wndDisplay.SetWindowText(TempoToText(m_session.Tempo()));
    if (!m_tapStatus.empty() && m_wndStatus.GetWindowText() == m_tapStatus) m_wndStatus.SetWindowText("");
  }
  // The count takes only a free status line, or its own: a tap run, listening,
  // a calibration, the splash and the prompts keep theirs.
  const int peers = m_session.LinkPeers();
  const std::string wanted = peers > 0 ? FormatText(LoadStringResource(IDS_LINK_STATUS).c_str(), peers) : "";
  const std::string shown = m_wndStatus.GetWindowText();
  if (shown == wanted || !(shown.empty() || shown == m_linkStatus)) return;
  m_wndStatus.SetWindowText(wanted);
  m_linkStatus = wanted;
}
