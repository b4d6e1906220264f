#include "midi/synth/playback_clock.h"

#include <algorithm>
#include <cmath>

namespace {
// Below this span of readings the rate is not fitted: the nominal one is
// closer than a slope over a few noisy points.
constexpr double kMinRateSpanNs = 1e9;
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
// The spacing of readings a reading's weight is measured against.
constexpr double kNominalSpanNs = 10e6;
// A reading is only ever late: its time is taken after the server has worked
// out its latency, by however long the server's threads took to hand over.
// The prompt readings form a sharp floor under the rest; the others come late
// by tens of microseconds, for seconds at a time when the machine is busy, so
// their mean wanders where the floor does not. The line is fitted to the
// floor: the earliest reading (against the line before) of each stretch.
constexpr std::int64_t kFloorStretchNs = 500'000'000;
constexpr int kFloorPasses = 3;
// Stretches whose earliest reading still sits this far above the floor's own
// scatter had no prompt reading at all, and are left out.
constexpr double kFloorRejectSigmas = 3;
constexpr double kFloorMinLimitNs = 2'000;
constexpr std::size_t kMinFloorStretches = 4;
// How much tighter than the readings as a whole the floor must be.
constexpr double kFloorTighter = 4;

// The median of the first `n` values, which it reorders.
double MedianOf(std::vector<double>& values, std::size_t n) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.begin() + static_cast<std::ptrdiff_t>(n));
  return *middle;
}
}  // namespace

PlaybackClock::PlaybackClock(const Options& options)
    : options_(options),
      nominalNsPerFrame_(1e9 / options.sampleRate),
      nsPerFrame_(nominalNsPerFrame_),
      readings_(std::max<std::size_t>(options.capacity, 4)),
      floor_(static_cast<std::size_t>(options.windowNs / kFloorStretchNs) + 2),
      scratch_(std::max(readings_.size(), floor_.size())),
      inlier_(readings_.size()) {
  options_.capacity = readings_.size();
  pending_.reserve(static_cast<std::size_t>(std::max(1, options.confirmations)));
}

void PlaybackClock::Reset() {
  started_ = false;
  count_ = 0;
  first_ = 0;
  pending_.clear();
  nsPerFrame_ = nominalNsPerFrame_;
  offsetNs_ = 0;
}

std::int64_t PlaybackClock::TimeOf(std::int64_t frame) const {
  return refNs_ + std::llround(offsetNs_ + static_cast<double>(frame - refFrame_) * nsPerFrame_);
}

double PlaybackClock::Residual(const Reading& reading) const {
  return static_cast<double>(reading.heardNs - refNs_) -
         (offsetNs_ + static_cast<double>(reading.frame - refFrame_) * nsPerFrame_);
}

void PlaybackClock::Add(const Reading& reading) {
  if (count_ == options_.capacity) {
    first_ = (first_ + 1) % options_.capacity;
    --count_;
  }
  readings_[(first_ + count_) % options_.capacity] = reading;
  ++count_;
  // The window holds the last windowNs of readings.
  while (count_ > 1 && reading.heardNs - readings_[first_].heardNs > options_.windowNs) {
    first_ = (first_ + 1) % options_.capacity;
    --count_;
  }
}

