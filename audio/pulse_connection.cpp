/*
 * Runs a libpulse context on its own threaded mainloop and turns its callbacks into blocking calls
 * with a deadline. Open starts the loop, then under one lock connects and waits; Finish waits the
 * same way for a single request. Both sleep in WaitUntil, which the state callbacks wake by
 * signalling the loop. The context, the lost flag and the waits share the loop's lock, so
 * callbacks and callers never touch them at once.
 */
#include "audio/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace {

constexpr char kNoAnswer[] = "the audio server does not answer (PulseAudio or PipeWire)";

void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

}  // namespace

// The guard keeps its own copy of the loop pointer. While no loop has been started that pointer is
// null, and locking and unlocking do nothing.
PulseConnection::Locked::Locked(PulseConnection& connection) : loop_(connection.loop_) {
  if (loop_ != nullptr) pa_threaded_mainloop_lock(loop_);
}

PulseConnection::Locked::~Locked() {
  if (loop_ != nullptr) pa_threaded_mainloop_unlock(loop_);
}

PulseConnection::~PulseConnection() { Close(); }

bool PulseConnection::Open(Clock::time_point deadline, std::string* error) {
  if (!StartLoop(error)) return false;
  Locked lock(*this);
  return Connect(error) && WaitUntilConnected(deadline, error);
}

// A loop already running is kept, so Open can be called again to reconnect on the same thread.
bool PulseConnection::StartLoop(std::string* error) {
  if (loop_ != nullptr) return true;
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr || pa_threaded_mainloop_start(loop_) < 0) {
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    SetError(error, "cannot start the audio thread");
    return false;
  }
  return true;
}

void PulseConnection::Close() {
  if (loop_ == nullptr) return;
  {
    // The lock must be released before the stop below: stopping joins the loop's thread, which
    // needs the lock to finish.
    Locked lock(*this);
    Disconnect();
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

bool PulseConnection::Connect(std::string* error) {
  Disconnect();
  lost_ = false;
  context_ = pa_context_new(Api(), "Mossgate BPM Checker");
  if (context_ == nullptr) {
    lost_ = true;
    SetError(error, kNoServer);
    return false;
  }
  pa_context_set_state_callback(context_, &PulseConnection::OnContextState, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    lost_ = true;
    SetError(error, kNoServer);
    return false;
  }
  return true;
}

bool PulseConnection::WaitUntilConnected(Clock::time_point deadline, std::string* error) {
  if (context_ == nullptr) {
    SetError(error, kNoServer);
    return false;
  }
  // A failed context also ends the wait, so a refusal is reported at once rather than at the
  // deadline.
  WaitUntil([this] { return Ready() || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }, deadline);
  if (Ready()) return true;
  // Neither ready nor failed means the deadline passed while the connection was still under way.
  if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
    SetError(error, kNoAnswer);
  } else if (pa_context_errno(context_) == PA_ERR_CONNECTIONREFUSED) {
    SetError(error, kNoServer);
  } else {
    // A server is there but will not have us (access, protocol): worth its reason.
    SetError(error, std::string("the audio server refused the connection (PulseAudio or PipeWire): ") +
                        pa_strerror(pa_context_errno(context_)));
  }
  return false;
}

void PulseConnection::Disconnect() {
  if (context_ == nullptr) return;
  // Detached first, so a deliberate disconnect neither sets lost_ nor calls onLost.
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
}

bool PulseConnection::WaitUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  struct Alarm {
    bool rang = false;
    pa_threaded_mainloop* loop;
  } alarm{false, loop_};
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  // The loop's timers run on the wall clock; only the length is taken from the deadline.
  timeval when{};
  // A deadline already 300 ms past leaves -300000 us, which would become an enormous wait as an
  // unsigned pa_usec_t; clamped to 0, the timer fires at once.
  pa_timeval_add(pa_gettimeofday(&when), static_cast<pa_usec_t>(std::max<std::int64_t>(0, left.count())));
  pa_mainloop_api* api = Api();
  pa_time_event* timer = api->time_new(
      api, &when,
      [](pa_mainloop_api*, pa_time_event*, const timeval*, void* data) {
        auto* a = static_cast<Alarm*>(data);
        a->rang = true;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &alarm);
  if (timer == nullptr) return done();
  bool ok = done();
  // A wake can come from any signal on the loop, so the condition is tested again each time.
  while (!ok && !alarm.rang) {
    pa_threaded_mainloop_wait(loop_);
    ok = done();
  }
  // The timer points at alarm on this stack frame, so it must be freed before returning, still
  // under the lock.
  api->time_free(timer);
  return ok;
}

bool PulseConnection::Finish(pa_operation* operation, Clock::time_point deadline) {
  if (operation == nullptr) return false;
  // Set while locked: the operation cannot have ended unseen.
  pa_operation_set_state_callback(
      operation, [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
      loop_);
  const bool ok = WaitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
  if (!ok) pa_operation_cancel(operation);
  pa_operation_set_state_callback(operation, nullptr, nullptr);
  pa_operation_unref(operation);
  // Losing the connection also ends the operation, hence the check of lost_. True means the
  // request ended, not that the server granted it; that reaches the request's own callback.
  return ok && !lost_;
}

void PulseConnection::Signal() { pa_threaded_mainloop_signal(loop_, 0); }

pa_mainloop_api* PulseConnection::Api() const { return pa_threaded_mainloop_get_api(loop_); }

bool PulseConnection::Ready() const {
  return context_ != nullptr && pa_context_get_state(context_) == PA_CONTEXT_READY;
}

void PulseConnection::OnContextState(pa_context* context, void* data) {
  auto* self = static_cast<PulseConnection*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (self->onReady) self->onReady();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      // Set before onLost runs, so the handler already sees Lost() as true.
      self->lost_ = true;
      if (self->onLost) self->onLost();
      break;
    default: break;
  }
  self->Signal();
}
