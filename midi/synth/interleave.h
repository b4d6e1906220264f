#pragma once
// The engine renders each channel apart; the audio servers take stereo frames
// interleaved.
#include <cstddef>

#include "base/realtime.h"

MOSSGATE_REALTIME inline void InterleaveStereo(const float* left, const float* right, std::size_t frames,
                                               float* out) noexcept {
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}
