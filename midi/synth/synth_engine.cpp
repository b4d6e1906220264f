#include "midi/synth/synth_engine.h"

#include <algorithm>
#include <cmath>

#include "midi/short_message.h"
#include "midi/synth/click_sound.h"
#include "midi/message_time.h"
#include "midi/synth/fluid_instance.h"
#include "midi/synth/fractional_delay.h"

namespace {

// A stamp further ahead than this is a caller's mistake; it plays at once
// instead of holding a queue slot.
constexpr double kMaxAheadSeconds = 2.0;
// The renderer of clicks plays one note at a time; 16 voices cover a drum's layers.
constexpr int kRendererVoices = 16;
using click_sound::kCutFadeSeconds;  // a cut click's fade

constexpr int kAllSoundOff = 120, kResetControllers = 121;

using Kind = ShortMessage::Kind;

}  // namespace

std::unique_ptr<SynthEngine> SynthEngine::Create(const std::vector<std::string>& soundFonts,
                                                 const Config& config) {
  for (const std::string& path : soundFonts) {
    auto live = FluidInstance::Load(path, config.sampleRate);
    if (!live) continue;
    // The clicks' renderer plays one note at a time: a few voices are
    // plenty, and 2.5 MB less than FluidSynth's 256.
    auto renderer = FluidInstance::Load(path, config.sampleRate, kRendererVoices);
    if (!renderer) continue;
    return std::unique_ptr<SynthEngine>(
        new SynthEngine(config, path, std::move(live), std::move(renderer)));
  }
  return nullptr;
}

SynthEngine::SynthEngine(const Config& config, std::string soundFont,
                         std::unique_ptr<FluidInstance> live,
                         std::unique_ptr<FluidInstance> renderer)
    : config_(config),
      soundFont_(std::move(soundFont)),
      maxLateFrames_(static_cast<double>(kMaxNoteOnLatenessNs) * 1e-9 * config.sampleRate),
      cutFadeFrames_(std::max(1, static_cast<int>(std::lround(kCutFadeSeconds * config.sampleRate)))),
      live_(std::move(live)),
      livePercussionOnly_(live_->percussionOnly()),
      clicks_(std::move(renderer), config.sampleRate) {
  fractional_delay::KernelFor(0);  // the table is filled here, not on the audio thread
}

SynthEngine::~SynthEngine() {
  // Rendering has stopped: hand back what queued messages and voices hold.
  Message message;
  while (queue_.Pop(message)) DropMessage(message);
  for (int i = 0; i < pendingCount_; ++i) DropMessage(pending_[i]);
  for (Voice& voice : voices_) {
    if (voice.click != nullptr) voice.click->Release();
  }
}

MMRESULT SynthEngine::Post(DWORD msg, std::int64_t whenNs) {
  const ShortMessage m = DecodeShortMessage(msg);
  if (m.kind == Kind::kInvalid) return MMSYSERR_INVALPARAM;  // no running status without a stream
  if (m.kind == Kind::kSystem) return MMSYSERR_NOERROR;      // system messages mean nothing to a synth

  Message message{msg, whenNs, nullptr};
  if (m.channel != ClickCache::kPercussionChannel && livePercussionOnly_) LoadWholeSoundFont();
  if (m.channel == ClickCache::kPercussionChannel) {
    if (m.IsNoteOn()) {
      message.click = clicks_.Acquire(m.data1, m.data2);  // nullptr: the live synth plays it
    } else if (m.kind == Kind::kProgramChange || m.kind == Kind::kPitchBend ||
               (m.kind == Kind::kControlChange &&
                (m.data1 < kAllSoundOff || m.data1 == kResetControllers))) {
      clicks_.ChannelMessage(m);
    }
  }
  if (!Push(message)) {
    // The output has stopped taking messages (its server is gone).
    if (message.click != nullptr) message.click->Release();
    return MMSYSERR_ERROR;
  }
  if (queuedHook_ != nullptr) queuedHook_(queuedContext_);
  // A click wanted now need not wait for the next block.
  if (whenNs == kAsSoonAsPossible && m.IsNoteOn() && urgentHook_ != nullptr) urgentHook_(urgentContext_);
  return MMSYSERR_NOERROR;
}

