#pragma once
// One FluidSynth synthesizer with a SoundFont loaded, owning its settings and
// synth together (created in order, released in reverse). Used by one thread
// at a time: the API lock is off.
#include <fluidsynth.h>

#include <memory>
#include <string>

struct PercussionFont;

// What of a SoundFont FluidSynth gets. The program plays only the percussion
// channel, so the drum kits (bank 128) suffice and spare the memory of every
// other sample; a file without them, or one that cannot be taken apart, loads
// whole.
enum class SoundFontPart { kPercussion, kWhole };

class FluidInstance {
 public:
  // nullptr when the SoundFont does not load. `voices`: the polyphony; each
  // of FluidSynth's voices holds some 10 KB whether it sounds or not.
  static std::unique_ptr<FluidInstance> Load(const std::string& soundFont, double sampleRate,
                                             int voices = 256,
                                             SoundFontPart part = SoundFontPart::kPercussion);
  ~FluidInstance();
  FluidInstance(const FluidInstance&) = delete;
  FluidInstance& operator=(const FluidInstance&) = delete;

  fluid_synth_t* synth() const { return synth_; }
  // Whether FluidSynth holds the drum kits only, not the whole file.
  bool percussionOnly() const { return percussion_ != nullptr; }

 private:
  FluidInstance() = default;
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  // Kept so that the next instance loading the same file finds it built.
  std::shared_ptr<const PercussionFont> percussion_;
};

// FluidSynth writes its messages to stderr unless told otherwise; the program
// has no log, so every level is silenced. Idempotent.
void SilenceFluidSynthLog();
