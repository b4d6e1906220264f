// The PulseAudio backend of AudioCapture: a threaded mainloop, one context
// and one record stream, asked for mono float32 at the caller's rate so the
// server does the mixing down and the resampling. Sources are found here
// whichever way they are then listened to.
#include "capture/pulse_capture.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/pulse_connection.h"
#include "audio/stream_clock.h"
#include "base/monotonic_clock.h"
#include "capture/capture_messages.h"

namespace {

constexpr std::chrono::milliseconds kAnswerTimeout{1500};
constexpr double kBlockSeconds = 0.010;
// PipeWire's PulseAudio server answers with the position of its last graph
// cycle, stamped with the time of the question: a block's stamp comes late by
// up to a quantum (some 20 ms at most). Such readings are all taken, and the
// clock follows their floor, the prompt ones.
constexpr std::int64_t kStaleReadingNs = 25'000'000;

StreamClock::Options CaptureClockOptions(double sampleRate) {
  StreamClock::Options options;
  options.sampleRate = sampleRate;
  options.jumpNs = kStaleReadingNs;
  return options;
}
constexpr const char* kNoServer = PulseConnection::kNoServer;
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// How long the server has to answer each request, the connection included.
PulseConnection::Clock::time_point AnswerDeadline() { return PulseConnection::Clock::now() + kAnswerTimeout; }

struct ServerView {
  std::string defaultSink;
  std::uint32_t defaultSinkIndex = PA_INVALID_INDEX;
  std::string defaultMonitor;
  bool pipeWire = false;  // PipeWire's PulseAudio service
};

// Locked. The default output and its monitor; empty names when there is none.
bool ReadDefaultOutput(PulseConnection& connection, ServerView& view) {
  auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
    auto* v = static_cast<ServerView*>(data);
    if (info != nullptr && info->default_sink_name != nullptr) v->defaultSink = info->default_sink_name;
    // PipeWire's names itself "PulseAudio (on PipeWire x.y.z)".
    if (info != nullptr && info->server_name != nullptr) {
      v->pipeWire = std::strstr(info->server_name, "PipeWire") != nullptr;
    }
  };
  if (!connection.Finish(pa_context_get_server_info(connection.Context(), +onServer, &view), AnswerDeadline())) {
    return false;
  }
  if (view.defaultSink.empty()) return true;
  auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* v = static_cast<ServerView*>(data);
    if (eol == 0 && info != nullptr) {
      v->defaultSinkIndex = info->index;
      if (info->monitor_source_name != nullptr) v->defaultMonitor = info->monitor_source_name;
    }
  };
  return connection.Finish(
      pa_context_get_sink_info_by_name(connection.Context(), view.defaultSink.c_str(), +onSink, &view),
      AnswerDeadline());
}

}  // namespace

bool ResolveSource(const std::string& requested, ResolvedSource& resolved, std::string* error) {
  PulseConnection connection;
  if (!connection.Open(AnswerDeadline(), error)) return false;
  PulseConnection::Locked lock(connection);
  ServerView view;
  if (!ReadDefaultOutput(connection, view)) {
    SetError(error, kNoServer);
    return false;
  }
  resolved.pipeWire = view.pipeWire;
  resolved.defaultSink = view.defaultSink;
  if (requested.empty()) {
    if (view.defaultMonitor.empty()) {
      SetError(error, "there is no default output to listen to; choose an input");
      return false;
    }
    resolved.name = view.defaultMonitor;
    resolved.monitorOf = view.defaultSink;
    return true;
  }
  struct Found {
    bool exists = false;
    std::string monitorOf;
  } found;
  auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol != 0 || info == nullptr) return;
    auto* f = static_cast<Found*>(data);
    f->exists = true;
    if (info->monitor_of_sink != PA_INVALID_INDEX && info->monitor_of_sink_name != nullptr) {
      f->monitorOf = info->monitor_of_sink_name;
    }
  };
  connection.Finish(pa_context_get_source_info_by_name(connection.Context(), requested.c_str(), +onSource, &found),
                    AnswerDeadline());
  if (!found.exists) {
    SetError(error, connection.Lost() ? kNoServer : CaptureSourceGone(requested));
    return false;
  }
  resolved.name = requested;
  resolved.monitorOf = found.monitorOf;
  return true;
}

