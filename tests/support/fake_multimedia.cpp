/*
 * Takes the place of the multimedia provider while it lives: the constructor installs it and the
 * destructor restores the previous one, so overlapping instances must end in reverse order. Each
 * provider call is logged before its result is decided, so refused calls show up too. Timers do
 * not run by themselves: SetEvent and SetGridEvent only store an event, and the test fires it
 * through Tick on its own thread. The mutex guards the log, events, open handles and retractions.
 */
#include "support/fake_multimedia.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "midi/message_time.h"
#include "midi/tick_grid.h"

std::string Hex32(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

FakeMultimedia::FakeMultimedia() : previous_(InstallMultimediaProvider(this)) {}

FakeMultimedia::~FakeMultimedia() { InstallMultimediaProvider(previous_); }

// The offset keeps the handle of device 0 from being null. Opening one device repeatedly yields
// the same handle.
HMIDIOUT FakeMultimedia::HandleFor(UINT id) { return reinterpret_cast<HMIDIOUT>(0x1000 + id); }

// Takes the mutex itself, so the methods here call it before taking their own lock.
void FakeMultimedia::Record(std::string entry) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(entry));
}

std::vector<std::string> FakeMultimedia::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeMultimedia::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::string> FakeMultimedia::Sent() const {
  std::vector<std::string> sent;
  for (const auto& entry : Log()) {
    // Matches only entries that begin with this prefix, so a "prepare" entry is not counted as
    // sent.
    if (entry.rfind("short ", 0) == 0) sent.push_back(entry);
  }
  return sent;
}

std::vector<FakeMultimedia::TimerEvent> FakeMultimedia::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<UINT> FakeMultimedia::LiveEvents() const {
  std::vector<UINT> live;
  for (const auto& event : Events()) {
    if (event.alive) live.push_back(event.id);
  }
  return live;
}

// Runs one tick of an event. An unknown id is ignored, but `alive` is not checked, so a killed
// event can still be ticked.
void FakeMultimedia::Tick(UINT id) {
  TimerEvent event{};
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(events_.begin(), events_.end(),
                           [id](const TimerEvent& e) { return e.id == id; });
    if (it == events_.end()) return;
    // Copied so that the callback runs with the mutex released and can itself call KillEvent or
    // send a message. The copy precedes the increment, so the first tick has index 0.
    event = *it;
    ++it->ticks;
  }
  if (event.grid) {
    // Sets the tick's time to its ideal place on the grid for the duration of the callback, rather
    // than the moment the test calls Tick.
    ScopedTickTime tick(tick_grid::IdealNs(event.firstNs, event.period, event.ticks));
    event.callback(event.id, 0, event.user, 0, 0);
    return;
  }
  event.callback(event.id, 0, event.user, 0, 0);
}

bool FakeMultimedia::IsOpen(HMIDIOUT handle) const {
  std::lock_guard lock(mutex_);
  return std::find(open_.begin(), open_.end(), handle) != open_.end();
}

UINT FakeMultimedia::GetNumDevs() {
  Record("count");
  return static_cast<UINT>(devices.size());
}

