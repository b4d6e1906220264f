#include "session/metronome_session.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/monotonic_clock.h"
#include "metronome/tempo.h"
#include "session/listening.h"

namespace {

// How far the click may sit off the session's beats before it is moved: well
// inside the millisecond peers hold each other to, well outside Link's
// whole-microsecond grain and the clocks' fit.
constexpr std::int64_t kOffSharedBeatNs = 100'000;
// Peers send a tempo as whole microseconds per beat: what comes back of our
// own proposal differs from it by less than this.
constexpr double kWireBpm = 1e-3;

bool SamePeriod(TimerPeriod a, TimerPeriod b) {
  __extension__ using Int128 = __int128;
  return static_cast<Int128>(a.numeratorNs) * b.denominator == static_cast<Int128>(b.numeratorNs) * a.denominator;
}

bool OnSharedGrid(const CClickScheduler& click, const BeatGrid& grid) {
  const std::optional<std::int64_t> nearest = click.NearestClickNs(grid.beatNs);
  return nearest && std::llabs(*nearest - grid.beatNs) <= kOffSharedBeatNs &&
         SamePeriod(click.GridBeat(), grid.Period());
}

}  // namespace

MetronomeSession::MetronomeSession(Events& events, HearingStarter startHearing, BeatSession* shared)
    : m_events(events),
      m_startHearing(startHearing ? std::move(startHearing) : StartCapturedHearing),
      m_click(m_port, [this] { m_events.ClickTimerUnavailable(); }, [this] { m_events.ClickGridChanged(); }),
      m_shared(shared) {}

MetronomeSession::~MetronomeSession() = default;

void MetronomeSession::Stop() {
  StopListening();
  m_click.StopClick();
}

void MetronomeSession::EndFinding() {
  m_tap.Reset();
  StopListening();
  AbandonCalibration();
}

void MetronomeSession::AbandonCalibration() {
  if (!m_bCalibrating) return;
  m_bCalibrating = false;
  m_events.CalibrationAbandoned();
}

void MetronomeSession::StepTempo(bool up, bool fine) {
  EndFinding();
  const BOOL bFine = fine ? TRUE : FALSE;
  SetTempo(up ? TempoStepUp(m_click.Tempo(), bFine) : TempoStepDown(m_click.Tempo(), bFine));
}

void MetronomeSession::SetLinked(bool on) {
  if (m_shared == nullptr || on == Linked()) return;
  m_shared->Enable(on, m_click.Tempo() / 100.0);
  m_proposedBpm = on ? m_click.Tempo() / 100.0 : 0;
  // Alone the session has the click's tempo; nothing to follow until it moves.
  m_sharedTempoChanges = m_shared->TempoChanges();
  if (!on) return;
  // Alone, the session takes the running click's beats, so that joining
  // moves nothing; among peers theirs stay, and FollowShared moves the click.
  const std::int64_t nowNs = MonotonicNowNs();
  if (const auto next = m_click.NextClickNs(nowNs)) m_shared->RequestBeatAt(0, *next);
}

BeatGrid MetronomeSession::ShareTempoAt(std::int64_t atNs) {
  if (!Linked()) return {};
  m_proposedBpm = m_click.Tempo() / 100.0;
  m_shared->ProposeTempo(m_proposedBpm, atNs);
  return m_shared->Capture(atNs);
}

BeatGrid MetronomeSession::ShareBeatAt(std::int64_t beatNs) {
  const BeatGrid before = ShareTempoAt(beatNs);
  if (!before.valid) return before;
  // The nearest beat: every peer keeps its count and place in the bar, and
  // moves by less than half a beat onto the music.
  m_shared->ForceBeatAt(before.NearestBeat(beatNs), beatNs);
  return m_shared->Capture(beatNs);
}

bool MetronomeSession::FollowShared(std::int64_t nowNs) {
  if (!Linked()) return false;
  const BeatGrid grid = m_shared->Capture(nowNs);
  // The display's grain: a hundredth of a BPM. A tempo beyond the
  // metronome's range is not followed: the click keeps its own tempo and grid.
  const long tempo = std::lround(grid.bpm * 100);
  if (!grid.valid || tempo < TEMPO_MIN || tempo > TEMPO_MAX) return false;
  bool taken = false;
  if (m_shared->TempoChanges() != m_sharedTempoChanges) {
    m_sharedTempoChanges = m_shared->TempoChanges();
    if (tempo != static_cast<long>(m_click.Tempo()) && std::fabs(grid.bpm - m_proposedBpm) > kWireBpm) {
      // A tap run or listening would measure against a grid no longer played.
      EndFinding();
      m_click.SetTempo(static_cast<UINT>(tempo));
      m_proposedBpm = 0;
      taken = true;
    }
  }
  if (m_click.Running() && !OnSharedGrid(m_click, grid)) m_click.MoveGridTo(grid.beatNs, grid.Period());
  return taken;
}

void MetronomeSession::SyncAt(std::int64_t momentNs) {
  EndFinding();
  if (const BeatGrid grid = ShareBeatAt(momentNs); grid.valid) {
    m_click.SyncClickAt(grid.TimeAt(grid.NearestBeat(momentNs)), grid.Period());
    return;
  }
  m_click.SyncClickAt(momentNs);
}

bool MetronomeSession::Pause() {
  EndFinding();
  return m_click.StopClick() != FALSE;
}

