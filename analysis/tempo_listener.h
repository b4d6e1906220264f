#pragma once
// Streaming tempo and beat: fed blocks of mono samples as they are captured
// (the monitor of the default output, or an input), it keeps an estimate of
// the music's tempo, how sure it is, and the monotonic time of one of its
// beats, so the caller can re-sync the click grid to it.
//
// It fits the last stretch of up to kLongWindowSeconds as the offline
// analysis fits a file, for the level (a few seconds cannot tell a tempo from
// its double or its 4:3) and for precision, and a short recent stretch
// alongside; when the two disagree the music's tempo has moved (a pitch
// fader, the next track) and the long stretch restarts at the recent one.
// It is sure at the confidence that --analyze writes tags at.
//
// Threads: Feed() and the analysis run on the caller's capture thread (not a
// real-time callback: the analysis every half second takes a few ms, under
// 10 ms over a full window).
// ExcludeMoment() may be called from one other thread (the click's) and is
// real-time safe. Estimate() may be called from any thread.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/onset_features.h"
#include "analysis/tempo_fit.h"

struct TempoEstimate {
  bool valid = false;        // a tempo has been found
  double bpm = 0;
  double confidence = 0;     // 0..1
  bool sure = false;         // confidence at least kSureConfidence, steady over the last updates
  std::int64_t beatNs = 0;   // CLOCK_MONOTONIC time of a beat of the music
  double periodNs = 0;       // 60e9 / bpm, for stepping from beatNs
};

class TempoListener {
 public:
  static constexpr double kLongWindowSeconds = 32;
  static constexpr double kShortWindowSeconds = 4;
  static constexpr double kUpdateSeconds = 0.5;

  explicit TempoListener(double sampleRate);
  TempoListener(const TempoListener&) = delete;
  TempoListener& operator=(const TempoListener&) = delete;

  // Capture thread. `firstSampleNs`: CLOCK_MONOTONIC time the block's first
  // sample was heard. A gap or jump of more than 100 ms starts afresh.
  void Feed(const float* mono, std::size_t n, std::int64_t firstSampleNs);

  // Real-time: one producer thread; no allocation, no lock (a full queue of
  // 512 drops the report). The program's own click is heard from `ns` for
  // `lengthNs`: from 10 ms before `ns` (an uncertain latency) to its end, the
  // signal gives no onsets. Reports may come before or after the samples they
  // cover (up to kLongWindowSeconds late).
  void ExcludeMoment(std::int64_t ns, std::int64_t lengthNs);

  // Any thread; never blocks the writer, retries while an update is being
  // published (a few stores).
  TempoEstimate Estimate() const;

  // Capture thread: forgets the music heard so far (a new track).
  void Reset();

 private:
  // Capture thread: `n` samples of silence where the capture lost audio.
  void FeedSilence(std::size_t n);
  void Update();
  void Publish(const TempoEstimate& e);
  void DrainExclusions();

  double rate_;
  std::unique_ptr<OnsetFeatureExtractor> extractor_;
  // Capture time of sample 0 of the stream, smoothed over blocks.
  double originNs_ = 0;
  bool started_ = false;
  std::int64_t nextUpdateSample_ = 0;
  double longBegin_ = 0;  // samples
  double changedAt_ = -1;  // samples: where the window last restarted at a change; negative: never
  std::vector<ExcludedSpan> excluded_;
  TempoEstimate current_;
  double lastBeatSample_ = 0;  // of current_, in samples
  int steadyUpdates_ = 0;
  double lastFitBpm_ = 0;
  int changeVotes_ = 0;
  int octaveVotes_ = 0;

  // Click reports from the click's thread to Feed(): single producer, single
  // consumer ring.
  struct Moment {
    std::int64_t ns;
    std::int64_t lengthNs;
  };
  static constexpr std::size_t kMoments = 512;
  std::array<Moment, kMoments> moments_{};
  std::atomic<std::size_t> momentsWritten_{0};
  std::atomic<std::size_t> momentsRead_{0};

  // Published estimate: a sequence lock; odd while being written.
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<bool> pValid_{false};
  std::atomic<double> pBpm_{0};
  std::atomic<double> pConfidence_{0};
  std::atomic<bool> pSure_{false};
  std::atomic<std::int64_t> pBeatNs_{0};
  std::atomic<double> pPeriodNs_{0};
};
