#include "metronome/click_scheduler.h"

#include <algorithm>
#include <utility>

#include "metronome/click.h"
#include "base/monotonic_clock.h"

namespace {

// Beat arithmetic stays exact over any run length.
__extension__ using Int128 = __int128;

// k * beat in nanoseconds, exactly (k may be negative).
std::int64_t BeatsNs(std::int64_t k, TimerPeriod beat) {
  const Int128 ns = static_cast<Int128>(k) * beat.numeratorNs;
  return static_cast<std::int64_t>(ns / beat.denominator);
}

// The number of whole beats from `originNs` to `timeNs`, rounded to nearest.
std::int64_t NearestBeatIndex(std::int64_t originNs, std::int64_t timeNs, TimerPeriod beat) {
  const Int128 scaled = static_cast<Int128>(timeNs - originNs) * beat.denominator;
  const Int128 num = beat.numeratorNs;
  const Int128 half = num / 2;
  return static_cast<std::int64_t>(scaled >= 0 ? (scaled + half) / num : -((-scaled + half) / num));
}

// Whole milliseconds of a beat, truncated, as Period() tells them.
UINT WholeMs(TimerPeriod beat) { return static_cast<UINT>(BeatsNs(1, beat) / 1'000'000); }

}  // namespace

CClickScheduler::CClickScheduler(const MidiPort& port, std::function<void()> onTimerUnavailable,
                                 std::function<void()> onGridChange)
    : m_port(port), m_onTimerUnavailable(std::move(onTimerUnavailable)), m_onGridChange(std::move(onGridChange)) {}

void CClickScheduler::StartClick() {
  if (m_nTempo != 0) m_nPeriod = TempoToPeriod(m_nTempo);
  ScheduleGrid(MonotonicNowNs(), TempoToBeatLength(m_nTempo));
}

std::int64_t CClickScheduler::PathNs() const {
  // A port that cannot say (or none at all) is taken as having no path latency.
  std::int64_t latencyNs = 0;
  if (midiOutGetLatencyNs(m_port.Handle(), &latencyNs) != MMSYSERR_NOERROR) latencyNs = 0;
  return std::max<std::int64_t>(0, latencyNs);
}

void CClickScheduler::ScheduleGrid(std::int64_t originNs, TimerPeriod beat) {
  // The exact beat length, not m_nPeriod's whole milliseconds: the click must
  // run at the tempo shown. Clicks are heard at origin + k beats, k from 1;
  // the output plays them the user's offset earlier, for the delay after it.
  // Ticks run the port's path latency (read by the timer before each tick, so
  // a sink that changes is followed) and the margin ahead.
  const HMIDIOUT port = m_port.Handle();
  m_nTimerEvent = timeSetEventGrid(originNs + BeatsNs(1, beat) - m_latencyOffsetNs, beat, kTickMarginNs,
                                   MetronomeTimeProc, reinterpret_cast<DWORD_PTR>(port), port);
  if (m_nTimerEvent == 0) {
    timeEndPeriod(CLICK_TIMER_RESOLUTION);
    if (m_onTimerUnavailable) m_onTimerUnavailable();
    return;
  }
  m_gridOriginNs = originNs;
  m_gridBeat = beat;
  Publish();
}

MMRESULT CClickScheduler::StopTicks(std::int64_t fromNs) {
  if (m_nTimerEvent == 0) return MMSYSERR_NOERROR;
  timeKillEvent(m_nTimerEvent);
  m_nTimerEvent = 0;
  // What the ticks sent ahead and the output has not played yet is taken back:
  // stopped means silent, and a new grid must not meet the old one's clicks.
  return midiOutRetract(m_port.Handle(), fromNs);
}

void CClickScheduler::Publish() {
  // Odd while being written; release on the last store pairs with the reader's acquire.
  const std::uint64_t sequence = m_publishedSequence.load(std::memory_order_relaxed);
  m_publishedSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const bool running = m_nTimerEvent != 0;
  m_publishedOriginNs.store(running ? m_gridOriginNs - m_latencyOffsetNs : 0, std::memory_order_relaxed);
  m_publishedBeatNs.store(running ? BeatsNs(1, m_gridBeat) : 0, std::memory_order_relaxed);
  m_publishedSequence.store(sequence + 2, std::memory_order_release);
  if (m_onGridChange) m_onGridChange();
}

