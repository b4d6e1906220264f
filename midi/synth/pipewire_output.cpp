// The built-in synthesizer's own stream in the PipeWire graph. Each block is
// rendered in the graph's own cycle, and the graph tells when its first frame
// is heard (pw_stream_get_time_n: the cycle's time, the device's delay, what
// is still queued): the driver keeps that clock, rate-corrected, so no
// estimate of ours stands between a stamp and its frame.
//
// Through PipeWire's PulseAudio server the same stream would be timed by
// reports of the last graph cycle stamped with a later time, stale by up to a
// quantum; asking the graph itself needs no such guess.
//
// A node of the graph is woken every cycle, and in a virtual machine each
// wake-up costs more than the block it renders. So while nothing sounds and
// nothing is queued the stream leaves the graph (pw_stream_set_active), and
// the next message posted brings it back: a tick is posted a path latency
// and a margin ahead of its beat, and the stream is back within a cycle or
// two. Between a metronome's clicks it rests about half the time. Coming
// back takes the daemon a cycle or several (up to 40 ms seen at a 10 ms
// quantum), so that time, as measured over the last wake-ups, is part of the
// path latency senders go ahead by: a tick posted then still finds the
// stream back before its block is due.
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/graph_cycle.h"
#include "audio/pipewire_remote.h"
#include "audio/stream_clock.h"
#include "midi/message_time.h"
#include "base/realtime.h"
#include "midi/synth/audio_output.h"
#include "midi/synth/interleave.h"
#include "midi/synth/realtime_priority.h"
#include "midi/synth/synth_engine.h"

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kStride = kChannels * sizeof(float);
constexpr std::size_t kMaxChunkFrames = 8192;
// The quantum asked of the graph: some 10 ms, for a key's click to come soon
// without waking the graph more often than a desktop's default.
constexpr char kNodeLatency[] = "512/48000";
// Added to the measured wait: a message's own trip to the render.
constexpr std::int64_t kLatencyMarginNs = 500'000;
constexpr std::int64_t kReconnectNs = 1'000'000'000;
// A block amended this close to being heard may already be on its way.
constexpr std::int64_t kAmendGuardNs = 1'000'000;
// Silent cycles before the stream rests: the block the graph plays in this
// cycle was rendered in the one before, so both must have been silent.
constexpr int kIdleCyclesBeforeRest = 2;
// Wake-ups the allowance for the next is the longest of, and the allowance
// before any is measured.
constexpr int kWakesRemembered = 16;
constexpr std::int64_t kFirstWakeAllowanceNs = 40'000'000;

// The graph places every block exactly: no readings are kept to fit.
StreamClock::Options PlacedClockOptions(double sampleRate) {
  StreamClock::Options options;
  options.sampleRate = sampleRate;
  options.capacity = 4;
  return options;
}
// PipeWire's own clients run their graph threads at 83, below the daemon's 88:
// the graph waits for every node in a cycle, so ours must wake as promptly as
// theirs. Where only the desktop's broker grants it, its usual ceiling.
constexpr int kRealtimePriority = 83;
constexpr int kBrokerRealtimePriority = 20;

class PipeWireOutput final : public AudioOutput {
 public:
  explicit PipeWireOutput(SynthEngine& engine)
      : engine_(engine), clock_(PlacedClockOptions(engine.SampleRate())), left_(kMaxChunkFrames), right_(kMaxChunkFrames) {}

  ~PipeWireOutput() override {
    engine_.SetUrgentHook(nullptr, nullptr);
    engine_.SetQueuedHook(nullptr, nullptr);
    if (loop_ != nullptr) {
      pw_thread_loop_lock(loop_);
      Disconnect();
      pw_loop* loop = pw_thread_loop_get_loop(loop_);
      if (retry_ != nullptr) pw_loop_destroy_source(loop, retry_);
      if (rest_ != nullptr) pw_loop_destroy_source(loop, rest_);
      if (wake_ != nullptr) pw_loop_destroy_source(loop, wake_);
      pw_thread_loop_unlock(loop_);
      pw_thread_loop_stop(loop_);
    }
    if (context_ != nullptr) pw_context_destroy(context_);
    if (loop_ != nullptr) pw_thread_loop_destroy(loop_);
  }

  std::int64_t LatencyNs() const override { return latencyNs_.load(std::memory_order_relaxed); }