MMRESULT SynthEngine::Retract(std::int64_t fromNs) {
  // Through the queue, so it meets exactly the messages posted before it.
  if (!Push(Message{0, fromNs, nullptr, true})) return MMSYSERR_ERROR;
  if (queuedHook_ != nullptr) queuedHook_(queuedContext_);
  if (urgentHook_ != nullptr) urgentHook_(urgentContext_);
  return MMSYSERR_NOERROR;
}

bool SynthEngine::Idle() const noexcept {
  if (pendingCount_ != 0 || !queue_.Empty()) return false;
  for (const Voice& voice : voices_) {
    if (voice.click != nullptr) return false;
  }
  if (fluid_synth_get_active_voice_count(live_->synth()) != 0) return false;
  const FluidInstance* whole = whole_.load(std::memory_order_acquire);
  return whole == nullptr || fluid_synth_get_active_voice_count(whole->synth()) == 0;
}

void SynthEngine::LoadWholeSoundFont() {
  // Tried once: a file that no longer loads leaves those channels silent
  // rather than blocking every message on them.
  std::call_once(wholeLoad_, [this] {
    wholeOwner_ = FluidInstance::Load(soundFont_, config_.sampleRate, 256, SoundFontPart::kWhole);
    // Published before the message that needs it is queued.
    whole_.store(wholeOwner_.get(), std::memory_order_release);
  });
}

const FluidInstance& SynthEngine::SynthFor(int channel) const noexcept {
  if (channel != ClickCache::kPercussionChannel) {
    if (FluidInstance* whole = whole_.load(std::memory_order_acquire)) return *whole;
  }
  return *live_;
}

bool SynthEngine::Push(const Message& message) {
  std::lock_guard lock(producers_);
  return queue_.Push(message);
}

void SynthEngine::RetractPending(std::int64_t fromNs) noexcept {
  int kept = 0;
  for (int i = 0; i < pendingCount_; ++i) {
    const Message& m = pending_[i];
    if (m.whenNs != kAsSoonAsPossible && m.whenNs >= fromNs && DecodeShortMessage(m.msg).IsNoteOn()) {
      DropMessage(m);
      continue;
    }
    pending_[kept++] = m;
  }
  pendingCount_ = kept;
}

void SynthEngine::SetVolume(DWORD volume) noexcept {
  volume_.store(volume, std::memory_order_relaxed);
}

void SynthEngine::TakeQueued(std::int64_t* retractFromNs) noexcept {
  Message message;
  while (pendingCount_ < kMaxPending && queue_.Pop(message)) {
    if (message.retract) {
      RetractPending(message.whenNs);
      if (retractFromNs != nullptr) *retractFromNs = std::min(*retractFromNs, message.whenNs);
    } else {
      pending_[pendingCount_++] = message;
    }
  }
}

int SynthEngine::Amend(float* left, float* right, int frames, int startAt, std::int64_t firstFrameNs,
                       double framesPerSecond) noexcept {
  if (frames <= 0) return frames;
  SetBlockTime(firstFrameNs, framesPerSecond);
  std::int64_t retractFromNs = kNever;
  TakeQueued(&retractFromNs);
  using fractional_delay::kCenter;
  int first = frames;
  // A voice's position is its delayed copy's frame at the next block: it was
  // struck inside these frames when that is at most frames + kCenter.
  for (Voice& voice : voices_) {
    if (voice.click == nullptr || voice.heardNs < retractFromNs || voice.position > frames + kCenter) continue;
    MixPast(voice, left, right, frames, -1.0f);
    first = std::min<int>(first, static_cast<int>(std::max<std::int64_t>(0, frames - voice.position)));
    voice.click->Release();
    voice.click = nullptr;
  }
  if (startAt < 0 || startAt >= frames) return first;
  int kept = 0;
  for (int i = 0; i < pendingCount_; ++i) {
    const Message& m = pending_[i];
    if (m.whenNs != kAsSoonAsPossible || m.click == nullptr) {
      pending_[kept++] = m;
      continue;
    }
    // Same-key clicks are cut where this one starts, in these frames too.
    for (Voice& voice : voices_) {
      if (voice.click != nullptr && voice.key == m.click->key) MixPast(voice, left, right, frames, -1.0f);
    }
    applyPhase_ = 0;
    Voice& started = StartClick(m.click, startAt - frames);
    for (Voice& voice : voices_) {
      if (voice.click != nullptr && voice.key == m.click->key && &voice != &started) {
        MixPast(voice, left, right, frames, 1.0f);
      }
    }
    MixPast(started, left, right, frames, 1.0f);
    first = std::min(first, std::max(0, startAt - kCenter));
  }
  pendingCount_ = kept;
  return first;
}

