#include "audio/stream_clock.h"

#include <algorithm>
#include <cmath>

namespace {
// Below this span of readings the rate is not fitted: the nominal one is
// closer than a slope over a few noisy points.
constexpr double kMinRateSpanNs = 1e9;
// The window while following recent readings only (FollowRecentUntil).
constexpr std::int64_t kRecentWindowNs = 500'000'000;
// A device runs within this of its nominal rate; more is a fitting accident.
constexpr double kMaxRateError = 2e-3;
// With many readings, a fit every few is as good as one every reading: a fit
// takes in at least a 128th of the window anew.
constexpr std::size_t kFitShare = 128;
// Residuals beyond this many robust standard deviations are outliers; each
// pass fits again without them, the line and the limit closing in on the
// prompt readings (a first line pulled by a tail of late ones rejects only
// the latest).
constexpr double kRejectSigmas = 4;
constexpr int kPasses = 4;
// Wandering readings: from this many on, the first cut is about their median.
constexpr std::size_t kMinRobustStart = 8;
// The spacing of readings a reading's weight is measured against.
constexpr double kNominalSpanNs = 10e6;
// A reading is only ever late: its time is taken after the server has worked
// out its latency, by however long the server's threads took to hand over.
// The prompt readings form a sharp floor under the rest; the others come late
// by tens of microseconds, for seconds at a time when the machine is busy, so
// their mean wanders where the floor does not. The line is fitted to the
// floor: the earliest reading (against the mean's line) of each stretch of
// readings, which spans a fraction of a second while they come densely and
// most of a second once they thin out.
constexpr std::int64_t kFloorStretchReadings = 16;
// How close above a floor a stretch's earliest reading is prompt.
constexpr double kFloorNearNs = 3'000;
// Stretches whose earliest reading still sits this far above the floor's own
// scatter had no prompt reading at all, and are left out.
constexpr double kFloorRejectSigmas = 3;
constexpr double kFloorMinLimitNs = 2'000;
constexpr std::size_t kMinFloorStretches = 4;
// How much tighter than the readings as a whole the floor must be to be
// followed, judged on this many of its points at least and this share of
// all stretches (on a few, or on the troughs of a wander, readings that
// scatter evenly can look as if they had a floor).
constexpr double kFloorTighter = 4;
constexpr std::size_t kFloorPointsToJudge = 16;
constexpr double kFloorShareToJudge = 0.3;
// Wandering readings: the span, against their scatter, over which their slope
// is believed by half (8e6: 160 s for a scatter of 20 us).
constexpr double kWanderSpanPerScatter = 8e6;
constexpr double kWanderMaxShiftScatters = 2;

// The median of the first `n` values, which it reorders.
double MedianOf(std::vector<double>& values, std::size_t n) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.begin() + static_cast<std::ptrdiff_t>(n));
  return *middle;
}
}  // namespace

StreamClock::StreamClock(const Options& options)
    : options_(options),
      nominalNsPerFrame_(1e9 / options.sampleRate),
      nsPerFrame_(nominalNsPerFrame_),
      readings_(std::max<std::size_t>(options.capacity, 4)),
      floor_(readings_.size() / kFloorStretchReadings + 2),
      hull_(floor_.size()),
      scratch_(std::max(readings_.size(), floor_.size())),
      inlier_(readings_.size()) {
  options_.capacity = readings_.size();
  pending_.reserve(static_cast<std::size_t>(std::max(1, options.confirmations)));
}

void StreamClock::Reset() {
  started_ = false;
  count_ = 0;
  first_ = 0;
  pending_.clear();
  nsPerFrame_ = nominalNsPerFrame_;
  offsetNs_ = 0;
  nextSeq_ = 0;
  onFloor_ = false;
}

void StreamClock::SetWandering(bool wandering) {
  if (wandering_ == wandering) return;
  wandering_ = wandering;
  onFloor_ = false;
  if (count_ > 0) Fit();
}

void StreamClock::Place(std::int64_t frame, std::int64_t heardNs) {
  started_ = true;
  refFrame_ = frame;
  refNs_ = heardNs;
  offsetNs_ = 0;
  nsPerFrame_ = nominalNsPerFrame_;
}

std::int64_t StreamClock::TimeOf(std::int64_t frame) const {
  return refNs_ + std::llround(offsetNs_ + static_cast<double>(frame - refFrame_) * nsPerFrame_);
}

