#include "analysis/tempo_listener.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr double kMinSecondsForEstimate = 3;
constexpr double kJumpNs = 100e6;
// A block stamped this much later than the samples before it reach: audio
// the capture lost (a cycle of the graph it missed, some 5 to 20 ms), not a
// stamp's jitter.
constexpr double kGapNs = 4e6;
// The recent and the long fit differ in tempo by more than this (BPM), and by
// more than kChangeErrors of their combined standard error, on two updates in
// a row: the music's tempo moved.
constexpr double kChangeBpm = 0.05;
constexpr double kChangeErrors = 5;
// Onsets begin this long before a reported click (the caller's report is an
// estimate of when it is heard).
constexpr double kExcludeLeadNs = 10e6;
// A recent fit this confident can say the tempo moved.
constexpr double kChangeConfidence = 0.5;
constexpr double kKeepConfidence = 0.25;
// After a change the confidence builds up over this long (twice the recent stretch).
constexpr double kSettleSeconds = 2 * TempoListener::kShortWindowSeconds;
// Updates in a row that hear the level's double or half before it moves there.
constexpr int kOctaveVotes = 6;

// How `a` relates to `b` in octaves, when it is within 3 % of one: 0, +1, -1; else 99.
int OctaveRelation(double a, double b) {
  if (a <= 0 || b <= 0) return 99;
  const double l = std::log2(a / b);
  const double k = std::round(l);
  return std::abs(l - k) < 0.043 && std::abs(k) <= 1 ? static_cast<int>(k) : 99;
}

}  // namespace

TempoListener::TempoListener(double sampleRate)
    : rate_(sampleRate), extractor_(std::make_unique<OnsetFeatureExtractor>(sampleRate)) {
  extractor_->Reserve(kLongWindowSeconds * 2 + 4);
  excluded_.reserve(1024);
}

void TempoListener::Reset() {
  extractor_ = std::make_unique<OnsetFeatureExtractor>(rate_);
  extractor_->Reserve(kLongWindowSeconds * 2 + 4);
  started_ = false;
  nextUpdateSample_ = 0;
  longBegin_ = 0;
  excluded_.clear();
  current_ = {};
  lastBeatSample_ = 0;
  steadyUpdates_ = 0;
  lastFitBpm_ = 0;
  changeVotes_ = 0;
  octaveVotes_ = 0;
  changedAt_ = -1;
  Publish(current_);
}

void TempoListener::ExcludeMoment(std::int64_t ns, std::int64_t lengthNs) {
  // Producer: the slot is written before the release of the new count, which
  // the consumer acquires. A full ring drops the report.
  const std::size_t written = momentsWritten_.load(std::memory_order_relaxed);
  if (written - momentsRead_.load(std::memory_order_acquire) >= kMoments) return;
  moments_[written % kMoments] = {ns, lengthNs};
  momentsWritten_.store(written + 1, std::memory_order_release);
}

void TempoListener::DrainExclusions() {
  const std::size_t written = momentsWritten_.load(std::memory_order_acquire);
  std::size_t read = momentsRead_.load(std::memory_order_relaxed);
  for (; read != written; ++read) {
    const Moment m = moments_[read % kMoments];
    if (!started_) continue;
    const double begin = (static_cast<double>(m.ns) - kExcludeLeadNs - originNs_) * rate_ / 1e9;
    const double end = (static_cast<double>(m.ns + m.lengthNs) - originNs_) * rate_ / 1e9;
    excluded_.push_back({begin, end});
  }
  // Releases the slots back to the producer.
  momentsRead_.store(read, std::memory_order_release);
}

