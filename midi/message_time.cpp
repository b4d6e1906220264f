#include "midi/message_time.h"

namespace {
// Only its own thread reads or writes it.
thread_local MessageStamp t_stamp;
}  // namespace

MessageStamp CurrentMessageStamp() { return t_stamp; }

std::int64_t MessageTimeNs() { return t_stamp.ns; }

ScopedTickTime::ScopedTickTime(std::int64_t tickNs, bool addLatency) : previous_(t_stamp) {
  t_stamp = MessageStamp{tickNs, addLatency};
}

ScopedTickTime::~ScopedTickTime() { t_stamp = previous_; }
