#include "session/listening.h"

#include "metronome/click_scheduler.h"

namespace {

// The program's own click as heard back: its sound lasts about this long.
inline constexpr std::int64_t kOwnClickNs = 120'000'000;

}  // namespace

std::unique_ptr<Hearing> StartCapturedHearing(const std::string& source, const CClickScheduler& click,
                                              std::string* error) {
  auto hearing = std::make_unique<CapturedHearing>(click);
  if (!hearing->Start(source, error)) return nullptr;
  return hearing;
}

CapturedHearing::CapturedHearing(const CClickScheduler& click) : m_click(click), m_listener(kCaptureRate) {}

bool CapturedHearing::Start(const std::string& source, std::string* error) {
  m_capture = StartCapture(
      source, kCaptureRate,
      [this](const float* mono, std::size_t n, std::int64_t firstSampleNs) {
        LeaveOutOwnClicks(firstSampleNs, n);
        m_listener.Feed(mono, n, firstSampleNs);
      },
      error);
  return m_capture != nullptr;
}

void CapturedHearing::LeaveOutOwnClicks(std::int64_t blockNs, std::size_t frames) {
  const CClickScheduler::HeardGrid grid = m_click.PublishedGrid();
  if (grid.beatNs <= 0) return;
  const std::int64_t end = blockNs + static_cast<std::int64_t>(frames * 1e9 / kCaptureRate);
  const std::int64_t from = blockNs - kOwnClickNs;
  std::int64_t k = (from - grid.originNs) / grid.beatNs;
  for (std::int64_t at = grid.originNs + k * grid.beatNs; at < end; at += grid.beatNs) {
    if (at < from || at <= m_lastExcludedNs) continue;
    m_listener.ExcludeMoment(at, kOwnClickNs);
    m_lastExcludedNs = at;
  }
}
