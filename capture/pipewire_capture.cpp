// The PipeWire backend of AudioCapture. The graph's real-time thread only
// stamps each block with the cycle that brought it and copies it into a ring;
// the thread loop hands the blocks on, so a slow listener never holds up the
// graph (and with it the click).
#include "capture/pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/pipewire_remote.h"
#include "audio/pulse_connection.h"
#include "base/monotonic_clock.h"
#include "base/realtime.h"
#include "base/spsc_ring.h"
#include "capture/capture_messages.h"

namespace {

constexpr std::int64_t kStartTimeoutNs = 1'500'000'000;
// As the click's stream asks: listening must not make the graph wake more often.
constexpr char kNodeLatency[] = "512/48000";
constexpr std::size_t kBlockFrames = 2048;  // a ring slot; a longer buffer takes several
constexpr std::size_t kRingBlocks = 64;     // over half a second at a desktop's quantum
constexpr int kMaxWaiting = 8;
constexpr long kSettleNs = 200'000'000;
constexpr int kServiceAnswerMs = 500;

struct StampedBlock {
  std::int64_t heardNs;
  std::uint32_t frames;
  float samples[kBlockFrames];
};

class PipeWireCapture final : public AudioCapture {
 public:
  PipeWireCapture(const PipeWireCaptureTarget& target, double sampleRate, CaptureBlockCallback onBlock)
      : target_(target), rate_(sampleRate), onBlock_(std::move(onBlock)) {}

