// A second Link peer for the tests, as another program would be one: the
// plain ableton::Link on Link's own clock, in a process of its own. Reads
// commands on stdin, one a line, and answers each with one line:
//   peers            -> the number of other peers
//   tempo BPM        -> "ok" once proposed at this moment
//   beat NS          -> the session's tempo and its beat at CLOCK_MONOTONIC NS
//   force BEAT NS    -> "ok" once BEAT is forced at CLOCK_MONOTONIC NS, for everyone
// Run only inside scripts/private-net.sh.
#include <ableton/Link.hpp>

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::int64_t NsOf(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Link's clock minus CLOCK_MONOTONIC, from the tightest of a few readings
// taken between two of the other.
std::int64_t LinkClockOffsetNs() {
  std::int64_t best = INT64_MAX, offset = 0;
  for (int i = 0; i < 20; ++i) {
    const std::int64_t before = NsOf(CLOCK_MONOTONIC);
    const std::int64_t link = NsOf(CLOCK_MONOTONIC_RAW);
    const std::int64_t after = NsOf(CLOCK_MONOTONIC);
    if (after - before < best) {
      best = after - before;
      offset = link - (before + after) / 2;
    }
  }
  return offset;
}

}  // namespace

int main() {
  static_assert(std::is_same_v<ableton::Link::Clock, ableton::platforms::linux::ClockMonotonicRaw>,
                "the offset above reads the clock Link uses");
  ableton::Link link(120);
  link.enable(true);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "peers") {
      std::cout << link.numPeers() << std::endl;
    } else if (command == "tempo") {
      double bpm = 0;
      in >> bpm;
      auto state = link.captureAppSessionState();
      state.setTempo(bpm, link.clock().micros());
      link.commitAppSessionState(state);
      std::cout << "ok" << std::endl;
    } else if (command == "beat") {
      std::int64_t ns = 0;
      in >> ns;
      const auto state = link.captureAppSessionState();
      // Whole microseconds of Link's clock, the rest added back at the tempo.
      const std::int64_t linkNs = ns + LinkClockOffsetNs();
      const double beat = state.beatAtTime(std::chrono::microseconds(linkNs / 1000), 4) +
                          static_cast<double>(linkNs % 1000) * state.tempo() / 60e9;
      char answer[64];
      std::snprintf(answer, sizeof answer, "%.6f %.9f", state.tempo(), beat);
      std::cout << answer << std::endl;
    } else if (command == "force") {
      double beat = 0;
      std::int64_t ns = 0;
      in >> beat >> ns;
      auto state = link.captureAppSessionState();
      state.forceBeatAtTime(beat, std::chrono::microseconds((ns + LinkClockOffsetNs()) / 1000), 4);
      link.commitAppSessionState(state);
      std::cout << "ok" << std::endl;
    } else {
      std::cout << "?" << std::endl;
    }
  }
  return 0;
}
