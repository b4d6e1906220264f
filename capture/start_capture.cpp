// Which way to listen. On PipeWire the graph itself stamps what it brings, where
// its PulseAudio service would only report a past cycle; should that fail,
// the service it is.
#include "capture/audio_capture.h"

#include "capture/pipewire_capture.h"
#include "capture/pulse_capture.h"

AudioCapture::~AudioCapture() = default;

std::unique_ptr<AudioCapture> StartCapture(const std::string& sourceName, double sampleRate,
                                           CaptureBlockCallback onBlock, std::string* error) {
  if (!(sampleRate >= 8000 && sampleRate <= 192000)) {
    if (error != nullptr) *error = "cannot listen at " + std::to_string(sampleRate) + " Hz";
    return nullptr;
  }
  ResolvedSource source;
  if (!ResolveSource(sourceName, source, error)) return nullptr;
  std::unique_ptr<AudioCapture> capture;
  if (source.pipeWire) {
    PipeWireCaptureTarget target;
    target.sourceName = source.name;
    target.sinkMonitor = !source.monitorOf.empty();
    target.node = target.sinkMonitor ? source.monitorOf : source.name;
    capture = StartPipeWireCapture(target, sampleRate, onBlock);
  }
  if (!capture) capture = StartPulseCapture(source.name, sampleRate, std::move(onBlock), error);
  if (capture) capture->monitorsAnotherOutput_ = !source.monitorOf.empty() && source.monitorOf != source.defaultSink;
  return capture;
}
