#pragma once
// Listening through PipeWire itself, where the desktop's audio server is
// PipeWire: each block stamped with the graph's own time of the cycle that
// brought it, not with PipeWire's PulseAudio service's timing reports, which
// are up to a quantum stale.
#include <memory>
#include <string>

#include "capture/audio_capture.h"

struct PipeWireCaptureTarget {
  std::string node;          // the graph's name of the source, or of the sink whose monitor is wanted
  std::string sourceName;    // as the user knows it (the PulseAudio name)
  bool sinkMonitor = false;  // listen to what `node`, a sink, plays
};

// nullptr when no PipeWire daemon answers or the stream does not start within
// about a second and a half; the caller then listens another way.
std::unique_ptr<AudioCapture> StartPipeWireCapture(const PipeWireCaptureTarget& target, double sampleRate,
                                                   CaptureBlockCallback onBlock);
