#pragma once
// What the metronome asks of the fake timer for its click: the beat at
// `hundredths` of a BPM, run ahead by the path (the fake reports 30 ms) plus
// the tick margin. As FakeMultimedia logs it.
#include <cstdint>
#include <string>

#include "metronome/click_scheduler.h"

inline std::string ClickGridLog(int hundredths, std::int64_t pathNs = 30'000'000) {
  return "grid 6000000000000/" + std::to_string(hundredths) + " lead " + std::to_string(pathNs + kTickMarginNs);
}
