#pragma once
// What the user is told when listening stops, whichever way it listened.
#include <string>

inline constexpr char kCaptureServerGone[] = "the audio server went away (PulseAudio or PipeWire)";

inline std::string CaptureSourceGone(const std::string& name) {
  return "the input \"" + name + "\" is not there any more";
}
