/*
 * Settles, opens and closes the click's MIDI output and turns failures into message boxes.
 * SelectMidiDevice has to run before OpenMidiPort, since it gives the port its device number. The
 * port is held by reference and belongs to the session. The free functions at the end convert
 * volume words and list devices without touching that port.
 */
#include "ui/midi_port_manager.h"

#include <algorithm>
#include <cassert>

#include "framework/message_box.h"
#include "framework/strings.h"
#include "framework/win_app.h"
#include "res/resource.h"

namespace {

bool IsSynthesizer(WORD technology) {
  return technology == MOD_FMSYNTH || technology == MOD_SQSYNTH || technology == MOD_SYNTH;
}

}  // namespace

BOOL CMidiPortManager::SelectMidiDevice() {
  const UINT count = midiOutGetNumDevs();
  if (count == 0) {
    AfxMessageBox(IDS_ERR_NO_DEVICES, MB_ICONEXCLAMATION);
    return FALSE;
  }
  // A single device is used whatever the store says, and the stored choice is left as it was.
  if (count == 1) {
    m_port.SetDevice(0);
    return TRUE;
  }
  CWinApp* app = AfxGetApp();
  assert(app != nullptr && "the application object must exist");
  UINT device = app != nullptr ? app->GetProfileInt(PROFILE_SECTION, PROFILE_MIDI_DEVICE,
                                                    static_cast<int>(NO_MIDI_DEVICE))
                               : NO_MIDI_DEVICE;
  // A missing entry comes back as the default -1, which is 0xFFFFFFFF as a UINT, so it takes the
  // same path as a stored "none". The device chosen is written back, so the next start reuses it.
  if (device == NO_MIDI_DEVICE) {
    device = ChooseDefaultDevice();
    if (app != nullptr) app->WriteProfileInt(PROFILE_SECTION, PROFILE_MIDI_DEVICE, static_cast<int>(device));
  }
  m_port.SetDevice(device);
  return TRUE;
}

UINT CMidiPortManager::ChooseDefaultDevice() {
  const UINT count = midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR &&
        IsSynthesizer(caps.wTechnology)) {
      return id;
    }
  }
  return count;
}

void CMidiPortManager::OpenMidiPort() {
  const MMRESULT rc = m_port.Open();
  if (rc == MMSYSERR_NOERROR) return;
  AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_OPEN).c_str(), m_port.Device(), rc), MB_ICONEXCLAMATION);
}

void CMidiPortManager::CloseMidiPort() {
  // Lets OnDestroy call this even if opening failed, without a second message.
  if (!m_port.IsOpen()) return;
  const MMRESULT rc = m_port.Close();
  if (rc != MMSYSERR_NOERROR) {
    AfxMessageBox(FormatText(LoadStringResource(IDS_ERR_CLOSE).c_str(), rc), MB_ICONEXCLAMATION);
  }
}

// Position 128 gives 0x80008000: left channel in the low word, right in the high word.
DWORD VolumeFromSliderPos(int p) { return static_cast<DWORD>(p) * 0x01000100u; }

// 0x80008000 gives 128 again; the right channel and the low byte are ignored.
int SliderPosFromVolume(DWORD w) { return static_cast<int>((w >> 8) & 0xFFu); }

std::vector<MidiDeviceEntry> ListMidiOutputDevices() {
  std::vector<MidiDeviceEntry> entries;
  const UINT count = midiOutGetNumDevs();
  for (UINT id = 0; id < count; ++id) {
    MIDIOUTCAPSA caps{};
    if (midiOutGetDevCapsA(id, &caps, sizeof caps) != MMSYSERR_NOERROR) continue;
    // Bounded: a name that fills the field may lack its terminator.
    const char* end = std::find(caps.szPname, caps.szPname + MAXPNAMELEN, '\0');
    entries.push_back({std::string(static_cast<const char*>(caps.szPname), end), id});
  }
  return entries;
}

// If device 1 of 0, 1 and 2 was unreadable, device 2 is found at position 1.
int FindDeviceEntry(const std::vector<MidiDeviceEntry>& entries, UINT device) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].device == device) return static_cast<int>(i);
  }
  return -1;
}
