#include "midi/synth/click_cache.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <system_error>

#include "midi/synth/click_sound.h"
#include "midi/synth/fluid_instance.h"

namespace {

constexpr int kBlock = 64;  // FluidSynth's internal block: note-ons land on its start
using click_sound::kEndFadeSeconds;
using click_sound::kMaxSeconds;
using click_sound::kSilence;
constexpr std::size_t kChannelMessagesReserved = 256;
// Where a click is heard to start: the first sample at this share of its
// peak; it keeps this much of what leads up to it.
constexpr float kOnsetLevel = 0.1f;
constexpr double kPreRollSeconds = 0.0005;

}  // namespace

ClickCache::ClickCache(std::unique_ptr<FluidInstance> renderer, double sampleRate)
    : renderer_(std::move(renderer)), sampleRate_(sampleRate) {
  const auto maxFrames = static_cast<std::size_t>(std::ceil(kMaxSeconds * sampleRate_ / kBlock) * kBlock);
  scratchLeft_.resize(maxFrames);
  scratchRight_.resize(maxFrames);
  // Room for the channel messages of a while: the sending threads seldom
  // allocate for them.
  channelMessages_.reserve(kChannelMessagesReserved);
  channelScratch_.reserve(kChannelMessagesReserved);
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No worker: first notes still play live, and Prepare still renders.
  }
}

ClickCache::~ClickCache() {
  stop_.store(true, std::memory_order_relaxed);
  // Release: the stop flag is seen by the worker that wakes on this.
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

ClickBuffer* ClickCache::Acquire(int key, int velocity) {
  if (key < 0 || key > 127 || velocity < 1 || velocity > 127) return nullptr;
  const auto slot = static_cast<std::size_t>(key * 128 + velocity);
  {
    std::lock_guard lock(mutex_);
    if (ClickBuffer* click = clicks_[slot].get()) {
      // Relaxed: the buffer reaches the audio thread through the queue's release.
      click->users.fetch_add(1, std::memory_order_relaxed);
      return click;
    }
    if (asked_[slot]) return nullptr;
    asked_[slot] = true;
    requests_[(requestHead_ + requestCount_) % kSlots] = static_cast<std::uint16_t>(slot);
    ++requestCount_;
  }
  // Release: pairs with the worker's acquire load before it looks for requests.
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();  // a futex wake: no lock, no wait
  return nullptr;
}

bool ClickCache::Prepare(int key, int velocity) {
  if (key < 0 || key > 127 || velocity < 1 || velocity > 127) return false;
  std::lock_guard render(renderMutex_);
  RenderSlot(static_cast<std::size_t>(key * 128 + velocity));
  return true;
}

void ClickCache::ChannelMessage(const ShortMessage& message) {
  using Kind = ShortMessage::Kind;
  if (message.kind != Kind::kControlChange && message.kind != Kind::kProgramChange &&
      message.kind != Kind::kPitchBend) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    channelMessages_.push_back(message);
    ++generation_;
    for (auto& slot : clicks_) {
      if (slot) retired_.push_back(std::move(slot));
    }
  }
  // Release: pairs with the worker's acquire; it hands the message on and
  // frees the clicks retired here once nobody holds them.
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
}

void ClickCache::Run() {
  // Ordinary priority even when the port was opened from a real-time thread:
  // rendering is background work. The cache's lock inherits priority, so a
  // tick waiting for it lends the worker its own while it holds it.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
  std::vector<std::unique_ptr<ClickBuffer>> unused;
  for (;;) {
    // Acquire, read before the requests are looked at: a request made after
    // the look has bumped wake_ past `seen`, so the wait below returns at once.
    const std::uint32_t seen = wake_.load(std::memory_order_acquire);
    if (stop_.load(std::memory_order_relaxed)) return;
    bool asked = false;
    std::size_t slot = 0;
    {
      std::lock_guard lock(mutex_);
      if (requestCount_ > 0) {
        slot = requests_[requestHead_];
        requestHead_ = (requestHead_ + 1) % kSlots;
        --requestCount_;
        asked_[slot] = false;
        asked = true;
      }
      TakeUnusedRetired(unused);
    }
    unused.clear();  // freed here, outside the lock
    {
      std::lock_guard render(renderMutex_);
      try {
        if (asked) {
          RenderSlot(slot);
        } else {
          TakeChannelMessages();  // keeps the list short while nothing is played
        }
      } catch (const std::bad_alloc&) {
        // Not rendered: its notes keep playing live, and the next asks again.
      }
    }
    if (!asked) wake_.wait(seen, std::memory_order_acquire);
  }
}