void SynthEngine::MixPast(const Voice& voice, float* left, float* right, int frames, float sign) noexcept {
  Voice past = voice;
  past.position -= frames;
  if (past.fadeStart != kNever) past.fadeStart += frames;
  MixVoice(past, left, right, frames, sign * gainLeft_, sign * gainRight_);
}

void SynthEngine::Render(float* left, float* right, int frames, std::int64_t firstFrameNs,
                         double framesPerSecond) noexcept {
  if (frames <= 0) return;
  SetBlockTime(firstFrameNs, framesPerSecond);
  TakeQueued(nullptr);

  // Where each message falls in this block, to a kernel phase; late ones at
  // its start.
  using fractional_delay::kPhases;
  const double framesPerNs = (framesPerSecond > 0 ? framesPerSecond : config_.sampleRate) / 1e9;
  const double maxAhead = kMaxAheadSeconds * config_.sampleRate;
  std::int64_t offsets[kMaxPending];
  int phases[kMaxPending];
  int kept = 0;
  for (int i = 0; i < pendingCount_; ++i) {
    const Message& m = pending_[i];
    double ahead = 0;
    if (m.whenNs != kAsSoonAsPossible) ahead = static_cast<double>(m.whenNs - firstFrameNs) * framesPerNs;
    const bool noteOn = DecodeShortMessage(m.msg).IsNoteOn();
    if (ahead < -maxLateFrames_ && noteOn) {
      DropMessage(m);
      continue;
    }
    // Heard on its stamp: a rendered click starts its own lead ahead of it.
    if (m.click != nullptr && m.whenNs != kAsSoonAsPossible) ahead -= m.click->onset;
    if (ahead < 0 || ahead > maxAhead) ahead = 0;
    const double whole = std::floor(ahead);
    auto offset = static_cast<std::int64_t>(whole);
    auto phase = static_cast<int>(std::lround((ahead - whole) * kPhases));
    if (phase == kPhases) {
      ++offset;
      phase = 0;
    }
    pending_[kept] = m;
    phases[kept] = phase;
    offsets[kept++] = offset;
  }
  pendingCount_ = kept;

  // Due messages in time order (arrival order among equals), each applied
  // once the live synth has rendered up to its sample.
  int rendered = 0;
  // A click between frames rings a little before its onset (the delayed
  // copy leads it by kCenter frames): when that starts in this block, the
  // click starts here, though its onset falls in the next one.
  auto dueAt = [&](int i) {
    const bool rings = pending_[i].click != nullptr && phases[i] != 0;
    return rings ? offsets[i] - fractional_delay::kCenter : offsets[i];
  };
  for (;;) {
    int next = -1;
    std::int64_t nextDue = frames;
    for (int i = 0; i < pendingCount_; ++i) {
      if (dueAt(i) < nextDue) {
        next = i;
        nextDue = dueAt(i);
      }
    }
    if (next < 0) break;
    if (pending_[next].click != nullptr) {
      // A rendered click needs nothing of the live synth: it starts at its own frame.
      applyPhase_ = phases[next];
      Apply(pending_[next], static_cast<int>(offsets[next]));
      applyPhase_ = 0;
    } else {
      const int at = std::max(rendered, static_cast<int>(offsets[next]));
      RenderLive(left, right, rendered, at);
      rendered = at;
      Apply(pending_[next], at);
    }
    for (int i = next + 1; i < pendingCount_; ++i) {
      pending_[i - 1] = pending_[i];
      offsets[i - 1] = offsets[i];
      phases[i - 1] = phases[i];
    }
    --pendingCount_;
  }
  RenderLive(left, right, rendered, frames);
  MixClicks(left, right, frames);
  ApplyVolume(left, right, frames);
}

