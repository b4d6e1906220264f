#include "midi/message_time.h"

#include <ctime>

namespace {
// Only its own thread reads or writes it.
thread_local MessageStamp t_stamp;
}  // namespace

std::int64_t MonotonicNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

MessageStamp CurrentMessageStamp() { return t_stamp; }

std::int64_t MessageTimeNs() { return t_stamp.ns; }

ScopedTickTime::ScopedTickTime(std::int64_t tickNs, bool addLatency) : previous_(t_stamp) {
  t_stamp = MessageStamp{tickNs, addLatency};
}

ScopedTickTime::~ScopedTickTime() { t_stamp = previous_; }
