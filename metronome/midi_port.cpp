/*
 * Opens and closes one MIDI output; volume and click setup need the live handle, so they follow a
 * successful open.
 */
#include "metronome/midi_port.h"

#include "metronome/click.h"

MMRESULT MidiPort::Open() {
  const MMRESULT rc = midiOutOpen(&m_hMidiOut, m_nDevice, 0, 0, CALLBACK_NULL);
  if (rc != MMSYSERR_NOERROR) {
    m_bFailed = true;
    return rc;
  }
  m_bOpen = true;
  midiOutSetVolume(m_hMidiOut, m_dwVolume);
  PrepareClick(m_hMidiOut);
  return rc;
}

MMRESULT MidiPort::Close() {
  if (!m_bOpen) return MMSYSERR_NOERROR;
  // Cleared first, so a repeated Close returns early.
  m_bOpen = false;
  return midiOutClose(m_hMidiOut);
}