void SynthEngine::RenderLive(float* left, float* right, int from, int to) noexcept {
  if (to <= from) return;
  // Most of the time only clicks sound: a live synth without voices (and
  // without reverb or chorus tails) would render silence at some cost.
  if (fluid_synth_get_active_voice_count(live_->synth()) == 0) {
    std::fill(left + from, left + to, 0.0f);
    std::fill(right + from, right + to, 0.0f);
  } else {
    fluid_synth_write_float(live_->synth(), to - from, left, from, 1, right, from, 1);
  }
  FluidInstance* whole = whole_.load(std::memory_order_acquire);
  if (whole != nullptr && fluid_synth_get_active_voice_count(whole->synth()) > 0) {
    float* out[2] = {left + from, right + from};
    fluid_synth_process(whole->synth(), to - from, 0, nullptr, 2, out);  // adds to what is there
  }
}

void SynthEngine::Apply(const Message& message, int offset) noexcept {
  if (message.click != nullptr) {
    StartClick(message.click, offset);
    return;
  }
  const ShortMessage m = DecodeShortMessage(message.msg);
  fluid_synth_t* synth = SynthFor(m.channel).synth();
  switch (m.kind) {
    case Kind::kNoteOff:
    case Kind::kNoteOn:
      if (m.IsNoteOff()) {
        fluid_synth_noteoff(synth, m.channel, m.data1);
      } else {
        fluid_synth_noteon(synth, m.channel, m.data1, m.data2);
      }
      break;
    case Kind::kPolyPressure: fluid_synth_key_pressure(synth, m.channel, m.data1, m.data2); break;
    case Kind::kControlChange:
      fluid_synth_cc(synth, m.channel, m.data1, m.data2);
      if (m.channel == ClickCache::kPercussionChannel && m.data1 == kAllSoundOff) {
        CutClicks(-1, offset);
      }
      break;
    case Kind::kProgramChange: fluid_synth_program_change(synth, m.channel, m.data1); break;
    case Kind::kChannelPressure: fluid_synth_channel_pressure(synth, m.channel, m.data1); break;
    case Kind::kPitchBend: fluid_synth_pitch_bend(synth, m.channel, m.PitchBend()); break;
    case Kind::kInvalid:
    case Kind::kSystem: break;
  }
}

SynthEngine::Voice& SynthEngine::StartClick(ClickBuffer* click, int offset) noexcept {
  CutClicks(click->key, offset);  // a drum struck again restarts
  Voice* target = nullptr;
  for (Voice& voice : voices_) {
    if (voice.click == nullptr) {
      target = &voice;
      break;
    }
    // All busy: the voice that has played longest makes room.
    if (target == nullptr || voice.position > target->position) target = &voice;
  }
  if (target->click != nullptr) target->click->Release();
  const double heardFrame = offset + click->onset + applyPhase_ / double{fractional_delay::kPhases};
  const auto heardNs = blockNs_ + static_cast<std::int64_t>(heardFrame * nsPerFrame_);
  *target = Voice{click, click->key, fractional_delay::kCenter - static_cast<std::int64_t>(offset),
                  applyPhase_, kNever, heardNs};
  return *target;
}

void SynthEngine::CutClicks(int key, int offset) noexcept {
  for (Voice& voice : voices_) {
    if (voice.click != nullptr && (key < 0 || voice.key == key) && voice.fadeStart > offset) {
      voice.fadeStart = offset;
    }
  }
}

namespace {

// Frame q of the click `x` (n frames) delayed through `kernel`: real-time.
inline float Delayed(const float* x, std::int64_t n, const fractional_delay::Kernel& kernel,
                     std::int64_t q) noexcept {
  using fractional_delay::kTaps;
  if (q >= kTaps - 1 && q < n) {
    // Inside the click: every tap in range, a loop the compiler vectorises.
    // Eight partial sums: independent lanes the compiler can pack.
    const float* end = x + q;
    float lanes[8] = {};
    for (int t = 0; t < kTaps; t += 8) {
      for (int l = 0; l < 8; ++l) lanes[l] += kernel[static_cast<std::size_t>(t + l)] * end[-(t + l)];
    }
    return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  }
  const std::int64_t first = std::max<std::int64_t>(0, q - n + 1);
  const std::int64_t last = std::min<std::int64_t>(kTaps - 1, q);
  float sum = 0;
  for (std::int64_t t = first; t <= last; ++t) sum += kernel[static_cast<std::size_t>(t)] * x[q - t];
  return sum;
}

}  // namespace

