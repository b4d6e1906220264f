#pragma once
// The one MIDI output port the click plays on: which device, at what volume,
// and whether it opened. It tells no one: its owner says what went wrong.
#include "midi/multimedia.h"

inline constexpr DWORD MIDI_VOLUME_DEFAULT = 0xFFFFFFFF;  // full, both channels

class MidiPort {
 public:
  MidiPort() = default;
  MidiPort(const MidiPort&) = delete;
  MidiPort& operator=(const MidiPort&) = delete;

  // The device the next Open opens.
  UINT Device() const { return m_nDevice; }
  void SetDevice(UINT nDevice) { m_nDevice = nDevice; }
  // The volume the next Open gives the port; an open port keeps its own.
  DWORD Volume() const { return m_dwVolume; }
  void SetVolume(DWORD dwVolume) { m_dwVolume = dwVolume; }

  // Opens Device(), gives it Volume() and readies it for the click word set
  // (PrepareClick); the services' answer to the open. A port that
  // does not open is Failed() for good: the program runs without one.
  MMRESULT Open();
  // Closes what Open opened, once; MMSYSERR_NOERROR when nothing is open.
  MMRESULT Close();

  bool IsOpen() const { return m_bOpen; }
  bool Failed() const { return m_bFailed; }
  // What Open got; the click sends to it, and after a close its sends fail.
  HMIDIOUT Handle() const { return m_hMidiOut; }

 private:
  UINT m_nDevice = 0;
  DWORD m_dwVolume = MIDI_VOLUME_DEFAULT;
  HMIDIOUT m_hMidiOut = nullptr;
  bool m_bOpen = false;
  bool m_bFailed = false;
};
