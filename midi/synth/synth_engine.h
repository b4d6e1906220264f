#pragma once
// The built-in synthesizer without its audio output: the live FluidSynth, the
// rendered clicks, the message queue and the volume. An output (or a test)
// calls Render for each block it plays, saying when the block will be heard;
// each message then sounds at its stamped time (the time it is meant to be
// heard, message_time.h), clicks between samples where that time falls. A
// message stamped kAsSoonAsPossible, or one late by less than kMaxNoteOnLatenessNs,
// starts the next block rendered; a note-on later than that is dropped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/synth/click_cache.h"
#include "midi/multimedia.h"
#include "midi/output_latency.h"
#include "midi/pi_mutex.h"
#include "base/realtime.h"
#include "base/spsc_ring.h"

class SynthEngine {
 public:
  struct Config {
    double sampleRate = 48000;
  };

  // Loads the first SoundFont of `soundFonts` that FluidSynth accepts;
  // nullptr when none does.
  static std::unique_ptr<SynthEngine> Create(const std::vector<std::string>& soundFonts,
                                             const Config& config);
  ~SynthEngine();
  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // Any thread but the audio thread, several at once. Queues a short message
  // meant to be heard at `whenNs` (CLOCK_MONOTONIC) or kAsSoonAsPossible;
  // never renders. A percussion note-on whose click is not rendered yet plays
  // on the live synthesizer (at its next 64-frame block rather than at the
  // exact sample, with the soft lead-in a rendered click leaves out) while
  // the click is rendered in the background for the notes after it; Prepare
  // spares a known click's first note that.
  MMRESULT Post(DWORD msg, std::int64_t whenNs);
  // Any thread but the audio thread. Note-ons posted before this call, to be
  // heard at or after `fromNs`, are dropped unless already rendered; what was
  // posted before keeps its order with what comes after.
  MMRESULT Retract(std::int64_t fromNs);
  // Not the audio thread; blocks for the render. Renders the click of a
  // percussion key and velocity now, so that its first note plays from the
  // rendered buffer too. False when they are out of range.
  bool Prepare(int key, int velocity) { return clicks_.Prepare(key, velocity); }
  // Any thread. Low 16 bits left, high 16 bits right; 0 silent, 0xFFFF full.
  void SetVolume(DWORD volume) noexcept;

  // Set once by the output, before any message is posted: called (on the
  // poster's thread, after the message is queued) when a message wants to be
  // heard sooner than the next block: a note-on "as soon as possible", or a
  // retraction. The output may then call Amend. It must not block.
  using UrgentHook = void (*)(void* context);
  void SetUrgentHook(UrgentHook hook, void* context) noexcept {
    urgentHook_ = hook;
    urgentContext_ = context;
  }

  // Set once by the output, before any message is posted: called on the
  // poster's thread after every message is queued (before the urgent hook),
  // so that an output resting while nothing sounds (Idle) starts again. It
  // must not block.
  using QueuedHook = void (*)(void* context);
  void SetQueuedHook(QueuedHook hook, void* context) noexcept {
    queuedHook_ = hook;
    queuedContext_ = context;
  }

  // The audio thread, between blocks: nothing sounds after the last block
  // rendered and nothing waits to: no click or live voice rings on, no
  // message is pending or queued. A message queued meanwhile may be missed;
  // the queued hook tells of it.
  MOSSGATE_REALTIME bool Idle() const noexcept;

  // The audio thread, between blocks: the last `frames` frames rendered (up
  // to the next block), already handed to the device but maybe not yet heard,
  // are in left and right; the first is heard at firstFrameNs. Takes the
  // queued messages: a retraction also takes back the clicks it covers that
  // started inside these frames, and a click "as soon as possible" starts at
  // frame `startAt` of them instead of at the next block. Returns the first
  // frame it changed, `frames` when none: the output writes them again from there.
  MOSSGATE_REALTIME int Amend(float* left, float* right, int frames, int startAt, std::int64_t firstFrameNs,
                              double framesPerSecond = 0) noexcept;

  // The audio thread only, one at a time. Fills `frames` frames of each
  // channel; the first is heard at `firstFrameNs` (CLOCK_MONOTONIC), the others
  // follow at `framesPerSecond` (the device's true rate as the output estimates
  // it; 0: the nominal rate).
  MOSSGATE_REALTIME void Render(float* left, float* right, int frames, std::int64_t firstFrameNs,
                                double framesPerSecond = 0) noexcept;

  // Any thread, the audio thread included.
  MOSSGATE_REALTIME double SampleRate() const { return config_.sampleRate; }
  const std::string& SoundFont() const { return soundFont_; }

