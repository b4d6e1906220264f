/*
 * Passes each multimedia call on to the one provider held in an atomic pointer. Functions that
 * take pointers, periods or leads check them first, so a provider sees only arguments that passed;
 * the plain forwards leave handles and ids to it. The pointer is never null, because installing
 * nullptr puts the empty provider in its place. The provider is looked up afresh for each call, so
 * a swap takes effect from the next one.
 */
#include "midi/multimedia.h"

#include <atomic>
#include <cstring>

#include "midi/multimedia_provider.h"

namespace {

// Answers when nothing is installed: no devices, no timer.
class NoProvider final : public MultimediaProvider {
 public:
  // The extensions are not overridden: the base class answers them with MMSYSERR_NOTSUPPORTED, or
  // 0 for a grid event.
  UINT GetNumDevs() override { return 0; }
  MMRESULT GetDevCaps(UINT, MIDIOUTCAPSA&) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT Open(HMIDIOUT*, UINT) override { return MMSYSERR_BADDEVICEID; }
  MMRESULT SetVolume(HMIDIOUT, DWORD) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT ShortMsg(HMIDIOUT, DWORD) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT Close(HMIDIOUT) override { return MMSYSERR_INVALHANDLE; }
  MMRESULT BeginPeriod(UINT) override { return TIMERR_NOCANDO; }
  MMRESULT EndPeriod(UINT) override { return TIMERR_NOCANDO; }
  UINT SetEvent(TimerPeriod, UINT, LPTIMECALLBACK, DWORD_PTR, UINT) override { return 0; }
  MMRESULT KillEvent(UINT) override { return MMSYSERR_INVALPARAM; }
};

// Its address also serves as the mark for "none installed" in InstallMultimediaProvider.
NoProvider g_noProvider;
// Acquire/release so a provider's construction is visible to every thread
// that later reaches it through a multimedia call.
std::atomic<MultimediaProvider*> g_provider{&g_noProvider};

MultimediaProvider& Provider() { return *g_provider.load(std::memory_order_acquire); }

}  // namespace

// The exchange does not wait for calls that have already loaded the old pointer, so the replaced
// provider must outlive them.
MultimediaProvider* InstallMultimediaProvider(MultimediaProvider* provider) {
  MultimediaProvider* previous =
      g_provider.exchange(provider ? provider : &g_noProvider, std::memory_order_acq_rel);
  // The empty provider is reported as nullptr; passing that result back in restores the same
  // state.
  return previous == &g_noProvider ? nullptr : previous;
}

UINT midiOutGetNumDevs() { return Provider().GetNumDevs(); }

MMRESULT midiOutGetDevCapsA(UINT_PTR uDeviceID, MIDIOUTCAPSA* pmoc, UINT cbmoc) {
  if (pmoc == nullptr || cbmoc < sizeof(MIDIOUTCAPSA)) return MMSYSERR_INVALPARAM;
  // UINT_PTR can be wider than UINT: without this check an id of 0x100000000 would be cut to 0 and
  // describe device 0.
  if (uDeviceID > 0xFFFFFFFFu) return MMSYSERR_BADDEVICEID;
  // Filled locally first, so a failed query leaves the caller's record untouched. A larger cbmoc
  // is accepted, but only sizeof(MIDIOUTCAPSA) bytes are written.
  MIDIOUTCAPSA caps{};
  const MMRESULT rc = Provider().GetDevCaps(static_cast<UINT>(uDeviceID), caps);
  if (rc != MMSYSERR_NOERROR) return rc;
  caps.szPname[MAXPNAMELEN - 1] = '\0';  // a provider's name never runs past the field
  std::memcpy(pmoc, &caps, sizeof caps);
  return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(HMIDIOUT* phmo, UINT uDeviceID, DWORD_PTR dwCallback, DWORD_PTR,
                     DWORD fdwOpen) {
  if (phmo == nullptr) return MMSYSERR_INVALPARAM;
  // Only the callback-less form is offered.
  if (fdwOpen != CALLBACK_NULL || dwCallback != 0) return MMSYSERR_INVALPARAM;
  return Provider().Open(phmo, uDeviceID);
}

MMRESULT midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume) {
  return Provider().SetVolume(hmo, dwVolume);
}

MMRESULT midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg) { return Provider().ShortMsg(hmo, dwMsg); }

MMRESULT midiOutClose(HMIDIOUT hmo) { return Provider().Close(hmo); }

MMRESULT timeBeginPeriod(UINT uPeriod) { return Provider().BeginPeriod(uPeriod); }

MMRESULT timeEndPeriod(UINT uPeriod) { return Provider().EndPeriod(uPeriod); }

UINT timeSetEventExact(TimerPeriod period, UINT uResolution, LPTIMECALLBACK fptc,
                       DWORD_PTR dwUser, UINT fuEvent) {
  // Returns 0, the failure id, rather than an error code. A period with either part zero describes
  // no usable spacing.
  if (fptc == nullptr || period.denominator == 0 || period.numeratorNs == 0) return 0;
  return Provider().SetEvent(period, uResolution, fptc, dwUser, fuEvent);
}

MMRESULT timeKillEvent(UINT uTimerID) { return Provider().KillEvent(uTimerID); }

MMRESULT midiOutGetLatencyNs(HMIDIOUT hmo, std::int64_t* pLatencyNs) {
  if (pLatencyNs == nullptr) return MMSYSERR_INVALPARAM;
  std::int64_t latency = 0;
  const MMRESULT rc = Provider().GetLatency(hmo, latency);
  // Written only on success; after an error the caller's variable keeps its old value.
  if (rc == MMSYSERR_NOERROR) *pLatencyNs = latency;
  return rc;
}

UINT timeSetEventGrid(std::int64_t firstTickNs, TimerPeriod period, std::int64_t leadNs,
                      LPTIMECALLBACK fptc, DWORD_PTR dwUser, HMIDIOUT hmoFollowed) {
  // A lead of 0 is allowed, but a negative one would put the callback after its point. firstTickNs
  // is not checked, since a first point in the past is valid.
  if (fptc == nullptr || period.denominator == 0 || period.numeratorNs == 0 || leadNs < 0) return 0;
  return Provider().SetGridEvent(firstTickNs, period, leadNs, fptc, dwUser, hmoFollowed);
}

MMRESULT midiOutRetract(HMIDIOUT hmo, std::int64_t fromNs) { return Provider().Retract(hmo, fromNs); }

MMRESULT midiOutPrepareNote(HMIDIOUT hmo, DWORD dwMsg) { return Provider().PrepareNote(hmo, dwMsg); }

MMRESULT timeSetEventLead(UINT uTimerID, std::int64_t leadNs) {
  // Same bound as in timeSetEventGrid, so a running event cannot be given a lead it could not have
  // started with.
  if (leadNs < 0) return MMSYSERR_INVALPARAM;
  return Provider().SetEventLead(uTimerID, leadNs);
}
