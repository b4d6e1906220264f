#pragma once
// Device 0: the built-in General MIDI synthesizer (FluidSynth with a SoundFont
// found on the system), playing through the desktop's audio server.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/midi_device.h"
#include "midi/output_latency.h"

std::unique_ptr<MidiOutDevice> MakeBuiltinSynthDevice();

// What the device is built from; the defaults are the production ones.
enum class SynthAudioBackend { kPipeWire, kPulseAudio, kAlsa, kJack };

struct BuiltinSynthOptions {
  // Tried in order; the first that loads is used.
  std::vector<std::string> soundFonts;
  // Tried in order when the port opens; the first that starts plays.
  std::vector<SynthAudioBackend> backends;
  // How long to wait for an audio server that does not answer.
  std::int64_t connectTimeoutMs = 1500;
};

// click_sound::kSoundFonts, as the options take them.
std::vector<std::string> WellKnownSoundFonts();
BuiltinSynthOptions DefaultBuiltinSynthOptions();
std::unique_ptr<MidiOutDevice> MakeBuiltinSynthDevice(BuiltinSynthOptions options);

// Opening fails with these when no SoundFont loads, or no audio output starts.
inline constexpr MMRESULT kBuiltinSynthNoSoundFont = MMSYSERR_NODRIVER;
inline constexpr MMRESULT kBuiltinSynthNoAudio = MMSYSERR_NOTENABLED;
