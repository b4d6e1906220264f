#pragma once
// Where the built-in synthesizer's blocks are played. Each output renders its
// engine on its own real-time thread from the moment it starts until it is
// destroyed, telling the engine when each block will be heard.
#include <chrono>
#include <cstdint>
#include <memory>

class SynthEngine;

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;  // stops rendering; the engine may go after this
  // Any thread: the longest a message sent now waits before it is heard (the
  // device's path latency); a message stamped at least this far ahead is heard
  // exactly at its stamp.
  virtual std::int64_t LatencyNs() const = 0;
};

// The program's own stream on the PulseAudio server (or PipeWire's), whose
// timing reports tell when each frame is heard. nullptr when no server answers
// within `timeout`. A server that goes away later is sought again every second;
// meanwhile nothing plays.
std::unique_ptr<AudioOutput> StartPulseOutput(SynthEngine& engine,
                                              std::chrono::milliseconds timeout);

// The program's own stream in the PipeWire graph, timed by the graph's own
// clock. nullptr when no PipeWire daemon answers (it is never started here)
// or the stream does not start within `timeout`.
std::unique_ptr<AudioOutput> StartPipeWireOutput(SynthEngine& engine, std::chrono::milliseconds timeout);

// What the PulseAudio server tells of itself and of the sink the program's
// stream will play on (PULSE_SINK, else the default); all zero when no server
// answers within `timeout`. The engine is made at the sink's rate so the
// server does not resample it.
struct PulseSinkInfo {
  double sampleRate = 0;
  bool pipeWire = false;  // the server is PipeWire's, which plays better through PipeWire itself
};
PulseSinkInfo QueryPulseSink(std::chrono::milliseconds timeout);

// FluidSynth's own driver ("alsa" or "jack") calling our render function; the
// time of a frame is counted from the callbacks. nullptr when it does not start.
std::unique_ptr<AudioOutput> StartFluidDriverOutput(SynthEngine& engine, const char* driver);

// The sample rate of the running JACK server, 0 when none runs. JACK plays at
// its own rate, so the engine must be made for it.
double JackServerSampleRate();
