/*
 * Formats a tap result as short text, adding the uncertainty only when the state says an estimate
 * exists.
 */
#include "analysis/tap_status.h"

#include <cstdio>

std::string TapStatusText(const TapResult& result) {
  char text[64];
  if (result.state == TapState::kNone) {
    std::snprintf(text, sizeof text, "TAP %d", result.taps);
  } else {
    std::snprintf(text, sizeof text, "TAP %d \u00B1%.1f", result.taps, result.uncertaintyBpm);
  }
  return text;
}
