#pragma once
// The metronome as the DJ drives it, without a window: the tempo, the click
// and the port it plays on, tap tempo, latency calibration, and listening to
// the music with the rule for when the click takes what it hears. The window
// turns keys and menu items into its commands and shows what they leave.
// User-interface thread only; times are CLOCK_MONOTONIC nanoseconds, given by
// the caller; what happens without a command asking is told through Events.
//
// A tempo shared with other programs (Ableton Link) goes through here too:
// every tempo and grid change of the click is made by this class, where it is
// told and tells.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "analysis/calibration.h"
#include "analysis/tap_tempo.h"
#include "analysis/tempo_range.h"
#include "link/beat_session.h"
#include "metronome/click_scheduler.h"
#include "metronome/midi_port.h"
#include "session/hearing.h"
#include "session/listen_lock.h"

// The latency offset's bounds, either way, in whole milliseconds.
inline constexpr int LATENCY_OFFSET_LIMIT_MS = 1000;

// What a tap did.
struct TapOutcome {
  bool calibrating = false;  // it was a calibration's tap
  TapResult run;             // otherwise: the tap run so far
  // A calibration's: the taps paired so far, and once it is complete the
  // offset it measured and the one it proposes (the current one plus that).
  int calibrationTaps = 0;
  std::optional<int> measuredMs;
  int proposedMs = 0;
};

enum class OctaveMove {
  kNone,       // beyond the limits: nothing changed
  kListening,  // listening goes on at the new level
  kOnTheBeat,  // the running click went onto the new grid
  kStopped,    // the stopped click starts at the new tempo with a sync
};

enum class ListenStart { kStarted, kNoPort, kNoCapture };

struct ListenPoll {
  bool failed = false;  // the capture stopped: listening has ended, `error` says why
  std::string error;
  ListenStep step;
};

class MetronomeSession {
 public:
  class Events {
   public:
    virtual ~Events() = default;
    // No timer can run the click: it cannot play.
    virtual void ClickTimerUnavailable() = 0;
    // Listening ended, by a command or by its capture failing; Tempo() is
    // what it left.
    virtual void ListeningStopped() = 0;
    // A calibration ended unfinished: another input came.
    virtual void CalibrationAbandoned() = 0;
    // The click started, stopped or moved onto another grid.
    virtual void ClickGridChanged() {}
  };

  // `shared` is the beat timeline Link offers (not owned; may be null: no
  // Link), which must outlive the session.
  explicit MetronomeSession(Events& events, HearingStarter startHearing = nullptr,
                            BeatSession* shared = nullptr);
  ~MetronomeSession();
  MetronomeSession(const MetronomeSession&) = delete;
  MetronomeSession& operator=(const MetronomeSession&) = delete;

  // The port: chosen and opened by the window, which says what went wrong.
  // Without one, the inputs that play do nothing.
  MidiPort& Port() { return m_port; }
  const MidiPort& Port() const { return m_port; }
  bool PortFailed() const { return m_port.Failed(); }

  const CClickScheduler& Click() const { return m_click; }
  UINT Tempo() const { return m_click.Tempo(); }
  // The tempo the next sync plays, nothing ended or moved.
  void SetTempo(UINT nTempo) { m_click.SetTempo(nTempo); }
  // The click from one beat from now.
  void StartClick() { m_click.StartClick(); }
  // Listening, then the click: the capture reads the click's grid. The port
  // stays open.
  void Stop();

  // Each of these ends a tap run, a calibration and listening first.
  // One step up or down; a running click keeps its tempo until the next sync.
  void StepTempo(bool up, bool fine);
  // The user marked a beat at `momentNs`: a click at once, the grid from there.
  // Linked, the tempo is proposed and the session's nearest beat moved there
  // for every peer, and the grid is the session's.
  void SyncAt(std::int64_t momentNs);
  // True when the click was running and now is not.
  bool Pause();
  void EndFinding();

  // Twice or half the tempo at once, on a grid that keeps the running one's
  // beats. Ends a tap run and a calibration; listening goes on at that level.
  OctaveMove MoveOctave(bool up, std::int64_t nowNs);

  // A tap on the beat at `tapNs`: one of a calibration's while calibrating,
  // else one of a tap run, whose tempo the click takes from the second tap
  // and whose beat from the fourth. Ends listening, keeping what it found.
  TapOutcome Tap(std::int64_t tapNs, std::int64_t nowNs);
  // Starts a calibration, and the click to tap along with if it is stopped;
  // false without a port.
  bool StartCalibration();
  bool Calibrating() const { return m_bCalibrating; }
  int LatencyOffsetMs() const { return m_nLatencyOffsetMs; }
  // A running click keeps its beat, now heard where it belongs.
  void SetLatencyOffsetMs(int offsetMs, std::int64_t nowNs);

  // The tempo range listening reports in; a running listen goes on in a new
  // one at its own level.
  TempoRange ListenRange() const { return m_range; }
  void SetListenRange(TempoRange range);
  ListenStart StartListening(const std::string& source, std::string* error);
  void StopListening();
  bool Listening() const { return m_hearing != nullptr; }
  // What listening has heard by `nowNs`, and the click moved if it locked.
  ListenPoll PollListening(std::int64_t nowNs);

  // Joining the shared tempo (Ableton Link) and leaving it. Joining offers the
  // click's tempo and, with the click running, its next beat; the session's
  // own, once peers are found, is taken by FollowShared.
  //
  // While linked, what the user finds (Enter, a ready tap run, a listening
  // lock, an octave move) is proposed to the session and a beat found is
  // moved there for every peer; the click plays the session's grid.
  void SetLinked(bool on);
  bool Linked() const { return m_shared != nullptr && m_shared->Enabled(); }
  int LinkPeers() const { return Linked() ? m_shared->Peers() : 0; }
  // Takes a tempo another peer set as the click's tempo (true when that
  // changed), and moves a running click onto the session's grid whenever the
  // two differ: a tempo, a beat moved by a peer, the clocks' fit. Call often.
  bool FollowShared(std::int64_t nowNs);

 private:
  // Linked: the click's tempo proposed at `beatNs` (heard) and the session's
  // nearest beat moved there; the session's grid after that. Invalid unlinked.
  BeatGrid ShareBeatAt(std::int64_t beatNs);
  // Linked: the click's tempo proposed with the beat at `atNs` kept.
  BeatGrid ShareTempoAt(std::int64_t atNs);
  // The click's tempo on a beat a tap run or listening found, heard at
  // `beatNs`: shared when linked, the grid moved there without a click at once.
  void ResyncOnFoundBeat(std::int64_t beatNs);
  void AbandonCalibration();
  void CalibrationTap(std::int64_t tapNs, TapOutcome& outcome);

  Events& m_events;
  HearingStarter m_startHearing;
  MidiPort m_port;
  CClickScheduler m_click;

  TapTempo m_tap;
  bool m_bCalibrating = false;
  LatencyCalibration m_calibration;
  std::set<std::int64_t> m_calibrationClicks;  // grid clicks already given to it
  int m_nLatencyOffsetMs = 0;

  TempoRange m_range;
  ListenLock m_lock;  // of the listening run
  std::unique_ptr<Hearing> m_hearing;

  BeatSession* m_shared = nullptr;
  std::uint64_t m_sharedTempoChanges = 0;  // of m_shared, as last followed
  // Our own last proposal: the session telling it back is no peer's tempo.
  double m_proposedBpm = 0;
};
