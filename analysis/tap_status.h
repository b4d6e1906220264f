#pragma once
// The short status text of a tap run, e.g. "TAP 6 ±0.3": counted taps and the
// uncertainty in BPM to one decimal (UTF-8). "TAP 1" before an estimate exists.
#include <string>

#include "analysis/tap_tempo.h"

std::string TapStatusText(const TapResult& result);
