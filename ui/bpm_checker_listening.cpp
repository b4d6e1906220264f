// Listening to the music for its tempo and beat: the capture, the listener,
// and the click taking both once the listener is sure.
#include <cmath>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"
#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "metronome/tempo.h"
#include "ui/bpm_checker_dlg.h"

namespace {

inline constexpr double kCaptureRate = 48000;
inline constexpr int kListenPollMs = 100;
// The program's own click as heard back: its sound lasts about this long.
inline constexpr std::int64_t kOwnClickNs = 120'000'000;
// Once locked, the grid follows the music's beat this often.
inline constexpr std::int64_t kRelockNs = 4'000'000'000;

}  // namespace

void CBpmCheckerDlg::OnListen() {
  if (IsListening()) {
    StopListening();
    return;
  }
  if (m_port.m_bMidiError) return;
  EndFinding();
  m_listener = std::make_unique<TempoListener>(kCaptureRate);
  m_listenedTempo = ListenedTempo(m_tempoRange);
  m_lastExcludedNs = 0;
  std::string error;
  CWinApp* app = AfxGetApp();
  const std::string source =
      app ? app->GetProfileString(PROFILE_SECTION, PROFILE_LISTEN_SOURCE, "") : std::string();
  m_capture = StartCapture(
      source, kCaptureRate,
      [this](const float* mono, std::size_t n, std::int64_t firstSampleNs) {
        LeaveOutOwnClicks(firstSampleNs, n);
        m_listener->Feed(mono, n, firstSampleNs);
      },
      &error);
  if (!m_capture) {
    m_listener.reset();
    // The metronome stays as it was.
    AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_LISTEN).c_str(), error.c_str()),
                  MB_ICONEXCLAMATION);
    return;
  }
  m_bListenLocked = false;
  m_wndHint.SetWindowText(LoadStringResource(IDS_LISTEN_HINT));
  m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_LISTEN_STATUS).c_str(), 0));
  m_listenPoll.Start(kListenPollMs, [this] { OnListenPoll(); });
}

void CBpmCheckerDlg::LeaveOutOwnClicks(std::int64_t blockNs, std::size_t frames) {
  // Capture thread: the clicks heard in this block, or just before it, are the
  // program's own and no beat of the music.
  const CClickScheduler::HeardGrid grid = m_click.PublishedGrid();
  if (grid.beatNs <= 0) return;
  const std::int64_t end = blockNs + static_cast<std::int64_t>(frames * 1e9 / kCaptureRate);
  const std::int64_t from = blockNs - kOwnClickNs;
  std::int64_t k = (from - grid.originNs) / grid.beatNs;
  for (std::int64_t at = grid.originNs + k * grid.beatNs; at < end; at += grid.beatNs) {
    if (at < from || at <= m_lastExcludedNs) continue;
    m_listener->ExcludeMoment(at, kOwnClickNs);
    m_lastExcludedNs = at;
  }
}

void CBpmCheckerDlg::OnListenPoll() {
  if (!m_listener) return;
  if (m_capture && m_capture->Failed()) {
    const std::string error = m_capture->Error();
    StopListening();
    AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_LISTEN).c_str(), error.c_str()),
                  MB_ICONEXCLAMATION);
    return;
  }
  TempoEstimate e = m_listener->Estimate();
  if (e.valid) {
    // In the user's range and at the level the double and half keys chose.
    // The music's beat is a beat of its doubled tempo too, and of one of the
    // halved tempo's two phases: once locked the grid keeps its own phase.
    e.bpm = m_listenedTempo.Shown(e.bpm);
    e.periodNs = 60e9 / e.bpm;
  }
  const int percent = e.valid ? static_cast<int>(std::lround(e.confidence * 100)) : 0;
  if (!e.valid) return;
  const UINT count = TempoValidate(static_cast<UINT>(std::lround(e.bpm * 100)));
  if (!e.sure) {
    // The tempo being found, in whole BPM until the listener is sure of it.
    if (!m_bListenLocked) m_wndDisplay.SetWindowText(std::to_string((count + 50) / 100));
    m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_LISTEN_STATUS).c_str(), percent));
    return;
  }
  const std::int64_t now = MonotonicNowNs();
  if (!m_bListenLocked || count != m_click.m_nTempo || now - m_lastRelockNs > kRelockNs) {
    // The listener hears the output's own sound (the monitor), where the
    // clicks play the offset before they are heard: the music's beat there is
    // heard the offset later too.
    std::int64_t beatNs = e.beatNs + m_click.LatencyOffsetNs();
    if (m_bListenLocked) {
      // Once the click sits on the beats it hides them from the listener, which
      // then hears mostly the off-beats: a jump of the phase by a quarter beat
      // or more is that, not the music; the grid keeps its own phase.
      if (const auto ours = m_click.NearestClickNs(beatNs)) {
        const double offBy = std::fabs(static_cast<double>(beatNs - *ours));
        if (offBy >= e.periodNs / 4) beatNs = *ours;
      }
    }
    m_click.m_nTempo = count;
    UpdateDisplay();
    // On the music's beat as heard: the grid carries the output's latency.
    m_click.ResyncGridAt(beatNs);
    m_bListenLocked = true;
    m_lastRelockNs = now;
  }
  m_wndStatus.SetWindowText(FormatText(LoadStringResource(IDS_LISTEN_STATUS).c_str(), percent));
}

void CBpmCheckerDlg::StopListening() {
  if (!IsListening()) return;
  m_listenPoll.Stop();
  // The capture thread stops before the listener it feeds goes.
  m_capture.reset();
  if (!m_bListenLocked) {
    // Keep the tempo shown, whole BPM as it was while unsure.
    const std::string shown = m_wndDisplay.GetWindowText();
    char* end = nullptr;
    const long bpm = std::strtol(shown.c_str(), &end, 10);
    if (end != shown.c_str() && *end == '\0') m_click.m_nTempo = TempoValidate(static_cast<UINT>(bpm * 100));
  }
  m_listener.reset();
  m_bListenLocked = false;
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