MMRESULT FakeMultimedia::GetDevCaps(UINT id, MIDIOUTCAPSA& caps) {
  Record("caps " + std::to_string(id));
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  const FakeMidiDevice& device = devices[id];
  if (device.capsResult != MMSYSERR_NOERROR) return device.capsResult;
  // Copies at most MAXPNAMELEN - 1 characters and adds no terminator to a longer name, so the
  // caller must pass zeroed caps.
  std::strncpy(caps.szPname, device.name.c_str(), MAXPNAMELEN - 1);
  caps.wTechnology = device.technology;
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMultimedia::Open(HMIDIOUT* handle, UINT id) {
  Record("open " + std::to_string(id));
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  if (devices[id].openResult != MMSYSERR_NOERROR) return devices[id].openResult;
  *handle = HandleFor(id);
  std::lock_guard lock(mutex_);
  // One entry per successful open: a device opened twice needs two closes before IsOpen turns
  // false.
  open_.push_back(*handle);
  return MMSYSERR_NOERROR;
}

MMRESULT FakeMultimedia::SetVolume(HMIDIOUT handle, DWORD volume) {
  Record("volume " + Hex32(volume));
  return IsOpen(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT FakeMultimedia::ShortMsg(HMIDIOUT handle, DWORD msg) {
  Record("short " + Hex32(msg));
  return IsOpen(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT FakeMultimedia::PrepareNote(HMIDIOUT handle, DWORD msg) {
  Record("prepare " + Hex32(msg));
  return IsOpen(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT FakeMultimedia::Close(HMIDIOUT handle) {
  Record("close");
  std::lock_guard lock(mutex_);
  auto it = std::find(open_.begin(), open_.end(), handle);
  if (it == open_.end()) return MMSYSERR_INVALHANDLE;
  // The handle is gone even when closeResult is set to an error.
  open_.erase(it);
  return closeResult;
}

MMRESULT FakeMultimedia::BeginPeriod(UINT period) {
  Record("begin " + std::to_string(period));
  return beginPeriodResult;
}

MMRESULT FakeMultimedia::EndPeriod(UINT period) {
  Record("end " + std::to_string(period));
  return TIMERR_NOERROR;
}

UINT FakeMultimedia::SetEvent(TimerPeriod period, UINT resolution, LPTIMECALLBACK callback,
                              DWORD_PTR user, UINT flags) {
  Record("set " + std::to_string(period.numeratorNs) + "/" + std::to_string(period.denominator) +
         " res " + std::to_string(resolution) + (flags == TIME_PERIODIC ? " periodic" : " once"));
  // The refused attempt is already in the log; 0 is the failure value of a timer id.
  if (failSetEvent) return 0;
  std::lock_guard lock(mutex_);
  // Ids start at 1 because 0 means failure. Events are never erased, only marked dead, so the
  // list's size keeps giving unused ids.
  const UINT id = static_cast<UINT>(events_.size()) + 1;
  events_.push_back(TimerEvent{id, period, resolution, callback, user, flags, true});
  return id;
}

MMRESULT FakeMultimedia::KillEvent(UINT id) {
  Record("kill " + std::to_string(id));
  std::lock_guard lock(mutex_);
  for (auto& event : events_) {
    // Killing the same event twice fails the second time.
    if (event.id == id && event.alive) {
      event.alive = false;
      return TIMERR_NOERROR;
    }
  }
  return MMSYSERR_INVALPARAM;
}

MMRESULT FakeMultimedia::GetLatency(HMIDIOUT handle, std::int64_t& latency) {
  Record("latency");
  if (!IsOpen(handle)) return MMSYSERR_INVALHANDLE;
  // Written only on success; with a closed handle the caller's value stays as it was.
  latency = latencyNs;
  return MMSYSERR_NOERROR;
}

UINT FakeMultimedia::SetGridEvent(std::int64_t firstNs, TimerPeriod period, std::int64_t leadNs,
                                  LPTIMECALLBACK callback, DWORD_PTR user, HMIDIOUT followed) {
  // A followed device's latency counts in the lead as the real timer's first
  // tick would read it.
  if (followed != nullptr && IsOpen(followed)) leadNs += latencyNs;
  // The first point is a moment of the run; tests read it from Events().
  Record("grid " + std::to_string(period.numeratorNs) + "/" + std::to_string(period.denominator) +
         " lead " + std::to_string(leadNs));
  if (failSetEvent) return 0;
  std::lock_guard lock(mutex_);
  const UINT id = static_cast<UINT>(events_.size()) + 1;
  TimerEvent event{id, period, 0, callback, user, TIME_PERIODIC, true};
  event.grid = true;
  // Kept with the event because Tick derives each tick's ideal time from it and the period.
  event.firstNs = firstNs;
  event.leadNs = leadNs;
  event.followed = followed;
  events_.push_back(event);
  return id;
}

MMRESULT FakeMultimedia::Retract(HMIDIOUT handle, std::int64_t fromNs) {
  Record("retract");
  if (!IsOpen(handle)) return MMSYSERR_INVALHANDLE;
  std::lock_guard lock(mutex_);
  // Only the time is noted; messages already in the log stay there.
  retractions_.push_back(fromNs);
  return MMSYSERR_NOERROR;
}

std::vector<std::int64_t> FakeMultimedia::Retractions() const {
  std::lock_guard lock(mutex_);
  return retractions_;
}

MMRESULT FakeMultimedia::SetEventLead(UINT id, std::int64_t leadNs) {
  Record("lead " + std::to_string(id) + " " + std::to_string(leadNs));
  std::lock_guard lock(mutex_);
  for (auto& event : events_) {
    // Only a live grid event has a lead to change. The value is stored as given, without the
    // latency that SetGridEvent adds for a followed device.
    if (event.id == id && event.alive && event.grid) {
      event.leadNs = leadNs;
      return TIMERR_NOERROR;
    }
  }
  return MMSYSERR_INVALPARAM;
}