void TempoListener::Feed(const float* mono, std::size_t n, std::int64_t firstSampleNs) {
  if (n == 0) return;
  const auto fed = static_cast<double>(extractor_->SamplesFed());
  if (started_) {
    const double expected = originNs_ + fed * 1e9 / rate_;
    const double drift = static_cast<double>(firstSampleNs) - expected;
    if (std::abs(drift) > kJumpNs) {
      Reset();
    } else if (drift > kGapNs) {
      // Silence in the lost audio's place keeps every sample at its own time.
      // Moving the origin instead would move the beats heard before the gap
      // by as much, and the grid locked on them.
      FeedSilence(static_cast<std::size_t>(std::llround(drift * rate_ / 1e9)));
    } else {
      // Capture stamps jitter; the sound card's clock drifts slowly.
      originNs_ += drift * 0.02;
    }
  }
  if (!started_) {
    originNs_ = static_cast<double>(firstSampleNs);
    started_ = true;
    nextUpdateSample_ = static_cast<std::int64_t>(kMinSecondsForEstimate * rate_);
  }
  DrainExclusions();
  extractor_->Feed(mono, n);
  if (extractor_->SamplesFed() >= nextUpdateSample_) {
    Update();
    while (nextUpdateSample_ <= extractor_->SamplesFed()) {
      nextUpdateSample_ += static_cast<std::int64_t>(kUpdateSeconds * rate_);
    }
  }
}

void TempoListener::FeedSilence(std::size_t n) {
  static constexpr float kZeros[1024] = {};
  for (std::size_t done = 0; done < n;) {
    const std::size_t part = std::min(n - done, std::size(kZeros));
    extractor_->Feed(kZeros, part);
    done += part;
  }
}

void TempoListener::Update() {
  const auto now = static_cast<double>(extractor_->SamplesFed());
  const double keepFrom = now - (kLongWindowSeconds + 1) * rate_;
  extractor_->DropBefore(keepFrom);
  std::erase_if(excluded_, [keepFrom](const ExcludedSpan& s) { return s.end < keepFrom; });
  longBegin_ = std::max(longBegin_, now - kLongWindowSeconds * rate_);

  const OnsetFeatures& f = extractor_->Features();
  const double shortBegin = std::max(0.0, now - kShortWindowSeconds * rate_);
  TempoFitOptions recentOptions;
  if (current_.valid) recentOptions.seedBeatSample = lastBeatSample_;  // used only under the click
  const TempoFit recent = FitTempo(f, shortBegin, now, excluded_, recentOptions);

  // The level as the offline analysis finds it, from the whole window: a few
  // seconds hold too few bars to tell a tempo from its double or its 4:3.
  TempoFitOptions wholeOptions;
  if (current_.valid) wholeOptions.seedBeatSample = lastBeatSample_;  // used only under the click
  TempoFit chosen = FitTempo(f, longBegin_, now, excluded_, wholeOptions);
  // A level holds while the window says its double or half only for a few
  // updates (loose playing near the octave rule's margin would flip it), or
  // while the program's click hides the beats the octave rule weighs.
  if (current_.valid && chosen.ok) {
    const int octave = OctaveRelation(chosen.bpm, current_.bpm);
    const bool underClick = chosen.beatsMasked * 2 > chosen.beats;
    if (octave == 1 || octave == -1) {
      octaveVotes_ = std::min(octaveVotes_ + 1, 100);
      if (octaveVotes_ < kOctaveVotes || underClick) {
        TempoFitOptions held = wholeOptions;
        held.seedBpm = current_.bpm;
        held.seedRange = 0.01;
        chosen = FitTempo(f, longBegin_, now, excluded_, held);
      }
    } else {
      octaveVotes_ = 0;
    }
  }

  if (recent.ok && recent.confidence >= kChangeConfidence && now - longBegin_ > kShortWindowSeconds * rate_ * 1.5) {
    // Near the window's tempo the two fits compare directly; at another
    // tempo (not an octave, which a few seconds often mistake) the window is
    // fitted at the recent one.
    const int octave = chosen.ok ? OctaveRelation(recent.bpm, chosen.bpm) : 99;
    TempoFit atRecent = chosen;
    if (octave == 99) {
      TempoFitOptions probe;
      probe.seedBpm = recent.bpm;
      probe.seedRange = 0.01;
      atRecent = FitTempo(f, longBegin_, now, excluded_, probe);
    }
    // The window lost its beats at that tempo, or finds most of them empty (a
    // new track in a window that still holds the old one), and not because
    // the program's click hides them.
    const bool lost = (!atRecent.ok || atRecent.confidence < kKeepConfidence ||
                       atRecent.beatsUsed * 2 < atRecent.beats - atRecent.beatsMasked) &&
                      atRecent.beatsMasked * 2 < atRecent.beats;
    const bool differs = atRecent.ok && std::abs(atRecent.bpm - recent.bpm) >
                                            std::max(kChangeBpm, kChangeErrors * std::hypot(atRecent.bpmError, recent.bpmError));
    const bool moved = (octave == 0 || octave == 99) && (lost || differs);
    changeVotes_ = moved ? changeVotes_ + 1 : 0;
    if (changeVotes_ >= 2) {
      longBegin_ = shortBegin;
      changedAt_ = shortBegin;
      chosen = recent;
      changeVotes_ = 0;
      octaveVotes_ = 0;
    }
  }
  // A stretch that began at a change holds only the seconds since: within a
  // sloppy loop, the tempo of its inside rather than of its length.
  if (changedAt_ >= 0) chosen.confidence *= std::min(1.0, (now - changedAt_) / (kSettleSeconds * rate_));

  // A weak fit replaces no better estimate: the tempo holds through a
  // breakdown, or while the program's click hides the beats. Before any
  // better one it shows, unsure.
  const bool weak = chosen.confidence < kKeepConfidence;
  if (!chosen.ok || (weak && current_.valid && current_.confidence >= kKeepConfidence)) {
    // Nothing to go by: hold the tempo. Under the program's own click on the
    // beats, as sure as before; in a breakdown or silence, less sure.
    if (chosen.beatsMasked * 2 < chosen.beats || chosen.beats == 0) current_.confidence *= 0.9;
    current_.sure = current_.sure && current_.confidence >= kSureConfidence;
    steadyUpdates_ = 0;
    Publish(current_);
    return;
  }
  steadyUpdates_ = std::abs(chosen.bpm - lastFitBpm_) < 0.02 ? steadyUpdates_ + 1 : 0;
  lastFitBpm_ = chosen.bpm;
  current_.valid = true;
  current_.bpm = chosen.bpm;
  current_.confidence = chosen.confidence;
  current_.sure = chosen.confidence >= kSureConfidence && steadyUpdates_ >= 2;
  current_.periodNs = 60e9 / chosen.bpm;
  current_.beatNs = static_cast<std::int64_t>(std::llround(originNs_ + chosen.lastBeatSample * 1e9 / rate_));
  lastBeatSample_ = chosen.lastBeatSample;
  Publish(current_);
}

