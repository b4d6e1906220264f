/*
 * Synthesizes a train of decaying clicks in a PipeWire process callback and notes, in monotonic
 * nanoseconds, when each click's first sample is due to be heard. The constructor starts a thread
 * loop, then creates and connects the stream under its lock. From then on OnProcess alone advances
 * the frame counter and fills the click times, while HeardNs copies them from the caller's thread
 * without a lock. The stream holds a raw pointer to the state, so it must be destroyed before the
 * state is.
 */
#include "graph_click_player.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

// Fixed, so the callback never allocates: at four clicks a second it lasts 1024 s, and later
// clicks still sound but are not noted.
constexpr std::size_t kMaxClicks = 4096;

struct GraphClickPlayer::State {
  double rate = 0;
  std::int64_t period = 0;
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  std::int64_t frame = 0;  // written so far
  // Filled by the graph's thread, read after the count is seen.
  std::int64_t heard[kMaxClicks] = {};
  std::atomic<std::size_t> clicks{0};
};

namespace {

void OnProcess(void* data) {
  auto* s = static_cast<GraphClickPlayer::State*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
  if (b == nullptr) return;
  spa_data& d = b->buffer->datas[0];
  auto* out = static_cast<float*>(d.data);
  std::size_t frames = d.maxsize / sizeof(float);
  // Zero means the graph suggests no amount, and the whole buffer is filled.
  if (b->requested != 0) frames = std::min<std::size_t>(frames, b->requested);
  pw_time time{};
  const bool timed = pw_stream_get_time_n(s->stream, &time, sizeof time) == 0 && time.rate.denom != 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase carries over between buffers, so a click can start inside one: with a period of
    // 12500 and 12288 frames written, it starts at i = 212.
    const std::int64_t since = (s->frame + static_cast<std::int64_t>(i)) % s->period;
    // A 2 kHz burst starting at its peak, fading over ~5 ms.
    out[i] = static_cast<float>(0.8 * std::exp(-since / 250.0) * std::cos(2 * M_PI * 2000 * since / s->rate));
    if (since == 0 && timed) {
      const double nsPerTick = 1e9 * time.rate.num / time.rate.denom;
      // This buffer plays a cycle later, hence `frames` on top of the delay: 512 ticks of 1/50000
      // s add 10.24 ms.
      const double firstNs = static_cast<double>(time.now) +
                             static_cast<double>(time.delay + static_cast<std::int64_t>(frames)) * nsPerTick +
                             static_cast<double>(time.queued / sizeof(float) + time.buffered) * 1e9 / s->rate;
      const std::size_t n = s->clicks.load(std::memory_order_relaxed);
      if (n < kMaxClicks) {
        s->heard[n] = std::llround(firstNs + static_cast<double>(i) * 1e9 / s->rate);
        // Stored after the slot is filled; the release pairs with the acquire in HeardNs, so a
        // counted slot is complete.
        s->clicks.store(n + 1, std::memory_order_release);
      }
    }
  }
  d.chunk->offset = 0;
  d.chunk->stride = sizeof(float);
  d.chunk->size = static_cast<std::uint32_t>(frames * sizeof(float));
  pw_stream_queue_buffer(s->stream, b);
  s->frame += static_cast<std::int64_t>(frames);
}

}  // namespace

GraphClickPlayer::GraphClickPlayer(double sampleRate, double periodSeconds, const char* playerName)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.rate = sampleRate;
  s.period = std::llround(periodSeconds * sampleRate);
  pw_init(nullptr, nullptr);
  s.loop = pw_thread_loop_new("click-player", nullptr);
  if (s.loop == nullptr || pw_thread_loop_start(s.loop) < 0) return;
  pw_thread_loop_lock(s.loop);
  // Static because the stream keeps a pointer to this table.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = OnProcess;
    return e;
  }();
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                           PW_KEY_NODE_LATENCY, "512/50000", nullptr);
  // The session manager links playback to sinks only: to another node the
  // caller links the player's port itself (pw-link).
  if (playerName != nullptr) pw_properties_set(props, PW_KEY_NODE_NAME, playerName);
  s.stream = pw_stream_new_simple(pw_thread_loop_get_loop(s.loop), "clicks", props, &events, &s);
  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.rate = static_cast<std::uint32_t>(sampleRate);
  info.channels = 1;
  info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // RT_PROCESS runs OnProcess on the real-time data thread, so it must not block; MAP_BUFFERS
  // gives it the data pointer it writes through.
  ok_ = s.stream != nullptr &&
        pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>((playerName == nullptr ? PW_STREAM_FLAG_AUTOCONNECT : 0) |
                                                       PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                          params, 1) == 0;
  pw_thread_loop_unlock(s.loop);
}

GraphClickPlayer::~GraphClickPlayer() {
  State& s = *state_;
  if (s.loop == nullptr) return;
  pw_thread_loop_lock(s.loop);
  if (s.stream != nullptr) pw_stream_destroy(s.stream);
  // Released before the stop, which joins a thread that may need this lock.
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  pw_thread_loop_destroy(s.loop);
}

std::vector<std::int64_t> GraphClickPlayer::HeardNs() const {
  const std::size_t n = state_->clicks.load(std::memory_order_acquire);
  return std::vector<std::int64_t>(state_->heard, state_->heard + n);
}
