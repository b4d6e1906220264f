#pragma once
// What a real output device offers the provider: its capabilities and an open
// port. One implementation per backend (built-in synthesizer, ALSA sequencer).
#include <cstdint>
#include <memory>

#include "midi/multimedia.h"

// One open output. Send and SetVolume may run on the tick thread and the UI
// thread at the same time; Close runs once, after every call in flight returned.
class MidiOutPort {
 public:
  virtual ~MidiOutPort() = default;
  // `whenNs`: CLOCK_MONOTONIC time the message is meant to be heard, or
  // kAsSoonAsPossible (message_time.h). A note-on that cannot be heard within
  // a millisecond of its time is dropped; other messages are always delivered.
  virtual MMRESULT Send(DWORD msg, std::int64_t whenNs) = 0;
  // Any thread: the device's path latency now, the least a stamp must lie
  // ahead to be heard exactly on time.
  virtual std::int64_t LatencyNs() const { return 0; }
  // Any thread: note-ons held to be heard at or after `fromNs` and not played
  // yet are dropped (midiOutRetract).
  virtual MMRESULT Retract(std::int64_t /*fromNs*/) { return MMSYSERR_NOERROR; }
  // Not the tick thread; may block (midiOutPrepareNote).
  virtual MMRESULT PrepareNote(DWORD /*msg*/) { return MMSYSERR_NOTSUPPORTED; }
  // Low 16 bits left, high 16 bits right; 0 silent, 0xFFFF full.
  virtual MMRESULT SetVolume(DWORD volume) = 0;
  virtual MMRESULT Close() = 0;
};

class MidiOutDevice {
 public:
  virtual ~MidiOutDevice() = default;
  virtual MMRESULT GetCaps(MIDIOUTCAPSA& caps) = 0;
  virtual MMRESULT Open(std::unique_ptr<MidiOutPort>& port) = 0;
};
