#pragma once
// Windowed-sinc kernels that delay a signal by a fraction of a frame, so a
// pre-rendered click starts between two samples exactly where its time falls.
// One table for every engine, filled once; reading it never allocates.
#include <array>

namespace fractional_delay {

inline constexpr int kTaps = 32;
inline constexpr int kPhases = 128;  // delay resolution: 1/128 frame
// The tap that carries a whole-frame delay: the kernel of phase p applied to x
// gives, at output index q, x delayed by kCenter + p / kPhases frames.
inline constexpr int kCenter = kTaps / 2 - 1;

using Kernel = std::array<float, kTaps>;

// The kernel of phase `phase` (0..kPhases-1); phase 0 is an exact copy.
const Kernel& KernelFor(int phase) noexcept;

}  // namespace fractional_delay
