#pragma once
// When an input really happened. The window system stamps each key and mouse
// press in milliseconds on a clock of its own (the X server's is the monotonic
// clock on Linux, but nothing promises it); a handler runs later, by however
// long the event queue took. Taps and syncs need the press itself.
#include <array>
#include <cstdint>

#include "framework/win_defs.h"

// Maps window-system stamps to CLOCK_MONOTONIC. The X server of a Linux
// desktop stamps with that very clock in milliseconds (32 bits, wrapping): a
// stamp that reads as a moment of the last second is taken as such, the middle
// of its millisecond. Any other stamp clock is related to ours by the offset
// of the input that reached us fastest among the recent ones, so a handler
// that ran late does not move it. Pure logic: the time of handling is passed in.
class InputClock {
 public:
  // How old an input may be and still be read as stamped on the monotonic clock.
  static constexpr std::int64_t kMonotonicWindowNs = 1'000'000'000;

  std::int64_t ToMonotonicNs(std::uint32_t stampMs, std::int64_t handledNs);

 private:
  static constexpr std::size_t kWindow = 32;
  std::array<std::int64_t, kWindow> offsets_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  bool started_ = false;
  std::uint32_t lastStamp_ = 0;
  std::int64_t unwrappedMs_ = 0;  // the 32-bit stamp, unwrapped
};

// The window system's stamp of the input being handled (milliseconds), or of
// the last one handled.
LONG GetMessageTime();
// The same input on CLOCK_MONOTONIC, in nanoseconds.
std::int64_t GetMessageTimeNs();
// The framework's dispatch records each input as it hands it to a window.
void RecordMessageTime(std::uint32_t stampMs);
