#pragma once
// The one seam behind the multimedia declarations: production installs the
// real provider (real_provider.h), tests install a recording fake.
#include <cstdint>

#include "midi/multimedia_types.h"

class MultimediaProvider {
 public:
  virtual ~MultimediaProvider() = default;

  virtual UINT GetNumDevs() = 0;
  virtual MMRESULT GetDevCaps(UINT id, MIDIOUTCAPSA& caps) = 0;
  virtual MMRESULT Open(HMIDIOUT* handle, UINT id) = 0;
  // SetVolume, ShortMsg and Close may be called on one handle from several
  // threads at once, and on handles that are closed or were never opened.
  virtual MMRESULT SetVolume(HMIDIOUT handle, DWORD volume) = 0;
  virtual MMRESULT ShortMsg(HMIDIOUT handle, DWORD msg) = 0;
  virtual MMRESULT Close(HMIDIOUT handle) = 0;

  virtual MMRESULT BeginPeriod(UINT period) = 0;
  virtual MMRESULT EndPeriod(UINT period) = 0;
  virtual UINT SetEvent(TimerPeriod period, UINT resolution, LPTIMECALLBACK callback,
                        DWORD_PTR user, UINT flags) = 0;
  virtual MMRESULT KillEvent(UINT id) = 0;

  // Our own extensions (multimedia.h); a provider without them says so.
  virtual MMRESULT GetLatency(HMIDIOUT, std::int64_t&) { return MMSYSERR_NOTSUPPORTED; }
  virtual UINT SetGridEvent(std::int64_t, TimerPeriod, std::int64_t, LPTIMECALLBACK, DWORD_PTR,
                            HMIDIOUT /*followed*/) {
    return 0;
  }
  virtual MMRESULT Retract(HMIDIOUT, std::int64_t) { return MMSYSERR_NOTSUPPORTED; }
  virtual MMRESULT PrepareNote(HMIDIOUT, DWORD) { return MMSYSERR_NOTSUPPORTED; }
  virtual MMRESULT SetEventLead(UINT, std::int64_t) { return MMSYSERR_NOTSUPPORTED; }
};

// Makes `provider` answer every multimedia call (nullptr: none, so there are no
// devices and no timer). Returns the provider it replaces. The caller keeps
// ownership and must keep it alive while it is installed.
MultimediaProvider* InstallMultimediaProvider(MultimediaProvider* provider);
