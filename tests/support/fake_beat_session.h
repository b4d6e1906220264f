#pragma once
// A shared beat timeline without a network, answering as Link does: one
// straight timeline (a beat and its time, a tempo), Link's rule for a beat
// requested alone or among peers, and what other peers do played by the test.
// Calls back at once, on the caller's thread.
#include <cstdint>
#include <functional>
#include <vector>

#include "link/beat_session.h"

class FakeBeatSession final : public BeatSession {
 public:
  void Enable(bool on, double bpm) override;
  bool Enabled() const override { return m_enabled; }
  int Peers() const override { return m_peers; }
  std::uint64_t TempoChanges() const override { return m_tempoChanges; }
  void SetOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

  BeatGrid Capture(std::int64_t nowNs) const override;
  void ProposeTempo(double bpm, std::int64_t atNs) override;
  void RequestBeatAt(double beat, std::int64_t atNs) override;
  void ForceBeatAt(double beat, std::int64_t atNs) override;

  // Other peers, as the test plays them.
  void SetPeers(int peers);
  void PeerSetsTempo(double bpm, std::int64_t atNs);
  // Another peer moves the beats without a change of tempo: nothing is told.
  void PeerForcesBeatAt(double beat, std::int64_t atNs);
  // What this peer asked the session for, in order.
  std::vector<double> proposedTempos;
  struct Beat {
    double beat;
    std::int64_t atNs;
  };
  std::vector<Beat> forcedBeats;

 private:
  double BeatAt(std::int64_t timeNs) const;
  void SetTempo(double bpm, std::int64_t atNs);

  bool m_enabled = false;
  int m_peers = 0;
  std::uint64_t m_tempoChanges = 0;
  std::function<void()> m_onChange;
  // The timeline: beat m_originBeat at m_originNs.
  double m_bpm = 120;
  double m_originBeat = 0;
  std::int64_t m_originNs = 0;
};
