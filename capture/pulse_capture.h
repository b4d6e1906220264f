#pragma once
// Listening through the PulseAudio API (PulseAudio itself, or PipeWire's
// service of it), and finding the source to listen to, whichever way.
#include <memory>
#include <string>

#include "capture/audio_capture.h"

// The source asked for (empty: the monitor of the default output), checked.
struct ResolvedSource {
  std::string name;       // the server's
  std::string monitorOf;  // the sink it is the monitor of, if it is one
  std::string defaultSink;  // the server's default output; empty when there is none
  bool pipeWire = false;  // the server is PipeWire's
};
// False with a message for the user when the server does not answer or the
// source is not there.
bool ResolveSource(const std::string& requested, ResolvedSource& resolved, std::string* error);

// Listens to `sourceName`, as ResolveSource named it, through the PulseAudio API.
std::unique_ptr<AudioCapture> StartPulseCapture(const std::string& sourceName, double sampleRate,
                                                CaptureBlockCallback onBlock, std::string* error);
