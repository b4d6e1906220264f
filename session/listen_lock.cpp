#include "session/listen_lock.h"

#include <cmath>

#include "metronome/tempo.h"

ListenStep ListenLock::Judge(TempoEstimate e, const ClickView& click, std::int64_t nowNs) {
  if (!e.valid) return {};
  // The music's beat is a beat of its doubled tempo too, and of one of the
  // halved tempo's two phases: once locked the grid keeps its own phase.
  e.bpm = m_shown.Shown(e.bpm);
  e.periodNs = 60e9 / e.bpm;
  ListenStep step;
  step.percent = static_cast<int>(std::lround(e.confidence * 100));
  step.sure = e.sure;
  const UINT count = TempoValidate(static_cast<UINT>(std::lround(e.bpm * 100)));
  if (!e.sure) {
    if (m_locked) {
      step.kind = ListenStep::Kind::kHolding;
      return step;
    }
    step.kind = ListenStep::Kind::kFinding;
    step.wholeBpm = (count + 50) / 100;
    m_finding = step.wholeBpm;
    return step;
  }
  if (m_locked && count == click.tempo && nowNs - m_lastLockNs <= kRelockNs) {
    step.kind = ListenStep::Kind::kHolding;
    return step;
  }
  // The listener hears the output's own sound (the monitor), where the clicks
  // play the offset before they are heard: the music's beat there is heard
  // the offset later too.
  std::int64_t beatNs = e.beatNs + click.latencyOffsetNs;
  if (m_locked && click.nearestClickNs) {
    if (const auto ours = click.nearestClickNs(beatNs)) {
      const double offBy = std::fabs(static_cast<double>(beatNs - *ours));
      if (offBy >= e.periodNs / 4) beatNs = *ours;
    }
  }
  m_locked = true;
  m_lastLockNs = nowNs;
  m_finding.reset();
  step.kind = ListenStep::Kind::kLock;
  step.tempo = count;
  step.beatNs = beatNs;
  return step;
}

void ListenLock::MoveLevel(int octaves) {
  m_shown.MoveLevel(octaves);
  m_finding.reset();
}