std::int64_t StreamClock::FrameAt(std::int64_t heardNs) const {
  // TimeOf rounds to the nanosecond: half of one is given back here.
  return refFrame_ + static_cast<std::int64_t>(
                         std::floor((static_cast<double>(heardNs - refNs_) - offsetNs_ + 0.5) / nsPerFrame_));
}

void StreamClock::Coordinates(const Reading& reading, double& x, double& y) const {
  x = static_cast<double>(reading.frame - refFrame_);
  y = static_cast<double>(reading.heardNs - refNs_) - x * nominalNsPerFrame_;
}

double StreamClock::Residual(const Reading& reading) const {
  return static_cast<double>(reading.heardNs - refNs_) -
         (offsetNs_ + static_cast<double>(reading.frame - refFrame_) * nsPerFrame_);
}

void StreamClock::Add(const Reading& reading) {
  if (count_ == options_.capacity) {
    first_ = (first_ + 1) % options_.capacity;
    --count_;
  }
  readings_[(first_ + count_) % options_.capacity] = reading;
  ++count_;
  // The window holds the last windowNs of readings.
  const std::int64_t windowNs = reading.heardNs < recentUntilNs_ ? kRecentWindowNs : options_.windowNs;
  while (count_ > 1 && reading.heardNs - readings_[first_].heardNs > windowNs) {
    first_ = (first_ + 1) % options_.capacity;
    --count_;
  }
}

bool StreamClock::Observe(std::int64_t frame, std::int64_t heardNs, std::int64_t roundTripNs) {
  if (roundTripNs > options_.maxRoundTripNs) return false;
  const double halfTrip = static_cast<double>(std::max<std::int64_t>(roundTripNs, 0)) / 2;
  const double noise = static_cast<double>(options_.noiseNs);
  // Each reading stands for the time since the one before, so that readings
  // coming less often (an output asking less once settled) weigh as much per
  // second as the dense ones before them.
  double span = kNominalSpanNs;
  if (count_ > 0) {
    const std::int64_t gap = heardNs - readings_[(first_ + count_ - 1) % options_.capacity].heardNs;
    span = std::clamp(static_cast<double>(gap), kNominalSpanNs / 4, kNominalSpanNs * 10);
  }
  const double share = span / kNominalSpanNs;
  const Reading reading{frame, heardNs, share / (noise * noise + halfTrip * halfTrip), share, nextSeq_++};
  if (!started_) {
    started_ = true;
    Add(reading);
    Fit();
    return true;
  }
  const double error = Residual(reading);
  const auto jump = static_cast<double>(options_.jumpNs);
  if (std::fabs(error) <= jump) {
    pending_.clear();
    Add(reading);
    if (static_cast<std::size_t>(++sinceFit_) * kFitShare >= count_) Fit();
    return true;
  }
  // Far off the line: a reading delayed on its way, or the stream has moved.
  // Delayed readings scatter; a moved stream gives the same offset each time.
  if (!pending_.empty() &&
      std::fabs(error - Residual(pending_.front())) > static_cast<double>(options_.agreeNs)) {
    pending_.clear();
  }
  pending_.push_back(reading);
  if (static_cast<int>(pending_.size()) < options_.confirmations) return false;
  // Moved: what came before no longer tells when frames are heard.
  count_ = 0;
  first_ = 0;
  for (const Reading& r : pending_) Add(r);
  pending_.clear();
  Fit();
  return true;
}

