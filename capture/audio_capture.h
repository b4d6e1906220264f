#pragma once
// Listening to the music: mono samples from a PulseAudio source (on PipeWire,
// the same source taken from the graph itself), by default the monitor of the
// default output, each block stamped with the CLOCK_MONOTONIC time its first
// sample was heard.
// No Qt; the real backend sits behind StartCapture.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CaptureSource {
  std::string name;         // the server's name, for StartCapture
  std::string description;  // what the user sees
  bool isMonitor = false;   // the monitor of some output
  bool isDefaultOutputMonitor = false;  // the monitor of the default output
};

// The server's sources, in its order. Empty with `error` set when no server
// answers within about 1.5 s.
std::vector<CaptureSource> ListCaptureSources(std::string* error);

class AudioCapture;

// Capture thread (libpulse's mainloop thread, or PipeWire's thread loop): not
// real-time, but each call should return within a few ms. `mono` is valid only during the call.
using CaptureBlockCallback =
    std::function<void(const float* mono, std::size_t n, std::int64_t firstSampleHeardNs)>;

// Starts capturing `sourceName` (empty: the monitor of the default output) as
// mono float at `sampleRate` (the server converts), in blocks of about 10 ms.
// Returns nullptr and a message the user can act on when it cannot start.
std::unique_ptr<AudioCapture> StartCapture(const std::string& sourceName, double sampleRate,
                                           CaptureBlockCallback onBlock, std::string* error);

class AudioCapture {
 public:
  // Stops the stream and waits until no block callback is running. Must not
  // be called from within the callback.
  virtual ~AudioCapture();
  // Any thread. True once the stream has stopped for good (the server went
  // away, the source was removed); no block is delivered after that.
  virtual bool Failed() const = 0;
  // Any thread: why it failed, in words for the user; empty while running.
  virtual std::string Error() const = 0;
  // The source being captured (the resolved monitor when none was asked for).
  virtual const std::string& SourceName() const = 0;
  // The source is the monitor of an output other than the default one (as
  // it was when the capture started): what plays into the default output is
  // not in it. False for the default output's monitor and for any input,
  // which may hear the loudspeakers.
  bool MonitorsAnotherOutput() const { return monitorsAnotherOutput_; }

 private:
  friend std::unique_ptr<AudioCapture> StartCapture(const std::string&, double, CaptureBlockCallback,
                                                    std::string*);
  bool monitorsAnotherOutput_ = false;
};
