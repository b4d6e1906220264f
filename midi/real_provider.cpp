/*
 * Joins three parts: a device list, a table of open ports and the click timer. A device id is an
 * index into the list; Open turns it into a port, and from then on the handle alone leads to that
 * port. Events belong to the timer, which meets the ports again when a callback sends a message or
 * when a grid event follows a device's latency.
 */
#include "midi/real_provider.h"

#include <algorithm>

#include "midi/alsa/alsa_sequencer.h"
#include "midi/synth/builtin_synth.h"
#include "midi/message_time.h"

RealMultimediaProvider::RealMultimediaProvider() : builtin_(MakeBuiltinSynthDevice()) {}

RealMultimediaProvider::~RealMultimediaProvider() = default;

// Requires devicesMutex_. The built-in synthesizer goes first, so it is device 0 even when no ALSA
// port exists.
void RealMultimediaProvider::RefreshDevices() {
  devices_.clear();
  devices_.push_back(builtin_);
  for (auto& device : ListAlsaSequencerDevices()) devices_.push_back(std::move(device));
}

// Hands out a shared reference, so the device outlives a refresh that clears the list while the
// caller still uses it without the lock.
std::shared_ptr<MidiOutDevice> RealMultimediaProvider::Device(UINT id) {
  std::lock_guard lock(devicesMutex_);
  if (devices_.empty()) RefreshDevices();
  return id < devices_.size() ? devices_[id] : nullptr;
}

UINT RealMultimediaProvider::GetNumDevs() {
  std::lock_guard lock(devicesMutex_);
  // Ids may shift here: if the port at 1 has gone, the one that was at 2 can become 1. Open
  // handles do not depend on the list.
  RefreshDevices();  // the count is asked afresh: ports come and go
  return static_cast<UINT>(devices_.size());
}

MMRESULT RealMultimediaProvider::GetDevCaps(UINT id, MIDIOUTCAPSA& caps) {
  auto device = Device(id);
  return device ? device->GetCaps(caps) : MMSYSERR_BADDEVICEID;
}

MMRESULT RealMultimediaProvider::Open(HMIDIOUT* handle, UINT id) {
  auto device = Device(id);
  if (!device) return MMSYSERR_BADDEVICEID;
  std::unique_ptr<MidiOutPort> port;
  const MMRESULT rc = device->Open(port);
  if (rc != MMSYSERR_NOERROR) return rc;
  // A device that reports success but gives no port counts as failed, so no empty entry reaches
  // the table.
  if (!port) return MMSYSERR_ERROR;
  HMIDIOUT opened = handles_.Insert(std::move(port));
  if (opened == nullptr) return MMSYSERR_NOMEM;  // the table has closed nothing: port is gone
  *handle = opened;
  return MMSYSERR_NOERROR;
}

MMRESULT RealMultimediaProvider::SetVolume(HMIDIOUT handle, DWORD volume) {
  return handles_.With(handle, [volume](MidiOutPort& port) { return port.SetVolume(volume); });
}

MMRESULT RealMultimediaProvider::ShortMsg(HMIDIOUT handle, DWORD msg) {
  // The stamp is thread-local, so it must be read on the sending thread. With a path latency of 30
  // ms, a classic tick at 1,000 ms is sent for 1,030 ms, while a grid point at 1,000 ms stays as
  // it is. Outside a tick addLatency is false, so kAsSoonAsPossible also passes unchanged.
  const MessageStamp stamp = CurrentMessageStamp();
  return handles_.With(handle, [msg, stamp](MidiOutPort& port) {
    // A classic tick's time is when it was meant to be sent: heard a path later.
    return port.Send(msg, stamp.addLatency ? stamp.ns + port.LatencyNs() : stamp.ns);
  });
}

MMRESULT RealMultimediaProvider::GetLatency(HMIDIOUT handle, std::int64_t& latencyNs) {
  return handles_.With(handle, [&latencyNs](MidiOutPort& port) {
    latencyNs = port.LatencyNs();
    return MMSYSERR_NOERROR;
  });
}

MMRESULT RealMultimediaProvider::Close(HMIDIOUT handle) {
  // Taken out of the table before it is closed, so later calls on the handle no longer find the
  // port.
  auto port = handles_.Remove(handle);
  return port ? port->Close() : MMSYSERR_INVALHANDLE;
}

// Linux timers need no resolution request; the request always succeeds.
MMRESULT RealMultimediaProvider::BeginPeriod(UINT) { return TIMERR_NOERROR; }
MMRESULT RealMultimediaProvider::EndPeriod(UINT) { return TIMERR_NOERROR; }

// The resolution is dropped: the timer sleeps to absolute deadlines and has no use for it.
UINT RealMultimediaProvider::SetEvent(TimerPeriod period, UINT, LPTIMECALLBACK callback,
                                      DWORD_PTR user, UINT flags) {
  return timer_.SetEvent(period, callback, user, flags);
}

MMRESULT RealMultimediaProvider::KillEvent(UINT id) { return timer_.KillEvent(id); }

namespace {

// The tick thread's reading of a followed device's latency; a closed port adds nothing.
std::int64_t FollowedLatencyNs(DWORD_PTR handle) {
  std::int64_t latencyNs = 0;
  // Goes through the public call, so the provider installed at that moment answers, not
  // necessarily the one that started the event.
  if (midiOutGetLatencyNs(reinterpret_cast<HMIDIOUT>(handle), &latencyNs) != MMSYSERR_NOERROR) return 0;
  // A negative figure would shorten the lead the caller asked for.
  return std::max<std::int64_t>(0, latencyNs);
}

}  // namespace

UINT RealMultimediaProvider::SetGridEvent(std::int64_t firstNs, TimerPeriod period,
                                          std::int64_t leadNs, LPTIMECALLBACK callback,
                                          DWORD_PTR user, HMIDIOUT followed) {
  // Without a followed device the lead is fixed, and the timer need not wake between ticks to read
  // it again.
  if (followed == nullptr) return timer_.SetGridEvent(firstNs, period, leadNs, callback, user);
  // The event keeps the handle, not the port, so it does not hold the port open. With a lead of 5
  // ms and a latency of 30 ms the callback runs 35 ms before its point.
  return timer_.SetGridEvent(firstNs, period, leadNs, callback, user, &FollowedLatencyNs,
                             reinterpret_cast<DWORD_PTR>(followed));
}

MMRESULT RealMultimediaProvider::Retract(HMIDIOUT handle, std::int64_t fromNs) {
  return handles_.With(handle, [fromNs](MidiOutPort& port) { return port.Retract(fromNs); });
}

MMRESULT RealMultimediaProvider::PrepareNote(HMIDIOUT handle, DWORD msg) {
  return handles_.With(handle, [msg](MidiOutPort& port) { return port.PrepareNote(msg); });
}

// Replaces only the caller's part of the lead; a followed device's latency is still added on top.
MMRESULT RealMultimediaProvider::SetEventLead(UINT id, std::int64_t leadNs) {
  return timer_.SetLead(id, leadNs);
}
