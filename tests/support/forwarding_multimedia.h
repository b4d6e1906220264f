/*
 * Puts itself between the code under test and a fake. Constructing it makes it the installed
 * provider, and each call it receives goes to the fake with arguments and result unchanged, so
 * script, log and timer events stay in the fake. A derived class overrides the calls it wants to
 * alter and can reach the rest through fake_. Installations nest: destroy this object before the
 * fake and before whatever was installed ahead of it.
 */
#pragma once
// A provider that installs itself and passes every call on to a FakeMultimedia;
// tests derive from it to watch or change a few calls on their way.
#include "midi/multimedia_provider.h"
#include "support/fake_multimedia.h"

class ForwardingMultimedia : public MultimediaProvider {
 public:
  // fake_ is declared before previous_ and so is bound before the install call makes this object
  // reachable. A derived class's constructor body runs only after that.
  explicit ForwardingMultimedia(FakeMultimedia& fake)
      : fake_(fake), previous_(InstallMultimediaProvider(this)) {}
  // Runs after a derived class's own members are gone, so calls from other threads must have ended
  // by then.
  ~ForwardingMultimedia() override { InstallMultimediaProvider(previous_); }
  ForwardingMultimedia(const ForwardingMultimedia&) = delete;
  ForwardingMultimedia& operator=(const ForwardingMultimedia&) = delete;

  UINT GetNumDevs() override { return fake_.GetNumDevs(); }
  MMRESULT GetDevCaps(UINT id, MIDIOUTCAPSA& caps) override { return fake_.GetDevCaps(id, caps); }
  MMRESULT Open(HMIDIOUT* handle, UINT id) override { return fake_.Open(handle, id); }
  MMRESULT SetVolume(HMIDIOUT handle, DWORD volume) override {
    return fake_.SetVolume(handle, volume);
  }
  MMRESULT ShortMsg(HMIDIOUT handle, DWORD msg) override { return fake_.ShortMsg(handle, msg); }
  MMRESULT Close(HMIDIOUT handle) override { return fake_.Close(handle); }
  MMRESULT BeginPeriod(UINT period) override { return fake_.BeginPeriod(period); }
  MMRESULT EndPeriod(UINT period) override { return fake_.EndPeriod(period); }
  UINT SetEvent(TimerPeriod period, UINT resolution, LPTIMECALLBACK callback, DWORD_PTR user,
                UINT flags) override {
    return fake_.SetEvent(period, resolution, callback, user, flags);
  }
  MMRESULT KillEvent(UINT id) override { return fake_.KillEvent(id); }
  MMRESULT GetLatency(HMIDIOUT handle, std::int64_t& latencyNs) override {
    return fake_.GetLatency(handle, latencyNs);
  }
  UINT SetGridEvent(std::int64_t firstNs, TimerPeriod period, std::int64_t leadNs,
                    LPTIMECALLBACK callback, DWORD_PTR user, HMIDIOUT followed) override {
    return fake_.SetGridEvent(firstNs, period, leadNs, callback, user, followed);
  }
  MMRESULT Retract(HMIDIOUT handle, std::int64_t fromNs) override { return fake_.Retract(handle, fromNs); }
  MMRESULT SetEventLead(UINT id, std::int64_t leadNs) override { return fake_.SetEventLead(id, leadNs); }
  MMRESULT PrepareNote(HMIDIOUT handle, DWORD msg) override { return fake_.PrepareNote(handle, msg); }

 protected:
  FakeMultimedia& fake_;

 private:
  MultimediaProvider* previous_;
};
