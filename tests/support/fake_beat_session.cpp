/*
 * Derives every beat position from one anchor, a beat and its time, and a tempo. A tempo change
 * first moves the anchor to the moment of change so that the count runs on unbroken, while
 * requested and forced beats shift the count itself. There is no locking.
 */
#include "support/fake_beat_session.h"

#include <cmath>

#include "base/monotonic_clock.h"

namespace {
double NsPerBeat(double bpm) { return 60e9 / bpm; }
}  // namespace

void FakeBeatSession::Enable(bool on, double bpm) {
  if (on == m_enabled) return;
  m_enabled = on;
  m_peers = 0;
  // As a new Link peer: beat 0 now, at the tempo it was made with.
  m_bpm = bpm;
  m_originBeat = 0;
  m_originNs = MonotonicNowNs();
}

double FakeBeatSession::BeatAt(std::int64_t timeNs) const {
  return m_originBeat + static_cast<double>(timeNs - m_originNs) / NsPerBeat(m_bpm);
}

BeatGrid FakeBeatSession::Capture(std::int64_t nowNs) const {
  if (!m_enabled) return {};
  BeatGrid grid;
  grid.valid = true;
  grid.bpm = m_bpm;
  grid.nsPerBeat = NsPerBeat(m_bpm);
  // The next whole beat, or the present one if exactly on it. At 120 BPM and beat 4.2 this is beat
  // 5, due 400 ms later.
  grid.beat = std::ceil(BeatAt(nowNs));
  grid.beatNs = m_originNs + std::llround((grid.beat - m_originBeat) * grid.nsPerBeat);
  return grid;
}

void FakeBeatSession::SetTempo(double bpm, std::int64_t atNs) {
  // Must come before m_bpm changes, because BeatAt reckons with the old tempo.
  m_originBeat = BeatAt(atNs);
  m_originNs = atNs;
  if (bpm == m_bpm) return;
  m_bpm = bpm;
  ++m_tempoChanges;
  if (m_onChange) m_onChange();
}

void FakeBeatSession::ProposeTempo(double bpm, std::int64_t atNs) {
  if (!m_enabled) return;
  proposedTempos.push_back(bpm);
  SetTempo(bpm, atNs);
}

void FakeBeatSession::RequestBeatAt(double beat, std::int64_t atNs) {
  if (!m_enabled) return;
  if (m_peers > 0) {
    // The first moment from atNs on whose place in the bar is beat's: the
    // session's timeline stays, only the count moves by whole bars.
    const double now = BeatAt(atNs);
    const double phase = [](double b) { return b - kBarBeats * std::floor(b / kBarBeats); }(beat);
    const double nowPhase = now - kBarBeats * std::floor(now / kBarBeats);
    double ahead = phase - nowPhase;
    // With a bar of 4, asking for beat 0 at 5.5 gives phases 0 and 1.5, so `ahead` becomes 2.5;
    // old beat 8 is then counted as 0.
    if (ahead < 0) ahead += kBarBeats;
    const double at = now + ahead;
    m_originBeat += beat - at;
    return;
  }
  m_originBeat = beat;
  m_originNs = atNs;
}

void FakeBeatSession::ForceBeatAt(double beat, std::int64_t atNs) {
  if (!m_enabled) return;
  forcedBeats.push_back({beat, atNs});
  PeerForcesBeatAt(beat, atNs);
}

void FakeBeatSession::PeerForcesBeatAt(double beat, std::int64_t atNs) {
  if (!m_enabled) return;
  m_originBeat = beat;
  m_originNs = atNs;
}

void FakeBeatSession::SetPeers(int peers) {
  if (!m_enabled || peers == m_peers) return;
  m_peers = peers;
  if (m_onChange) m_onChange();
}

void FakeBeatSession::PeerSetsTempo(double bpm, std::int64_t atNs) {
  if (m_enabled) SetTempo(bpm, atNs);
}
