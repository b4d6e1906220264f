#include "midi/synth/realtime_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>

#ifdef MOSSGATE_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

namespace {

#ifdef MOSSGATE_HAVE_SD_BUS
// The broker answers in milliseconds; a bus that does not answer must not
// hold up the audio stream's start.
constexpr std::uint64_t kBrokerTimeoutUsec = 500'000;
// RealtimeKit only serves processes that limit their real-time CPU time;
// this is its own ceiling. A thread that spins this long without blocking is
// a runaway and is better stopped.
constexpr rlim_t kRealtimeCpuUsec = 200'000;

bool AskBroker(int priority) {
  rlimit limit{};
  if (getrlimit(RLIMIT_RTTIME, &limit) == 0 &&
      (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kRealtimeCpuUsec)) {
    limit.rlim_cur = limit.rlim_max = kRealtimeCpuUsec;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  bool ok = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.RealtimeKit1",
                                           "/org/freedesktop/RealtimeKit1",
                                           "org.freedesktop.RealtimeKit1", "MakeThreadRealtime") >= 0 &&
            sd_bus_message_append(call, "tu", static_cast<std::uint64_t>(gettid()),
                                  static_cast<std::uint32_t>(priority)) >= 0 &&
            sd_bus_call(bus, call, kBrokerTimeoutUsec, nullptr, &reply) >= 0;
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return ok;
}
#else
bool AskBroker(int) { return false; }
#endif

}  // namespace

bool MakeThisThreadRealtime(int priority) {
  sched_param param{};
  param.sched_priority = priority;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return true;
  return AskBroker(priority);
}