// Weighted least squares of heard time against frame, relative to the newest
// reading (small numbers keep a double's precision), a few times, each
// without the readings the one before shows to be outliers.
void StreamClock::Fit() {
  sinceFit_ = 0;
  if (count_ == 0) return;
  const std::size_t cap = options_.capacity;
  const Reading& newest = readings_[(first_ + count_ - 1) % cap];
  const Reading& oldest = readings_[first_];
  refFrame_ = newest.frame;
  refNs_ = newest.heardNs;
  const bool fitRate = static_cast<double>(newest.heardNs - oldest.heardNs) >= kMinRateSpanNs;
  for (std::size_t i = 0; i < count_; ++i) inlier_[i] = 1;
  if (wandering_ && count_ >= kMinRobustStart) RejectAroundMedian();
  double offset = 0, slope = 0;
  double scatter = 0;  // robust standard deviation of the readings about the line
  double centreX = 0;  // the readings' centre of weight
  for (int pass = 0; pass < kPasses; ++pass) {
    double sw = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!inlier_[i]) continue;
      double x, y;
      const Reading& r = readings_[(first_ + i) % cap];
      Coordinates(r, x, y);
      sw += r.weight;
      sx += r.weight * x;
      sy += r.weight * y;
    }
    if (sw <= 0) break;
    const double mx = sx / sw, my = sy / sw;
    slope = 0;
    if (fitRate) {
      double sxx = 0, sxy = 0;
      for (std::size_t i = 0; i < count_; ++i) {
        if (!inlier_[i]) continue;
        double x, y;
        const Reading& r = readings_[(first_ + i) % cap];
        Coordinates(r, x, y);
        sxx += r.weight * (x - mx) * (x - mx);
        sxy += r.weight * (x - mx) * (y - my);
      }
      if (sxx > 0) slope = std::clamp(sxy / sxx, -kMaxRateError * nominalNsPerFrame_,
                                      kMaxRateError * nominalNsPerFrame_);
    }
    offset = my - slope * mx;
    centreX = mx;
    if (pass == kPasses - 1 || count_ < 4) break;
    scatter = CutOutliers(offset, slope);
  }
  if (wandering_) {
    // Another server's estimates wander together over seconds: over a short
    // span their slope is mostly wander. It is believed in full only once the
    // span is long against their scatter, pivoting where the line is best
    // known, at the readings' centre.
    const double span = static_cast<double>(newest.heardNs - oldest.heardNs);
    const double needed = std::max(scatter * kWanderSpanPerScatter, 1.0);
    double keep = 1 / (1 + std::pow(needed / std::max(span, 1.0), 4));
    // A device's true rate shows as a slope all the same: for the doubt, the
    // line moves by no more than a little of the readings' own scatter.
    const double shift = std::fabs(slope * centreX);
    if (shift * (1 - keep) > kWanderMaxShiftScatters * scatter) keep = 1 - kWanderMaxShiftScatters * scatter / shift;
    offset += slope * (1 - keep) * centreX;
    slope *= keep;
  } else if (fitRate && count_ >= 4) {
    // The floor is followed once it is clearly tighter than the readings as
    // a whole, and from then on: in a busy spell the late readings can be so
    // alike that the floor looks no tighter than they are, and the two lines
    // lie tens of microseconds apart.
    double floorOffset = offset, floorSlope = slope, floorScatter = 0;
    std::size_t floorPoints = 0;
    double floorShare = 0;
    if (FitFloor(floorOffset, floorSlope, floorScatter, floorPoints, floorShare)) {
      onFloor_ = onFloor_ || (floorPoints >= kFloorPointsToJudge && floorShare >= kFloorShareToJudge &&
                              floorScatter * kFloorTighter < scatter);
      if (onFloor_) {
        offset = floorOffset;
        slope = floorSlope;
      }
    }
  }
  offsetNs_ = offset;
  nsPerFrame_ = nominalNsPerFrame_ + slope;
}

// Another server's estimates can stray by a millisecond or more for seconds
// together; a least-squares line through all readings would be pulled so far
// toward such a stretch that its residuals no longer single it out. The first
// cut is made about the median instead, at the rate fitted last.
void StreamClock::RejectAroundMedian() {
  const double slope = nsPerFrame_ - nominalNsPerFrame_;
  for (std::size_t i = 0; i < count_; ++i) {
    double x, y;
    Coordinates(readings_[(first_ + i) % options_.capacity], x, y);
    scratch_[i] = y - slope * x;
  }
  CutOutliers(MedianOf(scratch_, count_), slope);
}

// Marks as inliers the readings within kRejectSigmas robust standard
// deviations (from the median absolute residual) of the line; returns that
// deviation.
double StreamClock::CutOutliers(double offset, double slope) {
  const std::size_t cap = options_.capacity;
  for (std::size_t i = 0; i < count_; ++i) {
    double x, y;
    Coordinates(readings_[(first_ + i) % cap], x, y);
    scratch_[i] = std::fabs(y - offset - slope * x);
  }
  const double sigma = 1.4826 * MedianOf(scratch_, count_);
  const double limit = std::max(kRejectSigmas * sigma, static_cast<double>(options_.noiseNs));
  for (std::size_t i = 0; i < count_; ++i) {
    double x, y;
    Coordinates(readings_[(first_ + i) % cap], x, y);
    inlier_[i] = std::fabs(y - offset - slope * x) <= limit;
  }
  return sigma;
}

