// Records what a PipeWire sink plays, each block at the place the graph's own
// clock gives it: the frame at graph position p lands at frame p - p0 of the
// file, whatever the recorder missed in between stays silent in its place.
//
//   graph_record SINK FILE.raw      until SIGINT or SIGTERM; float32le stereo
//
// A recorder that appends what it receives (parec, pw-record) loses a cycle
// whenever the graph runs one without it (a late wake-up, a driver catching
// up), and every sound after it then seems a block early: a step that is in
// the recording, not in the sink. Here a lost cycle is a block of silence and
// nothing moves. The sink's monitor is taken at the graph's rate, so the file
// counts the sink's own frames.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/spsc_ring.h"

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kStride = kChannels * sizeof(float);
constexpr int kRealtimePriority = 83;  // PipeWire's clients' default, below its daemon
constexpr std::size_t kSlotFrames = 2048;
constexpr std::size_t kSlots = 512;  // some 20 s at the tests' quantum: the writer never falls that far behind

// A block as the graph placed it, for the writer.
struct Placed {
  std::int64_t frame;  // of the file
  std::uint32_t frames;
  float samples[kSlotFrames * kChannels];
};

struct Recorder {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_source* ready = nullptr;
  spa_hook listener{};
  int fd = -1;
  // The graph's thread alone.
  bool started = false;
  bool priorityTried = false;
  std::uint64_t firstTicks = 0;
  std::int64_t nextFrame = 0;    // after the newest block placed
  std::int64_t writtenUpTo = 0;  // the same, before this cycle
  std::int64_t lostFrames = 0;
  std::int64_t overlapFrames = 0;
  std::uint64_t blocks = 0;
  std::uint64_t dropped = 0;  // the ring was full
  Placed scratch{};
  // Handed to the main loop, which writes the file: the graph's thread never
  // waits for the disk, so it is never the node that makes a cycle late.
  SpscRing<Placed, kSlots> ring;
  Placed writing{};  // the main loop's
};

// Where the recorder woke late, several blocks wait: the newest is this
// cycle's, the ones before it stand just before it.
void OnProcess(void* data) {
  auto* r = static_cast<Recorder*>(data);
  // As the graph's own clients do: a recorder that wakes late misses cycles.
  if (!r->priorityTried) {
    r->priorityTried = true;
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  }
  pw_buffer* waiting[16];
  int n = 0;
  while (n < 16) {
    pw_buffer* b = pw_stream_dequeue_buffer(r->stream);
    if (b == nullptr) break;
    waiting[n++] = b;
  }
  if (n == 0) return;
  pw_time time{};
  if (pw_stream_get_time_n(r->stream, &time, sizeof time) == 0 && time.rate.denom != 0) {
    if (!r->started) {
      r->started = true;
      r->firstTicks = time.ticks;
    }
    // The graph's position counts frames at its own rate, which the monitor is taken at.
    std::int64_t end = -1;  // of the block at hand, in frames of the file
    for (int i = n - 1; i >= 0; --i) {
      const spa_data& d = waiting[i]->buffer->datas[0];
      if (d.data == nullptr || d.chunk == nullptr) continue;
      const std::uint32_t offset = std::min(d.chunk->offset, d.maxsize);
      const std::uint32_t size = std::min(d.chunk->size, d.maxsize - offset);
      const auto frames = static_cast<std::int64_t>(size / kStride);
      if (end < 0) {
        end = static_cast<std::int64_t>(time.ticks - r->firstTicks) + frames;
        r->nextFrame = end;
      }
      const std::int64_t frame = end - frames;
      end = frame;
      if (frame < 0) continue;
      const auto* bytes = static_cast<const std::uint8_t*>(d.data) + offset;
      for (std::int64_t at = 0; at < frames; at += kSlotFrames) {
        const auto part = static_cast<std::uint32_t>(std::min<std::int64_t>(frames - at, kSlotFrames));
        r->scratch.frame = frame + at;
        r->scratch.frames = part;
        std::memcpy(r->scratch.samples, bytes + at * kStride, part * kStride);
        if (!r->ring.Push(r->scratch)) ++r->dropped;
      }
      ++r->blocks;
    }
    if (end > r->writtenUpTo) r->lostFrames += end - r->writtenUpTo;
    if (end >= 0 && end < r->writtenUpTo) r->overlapFrames += r->writtenUpTo - end;
    r->writtenUpTo = r->nextFrame;
  }
  for (int i = 0; i < n; ++i) pw_stream_queue_buffer(r->stream, waiting[i]);
  pw_loop_signal_event(pw_main_loop_get_loop(r->loop), r->ready);
}

// The main loop: the blocks go to their places in the file.
void WritePlaced(Recorder& r) {
  while (r.ring.Pop(r.writing)) {
    pwrite(r.fd, r.writing.samples, r.writing.frames * kStride, static_cast<off_t>(r.writing.frame * kStride));
  }
}

void OnReady(void* data, std::uint64_t) { WritePlaced(*static_cast<Recorder*>(data)); }

void OnSignal(void* data, int) { pw_main_loop_quit(static_cast<Recorder*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: graph_record SINK FILE.raw\n");
    return 2;
  }
  auto recorder = std::make_unique<Recorder>();  // the ring is large
  Recorder& r = *recorder;
  r.fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (r.fd < 0) {
    std::perror(argv[2]);
    return 1;
  }
  pw_init(&argc, &argv);
  r.loop = pw_main_loop_new(nullptr);
  pw_loop_add_signal(pw_main_loop_get_loop(r.loop), SIGINT, OnSignal, &r);
  pw_loop_add_signal(pw_main_loop_get_loop(r.loop), SIGTERM, OnSignal, &r);
  r.ready = pw_loop_add_event(pw_main_loop_get_loop(r.loop), OnReady, &r);
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Production", PW_KEY_STREAM_CAPTURE_SINK, "true",
                                           PW_KEY_TARGET_OBJECT, argv[1], nullptr);
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.process = OnProcess;
    return e;
  }();
  r.stream = pw_stream_new_simple(pw_main_loop_get_loop(r.loop), "graph_record", props, &events, &r);
  std::uint8_t buffer[1024];
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer, sizeof buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_F32;
  info.channels = kChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  // In the graph's thread: a block is stamped with the cycle it came in.
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  if (pw_stream_connect(r.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) < 0) {
    std::fprintf(stderr, "graph_record: cannot connect to %s\n", argv[1]);
    return 1;
  }
  pw_main_loop_run(r.loop);
  pw_stream_destroy(r.stream);
  WritePlaced(r);
  pw_main_loop_destroy(r.loop);
  pw_deinit();
  close(r.fd);
  std::fprintf(stderr,
               "graph_record: %llu blocks, %lld frames missed (silent in place), %lld overlapped, %llu slots "
               "dropped\n",
               static_cast<unsigned long long>(r.blocks), static_cast<long long>(r.lostFrames),
               static_cast<long long>(r.overlapFrames), static_cast<unsigned long long>(r.dropped));
  return 0;
}
