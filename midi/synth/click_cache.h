#pragma once
// Percussion notes rendered ahead of time, one per key and velocity, so the
// audio thread can start each at an exact sample instead of at FluidSynth's
// next internal block (what they sound like: click_sound.h). A synthesizer of
// the cache's own, following the percussion channel's program and controllers,
// renders them on a worker thread of ordinary priority: a sender never renders
// or waits for a render. The first note of a key and velocity that is not
// rendered yet is the live synthesizer's to play; it asks the worker for the
// click, which the notes after it use. A change of the channel renders the
// clicks afresh.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "midi/pi_mutex.h"
#include "base/realtime.h"
#include "midi/synth/click_sound.h"
#include "midi/short_message.h"

class FluidInstance;

// One rendered note. Immutable once published; `users` counts the queued
// messages and playing voices that hold it.
struct ClickBuffer {
  std::vector<float> left;
  std::vector<float> right;
  int key = 0;
  // Frames from its first to where it is heard (a tenth of its peak): it
  // starts this much ahead of the moment it is meant to be heard.
  int onset = 0;
  std::atomic<int> users{0};

  MOSSGATE_REALTIME int frames() const { return static_cast<int>(left.size()); }
  // Release: the reader's last use of the samples comes before the cache may
  // free them.
  MOSSGATE_REALTIME void Release() noexcept { users.fetch_sub(1, std::memory_order_release); }
};

class ClickCache {
 public:
  static constexpr int kPercussionChannel = click_sound::kPercussionChannel;

  // Takes the renderer: its SoundFont and sample rate make the clicks. Starts
  // the worker.
  explicit ClickCache(std::unique_ptr<FluidInstance> renderer, double sampleRate);
  ~ClickCache();  // stops the worker, frees every click; no user may remain
  ClickCache(const ClickCache&) = delete;
  ClickCache& operator=(const ClickCache&) = delete;

  // Tick or UI thread. The click of `key` at `velocity` (1..127) with one user
  // counted for the caller. nullptr when it is not rendered yet: the worker is
  // asked for it and the caller plays this note another way. Holds the lock
  // for a look-up, never for a render; allocates nothing.
  ClickBuffer* Acquire(int key, int velocity);

  // Not the audio thread; blocks. Renders the click of `key` at `velocity` on
  // the calling thread unless it is there already, waiting for a render of the
  // worker's in progress (a crash cymbal took 5 ms on a loaded 2-core machine),
  // so its first note plays from the buffer. False when out of range.
  bool Prepare(int key, int velocity);

  // Tick or UI thread. A program, controller or pitch-bend message of the
  // percussion channel: later clicks sound as that channel now would. The
  // renderer takes it before its next render.
  void ChannelMessage(const ShortMessage& message);

 private:
  static constexpr std::size_t kSlots = 128 * 128;  // [key * 128 + velocity]

  void Run();  // the worker
  // Renders click `slot` unless it is there. Requires renderMutex_.
  void RenderSlot(std::size_t slot);
  // Hands the renderer the channel messages sent since the last call; returns
  // the generation they bring it to. Requires renderMutex_.
  std::uint64_t TakeChannelMessages();
  std::unique_ptr<ClickBuffer> Render(int key, int velocity);  // requires renderMutex_
  // Moves the retired clicks nobody holds any more into `unused`, to be freed
  // outside the lock. Requires mutex_.
  void TakeUnusedRetired(std::vector<std::unique_ptr<ClickBuffer>>& unused);

  // Guards everything below up to renderMutex_; taken by the tick and UI
  // threads and the worker, never by the audio thread, and held only for
  // look-ups and moves of pointers.
  PiMutex mutex_;
  std::array<std::unique_ptr<ClickBuffer>, kSlots> clicks_;
  // Clicks made before the channel last changed, kept while a message or
  // voice may still hold them.
  std::vector<std::unique_ptr<ClickBuffer>> retired_;
  // Slots asked for and not yet taken by the worker, in order, each at most
  // once (`asked_`), so the fixed ring never overflows.
  std::array<std::uint16_t, kSlots> requests_{};
  std::size_t requestHead_ = 0;
  std::size_t requestCount_ = 0;
  std::array<bool, kSlots> asked_{};
  std::vector<ShortMessage> channelMessages_;  // not yet given to the renderer
  std::uint64_t generation_ = 0;                // channel changes so far

  // The renderer and its buffers: the worker's, or a Prepare caller's.
  std::mutex renderMutex_;
  std::unique_ptr<FluidInstance> renderer_;
  double sampleRate_;
  std::vector<float> scratchLeft_, scratchRight_;
  std::vector<ShortMessage> channelScratch_;

  // Bumped (release) after each request or channel message and on stop; the
  // worker sleeps on it (acquire) when it has nothing to do.
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};