// The floor: the line under the earliest reading of each stretch that the
// most stretches lie close above, refined as the least-squares line of those
// stretches. `offset` + `slope` x (both relative to the newest reading and
// the nominal rate, as in Fit) is the mean's line on the way in, and picks
// each stretch's earliest reading; on the way out, the floor. Also the robust
// scatter of the floor's stretches about it, how many there are, and what
// share of all stretches. False when there are too few stretches.
bool StreamClock::FitFloor(double& offset, double& slope, double& scatter, std::size_t& points, double& share) {
  const std::size_t cap = options_.capacity;
  const double limitSlope = kMaxRateError * nominalNsPerFrame_;
  std::size_t stretches = 0;
  std::int64_t stretch = -1;
  for (std::size_t i = 0; i < count_; ++i) {
    const Reading& r = readings_[(first_ + i) % cap];
    double x, y;
    Coordinates(r, x, y);
    const double residual = y - offset - slope * x;
    const std::int64_t at = r.seq / kFloorStretchReadings;
    if (at != stretch) {
      if (stretches == floor_.size()) break;
      stretch = at;
      floor_[stretches++] = FloorPoint{x, y, residual, r.span};
    } else {
      FloorPoint& point = floor_[stretches - 1];
      const double weight = point.weight + r.span;
      if (residual < point.residual) point = FloorPoint{x, y, residual, weight};
      point.weight = weight;
    }
  }
  if (stretches < kMinFloorStretches) return false;

  // The floor is an edge of the lower hull of those points, the one most of
  // them lie close above (each stretch a vote: a dense stretch holds as many
  // independent readings as a sparse one). Stretches with no prompt reading
  // lie well above it, however many they are and wherever in the window they
  // bunch (a mean pulled up at one end is tilted too).
  std::size_t corners = 0;
  auto turnsLeft = [&](std::size_t a, std::size_t b, std::size_t c) {
    const FloorPoint &pa = floor_[a], &pb = floor_[b], &pc = floor_[c];
    return (pb.x - pa.x) * (pc.y - pa.y) - (pb.y - pa.y) * (pc.x - pa.x) > 0;
  };
  for (std::size_t i = 0; i < stretches; ++i) {
    while (corners >= 2 && !turnsLeft(hull_[corners - 2], hull_[corners - 1], i)) --corners;
    hull_[corners++] = i;
  }
  double bestScore = -1;
  for (std::size_t e = 0; e + 1 < corners; ++e) {
    const FloorPoint &a = floor_[hull_[e]], &b = floor_[hull_[e + 1]];
    if (b.x <= a.x) continue;
    const double edgeSlope = std::clamp((b.y - a.y) / (b.x - a.x), -limitSlope, limitSlope);
    const double edgeOffset = a.y - edgeSlope * a.x;
    double score = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      if (floor_[i].y - edgeOffset - edgeSlope * floor_[i].x <= kFloorNearNs) score += 1;
    }
    if (score > bestScore) {
      bestScore = score;
      offset = edgeOffset;
      slope = edgeSlope;
    }
  }
  if (bestScore < 0) return false;

  // Refined: the stretches close to it, then those its own scatter reaches.
  double limit = kFloorNearNs;
  for (int pass = 0; pass < 2; ++pass) {
    auto chosen = [&](const FloorPoint& p) { return p.y - offset - slope * p.x <= limit; };
    std::size_t kept = 0;
    double sw = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      const FloorPoint& p = floor_[i];
      if (!chosen(p)) continue;
      ++kept;
      sw += p.weight;
      sx += p.weight * p.x;
      sy += p.weight * p.y;
    }
    if (kept < kMinFloorStretches || sw <= 0) return false;
    const double mx = sx / sw, my = sy / sw;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      const FloorPoint& p = floor_[i];
      if (!chosen(p)) continue;
      sxx += p.weight * (p.x - mx) * (p.x - mx);
      sxy += p.weight * (p.x - mx) * (p.y - my);
    }
    if (sxx <= 0) return false;
    const double newSlope = std::clamp(sxy / sxx, -limitSlope, limitSlope);
    const double newOffset = my - newSlope * mx;
    std::size_t at = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      const FloorPoint& p = floor_[i];
      if (chosen(p)) scratch_[at++] = std::fabs(p.y - newOffset - newSlope * p.x);
    }
    offset = newOffset;
    slope = newSlope;
    scatter = 1.4826 * MedianOf(scratch_, kept);
    points = kept;
    share = static_cast<double>(kept) / static_cast<double>(stretches);
    limit = std::max(kFloorRejectSigmas * scatter, kFloorMinLimitNs);
  }
  return true;
}