 private:
  struct Message {
    DWORD msg;
    std::int64_t whenNs;
    ClickBuffer* click;  // a counted user of the click, or nullptr: the live synth plays it
    bool retract = false;  // no message: note-ons pending from whenNs on are dropped
  };
  struct Voice {
    ClickBuffer* click = nullptr;  // nullptr: free
    int key = 0;
    // Frame of the click's delayed copy at the start of this block; negative:
    // starts later. The copy leads the click by fractional_delay::kCenter.
    std::int64_t position = 0;
    int phase = 0;  // the fraction of a frame the click is delayed by, in kernel phases
    std::int64_t fadeStart = 0;  // block offset where its cut begins; kNever: uncut
    std::int64_t heardNs = 0;    // when it was meant to be heard, for a retraction
  };
  static constexpr std::size_t kQueueSize = 1024;
  static constexpr int kMaxPending = 256;
  static constexpr int kMaxVoices = 32;
  static constexpr std::int64_t kNever = INT64_MAX / 2;

  SynthEngine(const Config& config, std::string soundFont, std::unique_ptr<FluidInstance> live,
              std::unique_ptr<FluidInstance> renderer);

  MOSSGATE_REALTIME void SetBlockTime(std::int64_t firstFrameNs, double framesPerSecond) noexcept {
    blockNs_ = firstFrameNs;
    nsPerFrame_ = 1e9 / (framesPerSecond > 0 ? framesPerSecond : config_.sampleRate);
  }
  MOSSGATE_REALTIME void RetractPending(std::int64_t fromNs) noexcept;
  MOSSGATE_REALTIME void TakeQueued(std::int64_t* retractFromNs) noexcept;
  // Adds (sign +1) or takes away (-1) what `voice`, as it stands at the next
  // block, played over the `frames` frames before it, at the current gains.
  MOSSGATE_REALTIME void MixPast(const Voice& voice, float* left, float* right, int frames, float sign) noexcept;
  // Mixes `voice` over `frames` frames from its position; true when it ended there.
  MOSSGATE_REALTIME bool MixVoice(const Voice& voice, float* left, float* right, std::int64_t frames,
                                  float gainLeft, float gainRight) const noexcept;
  bool Push(const Message& message);
  // The synth of the whole SoundFont, loaded on the poster's thread the first
  // time a message is for another channel than the percussion one.
  void LoadWholeSoundFont();
  MOSSGATE_REALTIME const FluidInstance& SynthFor(int channel) const noexcept;
  MOSSGATE_REALTIME void RenderLive(float* left, float* right, int from, int to) noexcept;
  MOSSGATE_REALTIME void Apply(const Message& message, int offset) noexcept;
  MOSSGATE_REALTIME Voice& StartClick(ClickBuffer* click, int offset) noexcept;
  MOSSGATE_REALTIME void CutClicks(int key, int offset) noexcept;  // key < 0: every click
  MOSSGATE_REALTIME void MixClicks(float* left, float* right, int frames) noexcept;
  MOSSGATE_REALTIME void ApplyVolume(float* left, float* right, int frames) noexcept;
  // Also the destructor's, once rendering has stopped.
  MOSSGATE_REALTIME void DropMessage(const Message& message) noexcept;

  const Config config_;
  const std::string soundFont_;
  const double maxLateFrames_;
  const int cutFadeFrames_;

  std::unique_ptr<FluidInstance> live_;  // the audio thread's alone once rendering starts
  // The live synth holds only the drum kits when the SoundFont has them: the
  // program plays the percussion channel alone. Other channels, should a
  // message need them, play on a synth of the whole file, made once and then
  // read by the audio thread through `whole_`.
  const bool livePercussionOnly_;
  std::once_flag wholeLoad_;
  std::unique_ptr<FluidInstance> wholeOwner_;
  std::atomic<FluidInstance*> whole_{nullptr};
  ClickCache clicks_;

  // Serialises pushes from the tick and UI threads; held for one push. The
  // audio thread never takes it.
  PiMutex producers_;
  SpscRing<Message, kQueueSize> queue_;
  // Relaxed: only the value matters, and a change reaches the next block.
  std::atomic<DWORD> volume_{0xFFFFFFFF};

  // Audio thread state.
  Message pending_[kMaxPending];
  int pendingCount_ = 0;
  // The sub-frame phase of the message Apply is handed, for StartClick.
  int applyPhase_ = 0;
  // The block being rendered or amended: when its first frame is heard, and
  // how long a frame lasts.
  std::int64_t blockNs_ = 0;
  double nsPerFrame_ = 1e9 / 48000;
  Voice voices_[kMaxVoices];
  float gainLeft_ = 1.0f, gainRight_ = 1.0f;
  bool gainsSet_ = false;
  UrgentHook urgentHook_ = nullptr;
  void* urgentContext_ = nullptr;
  QueuedHook queuedHook_ = nullptr;
  void* queuedContext_ = nullptr;
};
