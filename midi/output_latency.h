#pragma once
// How long each kind of device takes from a message to its sound, and how late
// a click may be: the one place these figures are set. A stamp (message_time.h)
// is the time a message is to be heard; what a device cannot hear on time it
// reports as its path latency (midiOutGetLatencyNs), and senders go that far
// ahead.
#include <cstdint>

// A note-on that cannot be heard within this of its stamp is dropped, on every
// device: after a stall, a burst of old clicks would be worse than a gap.
// Note-offs and controller messages are delivered late rather than lost.
inline constexpr std::int64_t kMaxNoteOnLatenessNs = 1'000'000;

// Device 0, the built-in synthesizer: no fixed figure. Its path latency is
// measured (pulse_output.cpp): what the server reports for the sink plus the
// stream's own buffer, about 30 ms of buffer ahead of the render (asked for in
// 5 ms requests) on a plain sink and up to hundreds of milliseconds through a
// Bluetooth or network sink.
//
// Devices 1..n, the ALSA sequencer ports: the kernel queue plays a message at
// its stamp to the microsecond, so a sender needs only this much ahead (a
// wake-up's lateness and the system call). What the receiving synthesizer adds
// is its own and goes into the user's latency offset.
inline constexpr std::int64_t kAlsaScheduleAheadNs = 2'000'000;
