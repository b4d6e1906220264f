#pragma once
// The shared beat timeline over Ableton Link. Link itself stays inside
// link_session.cpp: nothing else compiles its headers.
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "link/beat_session.h"

class LinkBeatSession final : public BeatSession {
 public:
  LinkBeatSession();
  ~LinkBeatSession() override;
  LinkBeatSession(const LinkBeatSession&) = delete;
  LinkBeatSession& operator=(const LinkBeatSession&) = delete;

  void Enable(bool on, double bpm) override;
  bool Enabled() const override { return m_peer != nullptr; }
  int Peers() const override { return m_peers.load(std::memory_order_relaxed); }
  std::uint64_t TempoChanges() const override { return m_tempoChanges.load(std::memory_order_acquire); }
  void SetOnChange(std::function<void()> onChange) override { m_onChange = std::move(onChange); }

  BeatGrid Capture(std::int64_t nowNs) const override;
  void ProposeTempo(double bpm, std::int64_t atNs) override;
  void RequestBeatAt(double beat, std::int64_t atNs) override;
  void ForceBeatAt(double beat, std::int64_t atNs) override;

 private:
  struct Peer;
  void Told();

  // Made on enabling and destroyed on disabling: a Link object runs its
  // threads from construction on, and the program opens nothing while off.
  std::unique_ptr<Peer> m_peer;
  // Destroys the peer last turned off (joining Link's threads), off the
  // caller's thread; joined before the next one starts and at the end.
  std::thread m_retiring;

  std::atomic<int> m_peers{0};
  std::atomic<std::uint64_t> m_tempoChanges{0};
  std::function<void()> m_onChange;
};
