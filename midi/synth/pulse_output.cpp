// The built-in synthesizer's own PulseAudio stream. FluidSynth's PulseAudio
// driver writes blindly; here each block is rendered knowing, from the
// server's timing reports, when its first frame will be heard, so a click
// keeps its stamped time across underruns and scheduling delays.
//
// The reports are asked for on a timer and read raw: at the report's time the
// frame at the read index is the sink's latency away. libpulse's own
// interpolation was seen to wander by 0.2 ms between its (increasingly rare)
// automatic updates; raw reports come late by some 0..50 us, and StreamClock
// fits phase and rate to the floor of minutes of them (to their mean for a
// network sink, whose latency is a remote server's wandering estimate).
//
// What is written but not yet heard is not final: a click wanted at once (the
// key that re-syncs) or a retraction (the key that stops) makes the output
// write the frames from just after what the sink has taken again (from just
// after what is heard, where the sink can rewind), at their absolute place in
// the stream. So the buffer can be deep for the CPU's sake and the keys still
// act at once.
//
// The stream never waits to refill (no prebuffering): through an underrun the
// server's read index runs on, so frame numbers stay locked to the device and
// a click after the gap is still in place. Nor does it ask the server to
// adjust the sink's latency to it: the path latency is whatever the sink
// reports plus this buffer, and placement uses it at any size.
#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "midi/synth/audio_output.h"
#include "midi/synth/interleave.h"
#include "midi/synth/path_latency.h"
#include "midi/message_time.h"
#include "base/realtime.h"
#include "audio/pulse_connection.h"
#include "audio/stream_clock.h"
#include "midi/synth/realtime_priority.h"
#include "midi/synth/synth_engine.h"

namespace {

constexpr int kChannels = 2;
constexpr std::size_t kFrameBytes = kChannels * sizeof(float);
// Buffered ahead in the stream, asked for in blocks of 15 ms. A larger buffer
// no longer moves a click (placement follows the reports), it only delays
// messages sent "now"; each block wakes the process, and blocks of 15 ms
// cost half the CPU of 5 ms ones. The server runs the sink at the buffer less
// two blocks (20 ms here): less would drive the device at its shortest
// latency, waking the server itself every half millisecond.
constexpr double kTargetSeconds = 0.050;
constexpr double kRequestSeconds = 0.015;
constexpr std::size_t kMaxChunkFrames = 2048;
constexpr pa_usec_t kRetryUsec = 1'000'000;
// Reports every 10 ms while a stream's clock settles, then every 100 ms: the
// fitted line needs no more, and each report wakes the process.
constexpr pa_usec_t kSettlingTimingUsec = 10'000;
constexpr pa_usec_t kTimingUsec = 100'000;
constexpr int kSettlingReports = 1000;
// A sink just taken over settles its latency over seconds (a network sink's
// estimate of its remote, for one): the clock follows its latest reports this long.
constexpr std::int64_t kFollowAfterMoveNs = 10'000'000'000;
// A reading whose round trip took longer than this is skipped: its time is
// not to be trusted.
constexpr std::int64_t kMaxRoundTripNs = 2'000'000;
// The priority PulseAudio gives its own device threads.
constexpr int kRealtimePriority = 5;
// Written frames kept to write again: more than the stream buffers.
constexpr std::size_t kHistoryFrames = 16384;
// An amendment starts this far after the frame the sink takes (or hears)
// now: its own trip to the server and the server's wake-up.
constexpr std::int64_t kAmendGuardNs = 3'000'000;

StreamClock::Options ClockOptions(double sampleRate) {
  StreamClock::Options options;
  options.sampleRate = sampleRate;
  options.maxRoundTripNs = kMaxRoundTripNs;
  return options;
}

std::int64_t FramesToNs(double frames, double rate) { return static_cast<std::int64_t>(frames * 1e9 / rate); }

class PulseOutput final : public AudioOutput {
 public:
  explicit PulseOutput(SynthEngine& engine)
      : engine_(engine),
        clock_(ClockOptions(engine.SampleRate())),
        targetFrames_(static_cast<std::uint32_t>(kTargetSeconds * engine.SampleRate())),
        requestFrames_(static_cast<std::uint32_t>(kRequestSeconds * engine.SampleRate())),
        left_(kMaxChunkFrames),
        right_(kMaxChunkFrames),
        history_(kHistoryFrames * kChannels),
        amendLeft_(kHistoryFrames),
        amendRight_(kHistoryFrames),
        amendOut_(kHistoryFrames * kChannels) {
    latency_.Assume(FramesToNs(targetFrames_ + requestFrames_, engine.SampleRate()));
  }