namespace {

class PulseCapture final : public AudioCapture {
 public:
  PulseCapture(double sampleRate, CaptureBlockCallback onBlock)
      : rate_(sampleRate), onBlock_(std::move(onBlock)), clock_(CaptureClockOptions(sampleRate)) {}

  ~PulseCapture() override {
    {
      // Holding the lock, no callback runs; once detached none will.
      PulseConnection::Locked lock(connection_);
      connection_.onLost = nullptr;
      CloseStream();
    }
    connection_.Close();
  }

  bool Failed() const override { return failed_.load(std::memory_order_acquire); }

  std::string Error() const override {
    std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
  }

  const std::string& SourceName() const override { return source_; }

  // `sourceName` as ResolveSource found it.
  bool Start(const std::string& sourceName, std::string* error) {
    if (!connection_.Open(AnswerDeadline(), error)) return false;
    PulseConnection::Locked lock(connection_);
    source_ = sourceName;
    return OpenStream(error);
  }

 private:
  bool OpenStream(std::string* error) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(std::lround(rate_)), 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    stream_ = pa_stream_new(connection_.Context(), "Listening for the tempo", &format, &map);
    if (stream_ == nullptr) {
      SetError(error, std::string("the audio server cannot record: ") +
                          pa_strerror(pa_context_errno(connection_.Context())));
      return false;
    }
    pa_stream_set_state_callback(stream_, &PulseCapture::OnStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseCapture::OnRead, this);
    connection_.onLost = [this] { Fail(kCaptureServerGone); };

    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(
        static_cast<pa_usec_t>(kBlockSeconds * 1e6), &format));
    // A named input that disappears ends the stream (and says so) instead of
    // being silently replaced by another.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
        PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source_.c_str(), &attr, flags) < 0) {
      SetError(error, CaptureSourceGone(source_));
      return false;
    }
    connection_.WaitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, AnswerDeadline());
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) return true;
    if (connection_.Lost()) {
      SetError(error, kNoServer);
    } else if (state == PA_STREAM_CREATING) {
      SetError(error, "the audio server does not answer (PulseAudio or PipeWire)");
    } else if (pa_context_errno(connection_.Context()) == PA_ERR_NOENTITY) {
      SetError(error, CaptureSourceGone(source_));
    } else {
      SetError(error, "the audio server refused to record from \"" + source_ + "\": " +
                          pa_strerror(pa_context_errno(connection_.Context())));
    }
    failed_.store(true, std::memory_order_release);
    return false;
  }

  void CloseStream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  // Mainloop thread.
  void Fail(const std::string& why) {
    if (failed_.load(std::memory_order_relaxed)) return;
    {
      std::lock_guard<std::mutex> lock(errorMutex_);
      error_ = why;
    }
    // Release: a reader that sees the flag sees the message.
    failed_.store(true, std::memory_order_release);
    connection_.Signal();
  }

  static void OnStreamState(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      // During Start the caller words the message; after, the user is told.
      if (self->started_) {
        self->Fail(self->connection_.Lost() ? std::string(kCaptureServerGone) : CaptureSourceGone(self->source_));
      }
    } else if (state == PA_STREAM_READY) {
      self->started_ = true;
    }
    self->connection_.Signal();
  }

  static void OnRead(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseCapture*>(data);
    const void* bytes = nullptr;
    std::size_t length = 0;
    while (pa_stream_peek(stream, &bytes, &length) == 0 && length > 0) {
      const std::size_t n = length / sizeof(float);
      // A hole (bytes == nullptr) is skipped, its frames counted: the next
      // block's stamp says where it is.
      if (bytes != nullptr && !self->Failed()) {
        const std::int64_t heardNs = self->FirstSampleHeardNs(stream, MonotonicNowNs());
        // Copied: the server's fragment need not be aligned for float.
        if (self->scratch_.size() < n) self->scratch_.resize(n);
        std::memcpy(self->scratch_.data(), bytes, n * sizeof(float));
        self->onBlock_(self->scratch_.data(), n, heardNs);
        self->lastHeardNs_ = heardNs;
        self->lastFrames_ = n;
      }
      self->readFrames_ += static_cast<std::int64_t>(n);
      pa_stream_drop(stream);
    }
  }

  // When the first sample of the fragment just peeked was heard.
  //
  // pa_stream_get_latency on a record stream is the stream's clock (the
  // source's position now, interpolated since the last timing report) minus
  // the stream's read index. Called between peek and drop, the read index is
  // still at the fragment's first sample, so the latency is how long ago that
  // sample entered the source: now - latency, no block length to subtract.
  // (Taken after the drop, the read index would sit at the fragment's end and
  // the block's duration would have to come off as well.)
  //
  // A monitor source gets a sample when the sink mixes it, a sink latency
  // before the sample is played; the server reports a monitor's own latency
  // as minus the sink's, so the stream's latency already includes the sink's
  // side and can be negative (the fragment is not yet heard). We assume the
  // sink's reported latency is the whole path to the ear (true of a null
  // sink; a hardware sink adds its converter's few samples, a Bluetooth one
  // whatever it fails to report). For a microphone the latency is the
  // source's and the stream's buffer, and "heard" means "reached the mic".
  //
  // Each such reading goes to the stream's clock, and the block is stamped
  // with the clock's answer for its first frame: the line through the
  // readings' floor, not the reading's own scatter.
  std::int64_t FirstSampleHeardNs(pa_stream* stream, std::int64_t nowNs) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0) {
      const auto latencyNs = static_cast<std::int64_t>(latency) * 1000;
      clock_.Observe(readFrames_, negative ? nowNs + latencyNs : nowNs - latencyNs);
      return clock_.TimeOf(readFrames_);
    }
    // No timing report yet: follow on from the last block, or assume this
    // one was just read as soon as it was complete.
    if (clock_.Started()) return clock_.TimeOf(readFrames_);
    if (lastFrames_ > 0) return lastHeardNs_ + static_cast<std::int64_t>(lastFrames_ * 1e9 / rate_);
    return nowNs - static_cast<std::int64_t>(kBlockSeconds * 1e9);
  }

  const double rate_;
  CaptureBlockCallback onBlock_;
  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  std::string source_;
  bool started_ = false;  // mainloop-locked
  std::vector<float> scratch_;
  StreamClock clock_;           // mainloop thread
  std::int64_t readFrames_ = 0;  // from the stream's start, holes included
  std::int64_t lastHeardNs_ = 0;
  std::size_t lastFrames_ = 0;
  std::atomic<bool> failed_{false};
  mutable std::mutex errorMutex_;
  std::string error_;
};

}  // namespace