bool PlaybackClock::Observe(std::int64_t frame, std::int64_t heardNs, std::int64_t roundTripNs) {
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
  const Reading reading{frame, heardNs, span / kNominalSpanNs / (noise * noise + halfTrip * halfTrip)};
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
void PlaybackClock::Fit() {
  sinceFit_ = 0;
  if (count_ == 0) return;
  const std::size_t cap = options_.capacity;
  const Reading& newest = readings_[(first_ + count_ - 1) % cap];
  const Reading& oldest = readings_[first_];
  refFrame_ = newest.frame;
  refNs_ = newest.heardNs;
  const bool fitRate = static_cast<double>(newest.heardNs - oldest.heardNs) >= kMinRateSpanNs;
  // y: heard time less what the nominal rate predicts, x: frames from the newest.
  auto xy = [&](const Reading& r, double& x, double& y) {
    x = static_cast<double>(r.frame - refFrame_);
    y = static_cast<double>(r.heardNs - refNs_) - x * nominalNsPerFrame_;
  };
  for (std::size_t i = 0; i < count_; ++i) inlier_[i] = 1;
  double offset = 0, slope = 0;
  double scatter = 0;  // robust standard deviation of the readings about the line
  for (int pass = 0; pass < kPasses; ++pass) {
    double sw = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!inlier_[i]) continue;
      double x, y;
      const Reading& r = readings_[(first_ + i) % cap];
      xy(r, x, y);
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
        xy(r, x, y);
        sxx += r.weight * (x - mx) * (x - mx);
        sxy += r.weight * (x - mx) * (y - my);
      }
      if (sxx > 0) slope = std::clamp(sxy / sxx, -kMaxRateError * nominalNsPerFrame_,
                                      kMaxRateError * nominalNsPerFrame_);
    }
    offset = my - slope * mx;
    if (pass == kPasses - 1 || count_ < 4) break;
    // Robust scale: the median absolute residual.
    for (std::size_t i = 0; i < count_; ++i) {
      double x, y;
      xy(readings_[(first_ + i) % cap], x, y);
      scratch_[i] = std::fabs(y - offset - slope * x);
    }
    const double sigma = 1.4826 * MedianOf(scratch_, count_);
    scatter = sigma;
    const double limit = std::max(kRejectSigmas * sigma, static_cast<double>(options_.noiseNs));
    for (std::size_t i = 0; i < count_; ++i) {
      double x, y;
      xy(readings_[(first_ + i) % cap], x, y);
      inlier_[i] = std::fabs(y - offset - slope * x) <= limit;
    }
  }
  // The floor is believed where it is clearly tighter than the readings as a
  // whole; readings that scatter evenly (a tunnel's estimates) keep their mean.
  double floorOffset = offset, floorSlope = slope, floorScatter = 0;
  if (fitRate && count_ >= 4 && FitFloor(floorOffset, floorSlope, floorScatter) &&
      floorScatter * kFloorTighter < scatter) {
    offset = floorOffset;
    slope = floorSlope;
  }
  offsetNs_ = offset;
  nsPerFrame_ = nominalNsPerFrame_ + slope;
}

// The line through the earliest reading of each stretch, starting from the
// least-squares line `offset` + `slope` x (both relative to the newest reading
// and the nominal rate, as in Fit), which it replaces, and the robust scatter
// of those readings about it. False when there are too few stretches.
bool PlaybackClock::FitFloor(double& offset, double& slope, double& scatter) {
  const std::size_t cap = options_.capacity;
  const Reading& oldest = readings_[first_];
  const double limitSlope = kMaxRateError * nominalNsPerFrame_;
  for (int pass = 0; pass < kFloorPasses; ++pass) {
    // The earliest reading of each stretch, against the current line.
    std::size_t stretches = 0;
    std::int64_t stretch = -1;
    for (std::size_t i = 0; i < count_; ++i) {
      const Reading& r = readings_[(first_ + i) % cap];
      const double x = static_cast<double>(r.frame - refFrame_);
      const double y = static_cast<double>(r.heardNs - refNs_) - x * nominalNsPerFrame_;
      const double residual = y - offset - slope * x;
      const std::int64_t at = (r.heardNs - oldest.heardNs) / kFloorStretchNs;
      if (at != stretch) {
        if (stretches == floor_.size()) break;
        stretch = at;
        floor_[stretches++] = FloorPoint{x, y, residual};
      } else if (residual < floor_[stretches - 1].residual) {
        floor_[stretches - 1] = FloorPoint{x, y, residual};
      }
    }
    if (stretches < kMinFloorStretches) return false;
    // Stretches with no prompt reading sit above the others: their median
    // and scatter say by how much is too much.
    for (std::size_t i = 0; i < stretches; ++i) scratch_[i] = floor_[i].residual;
    const double median = MedianOf(scratch_, stretches);
    for (std::size_t i = 0; i < stretches; ++i) scratch_[i] = std::fabs(floor_[i].residual - median);
    const double limit = median + std::max(kFloorRejectSigmas * 1.4826 * MedianOf(scratch_, stretches), kFloorMinLimitNs);
    double n = 0, sx = 0, sy = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      if (floor_[i].residual > limit) continue;
      n += 1;
      sx += floor_[i].x;
      sy += floor_[i].y;
    }
    if (n < kMinFloorStretches) return false;
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      if (floor_[i].residual > limit) continue;
      sxx += (floor_[i].x - mx) * (floor_[i].x - mx);
      sxy += (floor_[i].x - mx) * (floor_[i].y - my);
    }
    if (sxx <= 0) return false;
    slope = std::clamp(sxy / sxx, -limitSlope, limitSlope);
    offset = my - slope * mx;
    // The scatter of the chosen readings about the new line.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < stretches; ++i) {
      if (floor_[i].residual > limit) continue;
      scratch_[kept++] = std::fabs(floor_[i].y - offset - slope * floor_[i].x);
    }
    scatter = 1.4826 * MedianOf(scratch_, kept);
  }
  return true;
}