  ~PipeWireCapture() override {
    if (loop_ != nullptr) {
      pw_thread_loop_lock(loop_);
      Disconnect();
      if (ready_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), ready_);
      if (lostTimer_ != nullptr) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), lostTimer_);
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
  }

  bool Failed() const override { return failed_.load(std::memory_order_acquire); }

  std::string Error() const override {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
  }

  const std::string& SourceName() const override { return target_.sourceName; }

  bool Start() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("mossgate-listen", nullptr);
    if (loop_ == nullptr) return false;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) return false;
    pw_thread_loop_lock(loop_);
    ready_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), &PipeWireCapture::OnBlocksReady, this);
    lostTimer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &PipeWireCapture::OnLostTimer, this);
    const bool started = ready_ != nullptr && lostTimer_ != nullptr && Connect() && WaitUntilStreaming();
    if (started) started_ = true;
    pw_thread_loop_unlock(loop_);
    return started;
  }

 private:
  // The rest under the loop's lock, or on its thread, unless marked real-time.
  bool Connect() {
    // The daemon behind the PulseAudio server we were pointed at, else the default.
    const std::string remote = PipeWireRemoteBesidePulseServer();
    core_ = pw_context_connect(
        context_, remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
    if (core_ == nullptr) return false;
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &PipeWireCapture::OnCoreError;
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    // A named input that disappears ends the stream (and says so) instead of
    // being silently replaced by another.
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME,
        "Mossgate BPM Checker", PW_KEY_NODE_LATENCY, kNodeLatency, PW_KEY_TARGET_OBJECT, target_.node.c_str(),
        PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    if (target_.sinkMonitor) pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    stream_ = pw_stream_new(core_, "Listening for the tempo", props);
    if (stream_ == nullptr) return false;
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireCapture::OnStateChanged;
      e.process = &PipeWireCapture::OnProcess;
      return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    // Mono at the caller's rate: the graph mixes down and resamples.
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(std::lround(rate_));
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT);
    return pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) == 0;
  }

  void Disconnect() {
    if (stream_ != nullptr) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
  }

  bool WaitUntilStreaming() {
    const std::int64_t deadline = MonotonicNowNs() + kStartTimeoutNs;
    while (state_ != PW_STREAM_STATE_STREAMING && state_ != PW_STREAM_STATE_ERROR && !Failed()) {
      if (MonotonicNowNs() >= deadline) break;
      pw_thread_loop_timed_wait(loop_, 1);
    }
    return state_ == PW_STREAM_STATE_STREAMING && !Failed();
  }

  void Fail(const std::string& why) {
    if (Failed()) return;
    {
      std::lock_guard<std::mutex> lock(errorMutex_);
      error_ = why;
    }
    // Release: a reader that sees the flag sees the message.
    failed_.store(true, std::memory_order_release);
    pw_thread_loop_signal(loop_, false);
  }

  static void OnCoreError(void* self, std::uint32_t id, int, int res, const char*) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    if (id == PW_ID_CORE && res == -EPIPE) capture->Fail(kCaptureServerGone);
  }

  // Once listening, a stream that errs or is taken off the graph has lost its
  // input, or the server. The desktop's PulseAudio service, with the sinks it
  // made, may go some seconds before the daemon: whether the server is
  // there, the service tells, once the graph has settled.
  static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    capture->state_ = state;
    if (capture->started_ && !capture->lost_ &&
        (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)) {
      capture->lost_ = true;
      timespec after{0, kSettleNs};
      timespec once{0, 0};
      pw_loop_update_timer(pw_thread_loop_get_loop(capture->loop_), capture->lostTimer_, &after, &once, false);
    }
    pw_thread_loop_signal(capture->loop_, false);
  }

  static void OnLostTimer(void* self, std::uint64_t) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    PulseConnection service;
    const bool answers =
        service.Open(PulseConnection::Clock::now() + std::chrono::milliseconds(kServiceAnswerMs), nullptr);
    capture->Fail(answers ? CaptureSourceGone(capture->target_.sourceName) : std::string(kCaptureServerGone));
  }

  MOSSGATE_REALTIME static void OnProcess(void* self) { static_cast<PipeWireCapture*>(self)->Process(); }

  // Real-time: the graph waits for this node.
  MOSSGATE_REALTIME void Process() noexcept {
    pw_buffer* waiting[kMaxWaiting];
    int n = 0;
    std::int64_t frames = 0;
    while (n < kMaxWaiting) {
      pw_buffer* b = pw_stream_dequeue_buffer(stream_);
      if (b == nullptr) break;
      frames += Frames(*b);
      waiting[n++] = b;
    }
    if (n == 0) return;
    const double nsPerFrame = 1e9 / rate_;
    // The newest block is the one the sink hands on in this cycle, heard (by
    // the graph's playback clock, which times the click) from the cycle's
    // time on; blocks a late wake-up left waiting stand just before it. The
    // converter's frames in hand are older still, and a device's delay lies
    // between its sound and the graph: after it for a sink, before for a
    // microphone.
    std::int64_t firstNs = nextNs_;
    pw_time time{};
    if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom != 0 && time.now != 0) {
      const double delayNs = static_cast<double>(time.delay) * 1e9 * time.rate.num / time.rate.denom;
      const std::int64_t before = frames - Frames(*waiting[n - 1]) + static_cast<std::int64_t>(time.buffered);
      firstNs = time.now - std::llround(static_cast<double>(before) * nsPerFrame +
                                        (target_.sinkMonitor ? -delayNs : delayNs));
    } else if (nextNs_ == 0) {
      firstNs = MonotonicNowNs() - std::llround(static_cast<double>(frames) * nsPerFrame);
    }
    std::int64_t done = 0;
    for (int i = 0; i < n; ++i) {
      const spa_data& d = waiting[i]->buffer->datas[0];
      const std::int64_t count = Frames(*waiting[i]);
      const auto* samples = reinterpret_cast<const std::uint8_t*>(d.data) + (count > 0 ? d.chunk->offset : 0);
      for (std::int64_t at = 0; at < count;) {
        const auto part = static_cast<std::uint32_t>(std::min<std::int64_t>(count - at, kBlockFrames));
        StampedBlock& slot = scratch_;
        slot.heardNs = firstNs + std::llround(static_cast<double>(done + at) * nsPerFrame);
        slot.frames = part;
        std::memcpy(slot.samples, samples + at * sizeof(float), part * sizeof(float));
        // A full ring (the listener stalled) drops the block: the stamps of
        // the next ones say where they stand.
        ring_.Push(slot);
        at += part;
      }
      done += count;
      pw_stream_queue_buffer(stream_, waiting[i]);
    }
    nextNs_ = firstNs + std::llround(static_cast<double>(frames) * nsPerFrame);
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), ready_);
  }

  MOSSGATE_REALTIME static std::int64_t Frames(const pw_buffer& b) noexcept {
    const spa_data& d = b.buffer->datas[0];
    if (d.data == nullptr || d.chunk == nullptr) return 0;
    const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
    return std::min(d.chunk->size, d.maxsize - offset) / sizeof(float);
  }

  // The loop's thread: the listener gets the blocks, not under any lock of
  // the graph's.
  static void OnBlocksReady(void* self, std::uint64_t) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    StampedBlock& block = capture->delivered_;
    while (capture->ring_.Pop(block)) {
      if (!capture->Failed()) capture->onBlock_(block.samples, block.frames, block.heardNs);
    }
  }

  const PipeWireCaptureTarget target_;
  const double rate_;
  CaptureBlockCallback onBlock_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* ready_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  bool started_ = false;
  bool lost_ = false;
  spa_source* lostTimer_ = nullptr;
  // The graph's real-time thread alone.
  StampedBlock scratch_{};
  std::int64_t nextNs_ = 0;  // where the next block follows on
  SpscRing<StampedBlock, kRingBlocks> ring_;
  StampedBlock delivered_{};  // the loop's thread alone
  std::atomic<bool> failed_{false};
  mutable std::mutex errorMutex_;
  std::string error_;
};

}  // namespace

std::unique_ptr<AudioCapture> StartPipeWireCapture(const PipeWireCaptureTarget& target, double sampleRate,
                                                   CaptureBlockCallback onBlock) {
  auto capture = std::make_unique<PipeWireCapture>(target, sampleRate, std::move(onBlock));
  if (!capture->Start()) return nullptr;
  return capture;
}
