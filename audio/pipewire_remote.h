#pragma once
// Which PipeWire daemon plays for the PulseAudio server the program was
// pointed at. PULSE_SERVER may name PipeWire's PulseAudio socket in a session
// of its own (a test harness, a container, another user's session) while the
// environment leaves PipeWire's own clients to find the default daemon, or
// none. The daemon's socket lies beside its PulseAudio one: "pipewire-0" in
// the same folder or the one above (as $XDG_RUNTIME_DIR/pulse/native).
#include <string>

// The socket's path, or empty: PULSE_SERVER unset, naming no local socket,
// or no PipeWire socket beside it; then the default daemon is the one.
std::string PipeWireRemoteBesidePulseServer();

// The same from a PULSE_SERVER value, looking for sockets with `exists`.
std::string PipeWireRemoteBeside(const std::string& pulseServer, bool (*exists)(const std::string& path));
