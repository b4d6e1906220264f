#pragma once
// When the frames of an audio stream are heard, on the monotonic clock. The
// output reports, every few milliseconds, a noisy reading "frame f is heard at
// t" with the round trip the reading took; the clock fits a straight line,
// phase and rate, to the last minutes of readings. Readings that took long are
// skipped, outliers are rejected, and a reading far off the line is believed
// only when the next ones confirm that the stream itself has moved. A reading
// can only come late, never early: once the readings span a second, the line
// is fitted to their floor, unless they are known to wander (SetWandering).
// A stream whose graph tells exactly when a frame is heard places the line
// instead (Place). Pure logic: time is passed in.
#include <cstdint>
#include <vector>

class StreamClock {
 public:
  struct Options {
    double sampleRate = 48000;                  // nominal frames per second
    // Readings kept this long, and at most this many. Minutes: a sink behind
    // a network tunnel reports times that wander by a millisecond over
    // seconds, while the frames themselves are heard evenly; a long line
    // averages the wander out and still follows a device's rate.
    std::int64_t windowNs = 300'000'000'000;
    std::size_t capacity = 32768;
    std::int64_t maxRoundTripNs = 2'000'000;    // slower readings are skipped
    std::int64_t jumpNs = 3'000'000;            // a reading this far off the line...
    int confirmations = 20;                     // ...moves it when this many in a row agree
    std::int64_t agreeNs = 100'000;             // to within this
    std::int64_t noiseNs = 20'000;              // scatter of a prompt reading
  };

  explicit StreamClock(const Options& options);

  // Takes the reading "frame `frame` is heard at `heardNs`", which took
  // `roundTripNs` to come back. False when it was skipped or held back.
  bool Observe(std::int64_t frame, std::int64_t heardNs, std::int64_t roundTripNs = 0);
  // "Frame `frame` is heard at `heardNs`", exactly: the stream's own graph
  // keeps the clock and says so every cycle (GraphCycle), with nothing to fit.
  // The line goes through it at the nominal rate. A clock is fed either these
  // or readings, not both. Real-time safe.
  void Place(std::int64_t frame, std::int64_t heardNs);
  // When `frame` is heard; meaningful once Started.
  std::int64_t TimeOf(std::int64_t frame) const;
  // The frame heard at `heardNs` (rounded down); meaningful once Started.
  std::int64_t FrameAt(std::int64_t heardNs) const;
  // Estimated frame duration and rate of the stream, in the monotonic clock's units.
  double NsPerFrame() const { return nsPerFrame_; }
  double SampleRate() const { return 1e9 / nsPerFrame_; }
  bool Started() const { return started_; }
  // Readings far off the line are waiting to confirm a move: more of them,
  // soon, settle it sooner.
  bool Doubting() const { return !pending_.empty(); }
  // A new stream: every reading is forgotten.
  void Reset();
  // Until `untilNs` (a reading's heard time), the line is fitted to the last
  // half second of readings only: a sink just taken over (a moved stream)
  // settles over seconds, and a long line would lag it.
  void FollowRecentUntil(std::int64_t untilNs) { recentUntilNs_ = untilNs; }
  // The readings are another server's estimate of its own latency (a network
  // sink): they wander both ways over seconds, with no floor to them. The
  // line then follows their mean, and their slope only once they span long.
  void SetWandering(bool wandering);

 private:
  struct Reading {
    std::int64_t frame;
    std::int64_t heardNs;
    double weight;
    double span;        // the time it stands for, in nominal reading gaps
    std::int64_t seq;   // counted from the stream's first reading
  };

  struct FloorPoint {
    double x, y;      // as Fit takes them
    double residual;  // from the line it was chosen against
    double weight;    // the time its stretch spans
  };

  void Fit();
  void RejectAroundMedian();
  double CutOutliers(double offset, double slope);
  bool FitFloor(double& offset, double& slope, double& scatter, std::size_t& points, double& share);
  void Add(const Reading& reading);
  double Residual(const Reading& reading) const;
  // As the fit takes a reading: x, frames from the reference reading; y, its
  // time from the reference's less what the nominal rate predicts.
  void Coordinates(const Reading& reading, double& x, double& y) const;

  Options options_;
  double nominalNsPerFrame_;
  bool started_ = false;
  // The fitted line: frame refFrame_ is heard at refNs_ + offsetNs_.
  std::int64_t refFrame_ = 0;
  std::int64_t refNs_ = 0;
  double offsetNs_ = 0;
  double nsPerFrame_;
  // Readings in arrival order, a ring of options_.capacity.
  std::vector<Reading> readings_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  int sinceFit_ = 0;
  std::int64_t nextSeq_ = 0;
  bool onFloor_ = false;    // the line follows the floor, not the mean
  bool wandering_ = false;  // see SetWandering
  std::int64_t recentUntilNs_ = 0;  // see FollowRecentUntil
  std::vector<Reading> pending_;  // agreeing readings far off the line
  std::vector<FloorPoint> floor_;  // the earliest reading of each stretch
  std::vector<std::size_t> hull_;  // indices into floor_: its lower hull
  std::vector<double> scratch_;   // residual magnitudes, for the median
  std::vector<char> inlier_;
};