std::uint64_t ClickCache::TakeChannelMessages() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    channelMessages_.swap(channelScratch_);  // both keep their reserve
    generation = generation_;
  }
  using Kind = ShortMessage::Kind;
  fluid_synth_t* synth = renderer_->synth();
  for (const ShortMessage& m : channelScratch_) {
    switch (m.kind) {
      case Kind::kControlChange: fluid_synth_cc(synth, kPercussionChannel, m.data1, m.data2); break;
      case Kind::kProgramChange: fluid_synth_program_change(synth, kPercussionChannel, m.data1); break;
      case Kind::kPitchBend: fluid_synth_pitch_bend(synth, kPercussionChannel, m.PitchBend()); break;
      default: break;
    }
  }
  channelScratch_.clear();
  return generation;
}

void ClickCache::RenderSlot(std::size_t slot) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (clicks_[slot]) return;
    }
    const std::uint64_t generation = TakeChannelMessages();
    std::unique_ptr<ClickBuffer> click =
        Render(static_cast<int>(slot / 128), static_cast<int>(slot % 128));
    std::lock_guard lock(mutex_);
    // The channel changed during the render: again, as it sounds now.
    if (generation_ != generation) continue;
    clicks_[slot] = std::move(click);
    return;
  }
}

void ClickCache::TakeUnusedRetired(std::vector<std::unique_ptr<ClickBuffer>>& unused) {
  // A retired click gains no users, so once none is left none will come.
  // Acquire: pairs with Release, the audio thread is done with the samples.
  for (auto& click : retired_) {
    if (click->users.load(std::memory_order_acquire) == 0) unused.push_back(std::move(click));
  }
  std::erase(retired_, nullptr);
}

std::unique_ptr<ClickBuffer> ClickCache::Render(int key, int velocity) {
  fluid_synth_t* synth = renderer_->synth();
  const int maxFrames = static_cast<int>(scratchLeft_.size());
  auto click = std::make_unique<ClickBuffer>();
  click->key = key;
  if (fluid_synth_noteon(synth, kPercussionChannel, key, velocity) == FLUID_FAILED) {
    return click;  // no instrument on the channel: a silent click
  }
  int frames = 0;
  while (frames < maxFrames) {
    fluid_synth_write_float(synth, kBlock, scratchLeft_.data(), frames, 1, scratchRight_.data(),
                            frames, 1);
    frames += kBlock;
    if (fluid_synth_get_active_voice_count(synth) == 0) break;
  }
  const bool cutShort = fluid_synth_get_active_voice_count(synth) > 0;
  fluid_synth_all_sounds_off(synth, kPercussionChannel);

  int length = frames;
  while (length > 0 && std::fabs(scratchLeft_[length - 1]) < kSilence &&
         std::fabs(scratchRight_[length - 1]) < kSilence) {
    --length;
  }
  // The click starts where it is heard: a sample's soft lead-in would put
  // what the ear takes for the click after its beat (FluidR3_GM's side stick
  // reaches a tenth of its peak 3.4 ms in, TimGM6mb's 0.4 ms). What comes
  // before kPreRollSeconds ahead of that goes; the pre-roll kept fades in.
  float peak = 0;
  for (int i = 0; i < length; ++i) peak = std::max({peak, std::fabs(scratchLeft_[i]), std::fabs(scratchRight_[i])});
  int onset = 0;
  while (onset < length && std::max(std::fabs(scratchLeft_[onset]), std::fabs(scratchRight_[onset])) < kOnsetLevel * peak) {
    ++onset;
  }
  const int preRoll = static_cast<int>(kPreRollSeconds * sampleRate_);
  const int lead = std::max(0, onset - preRoll);
  click->left.assign(scratchLeft_.begin() + lead, scratchLeft_.begin() + length);
  click->right.assign(scratchRight_.begin() + lead, scratchRight_.begin() + length);
  length -= lead;
  click->onset = onset - lead;  // 0 for a silent click
  if (lead > 0) {
    for (int i = 0; i < std::min(preRoll, length); ++i) {
      const float gain = static_cast<float>(i) / static_cast<float>(preRoll);
      click->left[i] *= gain;
      click->right[i] *= gain;
    }
  }
  if (cutShort) {
    const int fade = std::min(length, static_cast<int>(kEndFadeSeconds * sampleRate_));
    for (int i = 0; i < fade; ++i) {
      const float gain = static_cast<float>(fade - i) / static_cast<float>(fade + 1);
      click->left[length - fade + i] *= gain;
      click->right[length - fade + i] *= gain;
    }
  }
  return click;
}
