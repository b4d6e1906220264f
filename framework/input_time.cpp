#include "framework/input_time.h"

#include <algorithm>

#include "base/monotonic_clock.h"

namespace {

struct CurrentInput {
  InputClock clock;
  std::uint32_t stampMs = 0;
  std::int64_t timeNs = 0;
  bool known = false;
};

// Inputs are handled on the user-interface thread only.
CurrentInput& Current() {
  static CurrentInput current;
  return current;
}

}  // namespace

std::int64_t InputClock::ToMonotonicNs(std::uint32_t stampMs, std::int64_t handledNs) {
  // The monotonic clock's milliseconds, wrapped as the stamp is: how long ago
  // the stamp's millisecond began.
  const std::int64_t handledMs = handledNs / 1'000'000;
  const std::uint32_t agoMs = static_cast<std::uint32_t>(handledMs) - stampMs;
  if (handledMs >= 0 && static_cast<std::int64_t>(agoMs) * 1'000'000 <= kMonotonicWindowNs) {
    const std::int64_t stampNs = (handledMs - agoMs) * 1'000'000 + 500'000;
    return std::min(stampNs, handledNs);
  }
  if (!started_) {
    started_ = true;
    unwrappedMs_ = stampMs;
  } else {
    // Unsigned difference: a stamp that wrapped past 2^32 ms still moves forward.
    unwrappedMs_ += static_cast<std::int32_t>(stampMs - lastStamp_);
  }
  lastStamp_ = stampMs;
  const std::int64_t stampNs = unwrappedMs_ * 1'000'000;
  offsets_[next_] = handledNs - stampNs;
  next_ = (next_ + 1) % kWindow;
  count_ = std::min(count_ + 1, kWindow);
  const std::int64_t offset = *std::min_element(offsets_.begin(), offsets_.begin() + count_);
  // This input is among the window, so it never maps later than its handling.
  return stampNs + offset;
}

void RecordMessageTime(std::uint32_t stampMs) {
  CurrentInput& c = Current();
  c.stampMs = stampMs;
  c.timeNs = c.clock.ToMonotonicNs(stampMs, MonotonicNowNs());
  c.known = true;
}

LONG GetMessageTime() { return static_cast<LONG>(Current().stampMs); }

std::int64_t GetMessageTimeNs() {
  const CurrentInput& c = Current();
  return c.known ? c.timeNs : MonotonicNowNs();
}
