/*
 * Keeps the click's two MIDI words in atomics, so a voice change can replace them while the timer
 * tick goes on sending them.
 */
#include "metronome/click.h"

std::atomic<MidiShortMsg> s_msgNoteOn{MidiShortMsg{0, 0, 0, 0}};
std::atomic<MidiShortMsg> s_msgNoteOff{MidiShortMsg{0, 0, 0, 0}};

void SetClickNote(BYTE nNote) {
  // For note 37 (0x25) Word() gives 0x007F2599: status lowest, then key, then velocity.
  s_msgNoteOn.store(MidiShortMsg{MIDI_NOTE_ON_CH10, nNote, CLICK_VELOCITY, 0},
                    std::memory_order_release);
  s_msgNoteOff.store(MidiShortMsg{MIDI_NOTE_OFF_CH10, nNote, 0, 0}, std::memory_order_release);
}

void PrepareClick(HMIDIOUT hMidiOut) {
  // A device that plays every note alike says it does not support this.
  midiOutPrepareNote(hMidiOut, s_msgNoteOn.load(std::memory_order_acquire).Word());
}

void MetronomeTimeProc(UINT, UINT, DWORD_PTR dwUser, DWORD_PTR, DWORD_PTR) {
  const auto hMidiOut = reinterpret_cast<HMIDIOUT>(dwUser);
  // With the voice unchanged, this releases the key the previous tick struck before it is struck
  // again.
  midiOutShortMsg(hMidiOut, s_msgNoteOff.load(std::memory_order_acquire).Word());
  midiOutShortMsg(hMidiOut, s_msgNoteOn.load(std::memory_order_acquire).Word());
}