  // Any thread: the path latency now, sink and stream buffer together.
  std::int64_t LatencyNs() const override { return latency_.Ns(); }

  ~PulseOutput() override {
    // Every message has been posted by now (the port closes after its last call).
    engine_.SetUrgentHook(nullptr, nullptr);
    {
      PulseConnection::Locked lock(connection_);
      stopping_ = true;
      Disconnect();
      if (timer_ != nullptr) Api()->time_free(timer_);
      if (timingTimer_ != nullptr) Api()->time_free(timingTimer_);
      if (wakeEvent_ != nullptr) Api()->io_free(wakeEvent_);
    }
    connection_.Close();
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  // Ready once the stream is: the wait covers the connection and the stream.
  bool Start(std::chrono::milliseconds timeout) {
    const auto deadline = PulseConnection::Clock::now() + timeout;
    if (!connection_.StartLoop(nullptr)) return false;
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    PulseConnection::Locked lock(connection_);
    if (wakeFd_ >= 0) {
      wakeEvent_ = Api()->io_new(Api(), wakeFd_, PA_IO_EVENT_INPUT, &PulseOutput::OnWake, this);
      if (wakeEvent_ != nullptr) engine_.SetUrgentHook(&PulseOutput::Wake, this);
    }
    connection_.onReady = [this] {
      RaisePriority();
      OpenStream();
    };
    connection_.onLost = [this] { Fail(); };
    Connect();
    const bool ready = connection_.WaitUntil([this] { return state_ != State::kConnecting; }, deadline) &&
                       state_ == State::kReady;
    if (!ready) {
      stopping_ = true;  // no retries for a server that was never there
      Disconnect();
    }
    return ready;
  }

 private:
  enum class State { kConnecting, kReady, kFailed };

  pa_mainloop_api* Api() const { return connection_.Api(); }

  void Arm(pa_time_event*& timer, pa_usec_t fromNow, pa_time_event_cb_t callback) {
    timeval when{};
    pa_timeval_add(pa_gettimeofday(&when), fromNow);
    if (timer == nullptr) {
      timer = Api()->time_new(Api(), &when, callback, this);
    } else {
      Api()->time_restart(timer, &when);
    }
  }

  void ArmRetry() { Arm(timer_, kRetryUsec, &PulseOutput::OnRetryTimer); }

  void Connect() {
    state_ = State::kConnecting;
    if (!connection_.Connect(nullptr)) Fail();
  }

  void OpenStream() {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(engine_.SampleRate()),
                              kChannels};
    stream_ = pa_stream_new(connection_.Context(), "Metronome click", &format, nullptr);
    if (stream_ == nullptr) {
      Fail();
      return;
    }
    pa_stream_set_state_callback(stream_, &PulseOutput::OnStreamState, this);
    pa_stream_set_write_callback(stream_, &PulseOutput::OnWrite, this);
    pa_stream_set_underflow_callback(stream_, &PulseOutput::OnUnderflow, this);
    pa_stream_set_moved_callback(stream_, &PulseOutput::OnMoved, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(targetFrames_ * kFrameBytes);
    attr.prebuf = 0;  // never stall the read index, not even at an underrun
    attr.minreq = static_cast<std::uint32_t>(requestFrames_ * kFrameBytes);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_NOFLAGS);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) Fail();
  }

  void Disconnect() {
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_moved_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    connection_.Disconnect();
  }

