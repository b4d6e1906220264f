#pragma once
// What a listening run hears: the music's tempo and beat as estimated so far.
// The real one captures from the audio server (listening.h); a test can stand
// in estimates of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "analysis/tempo_listener.h"

class CClickScheduler;

class Hearing {
 public:
  virtual ~Hearing() = default;
  // Any thread.
  virtual TempoEstimate Estimate() const = 0;
  // True once the capture has stopped for good; Error() says why.
  virtual bool Failed() const = 0;
  virtual std::string Error() const = 0;
};

// Starts hearing `source` (empty: whatever the default output plays) while
// `click` plays, leaving the click's own sound out where it may be in it. nullptr with `error` set
// when it cannot start.
using HearingStarter = std::function<std::unique_ptr<Hearing>(
    const std::string& source, const CClickScheduler& click, std::string* error)>;