bool SynthEngine::MixVoice(const Voice& voice, float* left, float* right, std::int64_t frames, float gainLeft,
                           float gainRight) const noexcept {
  using fractional_delay::kCenter;
  using fractional_delay::kTaps;
  const float* sourceLeft = voice.click->left.data();
  const float* sourceRight = voice.click->right.data();
  const std::int64_t clickFrames = voice.click->frames();
  // The delayed copy rings kTaps - 1 frames longer than the click.
  const std::int64_t length = clickFrames + kTaps - 1;
  const std::int64_t begin = std::max<std::int64_t>(0, -voice.position);
  std::int64_t end = std::min<std::int64_t>(frames, length - voice.position);
  bool finished = length - voice.position <= frames;
  std::int64_t fadeEnd = kNever;
  if (voice.fadeStart != kNever) {
    fadeEnd = voice.fadeStart + cutFadeFrames_;
    if (fadeEnd <= frames) {
      end = std::min(end, fadeEnd);
      finished = true;
    }
  }
  const std::int64_t whole = std::min(end, std::max(begin, voice.fadeStart));
  const float step = 1.0f / static_cast<float>(cutFadeFrames_);
  auto gainAt = [&](std::int64_t i) {
    return i < whole ? 1.0f : static_cast<float>(fadeEnd - i) * step;
  };
  if (voice.phase == 0) {
    // On a frame: the copy is the click itself, kCenter frames on.
    for (std::int64_t i = begin; i < end; ++i) {
      const std::int64_t source = voice.position + i - kCenter;
      if (source < 0 || source >= clickFrames) continue;
      const float gain = gainAt(i);
      left[i] += gainLeft * gain * sourceLeft[source];
      right[i] += gainRight * gain * sourceRight[source];
    }
  } else {
    const fractional_delay::Kernel& kernel = fractional_delay::KernelFor(voice.phase);
    for (std::int64_t i = begin; i < end; ++i) {
      const float gain = gainAt(i);
      left[i] += gainLeft * gain * Delayed(sourceLeft, clickFrames, kernel, voice.position + i);
      right[i] += gainRight * gain * Delayed(sourceRight, clickFrames, kernel, voice.position + i);
    }
  }
  return finished;
}

void SynthEngine::MixClicks(float* left, float* right, int frames) noexcept {
  for (Voice& voice : voices_) {
    if (voice.click == nullptr) continue;
    const bool finished = MixVoice(voice, left, right, frames, 1.0f, 1.0f);
    voice.position += frames;
    if (voice.fadeStart != kNever) voice.fadeStart -= frames;
    if (finished) {
      voice.click->Release();
      voice.click = nullptr;
    }
  }
}

void SynthEngine::ApplyVolume(float* left, float* right, int frames) noexcept {
  const DWORD volume = volume_.load(std::memory_order_relaxed);
  const float targetLeft = static_cast<float>(volume & 0xFFFF) / 65535.0f;
  const float targetRight = static_cast<float>(volume >> 16) / 65535.0f;
  if (!gainsSet_) {
    gainLeft_ = targetLeft;
    gainRight_ = targetRight;
    gainsSet_ = true;
  }
  if (targetLeft == gainLeft_ && targetRight == gainRight_) {
    if (targetLeft == 1.0f && targetRight == 1.0f) return;
    for (int i = 0; i < frames; ++i) {
      left[i] *= targetLeft;
      right[i] *= targetRight;
    }
    return;
  }
  // A change glides over the block, so a moving slider does not crackle.
  const float stepLeft = (targetLeft - gainLeft_) / static_cast<float>(frames);
  const float stepRight = (targetRight - gainRight_) / static_cast<float>(frames);
  for (int i = 0; i < frames; ++i) {
    const bool last = i == frames - 1;
    left[i] *= last ? targetLeft : gainLeft_ + stepLeft * static_cast<float>(i + 1);
    right[i] *= last ? targetRight : gainRight_ + stepRight * static_cast<float>(i + 1);
  }
  gainLeft_ = targetLeft;
  gainRight_ = targetRight;
}

void SynthEngine::DropMessage(const Message& message) noexcept {
  if (message.click != nullptr) message.click->Release();
}