CClickScheduler::HeardGrid CClickScheduler::PublishedGrid() const {
  for (;;) {
    const std::uint64_t before = m_publishedSequence.load(std::memory_order_acquire);
    HeardGrid grid{m_publishedOriginNs.load(std::memory_order_relaxed),
                   m_publishedBeatNs.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (before % 2 == 0 && m_publishedSequence.load(std::memory_order_relaxed) == before) {
      return grid;
    }
  }
}

void CClickScheduler::SyncClick() { SyncClickAt(MonotonicNowNs()); }

void CClickScheduler::SyncClickAt(std::int64_t momentNs, std::optional<TimerPeriod> exact) {
  if (m_nTempo == 0) return;
  const TimerPeriod beat = exact ? *exact : TempoToBeatLength(m_nTempo);
  m_nPeriod = WholeMs(beat);
  StopTicks(MonotonicNowNs());
  midiOutShortMsg(m_port.Handle(), s_msgNoteOn.load(std::memory_order_acquire).Word());
  ScheduleGrid(momentNs, beat);
}

void CClickScheduler::ResyncGridAt(std::int64_t beatNs, std::optional<TimerPeriod> exact) {
  if (m_nTempo == 0) return;
  const TimerPeriod beat = exact ? *exact : TempoToBeatLength(m_nTempo);
  m_nPeriod = WholeMs(beat);
  // The output has played the old grid's clicks up to its path latency from
  // now; the new grid takes over after that, and what the old one sent beyond
  // is taken back, so a click on both grids is struck once and none is
  // missing. A port that cannot take back keeps all the old ticks sent.
  const std::int64_t nowNs = MonotonicNowNs();
  std::int64_t playedFrom = nowNs + PathNs() + kTakeOverNs;
  if (StopTicks(playedFrom) != MMSYSERR_NOERROR) playedFrom = nowNs + PathNs() + kTickMarginNs;
  const std::int64_t from = playedFrom + m_latencyOffsetNs;  // as heard
  std::int64_t k = NearestBeatIndex(beatNs, from, beat);
  if (beatNs + BeatsNs(k, beat) <= from) ++k;
  // ScheduleGrid's first click is one beat after the origin it is given.
  ScheduleGrid(beatNs + BeatsNs(k - 1, beat), beat);
}

bool CClickScheduler::MoveGridTo(std::int64_t beatNs, TimerPeriod beat) {
  if (m_nTimerEvent == 0 || beat.numeratorNs == 0) return false;
  const std::int64_t nowNs = MonotonicNowNs();
  // As heard: the old grid's clicks up to here are played whatever happens.
  std::int64_t from = nowNs + PathNs() + kTakeOverNs + m_latencyOffsetNs;
  auto lastOldAtOrBefore = [this](std::int64_t timeNs) {
    return m_gridOriginNs + BeatsNs(GridIndexAtOrBefore(timeNs), m_gridBeat);
  };
  std::int64_t lastOld = lastOldAtOrBefore(from);
  // Late in an old beat, a new click just before the take-over (a grid moved
  // by a hair) could not be played and the old one it replaces would be taken
  // back: a beat left out. Early in one, the next old click is still to come.
  if (2 * (from - lastOld) > BeatsNs(1, m_gridBeat)) return false;
  if (StopTicks(from - m_latencyOffsetNs) != MMSYSERR_NOERROR) {
    from = nowNs + PathNs() + kTickMarginNs + m_latencyOffsetNs;
    lastOld = lastOldAtOrBefore(from);
  }
  const std::int64_t earliest = std::max(from, lastOld + BeatsNs(1, beat) / 2);
  std::int64_t k = NearestBeatIndex(beatNs, earliest, beat);
  if (beatNs + BeatsNs(k, beat) <= earliest) ++k;
  m_nPeriod = WholeMs(beat);
  ScheduleGrid(beatNs + BeatsNs(k - 1, beat), beat);
  return true;
}

BOOL CClickScheduler::StopClick() {
  if (m_nTimerEvent == 0) return FALSE;
  StopTicks(MonotonicNowNs());
  Publish();
  return TRUE;
}

std::optional<std::int64_t> CClickScheduler::NearestClickNs(std::int64_t timeNs) const {
  if (m_nTimerEvent == 0 || m_gridBeat.numeratorNs == 0) return std::nullopt;
  const std::int64_t k = NearestBeatIndex(m_gridOriginNs, timeNs, m_gridBeat);
  return m_gridOriginNs + BeatsNs(k, m_gridBeat);
}

std::optional<std::int64_t> CClickScheduler::NextClickNs(std::int64_t timeNs) const {
  if (m_nTimerEvent == 0 || m_gridBeat.numeratorNs == 0) return std::nullopt;
  std::int64_t k = NearestBeatIndex(m_gridOriginNs, timeNs, m_gridBeat);
  if (m_gridOriginNs + BeatsNs(k, m_gridBeat) <= timeNs) ++k;
  return m_gridOriginNs + BeatsNs(k, m_gridBeat);
}

std::int64_t CClickScheduler::GridIndexAtOrBefore(std::int64_t timeNs) const {
  std::int64_t k = NearestBeatIndex(m_gridOriginNs, timeNs, m_gridBeat);
  if (m_gridOriginNs + BeatsNs(k, m_gridBeat) > timeNs) --k;
  return k;
}

bool CClickScheduler::ClickSoundingAt(std::int64_t nowNs, std::int64_t flashNs) const {
  if (m_nTimerEvent == 0 || m_gridBeat.numeratorNs == 0) return false;
  // The grid starts one beat after its origin.
  const std::int64_t k = GridIndexAtOrBefore(nowNs);
  if (k < 1) return false;
  return nowNs - (m_gridOriginNs + BeatsNs(k, m_gridBeat)) < flashNs;
}