std::vector<CaptureSource> ListCaptureSources(std::string* error) {
  std::vector<CaptureSource> sources;
  PulseConnection connection;
  if (!connection.Open(AnswerDeadline(), error)) return sources;
  PulseConnection::Locked lock(connection);
  ServerView view;
  if (ReadDefaultOutput(connection, view)) {
    struct Listing {
      std::vector<CaptureSource>* sources;
      std::uint32_t defaultSink;
    } listing{&sources, view.defaultSinkIndex};
    auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
      if (eol != 0 || info == nullptr) return;
      auto* l = static_cast<Listing*>(data);
      CaptureSource source;
      source.name = info->name != nullptr ? info->name : "";
      source.description = info->description != nullptr ? info->description : source.name;
      source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
      source.isDefaultOutputMonitor = source.isMonitor && info->monitor_of_sink == l->defaultSink;
      l->sources->push_back(std::move(source));
    };
    if (!connection.Finish(pa_context_get_source_info_list(connection.Context(), +onSource, &listing),
                           AnswerDeadline())) {
      sources.clear();
      SetError(error, kNoServer);
    }
  } else {
    SetError(error, kNoServer);
  }
  return sources;
}

std::unique_ptr<AudioCapture> StartPulseCapture(const std::string& sourceName, double sampleRate,
                                                CaptureBlockCallback onBlock, std::string* error) {
  auto capture = std::make_unique<PulseCapture>(sampleRate, std::move(onBlock));
  if (!capture->Start(sourceName, error)) return nullptr;
  return capture;
}
