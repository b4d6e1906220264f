#pragma once
// The one way the program reaches the desktop's audio server (PulseAudio, or
// PipeWire's PulseAudio service): a threaded mainloop of its own with one
// context on it, and waits on that loop that end at a deadline, so a server
// that is missing or stuck never hangs the caller.
//
// Locking follows libpulse's threaded mainloop: Open, Close and the
// constructor and destructor are called unlocked; everything else with the
// loop locked (a Locked guard, or inside one of the loop's callbacks).
#include <chrono>
#include <functional>
#include <string>

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_threaded_mainloop;

class PulseConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // The server is not there (or shut the door at once).
  static constexpr char kNoServer[] = "no audio server answers (PulseAudio or PipeWire)";

  class Locked {
   public:
    explicit Locked(PulseConnection& connection);
    ~Locked();
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  PulseConnection() = default;
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Unlocked: starts the loop and connects, and waits until the context is
  // ready, or fails, or the deadline passes. On false `error` tells which.
  bool Open(Clock::time_point deadline, std::string* error);

  // Unlocked: the loop's thread, without a connection yet. True when it runs.
  bool StartLoop(std::string* error);
  // Unlocked: drops the connection and joins the loop's thread; after this no
  // callback runs. Whatever the caller made on the loop (streams, timers) must
  // be freed first.
  void Close();

  // Starts connecting a new context (dropping the old one) without waiting;
  // onReady and onLost tell how it goes. Never spawns a server: the one the
  // desktop plays on is the one to use. False when it cannot even start.
  bool Connect(std::string* error);
  // Waits for the connection Connect started; see Open.
  bool WaitUntilConnected(Clock::time_point deadline, std::string* error);
  // Drops the context. Not from inside its own state callback.
  void Disconnect();

  // Waits, the lock released meanwhile, until `done` holds or the deadline
  // passes; returns `done`. Whatever makes it hold must call Signal().
  bool WaitUntil(const std::function<bool()>& done, Clock::time_point deadline);
  // Runs a request to its answer (its callbacks have run) or cancels it at
  // the deadline, and releases it. False also when the connection was lost
  // meanwhile or `operation` is null (the request could not be sent).
  bool Finish(pa_operation* operation, Clock::time_point deadline);
  void Signal();

  pa_context* Context() const { return context_; }
  pa_mainloop_api* Api() const;
  bool Ready() const;
  // The context failed or ended since Connect (also while connecting).
  bool Lost() const { return lost_; }

  // On the loop's thread when the context becomes ready, and when it fails or
  // ends (whether it was ready or not). May start or stop streams, not drop
  // the context.
  std::function<void()> onReady;
  std::function<void()> onLost;

 private:
  static void OnContextState(pa_context* context, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool lost_ = false;
};
