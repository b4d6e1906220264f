#pragma once
// How long after its stamped time (message_time.h) each kind of device plays a
// message: the one place these figures are set. A tick that wakes late still
// clicks on time as long as its lateness fits in what the device's own buffer
// leaves of the figure.
#include <cstdint>

// Device 0, the built-in synthesizer: 30 ms. About 16 ms of it is the
// PulseAudio stream (pulse_output.cpp: 640 frames buffered at 48 kHz, 13.3 ms,
// refilled in requests of 128 frames, 2.7 ms, which a message may wait for);
// the remaining ~14 ms absorb a late tick on a busy machine.
inline constexpr std::int64_t kBuiltinSynthLatencyNs = 30'000'000;

// Devices 1..n, the ALSA sequencer ports: 20 ms ahead on the port's kernel
// queue, which delivers at the stamped time itself, so all of it is room for a
// late tick. What the receiving synthesizer adds is its own and not counted.
inline constexpr std::int64_t kAlsaSequencerLatencyNs = 20'000'000;