OctaveMove MetronomeSession::MoveOctave(bool up, std::int64_t nowNs) {
  // A tap run or a calibration would measure against the old grid.
  m_tap.Reset();
  AbandonCalibration();
  // Beyond the limits nothing changes: the limit itself is no octave.
  const std::optional<UINT> tempo = up ? TempoDoubled(m_click.Tempo()) : TempoHalved(m_click.Tempo());
  if (!tempo) return OctaveMove::kNone;
  // The next old click is on the new grid: doubling adds one halfway between
  // each two old ones, halving drops every other one after it. The re-sync
  // neither repeats nor loses a click at the change.
  const std::optional<std::int64_t> next = m_click.NextClickNs(nowNs);
  m_click.SetTempo(*tempo);
  const BeatGrid grid = ShareTempoAt(next.value_or(nowNs));
  if (next) m_click.ResyncGridAt(*next, grid.valid ? std::optional(grid.Period()) : std::nullopt);
  if (Listening()) {
    m_lock.MoveLevel(up ? 1 : -1);
    return OctaveMove::kListening;
  }
  return next ? OctaveMove::kOnTheBeat : OctaveMove::kStopped;
}

TapOutcome MetronomeSession::Tap(std::int64_t tapNs, std::int64_t nowNs) {
  StopListening();
  TapOutcome outcome;
  if (m_bCalibrating) {
    CalibrationTap(tapNs, outcome);
    return outcome;
  }
  outcome.run = m_tap.Tap(tapNs);
  // A lone press changes nothing: a click on the display is also just that.
  if (outcome.run.state == TapState::kNone) return outcome;
  m_click.SetTempo(static_cast<UINT>(outcome.run.tempoCount));
  if (outcome.run.state == TapState::kReady) {
    // The next click on the next tap the line predicts, heard there.
    if (const auto next = outcome.run.NextBeatAfter(nowNs)) ResyncOnFoundBeat(*next);
  }
  return outcome;
}

bool MetronomeSession::StartCalibration() {
  if (m_port.Failed()) return false;
  EndFinding();
  m_bCalibrating = true;
  m_calibration.Reset();
  m_calibrationClicks.clear();
  if (!m_click.Running()) m_click.SyncClick();
  return true;
}

void MetronomeSession::CalibrationTap(std::int64_t tapNs, TapOutcome& outcome) {
  outcome.calibrating = true;
  // The clicks as heard: the grid already carries the current offset, so the
  // measured difference adds to it.
  if (const auto click = m_click.NearestClickNs(tapNs)) {
    if (m_calibrationClicks.insert(*click).second) m_calibration.AddClick(*click);
  }
  m_calibration.AddTap(tapNs);
  outcome.calibrationTaps = m_calibration.Taps();
  outcome.measuredMs = m_calibration.OffsetMs();
  if (!outcome.measuredMs) return;
  m_bCalibrating = false;
  outcome.proposedMs = std::clamp(m_nLatencyOffsetMs + *outcome.measuredMs, -LATENCY_OFFSET_LIMIT_MS,
                                  LATENCY_OFFSET_LIMIT_MS);
}

void MetronomeSession::SetLatencyOffsetMs(int offsetMs, std::int64_t nowNs) {
  m_nLatencyOffsetMs = offsetMs;
  m_click.SetLatencyOffsetNs(static_cast<std::int64_t>(offsetMs) * 1'000'000);
  // Linked, the heard grid is the session's and stays so, exactly.
  if (const auto beat = m_click.NearestClickNs(nowNs)) {
    m_click.ResyncGridAt(*beat, Linked() ? std::optional(m_click.GridBeat()) : std::nullopt);
  }
}

void MetronomeSession::ResyncOnFoundBeat(std::int64_t beatNs) {
  if (const BeatGrid grid = ShareBeatAt(beatNs); grid.valid) {
    m_click.ResyncGridAt(grid.TimeAt(grid.NearestBeat(beatNs)), grid.Period());
    return;
  }
  m_click.ResyncGridAt(beatNs);
}

void MetronomeSession::SetListenRange(TempoRange range) {
  m_range = range;
  if (Listening()) m_lock.SetRange(range);
}

ListenStart MetronomeSession::StartListening(const std::string& source, std::string* error) {
  if (m_port.Failed()) return ListenStart::kNoPort;
  EndFinding();
  // The metronome stays as it was when the capture cannot start.
  m_hearing = m_startHearing(source, m_click, error);
  if (!m_hearing) return ListenStart::kNoCapture;
  m_lock = ListenLock(m_range);
  return ListenStart::kStarted;
}

void MetronomeSession::StopListening() {
  if (!Listening()) return;
  m_hearing.reset();
  // Unsure to the end: the tempo shown, whole BPM as it was while unsure.
  if (!m_lock.Locked()) {
    if (const std::optional<UINT> whole = m_lock.Finding()) m_click.SetTempo(TempoValidate(*whole * 100));
  }
  m_events.ListeningStopped();
}

ListenPoll MetronomeSession::PollListening(std::int64_t nowNs) {
  ListenPoll poll;
  if (!Listening()) return poll;
  if (m_hearing->Failed()) {
    poll.failed = true;
    poll.error = m_hearing->Error();
    StopListening();
    return poll;
  }
  const ClickView click{m_click.Tempo(), m_click.LatencyOffsetNs(),
                        [this](std::int64_t ns) { return m_click.NearestClickNs(ns); }};
  poll.step = m_lock.Judge(m_hearing->Estimate(), click, nowNs);
  if (poll.step.kind == ListenStep::Kind::kLock) {
    m_click.SetTempo(poll.step.tempo);
    // On the music's beat as heard: the grid carries the output's latency.
    ResyncOnFoundBeat(poll.step.beatNs);
  }
  return poll;
}