  // The connection is lost or never came: wake Start, or try again later.
  // The objects are dropped from the timer, not inside their own callbacks.
  void Fail() {
    state_ = State::kFailed;
    connection_.Signal();
    if (!stopping_ && started_) ArmRetry();
  }

  static void OnRetryTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (output->stopping_ || output->state_ != State::kFailed) return;
    output->Disconnect();
    output->timingPending_ = false;
    output->lastWriteNs_ = 0;
    output->playing_ = false;
    output->written_ = 0;  // a new stream counts its own frames
    output->ForgetWhenFramesAreHeard();
    output->Connect();
  }

  // Another sink, or another stream: neither the clock's readings nor the
  // latency measured so far tell anything any more.
  void ForgetWhenFramesAreHeard() {
    clock_.Reset();
    timingTimerRuns_ = 0;
    latency_.Forget();
  }

  static void OnStreamState(pa_stream* stream, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    switch (pa_stream_get_state(stream)) {
      case PA_STREAM_READY:
        output->state_ = State::kReady;
        output->started_ = true;
        output->timingTimerRuns_ = 0;
        output->Arm(output->timingTimer_, kSettlingTimingUsec, &PulseOutput::OnTimingTimer);
        output->RequestTiming();
        output->QuerySinkKind();
        output->connection_.Signal();
        break;
      case PA_STREAM_FAILED:
      case PA_STREAM_TERMINATED: output->Fail(); break;
      default: break;
    }
  }

  // The stream ran dry. Without prebuffering it plays on (silence), so what
  // comes next is still heard on time; a fresh report is asked for all the same.
  static void OnUnderflow(pa_stream*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->underruns_.fetch_add(1, std::memory_order_relaxed);
    output->RequestTiming();
  }

  // On another sink (a Bluetooth headset connected) the frames are heard
  // anew: the clock starts again from fresh, frequent reports instead of
  // waiting for old ones to be outvoted, and the latency is measured again.
  static void OnMoved(pa_stream*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->ForgetWhenFramesAreHeard();
    output->clock_.FollowRecentUntil(MonotonicNowNs() + kFollowAfterMoveNs);
    output->QuerySinkKind();
    output->RequestTiming();
  }

  // A network sink's latency is its estimate of a remote server's, which
  // wanders; the clock is told so.
  void QuerySinkKind() {
    if (stream_ == nullptr) return;
    const std::uint32_t sink = pa_stream_get_device_index(stream_);
    if (sink == PA_INVALID_INDEX) return;
    if (pa_operation* op =
            pa_context_get_sink_info_by_index(connection_.Context(), sink, &PulseOutput::OnSinkKind, this)) {
      pa_operation_unref(op);
    }
  }

  static void OnSinkKind(pa_context*, const pa_sink_info* info, int eol, void* self) {
    if (eol != 0 || info == nullptr) return;
    static_cast<PulseOutput*>(self)->clock_.SetWandering((info->flags & PA_SINK_NETWORK) != 0);
  }

  void RequestTiming() {
    if (stream_ == nullptr || timingPending_) return;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::OnTiming, this)) {
      pa_operation_unref(op);
      timingPending_ = true;
      requestedNs_ = MonotonicNowNs();
    }
  }

  static void OnTimingTimer(pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->RequestTiming();
    const bool settling = ++output->timingTimerRuns_ < kSettlingReports || output->clock_.Doubting();
    output->Arm(output->timingTimer_, settling ? kSettlingTimingUsec : kTimingUsec, &PulseOutput::OnTimingTimer);
  }

  static void OnTiming(pa_stream* stream, int success, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    output->timingPending_ = false;
    const std::int64_t roundTripNs = MonotonicNowNs() - output->requestedNs_;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(stream) : nullptr;
    if (info == nullptr || info->read_index_corrupt || info->write_index_corrupt) return;
    // The report's time is the server's wall clock; the offset to the
    // monotonic clock is read now (the two tick at the same rate).
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t wallToMonotonic =
        MonotonicNowNs() - (std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec);
    const std::int64_t reportNs = std::int64_t{info->timestamp.tv_sec} * 1'000'000'000 +
                                  std::int64_t{info->timestamp.tv_usec} * 1000 + wallToMonotonic;
    const std::int64_t readFrame = info->read_index / static_cast<std::int64_t>(kFrameBytes);
    const auto sinkLatencyNs = static_cast<std::int64_t>(info->sink_usec) * 1000;
    // Also before the stream plays: an idle sink (a null sink renders two
    // seconds at a time) reads the stream from its next block on, which is
    // what its latency says.
    // Once it plays, those first readings (all of one frame) are dropped: they
    // would pin the fitted line to the moment the sink happened to start.
    if (info->playing && !output->playing_) output->clock_.Reset();
    output->playing_ = info->playing != 0;
    output->sinkLatencyNs_ = sinkLatencyNs;
    output->clock_.Observe(readFrame, reportNs + sinkLatencyNs, roundTripNs);
    // What a message sent now waits at least: until the next frame to write
    // is heard (seconds, before an idle sink starts reading).
    if (output->clock_.Started()) {
      output->latency_.Measured(PathLatency::kFromReport,
                                output->clock_.TimeOf(output->written_) - MonotonicNowNs());
    }
  }

  MOSSGATE_REALTIME static void OnWrite(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulseOutput*>(self)->Write(bytes);
  }

  // Real-time: the server waits for these frames.
  MOSSGATE_REALTIME void Write(std::size_t bytes) noexcept {
    const std::int64_t nowNs = MonotonicNowNs();
    if (clock_.Started() && lastWriteNs_ != 0) {
      latency_.Measured(PathLatency::kFromWrite, clock_.TimeOf(written_) - lastWriteNs_);
    }
    lastWriteNs_ = nowNs;
    std::size_t frames = bytes / kFrameBytes;
    while (frames > 0) {
      std::size_t chunkBytes = std::min(frames, kMaxChunkFrames) * kFrameBytes;
      void* data = nullptr;
      if (pa_stream_begin_write(stream_, &data, &chunkBytes) < 0 || data == nullptr) return;
      const std::size_t chunk = std::min(chunkBytes / kFrameBytes, kMaxChunkFrames);
      if (chunk == 0) return;
      engine_.Render(left_.data(), right_.data(), static_cast<int>(chunk), HeardNs(written_),
                     clock_.Started() ? clock_.SampleRate() : 0);
      auto* out = static_cast<float*>(data);
      InterleaveStereo(left_.data(), right_.data(), chunk, out);
      Remember(out, written_, chunk);
      if (pa_stream_write(stream_, data, chunk * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      written_ += static_cast<std::int64_t>(chunk);
      frames -= chunk;
    }
  }

  // Keeps written frames [frame, frame + count) for an amendment.
  MOSSGATE_REALTIME void Remember(const float* interleaved, std::int64_t frame, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = static_cast<std::size_t>(frame + static_cast<std::int64_t>(i)) % kHistoryFrames;
      history_[kChannels * at] = interleaved[kChannels * i];
      history_[kChannels * at + 1] = interleaved[kChannels * i + 1];
    }
  }

  // Any thread (the engine's poster): a message wants to be heard before the
  // next block. Only wakes the loop.
  static void Wake(void* self) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(static_cast<PulseOutput*>(self)->wakeFd_, &one, sizeof one);
  }

  static void OnWake(pa_mainloop_api*, pa_io_event*, int fd, pa_io_event_flags_t, void* self) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
    static_cast<PulseOutput*>(self)->Amend();
  }

  // Real-time (the loop's thread, as Write). Writes again what the engine
  // changes of the frames not yet taken by the sink, or not yet heard where
  // the sink can rewind: a retraction reaches back to the heard frames, a new
  // click starts after what the sink has taken, so none loses its start.
  MOSSGATE_REALTIME void Amend() noexcept {
    if (stream_ == nullptr || state_ != State::kReady || !clock_.Started() || !playing_) return;
    const std::int64_t nowNs = MonotonicNowNs();
    const std::int64_t oldest = written_ - static_cast<std::int64_t>(kHistoryFrames);
    const std::int64_t heard = std::max(oldest, clock_.FrameAt(nowNs + kAmendGuardNs));
    const std::int64_t taken = std::max(heard, clock_.FrameAt(nowNs + sinkLatencyNs_ + kAmendGuardNs));
    if (heard >= written_) return;  // an underrun: the next block takes the messages
    const int frames = static_cast<int>(written_ - heard);
    for (int i = 0; i < frames; ++i) {
      const std::size_t at = static_cast<std::size_t>(heard + i) % kHistoryFrames;
      amendLeft_[static_cast<std::size_t>(i)] = history_[kChannels * at];
      amendRight_[static_cast<std::size_t>(i)] = history_[kChannels * at + 1];
    }
    const int startAt = static_cast<int>(taken - heard);
    const int first = engine_.Amend(amendLeft_.data(), amendRight_.data(), frames, startAt, HeardNs(heard),
                                    clock_.SampleRate());
    if (first >= frames) return;
    float* out = amendOut_.data();
    InterleaveStereo(amendLeft_.data() + first, amendRight_.data() + first, static_cast<std::size_t>(frames - first),
                     out);
    const std::int64_t from = heard + first;
    const auto count = static_cast<std::size_t>(frames - first);
    Remember(out, from, count);
    // At the frames' own place: the server takes an absolute seek into account
    // and asks for as many new frames as before. libpulse copies the data.
    pa_stream_write(stream_, out, count * kFrameBytes, nullptr, from * static_cast<std::int64_t>(kFrameBytes),
                    PA_SEEK_ABSOLUTE);
  }

  // Until the first report, a guess: the frame plays once the buffer has.
  MOSSGATE_REALTIME std::int64_t HeardNs(std::int64_t frame) const noexcept {
    if (clock_.Started()) return clock_.TimeOf(frame);
    return MonotonicNowNs() + LatencyNs();
  }

  // Where the desktop allows it, the render thread gets a real-time slot, so
  // a busy machine does not starve the stream.
  void RaisePriority() {
    if (priorityTried_) return;
    priorityTried_ = true;
    MakeThisThreadRealtime(kRealtimePriority);
  }

  SynthEngine& engine_;
  PulseConnection connection_;
  // Everything below is used under the loop's lock (in its callbacks, or by
  // Start and the destructor holding it).
  pa_stream* stream_ = nullptr;
  pa_time_event* timer_ = nullptr;
  pa_time_event* timingTimer_ = nullptr;
  bool timingPending_ = false;
  int timingTimerRuns_ = 0;  // since the stream became ready
  State state_ = State::kConnecting;
  bool started_ = false;  // the first connection succeeded
  bool stopping_ = false;
  bool priorityTried_ = false;
  StreamClock clock_;
  const std::uint32_t targetFrames_;
  const std::uint32_t requestFrames_;
  std::int64_t written_ = 0;  // frames written to the current stream
  std::int64_t requestedNs_ = 0;  // when the pending timing report was asked for
  std::int64_t lastWriteNs_ = 0;
  bool playing_ = false;  // as last reported
  PathLatency latency_;
  // Read by any thread; relaxed: a lone value.
  std::atomic<long> underruns_{0};
  std::vector<float> left_, right_;
  // The loop's thread alone: the last kHistoryFrames written, interleaved,
  // and room to amend them.
  std::vector<float> history_;
  std::vector<float> amendLeft_, amendRight_, amendOut_;
  std::int64_t sinkLatencyNs_ = 0;  // as last reported
  int wakeFd_ = -1;
  pa_io_event* wakeEvent_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioOutput> StartPulseOutput(SynthEngine& engine,
                                              std::chrono::milliseconds timeout) {
  auto output = std::make_unique<PulseOutput>(engine);
  if (!output->Start(timeout)) return nullptr;
  return output;
}
