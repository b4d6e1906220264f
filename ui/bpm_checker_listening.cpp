// Listening to the music for its tempo and beat: L and the menu start and
// stop it, and what the session hears shows as it goes.
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "capture/audio_capture.h"
#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "ui/bpm_checker_dlg.h"
#include "ui/listen_status.h"

namespace {

inline constexpr int kListenPollMs = 100;

void ShowListenError(const std::string& error) {
  AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_LISTEN).c_str(), error.c_str()), MB_ICONEXCLAMATION);
}

}  // namespace

void CBpmCheckerDlg::OnListen() {
  if (IsListening()) {
    StopListening();
    return;
  }
  CWinApp* app = AfxGetApp();
  const std::string source =
      app ? app->GetProfileString(PROFILE_SECTION, PROFILE_LISTEN_SOURCE, "") : std::string();
  std::string error;
  switch (m_session.StartListening(source, &error)) {
    case ListenStart::kNoPort:
      return;
    case ListenStart::kNoCapture:
      // The metronome stays as it was.
      ShowListenError(error);
      return;
    case ListenStart::kStarted:
      break;
  }
  m_wndHint.SetWindowText(LoadStringResource(IDS_LISTEN_HINT));
  m_wndStatus.SetWindowText(ListenStatusText({}));
  m_listenPoll.Start(kListenPollMs, [this] { OnListenPoll(); });
}

void CBpmCheckerDlg::OnListenPoll() {
  const ListenPoll poll = m_session.PollListening(MonotonicNowNs());
  if (poll.failed) {
    ShowListenError(poll.error);
    return;
  }
  const ListenStep& step = poll.step;
  switch (step.kind) {
    case ListenStep::Kind::kNothing:
      return;
    case ListenStep::Kind::kFinding:
      // The tempo being found, in whole BPM until the listener is sure of it.
      m_wndDisplay.SetWindowText(std::to_string(step.wholeBpm));
      break;
    case ListenStep::Kind::kHolding:
      break;
    case ListenStep::Kind::kLock:
      UpdateDisplay();
      break;
  }
  m_wndStatus.SetWindowText(ListenStatusText(step));
}

void CBpmCheckerDlg::ListeningStopped() {
  m_listenPoll.Stop();
  UpdateDisplay();
  m_wndStatus.SetWindowText("");
}

void CBpmCheckerDlg::OnChooseListenSource() {
  std::string error;
  const std::vector<CaptureSource> sources = ListCaptureSources(&error);
  if (sources.empty()) {
    AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_LISTEN).c_str(), error.c_str()),
                  MB_ICONEXCLAMATION);
    return;
  }
  CWinApp* app = AfxGetApp();
  const std::string current =
      app ? app->GetProfileString(PROFILE_SECTION, PROFILE_LISTEN_SOURCE, "") : std::string();
  // First the default: whatever the computer plays, wherever it plays it.
  std::vector<std::string> items = {LoadStringResource(IDS_LISTEN_DEFAULT_SOURCE)};
  int selected = 0;
  for (const CaptureSource& s : sources) {
    if (s.name == current) selected = static_cast<int>(items.size());
    items.push_back(s.description);
  }
  int chosen = 0;
  if (!PromptForChoice(LoadStringResource(IDS_LISTEN_SOURCE_PROMPT), items, selected, &chosen)) return;
  const std::string name = chosen == 0 ? std::string() : sources[chosen - 1].name;
  if (app) app->WriteProfileString(PROFILE_SECTION, PROFILE_LISTEN_SOURCE, name.c_str());
}
