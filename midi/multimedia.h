#pragma once
// The multimedia services the program relies on: MIDI output devices and the
// periodic click timer. These declarations are all that the layers above see;
// what answers them is the installed MultimediaProvider (multimedia_provider.h).
#include <cstdint>

#include "midi/multimedia_types.h"

UINT midiOutGetNumDevs();
MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc);
MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR dwInstance,
                     DWORD fdwOpen);
MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume);
MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg);
MMRESULT midiOutClose(HMIDIOUT hmo);

MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
// Starts a periodic or one-shot event with an exact fractional period (no whole
// milliseconds: a beat of 60/BPM s seldom is one). Returns the event id, 0 on
// failure. Messages sent from its ticks are heard the device's path latency
// after the tick's time.
UINT timeSetEventExact(TimerPeriod period, UINT uResolution, LPTIMECALLBACK fptc,
                       DWORD_PTR dwUser, UINT fuEvent);

// Our own extensions for hearing a beat exactly when it is meant (message_time.h).
//
// The path latency of an open device now, in nanoseconds: a message stamped at
// least this far ahead is heard exactly at its stamp. The built-in synthesizer
// reports its audio path (the sink's latency and its stream buffer), an ALSA
// port the margin its queue needs.
MMRESULT midiOutGetLatencyNs(HMIDIOUT hmo, std::int64_t* pLatencyNs);
// A periodic event on a grid of times to be heard: point k at firstTickNs +
// k * period (CLOCK_MONOTONIC ns; k = 0, 1, ...). A first point in the past
// makes the next point not before now the first tick. The callback runs
// leadNs before each point, and messages it sends are stamped with the point:
// with a lead of at least the device's latency they are heard exactly then.
// With `hmoFollowed`, that device's path latency, read afresh before each
// tick, is added to the lead: a sink that changes (a stream moved to a
// Bluetooth headset) is followed at once. After a stall of more than a period
// the missed points are skipped. Returns the event id (0 on failure); stop it
// with timeKillEvent.
UINT timeSetEventGrid(std::int64_t firstTickNs, TimerPeriod period, std::int64_t leadNs,
                      LPTIMECALLBACK fptc, DWORD_PTR dwUser, HMIDIOUT hmoFollowed = nullptr);
// Takes back the note-ons the device holds to be heard at or after `fromNs`
// and has not played yet (a stopped or moved grid sent ahead); every other
// message stays. A device that holds nothing ahead returns MMSYSERR_NOERROR.
MMRESULT midiOutRetract(HMIDIOUT hmo, std::int64_t fromNs);
// Not the tick thread; may block for milliseconds. Makes the device ready to
// play the note-on `dwMsg` exactly, so that even its first one starts on its
// stamp: the built-in synthesizer renders the note ahead. Sends nothing. A
// device that plays every note alike returns MMSYSERR_NOTSUPPORTED.
MMRESULT midiOutPrepareNote(HMIDIOUT hmo, DWORD dwMsg);
// Any thread: a new lead for a grid event, counted from its next tick, e.g.
// to follow the device's latency plus the user's offset.
MMRESULT timeSetEventLead(UINT uTimerID, std::int64_t leadNs);
// Stops the event; does not wait for a tick that has already begun.
MMRESULT timeKillEvent(UINT uTimerID);