void TempoListener::Publish(const TempoEstimate& e) {
  // Sequence lock, one writer: odd while writing. The fields are atomics, so
  // a reader racing a write sees torn values only between the two sequence
  // loads, and retries.
  const std::uint64_t s = sequence_.load(std::memory_order_relaxed);
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  pValid_.store(e.valid, std::memory_order_relaxed);
  pBpm_.store(e.bpm, std::memory_order_relaxed);
  pConfidence_.store(e.confidence, std::memory_order_relaxed);
  pSure_.store(e.sure, std::memory_order_relaxed);
  pBeatNs_.store(e.beatNs, std::memory_order_relaxed);
  pPeriodNs_.store(e.periodNs, std::memory_order_relaxed);
  // Release: the fields above are visible before the even count.
  sequence_.store(s + 2, std::memory_order_release);
}

TempoEstimate TempoListener::Estimate() const {
  TempoEstimate e;
  for (;;) {
    // Acquire pairs with the writer's final release store.
    const std::uint64_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1) continue;
    e.valid = pValid_.load(std::memory_order_relaxed);
    e.bpm = pBpm_.load(std::memory_order_relaxed);
    e.confidence = pConfidence_.load(std::memory_order_relaxed);
    e.sure = pSure_.load(std::memory_order_relaxed);
    e.beatNs = pBeatNs_.load(std::memory_order_relaxed);
    e.periodNs = pPeriodNs_.load(std::memory_order_relaxed);
    // The loads above complete before the check of the count.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_.load(std::memory_order_relaxed) == before) return e;
  }
}
