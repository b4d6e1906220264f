/*
 * Fixes the handle type, the numeric codes and the layout of the capabilities record, so that
 * callers and providers agree on them.
 */
#pragma once
// The types, result codes and records of the multimedia services, shared by
// their declarations (multimedia.h) and whatever answers them
// (multimedia_provider.h).
#include <cstdint>

#include "base/timer_period.h"
#include "base/win_types.h"

using MMRESULT = UINT;
using MMVERSION = UINT;

// Left incomplete here: it only gives HMIDIOUT a pointer type of its own, so other handles do not
// convert to it by accident.
struct HMIDIOUT__;
using HMIDIOUT = HMIDIOUT__*;

// Result codes; 0 is success everywhere.
inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;
// Equal to MMSYSERR_NOERROR, so one test against 0 works for calls such as timeKillEvent that
// return codes of both families.
inline constexpr MMRESULT TIMERR_NOERROR = 0;
inline constexpr MMRESULT TIMERR_NOCANDO = 97;

// Device technologies reported in MIDIOUTCAPSA::wTechnology.
inline constexpr WORD MOD_MIDIPORT = 1;
inline constexpr WORD MOD_SYNTH = 2;
inline constexpr WORD MOD_SQSYNTH = 3;
inline constexpr WORD MOD_FMSYNTH = 4;
inline constexpr WORD MOD_MAPPER = 5;
inline constexpr WORD MOD_WAVETABLE = 6;
inline constexpr WORD MOD_SWSYNTH = 7;

// Counts the terminator: a name has at most 31 characters.
inline constexpr UINT MAXPNAMELEN = 32;
inline constexpr DWORD CALLBACK_NULL = 0;
// Zero, so it cannot be tested as a bit; an event is one-shot when TIME_PERIODIC is absent.
inline constexpr UINT TIME_ONESHOT = 0;
inline constexpr UINT TIME_PERIODIC = 1;

// The fields pack without padding: 2 + 2 + 4 + 32 + 4 * 2 + 4 = 52 bytes.
struct MIDIOUTCAPSA {
  WORD wMid;
  WORD wPid;
  MMVERSION vDriverVersion;
  CHAR szPname[MAXPNAMELEN];  // NUL-terminated
  WORD wTechnology;
  WORD wVoices;
  WORD wNotes;
  WORD wChannelMask;
  DWORD dwSupport;
};
// midiOutGetDevCapsA checks the caller's size against this sizeof and copies that many bytes, so a
// changed field would alter what callers must supply.
static_assert(sizeof(MIDIOUTCAPSA) == 52, "the capabilities record is 52 bytes");

using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

