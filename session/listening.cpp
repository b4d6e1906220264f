#include "session/listening.h"

#include <atomic>
#include <cstddef>

#include "capture/audio_capture.h"
#include "metronome/click_scheduler.h"

namespace {

inline constexpr double kCaptureRate = 48000;
// The program's own click as heard back: its sound lasts about this long.
inline constexpr std::int64_t kOwnClickNs = 120'000'000;
// The built-in synthesizer, which plays into the default output.
inline constexpr UINT kBuiltinSynthDevice = 0;

class CapturedHearing final : public Hearing {
 public:
  explicit CapturedHearing(const CClickScheduler& click) : m_click(click), m_listener(kCaptureRate) {}
  CapturedHearing(const CapturedHearing&) = delete;
  CapturedHearing& operator=(const CapturedHearing&) = delete;

  // False with `error` set when the capture cannot start.
  bool Start(const std::string& source, std::string* error) {
    m_capture = StartCapture(
        source, kCaptureRate,
        [this](const float* mono, std::size_t n, std::int64_t firstSampleNs) {
          if (m_leaveOutOwnClicks.load(std::memory_order_relaxed)) LeaveOutOwnClicks(firstSampleNs, n);
          m_listener.Feed(mono, n, firstSampleNs);
        },
        error);
    if (m_capture == nullptr) return false;
    // Where the click cannot be in what is heard, the music's beats under it
    // stay in: a beat the music moves by less than the click's sound (a
    // player that lost a cycle, a DJ's nudge) is then followed, not hidden.
    if (m_capture->MonitorsAnotherOutput() && m_click.Device() == kBuiltinSynthDevice) {
      m_leaveOutOwnClicks.store(false, std::memory_order_relaxed);
    }
    return true;
  }

  TempoEstimate Estimate() const override { return m_listener.Estimate(); }
  bool Failed() const override { return m_capture && m_capture->Failed(); }
  std::string Error() const override { return m_capture ? m_capture->Error() : std::string(); }

 private:
  // Capture thread: the clicks heard in this block, or just before it, are the
  // program's own and no beat of the music.
  void LeaveOutOwnClicks(std::int64_t blockNs, std::size_t frames) {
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

  const CClickScheduler& m_click;  // read through its published grid only
  TempoListener m_listener;
  std::int64_t m_lastExcludedNs = 0;  // capture thread only
  std::atomic<bool> m_leaveOutOwnClicks{true};
  // Last, so the first to go: the capture stops before the listener it feeds.
  std::unique_ptr<AudioCapture> m_capture;
};

}  // namespace

std::unique_ptr<Hearing> StartCapturedHearing(const std::string& source, const CClickScheduler& click,
                                              std::string* error) {
  auto hearing = std::make_unique<CapturedHearing>(click);
  if (!hearing->Start(source, error)) return nullptr;
  return hearing;
}
