#pragma once
// Hearing the music from the audio server: the capture feeding the tempo
// listener, with the program's own clicks left out of what it hears.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "analysis/tempo_listener.h"
#include "capture/audio_capture.h"
#include "session/hearing.h"

class CClickScheduler;

// The HearingStarter of the program.
std::unique_ptr<Hearing> StartCapturedHearing(const std::string& source, const CClickScheduler& click,
                                              std::string* error);

class CapturedHearing final : public Hearing {
 public:
  static constexpr double kCaptureRate = 48000;

  explicit CapturedHearing(const CClickScheduler& click);
  // The capture stops before the listener it feeds goes.
  ~CapturedHearing() override = default;
  CapturedHearing(const CapturedHearing&) = delete;
  CapturedHearing& operator=(const CapturedHearing&) = delete;

  // False with `error` set when the capture cannot start.
  bool Start(const std::string& source, std::string* error);

  TempoEstimate Estimate() const override { return m_listener.Estimate(); }
  bool Failed() const override { return m_capture && m_capture->Failed(); }
  std::string Error() const override { return m_capture ? m_capture->Error() : std::string(); }

 private:
  // Capture thread: the clicks heard in this block, or just before it, are the
  // program's own and no beat of the music.
  void LeaveOutOwnClicks(std::int64_t blockNs, std::size_t frames);

  const CClickScheduler& m_click;  // read through its published grid only
  TempoListener m_listener;
  std::int64_t m_lastExcludedNs = 0;  // capture thread only
  std::unique_ptr<AudioCapture> m_capture;  // last: the first to go
};