  bool Start(std::chrono::milliseconds timeout) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("mossgate-click", nullptr);
    if (loop_ == nullptr) return false;
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (context_ == nullptr || pw_thread_loop_start(loop_) < 0) return false;
    pw_thread_loop_lock(loop_);
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    retry_ = pw_loop_add_timer(loop, &PipeWireOutput::OnRetry, this);
    rest_ = pw_loop_add_event(loop, &PipeWireOutput::OnRest, this);
    wake_ = pw_loop_add_event(loop, &PipeWireOutput::OnWake, this);
    engine_.SetUrgentHook(&PipeWireOutput::OnUrgent, this);
    engine_.SetQueuedHook(&PipeWireOutput::OnQueued, this);
    const bool started = retry_ != nullptr && rest_ != nullptr && wake_ != nullptr && Connect() &&
                         WaitUntilStreaming(timeout);
    pw_thread_loop_unlock(loop_);
    return started;
  }

 private:
  // The rest under the loop's lock, or on its thread.
  bool Connect() {
    // A new stream joins the graph active; the graph's thread is not running.
    resting_.store(false);
    idleCycles_ = 0;
    // Never start a daemon of our own: the desktop's is the one that plays.
    // The daemon behind the PulseAudio server we were pointed at, else the default.
    const std::string remote = PipeWireRemoteBesidePulseServer();
    core_ = pw_context_connect(
        context_, remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr), 0);
    if (core_ == nullptr) return false;
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &PipeWireOutput::OnCoreError;
      return e;
    }();
    pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                             PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "Mossgate BPM Checker",
                                             PW_KEY_NODE_LATENCY, kNodeLatency, nullptr);
    // The sink a user chose for PulseAudio programs is this stream's too.
    if (const char* sink = std::getenv("PULSE_SINK"); sink != nullptr && *sink != '\0') {
      pw_properties_set(props, PW_KEY_TARGET_OBJECT, sink);
    }
    stream_ = pw_stream_new(core_, "Metronome click", props);
    if (stream_ == nullptr) return false;
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &PipeWireOutput::OnStateChanged;
      e.process = &PipeWireOutput::OnProcess;
      e.remove_buffer = &PipeWireOutput::OnRemoveBuffer;
      return e;
    }();
    pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
    std::uint8_t buffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(engine_.SampleRate());
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
  }

  void Disconnect() {
    if (stream_ != nullptr) {
      spa_hook_remove(&streamListener_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    lastOut_.store(nullptr, std::memory_order_relaxed);
    if (core_ != nullptr) {
      spa_hook_remove(&coreListener_);
      pw_core_disconnect(core_);
      core_ = nullptr;
    }
    state_ = PW_STREAM_STATE_UNCONNECTED;
  }

  bool WaitUntilStreaming(std::chrono::milliseconds timeout) {
    const std::int64_t deadline = MonotonicNowNs() + timeout.count() * 1'000'000;
    while (state_ != PW_STREAM_STATE_STREAMING && state_ != PW_STREAM_STATE_ERROR && core_ != nullptr) {
      const std::int64_t left = deadline - MonotonicNowNs();
      if (left <= 0) break;
      pw_thread_loop_timed_wait(loop_, static_cast<int>(std::max<std::int64_t>(1, left / 1'000'000'000)));
    }
    return state_ == PW_STREAM_STATE_STREAMING;
  }

  // The daemon went away or failed the stream: nothing plays until it is
  // found again, tried every second.
  void Lost() {
    pw_thread_loop_signal(loop_, false);
    timespec first{kReconnectNs / 1'000'000'000, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &first, &first, false);
  }

  static void OnRetry(void* self, std::uint64_t) {
    auto* output = static_cast<PipeWireOutput*>(self);
    output->Disconnect();
    if (output->Connect()) {
      timespec off{0, 0};
      pw_loop_update_timer(pw_thread_loop_get_loop(output->loop_), output->retry_, &off, nullptr, false);
    } else {
      output->Disconnect();
    }
  }

  static void OnCoreError(void* self, std::uint32_t id, int, int res, const char*) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (id == PW_ID_CORE && res == -EPIPE) output->Lost();
  }

  static void OnStateChanged(void* self, pw_stream_state, pw_stream_state state, const char*) {
    auto* output = static_cast<PipeWireOutput*>(self);
    output->state_ = state;
    if (state == PW_STREAM_STATE_ERROR) {
      output->Lost();
      return;
    }
    pw_thread_loop_signal(output->loop_, false);
  }

  // The buffers go (renegotiated, the stream moved or destroyed): the last
  // block's memory is no longer ours to amend.
  static void OnRemoveBuffer(void* self, pw_buffer*) {
    static_cast<PipeWireOutput*>(self)->lastOut_.store(nullptr, std::memory_order_relaxed);
  }

  // The loop's thread: the graph's thread found nothing to play.
  static void OnRest(void* self, std::uint64_t) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (output->stream_ != nullptr && output->resting_.load()) pw_stream_set_active(output->stream_, false);
  }

  // The loop's thread: a message came while the stream rested (or was about to).
  static void OnWake(void* self, std::uint64_t) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (output->stream_ != nullptr && !output->resting_.load()) pw_stream_set_active(output->stream_, true);
  }

  // Any thread (the engine's poster), after a message is queued. Sequentially
  // consistent with Process's check of the queue: either it sees this message
  // or this sees that it rests.
  static void OnQueued(void* self) {
    auto* output = static_cast<PipeWireOutput*>(self);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (output->resting_.load() && output->resting_.exchange(false)) {
      output->wakeAskedNs_.store(MonotonicNowNs(), std::memory_order_relaxed);
      pw_loop_signal_event(pw_thread_loop_get_loop(output->loop_), output->wake_);
    }
  }

  // Any thread (the engine's poster): a take-back or a click wanted at once.
  // The next cycle, at most a block away, amends the block before it.
  static void OnUrgent(void* self) { static_cast<PipeWireOutput*>(self)->urgent_.store(true, std::memory_order_release); }

  MOSSGATE_REALTIME static void OnProcess(void* self) {
    auto* output = static_cast<PipeWireOutput*>(self);
    // The graph's thread in this process runs at normal priority where the
    // desktop's broker did not raise it: a block late by a busy moment is a
    // block the graph plays without us.
    if (!output->priorityTried_) {
      output->priorityTried_ = true;
      if (!MakeThisThreadRealtime(kRealtimePriority)) MakeThisThreadRealtime(kBrokerRealtimePriority);
    }
    output->Process();
  }

  // Real-time: the graph waits for these frames.
  MOSSGATE_REALTIME void Process() noexcept {
    if (const std::int64_t asked = wakeAskedNs_.exchange(0, std::memory_order_relaxed); asked != 0) {
      RememberWake(MonotonicNowNs() - asked);
    }
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (b == nullptr) return;
    spa_data& data = b->buffer->datas[0];
    auto* out = static_cast<float*>(data.data);
    if (out == nullptr) {
      pw_stream_queue_buffer(stream_, b);
      return;
    }
    std::size_t frames = std::min<std::size_t>(data.maxsize / kStride, kMaxChunkFrames);
    if (b->requested != 0) frames = std::min<std::size_t>(frames, b->requested);
    pw_time time{};
    if (pw_stream_get_time_n(stream_, &time, sizeof time) == 0 && time.rate.denom != 0 && time.now != 0) {
      GraphCycle cycle;
      cycle.nowNs = time.now;
      cycle.ticksPerSecond = static_cast<double>(time.rate.denom) / time.rate.num;
      cycle.delayTicks = time.delay;
      // A stream's block is played in the cycle after the one that asked for it.
      cycle.cycleTicks = std::llround(static_cast<double>(frames) * cycle.ticksPerSecond / engine_.SampleRate());
      // What this stream still holds: its queue, in bytes, and the converter's frames.
      cycle.queuedFrames = static_cast<std::int64_t>(time.queued / kStride + time.buffered);
      clock_.Place(written_, FirstFrameHeardNs(cycle, engine_.SampleRate()));
    }
    if (urgent_.exchange(false, std::memory_order_acquire)) AmendLastBlock();
    const bool timed = clock_.Started();
    const std::int64_t firstNs = timed ? clock_.TimeOf(written_) : MonotonicNowNs() + LatencyNs();
    engine_.Render(left_.data(), right_.data(), static_cast<int>(frames), firstNs);
    InterleaveStereo(left_.data(), right_.data(), frames, out);
    data.chunk->offset = 0;
    data.chunk->stride = static_cast<std::int32_t>(kStride);
    data.chunk->size = static_cast<std::uint32_t>(frames * kStride);
    pw_stream_queue_buffer(stream_, b);
    written_ += static_cast<std::int64_t>(frames);
    lastOut_.store(out, std::memory_order_relaxed);
    lastFrames_ = static_cast<int>(frames);
    lastFirstNs_ = firstNs;
    if (timed) {
      // What a message sent now waits at most: until the frames after the
      // next block are heard.
      const std::int64_t waitNs = clock_.TimeOf(written_ + static_cast<std::int64_t>(frames)) - MonotonicNowNs();
      latencyNs_.store(std::max<std::int64_t>(0, waitNs) + kLatencyMarginNs + wakeAllowanceNs_,
                       std::memory_order_relaxed);
    }
    RestWhenIdle();
  }

  // Real-time: how long the stream took to come back from a rest.
  MOSSGATE_REALTIME void RememberWake(std::int64_t tookNs) noexcept {
    wakes_[nextWake_] = std::max<std::int64_t>(0, tookNs);
    nextWake_ = (nextWake_ + 1) % kWakesRemembered;
    wakesKnown_ = std::min(wakesKnown_ + 1, kWakesRemembered);
    wakeAllowanceNs_ = *std::max_element(wakes_, wakes_ + wakesKnown_);
  }

  // Real-time. Asks the loop to take the stream out of the graph once nothing
  // has sounded for long enough; a message queued meanwhile keeps it in.
  MOSSGATE_REALTIME void RestWhenIdle() noexcept {
    idleCycles_ = engine_.Idle() ? idleCycles_ + 1 : 0;
    if (idleCycles_ < kIdleCyclesBeforeRest || resting_.load(std::memory_order_relaxed)) return;
    resting_.store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (engine_.Idle()) {
      pw_loop_signal_event(pw_thread_loop_get_loop(loop_), rest_);
    } else {
      // Whether or not the poster saw it resting (and woke it), it plays on.
      resting_.store(false);
    }
    idleCycles_ = 0;
  }

  // Real-time. The block written in the last cycle is handed to the graph at
  // the start of this one and read only once this callback returns: what the
  // engine takes back or starts at once in it is written over it in place.
  MOSSGATE_REALTIME void AmendLastBlock() noexcept {
    float* const lastOut = lastOut_.load(std::memory_order_relaxed);
    if (lastOut == nullptr || lastFrames_ <= 0) return;
    const double nsPerFrame = 1e9 / engine_.SampleRate();
    // A click wanted now starts where the block is not yet heard.
    const auto late = static_cast<double>(MonotonicNowNs() + kAmendGuardNs - lastFirstNs_);
    const int startAt = std::clamp(static_cast<int>(std::ceil(late / nsPerFrame)), 0, lastFrames_);
    const int first = engine_.Amend(left_.data(), right_.data(), lastFrames_, startAt, lastFirstNs_);
    InterleaveStereo(left_.data() + first, right_.data() + first, static_cast<std::size_t>(lastFrames_ - first),
                     lastOut + kChannels * first);
  }

  SynthEngine& engine_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_source* retry_ = nullptr;
  spa_source* rest_ = nullptr;
  spa_source* wake_ = nullptr;
  spa_hook coreListener_{};
  spa_hook streamListener_{};
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  // The graph's real-time thread alone.
  bool priorityTried_ = false;
  StreamClock clock_;
  std::int64_t written_ = 0;  // frames written since the stream started
  std::vector<float> left_, right_;  // the last block rendered, until the next
  // Where it was written; cleared from the loop's thread when the buffers go,
  // which the graph does only while no cycle runs.
  std::atomic<float*> lastOut_{nullptr};
  int lastFrames_ = 0;
  std::int64_t lastFirstNs_ = 0;
  std::atomic<bool> urgent_{false};
  // Out of the graph, or asked to be: set by the graph's thread, cleared by
  // the poster that brings it back. Sequentially consistent (see OnQueued).
  std::atomic<bool> resting_{false};
  int idleCycles_ = 0;  // the graph's thread alone
  // When a poster last brought the stream back; 0 once the graph's thread has seen it.
  std::atomic<std::int64_t> wakeAskedNs_{0};
  // The graph's thread alone: the last wake-ups' durations, the longest of them.
  std::int64_t wakes_[kWakesRemembered] = {};
  int nextWake_ = 0;
  int wakesKnown_ = 0;
  std::int64_t wakeAllowanceNs_ = kFirstWakeAllowanceNs;
  // Read by any thread; relaxed: a lone value. A first guess until the graph runs.
  std::atomic<std::int64_t> latencyNs_{50'000'000};
};

}  // namespace

std::unique_ptr<AudioOutput> StartPipeWireOutput(SynthEngine& engine, std::chrono::milliseconds timeout) {
  auto output = std::make_unique<PipeWireOutput>(engine);
  if (!output->Start(timeout)) return nullptr;
  return output;
}
