#include "link/link_session.h"

#include <ableton/Link.hpp>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Link's default clock on Linux is CLOCK_MONOTONIC_RAW. The program measures
// every input, output and tick against CLOCK_MONOTONIC; a timeline kept in
// that clock needs no conversion between two clocks that drift apart while
// NTP slews one of them. Peers only ever exchange ghost time, so the choice
// of host clock is each peer's own.
using Clock = ableton::platforms::linux::ClockMonotonic;
using Link = ableton::BasicLink<Clock>;

// Link counts whole microseconds; rounding up keeps "at or after".
std::chrono::microseconds MicrosAt(std::int64_t ns) {
  return std::chrono::microseconds((ns + 999) / 1000);
}

std::int64_t NsOf(std::chrono::microseconds us) { return static_cast<std::int64_t>(us.count()) * 1000; }

// The grid from a session state, with nothing that allocates or locks.
BeatGrid GridOf(const Link::SessionState& state, std::int64_t nowNs) {
  // Beats are measured over a long stretch: a single beat's length in whole
  // microseconds would be off by up to one of them on every beat.
  constexpr double kSpan = 64;
  BeatGrid grid;
  grid.valid = true;
  grid.bpm = state.tempo();
  grid.beat = std::ceil(state.beatAtTime(MicrosAt(nowNs), kBarBeats));
  grid.beatNs = NsOf(state.timeAtBeat(grid.beat, kBarBeats));
  grid.nsPerBeat =
      static_cast<double>(NsOf(state.timeAtBeat(grid.beat + kSpan, kBarBeats)) - grid.beatNs) / kSpan;
  return grid;
}

}  // namespace

struct LinkBeatSession::Peer {
  explicit Peer(double bpm) : link(bpm) {}
  Link link;
  std::shared_ptr<std::atomic<bool>> live = std::make_shared<std::atomic<bool>>(true);
};

LinkBeatSession::LinkBeatSession() = default;

LinkBeatSession::~LinkBeatSession() {
  Enable(false, 0);
  if (m_retiring.joinable()) m_retiring.join();
}

void LinkBeatSession::Told() {
  if (m_onChange) m_onChange();
}

void LinkBeatSession::Enable(bool on, double bpm) {
  if (on == Enabled()) return;
  if (on) {
    // A peer left a moment ago may still be closing; its sockets go first.
    if (m_retiring.joinable()) m_retiring.join();
    m_peer = std::make_unique<Peer>(bpm);
    auto live = m_peer->live;
    m_peer->link.setNumPeersCallback([this, live](std::size_t peers) {
      if (!live->load(std::memory_order_acquire)) return;
      m_peers.store(static_cast<int>(peers), std::memory_order_relaxed);
      Told();
    });
    m_peer->link.setTempoCallback([this, live](double) {
      if (!live->load(std::memory_order_acquire)) return;
      m_tempoChanges.fetch_add(1, std::memory_order_acq_rel);
      Told();
    });
    m_peer->link.enable(true);
    return;
  }
  // Link's destructor joins its threads, which can take milliseconds: it runs
  // on a thread of its own, so whoever turns Link off never waits for them.
  // Its callbacks tell nothing from here on.
  m_peer->live->store(false, std::memory_order_release);
  m_retiring = std::thread([peer = std::move(m_peer)]() mutable { peer.reset(); });
  m_peers.store(0, std::memory_order_relaxed);
}

BeatGrid LinkBeatSession::Capture(std::int64_t nowNs) const {
  if (!m_peer) return {};
  // Link's app-thread capture: its threads hold that mutex only to copy the
  // state in or out. The audio-thread capture would never wait, but it sees a
  // commit of ours only once Link's own thread has passed it on, so a poll
  // right after Enter could find the old grid and move the click back.
  return GridOf(m_peer->link.captureAppSessionState(), nowNs);
}

void LinkBeatSession::ProposeTempo(double bpm, std::int64_t atNs) {
  if (!m_peer) return;
  auto state = m_peer->link.captureAppSessionState();
  state.setTempo(bpm, MicrosAt(atNs));
  m_peer->link.commitAppSessionState(state);
}

void LinkBeatSession::RequestBeatAt(double beat, std::int64_t atNs) {
  if (!m_peer) return;
  auto state = m_peer->link.captureAppSessionState();
  state.requestBeatAtTime(beat, MicrosAt(atNs), kBarBeats);
  m_peer->link.commitAppSessionState(state);
}

void LinkBeatSession::ForceBeatAt(double beat, std::int64_t atNs) {
  if (!m_peer) return;
  auto state = m_peer->link.captureAppSessionState();
  // The nearest whole microsecond: nothing here is quantized to come later.
  state.forceBeatAtTime(beat, std::chrono::microseconds((atNs + 500) / 1000), kBarBeats);
  m_peer->link.commitAppSessionState(state);
}
