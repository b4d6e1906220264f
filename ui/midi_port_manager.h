#pragma once
// The user's side of the click's MIDI port: which device from the store or the
// default rule, and the messages when it cannot be opened or closed. The port
// itself is the session's.
#include <string>
#include <vector>

#include "metronome/midi_port.h"
#include "midi/multimedia.h"

// The stored settings: one section, three entries.
inline constexpr const char* PROFILE_SECTION = "Recorder";
inline constexpr const char* PROFILE_MIDI_DEVICE = "MidiDevice";
inline constexpr const char* PROFILE_MIDI_INSTRUMENT = "MidiInstrument";
inline constexpr const char* PROFILE_MIDI_VOLUME = "MidiVolume";
// Entries of our own beside the three: the latency offset in milliseconds
// (signed, stored as its 32-bit pattern like the others).
inline constexpr const char* PROFILE_LATENCY_OFFSET = "LatencyOffsetMs";
// The audio server's source to listen to; empty: the monitor of the default output.
inline constexpr const char* PROFILE_LISTEN_SOURCE = "ListenSource";
// The tempo range listening and analysis report in, as "70-140" or "auto".
inline constexpr const char* PROFILE_TEMPO_RANGE = "TempoRange";
// Ableton Link: 1 joins at start-up; anything else, or nothing, stays off.
inline constexpr const char* PROFILE_ABLETON_LINK = "AbletonLink";

inline constexpr UINT NO_MIDI_DEVICE = 0xFFFFFFFF;  // stored: none chosen yet

class CMidiPortManager {
 public:
  explicit CMidiPortManager(MidiPort& port) : m_port(port) {}

  // Settles the port's device. FALSE only when there is no output device;
  // message 106 has then been shown and the store was not touched.
  BOOL SelectMidiDevice();
  // The lowest-numbered synthesizer; the device count when there is none.
  UINT ChooseDefaultDevice();
  // Opens the port; on failure shows message 107, and the port is failed.
  void OpenMidiPort();
  // Closes the port if it is open; message 108 when that fails.
  void CloseMidiPort();

 private:
  MidiPort& m_port;
};

// Volume word for a slider position p from 0 to 255: p << 8 on both channels.
DWORD VolumeFromSliderPos(int p);
// Slider position for a volume word: the high byte of the left channel.
int SliderPosFromVolume(DWORD w);

// One entry of the settings dialog's device list. Each entry carries its own
// device number, so a device left out of the list shifts no other.
struct MidiDeviceEntry {
  std::string name;
  UINT device;
};

// The output devices whose capabilities can be read, in device order; the
// device count is asked afresh.
std::vector<MidiDeviceEntry> ListMidiOutputDevices();
// Position of the entry for `device`, -1 when the list has none.
int FindDeviceEntry(const std::vector<MidiDeviceEntry>& entries, UINT device);
