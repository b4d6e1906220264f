#pragma once
// Where the built-in synthesizer's click gets its sound, in one place.
//
// Voice: the program sends a note-on (velocity 127) and a note-off on the
// General MIDI percussion channel for the key chosen in the settings
// (metronome/click.h builds those words). The key's drum in the SoundFont is
// the sound; nothing is synthesised here.
// SoundFont: the first of kSoundFonts that FluidSynth accepts.
// Synthesizer: reverb and chorus off, gain kSynthGain (fluid_instance.cpp).
// Rendering: each key and velocity is rendered once into a click buffer
// (click_cache.h) that the audio thread starts at its exact sample; the
// buffer is trimmed and bounded by the figures below.
#include <array>

namespace click_sound {

inline constexpr int kPercussionChannel = 9;  // channel 10, counted from 0

// Debian's default General MIDI SoundFont and the usual places of the common ones.
inline constexpr std::array<const char*, 6> kSoundFonts = {
    "/usr/share/sounds/sf2/default-GM.sf2",  // Debian's choice, through alternatives
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/soundfonts/default.sf2",     // Fedora, Arch
    "/usr/share/soundfonts/FluidR3_GM.sf2",
    "/usr/share/soundfonts/TimGM6mb.sf2",
};

// FluidSynth's default of 0.2 leaves a lone drum hit some 20 dB below full
// scale, too quiet to click over music.
inline constexpr double kSynthGain = 1.0;
// A click is a dry percussion hit: reverb and chorus would smear its onset.
inline constexpr bool kReverbAndChorus = false;

// Longest click; a note still sounding then fades out over kEndFadeSeconds.
// Longer than the slowest beat (1.2 s), so a click is cut only by the next one.
inline constexpr double kMaxSeconds = 2.0;
inline constexpr double kEndFadeSeconds = 0.02;
// Below the last bit of 16-bit audio; the tail after the last louder sample is cut.
inline constexpr float kSilence = 2e-5f;
// A click cut by the next one of its key fades out this fast, without a crack.
inline constexpr double kCutFadeSeconds = 0.002;

}  // namespace click_sound
