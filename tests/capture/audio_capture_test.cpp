#include "capture/audio_capture.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "base/monotonic_clock.h"
#include "graph_click_player.h"
#include "support/onsets.h"
#include "support/pulse_session.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr char kMonitor[] = "mossgate_null.monitor";
constexpr char kNoServer[] = "no audio server answers (PulseAudio or PipeWire)";

// Plays a click every `periodSeconds` into the default sink through its own
// stream, and notes when PulseAudio says each click's first sample is heard:
// after a write, the playback latency is how long until the last written
// sample plays.
class ClickPlayer {
 public:
  static constexpr double kRate = PulseSession::kSampleRate;  // no resampling in the way
  static constexpr int kBlock = 500;                          // 10 ms

  explicit ClickPlayer(double periodSeconds) : period_(static_cast<int>(periodSeconds * kRate)) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(kRate), 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(4 * kBlock * sizeof(float));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(kBlock * sizeof(float));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    simple_ = pa_simple_new(nullptr, "capture test", PA_STREAM_PLAYBACK, nullptr, "clicks", &format, nullptr,
                            &attr, nullptr);
    if (simple_ != nullptr) thread_ = std::thread([this] { Run(); });
  }
  ~ClickPlayer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (simple_ != nullptr) pa_simple_free(simple_);
  }
  bool Ok() const { return simple_ != nullptr; }
  std::vector<std::int64_t> HeardNs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heardNs_;
  }

 private:
  void Run() {
    std::vector<float> block(kBlock);
    std::int64_t frame = 0;
    while (!stop_) {
      bool click = false;
      for (int i = 0; i < kBlock; ++i) {
        const std::int64_t sinceClick = (frame + i) % period_;
        if (sinceClick == 0 && i == 0) click = true;
        // A 2 kHz burst starting at its peak, fading over ~5 ms.
        block[i] = static_cast<float>(0.8 * std::exp(-sinceClick / 250.0) *
                                      std::cos(2 * M_PI * 2000 * sinceClick / kRate));
      }
      int error = 0;
      if (pa_simple_write(simple_, block.data(), block.size() * sizeof(float), &error) < 0) return;
      const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
      if (click && latency != static_cast<pa_usec_t>(-1)) {
        std::lock_guard<std::mutex> lock(mutex_);
        heardNs_.push_back(MonotonicNowNs() + static_cast<std::int64_t>(latency) * 1000 -
                           static_cast<std::int64_t>(kBlock * 1e9 / kRate));
      }
      frame += kBlock;
    }
  }

  const std::int64_t period_;
  pa_simple* simple_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::int64_t> heardNs_;
};

struct Block {
  std::size_t firstFrame;
  std::size_t n;
  std::int64_t heardNs;
  std::int64_t readNs;
};

// Everything a capture delivered, for checking after it stopped.
struct Recorder {
  std::mutex mutex;
  std::vector<float> samples;
  std::vector<Block> blocks;
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};

  CaptureBlockCallback Callback() {
    return [this](const float* mono, std::size_t n, std::int64_t heardNs) {
      if (closed.load()) afterClose.fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex);
      blocks.push_back({samples.size(), n, heardNs, MonotonicNowNs()});
      samples.insert(samples.end(), mono, mono + n);
      // Not real-time: a little work must not disturb the stream.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pulse_.Ok()) GTEST_SKIP() << pulse_.Error();
    pulse_.UseForThisProcess();
  }
  // The idle null sink renders two seconds ahead; a low-latency stream
  // playing brings it down to its steady few milliseconds within about that.
  // On PipeWire the clicks go through the graph itself, whose own word on
  // when they are heard is exact; its PulseAudio service's is a cycle stale.
  void PlayClicksUntilSettled() {
    if (pulse_.PipeWire()) {
      graphPlayer_ = std::make_unique<GraphClickPlayer>(ClickPlayer::kRate, 0.25);
      ASSERT_TRUE(graphPlayer_->Ok());
    } else {
      player_ = std::make_unique<ClickPlayer>(0.25);
      ASSERT_TRUE(player_->Ok());
    }
    std::this_thread::sleep_for(milliseconds(2500));
  }
  std::vector<std::int64_t> PlayedNs() const { return graphPlayer_ ? graphPlayer_->HeardNs() : player_->HeardNs(); }

  PulseSession pulse_;
  std::unique_ptr<ClickPlayer> player_;
  std::unique_ptr<GraphClickPlayer> graphPlayer_;
};

TEST_F(CaptureTest, ListsTheDefaultOutputsMonitor) {
  std::string error;
  const std::vector<CaptureSource> sources = ListCaptureSources(&error);
  EXPECT_EQ(error, "");
  const auto monitor = std::find_if(sources.begin(), sources.end(),
                                    [](const CaptureSource& s) { return s.name == kMonitor; });
  ASSERT_NE(monitor, sources.end());
  EXPECT_TRUE(monitor->isMonitor);
  EXPECT_TRUE(monitor->isDefaultOutputMonitor);
  EXPECT_FALSE(monitor->description.empty());
  EXPECT_EQ(std::count_if(sources.begin(), sources.end(),
                          [](const CaptureSource& s) { return s.isDefaultOutputMonitor; }),
            1);
}

// Music playing on the default output arrives at the asked rate, stamped
// with times that advance with the samples and with the monotonic clock, and
// nothing arrives once the capture is gone.
TEST_F(CaptureTest, HearsTheDefaultOutputAtTheAskedRateWithSteadyStamps) {
  PlayClicksUntilSettled();
  for (const double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    Recorder recorder;
    std::string error;
    auto capture = StartCapture("", rate, recorder.Callback(), &error);
    ASSERT_NE(capture, nullptr) << error;
    EXPECT_EQ(capture->SourceName(), kMonitor);
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_FALSE(capture->Failed()) << capture->Error();
    capture.reset();
    recorder.closed = true;
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(recorder.afterClose.load(), 0);

    std::lock_guard<std::mutex> lock(recorder.mutex);
    const auto& blocks = recorder.blocks;
    ASSERT_GT(blocks.size(), 100u);
    // Blocks of about 10 ms.
    std::vector<std::size_t> sizes;
    for (const Block& b : blocks) sizes.push_back(b.n);
    std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
    EXPECT_NEAR(sizes[sizes.size() / 2], rate * 0.010, rate * 0.005);
    EXPECT_GT(*std::max_element(recorder.samples.begin(), recorder.samples.end()), 0.3f);

    // Leave out the first half second: the stream settles its latency.
    std::size_t a = 0;
    while (a < blocks.size() && blocks[a].readNs - blocks[0].readNs < 500'000'000) ++a;
    const Block& first = blocks[a];
    const Block& last = blocks.back();
    const double seconds = (last.readNs - first.readNs) / 1e9;
    const double frames = static_cast<double>(last.firstFrame - first.firstFrame);
    // A capture node can miss a cycle of the graph on a loaded machine: that
    // audio is lost, and the next block must come stamped where it stands,
    // later by what was lost (the listener fills such a gap with silence).
    // Apart from that, the stamps follow the sample count exactly; audio
    // stamped earlier than the samples before it reach is never right.
    double worst = 0;
    double lostNs = 0;
    int losses = 0;
    for (std::size_t i = a; i < blocks.size(); ++i) {
      if (i > a) {
        const double step = static_cast<double>(blocks[i].heardNs - blocks[i - 1].heardNs) -
                            static_cast<double>(blocks[i - 1].n) * 1e9 / rate;
        EXPECT_GT(step, -1e6) << "block " << i << " overlaps the one before it";
        if (step > 4e6) {
          lostNs += step;
          ++losses;
        }
      }
      const double expected = first.heardNs + (blocks[i].firstFrame - first.firstFrame) * 1e9 / rate + lostNs;
      worst = std::max(worst, std::abs(blocks[i].heardNs - expected));
      EXPECT_LT(std::abs(blocks[i].heardNs - blocks[i].readNs), 200'000'000) << "block " << i;
    }
    // The asked rate, what was lost aside, and stamps that keep to the
    // clock they were read by.
    const double lostSeconds = lostNs / 1e9;
    EXPECT_NEAR(frames / (seconds - lostSeconds), rate, rate * 0.03);
    const double stampedSeconds = (last.heardNs - first.heardNs) / 1e9;
    EXPECT_NEAR(stampedSeconds / seconds, 1.0, 0.01);
    std::printf("%.0f Hz: %.1f frames/s by the clock, stamps over the clock %.5f, "
                "%d losses (%.1f ms), worst stray besides %.3f ms\n",
                rate, frames / (seconds - lostSeconds), stampedSeconds / seconds, losses,
                lostNs / 1e6, worst / 1e6);
    EXPECT_LT(worst, 2e6) << "a stamp strays from the sample count by " << worst / 1e6 << " ms";
    EXPECT_LE(losses, 4) << "the capture lost audio " << losses << " times in two seconds";
  }
}

// Captures `source` for three seconds while clicks play into it, and checks
// that each click is found at the time `played` says it was heard.
void ExpectClicksStampedWhenHeard(const std::string& source, const std::function<std::vector<std::int64_t>()>& played) {
  constexpr double kRate = ClickPlayer::kRate;
  Recorder recorder;
  std::string error;
  auto capture = StartCapture(source, kRate, recorder.Callback(), &error);
  ASSERT_NE(capture, nullptr) << error;
  // The default output's monitor, or an input that may hear the loudspeakers.
  EXPECT_FALSE(capture->MonitorsAnotherOutput());
  std::this_thread::sleep_for(milliseconds(3000));
  capture.reset();
  const std::vector<std::int64_t> playedNs = played();

  std::lock_guard<std::mutex> lock(recorder.mutex);
  OnsetOptions options;
  options.sampleRate = kRate;
  const std::vector<double> onsets = FindOnsets(recorder.samples, options);
  ASSERT_GT(onsets.size(), 8u);
  std::vector<double> offsetsMs;
  for (const double onset : onsets) {
    // The capture may begin inside a click, whose tail then reads as a late onset.
    if (onset < 0.1 * kRate) continue;
    const auto block = std::upper_bound(recorder.blocks.begin(), recorder.blocks.end(), onset,
                                        [](double f, const Block& b) { return f < b.firstFrame; }) -
                       1;
    const double heardNs = block->heardNs + (onset - block->firstFrame) * 1e9 / kRate;
    // The played click nearest to it, within half a period.
    const auto near = std::min_element(playedNs.begin(), playedNs.end(), [&](std::int64_t x, std::int64_t y) {
      return std::abs(x - heardNs) < std::abs(y - heardNs);
    });
    if (near != playedNs.end() && std::abs(*near - heardNs) < 125e6) offsetsMs.push_back((heardNs - *near) / 1e6);
  }
  ASSERT_GT(offsetsMs.size(), 8u);
  std::sort(offsetsMs.begin(), offsetsMs.end());
  const double median = offsetsMs[offsetsMs.size() / 2];
  std::printf("%s: click heard in the capture minus when played: median %.2f ms, range %.2f..%.2f ms over %zu\n",
              source.c_str(), median, offsetsMs.front(), offsetsMs.back(), offsetsMs.size());
  EXPECT_LT(std::abs(median), 2.0);
  // A capture block read late on a loaded machine can put one click a block
  // (5 ms) off for a moment: the clicks but the outermost tenth at each end
  // lie within 4 ms of each other, and none strays past two blocks.
  const std::size_t trim = offsetsMs.size() / 10;
  EXPECT_LT(offsetsMs[offsetsMs.size() - 1 - trim] - offsetsMs[trim], 4.0);
  EXPECT_LT(offsetsMs.back() - median, 10.0);
  EXPECT_GT(offsetsMs.front() - median, -10.0);
}

// A click is found in the captured stream at the time the server's playback
// side says it is heard.
TEST_F(CaptureTest, StampsPutAClickWhenItIsHeard) {
  PlayClicksUntilSettled();
  ExpectClicksStampedWhenHeard(kMonitor, [this] { return PlayedNs(); });
}

// An input (a line in, a microphone) rather than an output's monitor: on
// PipeWire a virtual source stands in for it, and what is played into it is
// stamped when it reached it.
TEST_F(CaptureTest, StampsAnInputWhenItReachedIt) {
  if (!pulse_.PipeWire()) GTEST_SKIP() << "PulseAudio has no source that can be played into";
  ASSERT_EQ(std::system("pactl load-module module-null-sink sink_name=line_in media.class=Audio/Source/Virtual "
                        "channel_map=mono >/dev/null"),
            0);
  GraphClickPlayer player(ClickPlayer::kRate, 0.25, "line_in_player");
  ASSERT_TRUE(player.Ok());
  std::this_thread::sleep_for(milliseconds(300));
  ASSERT_EQ(std::system("pw-link line_in_player:output_MONO line_in:input_MONO"), 0);
  std::this_thread::sleep_for(milliseconds(1000));
  ExpectClicksStampedWhenHeard("line_in", [&player] { return player.HeardNs(); });
}

TEST_F(CaptureTest, AnInputThatIsNotThereIsNamed) {
  Recorder recorder;
  std::string error;
  EXPECT_EQ(StartCapture("usb_turntable.monitor", 48000, recorder.Callback(), &error), nullptr);
  EXPECT_EQ(error, "the input \"usb_turntable.monitor\" is not there any more");
}

TEST_F(CaptureTest, TellsWhenTheServerGoesAway) {
  Recorder recorder;
  std::string error;
  auto capture = StartCapture("", 48000, recorder.Callback(), &error);
  ASSERT_NE(capture, nullptr) << error;
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(capture->Failed());
  EXPECT_EQ(capture->Error(), "");
  pulse_.StopServer();
  const auto start = steady_clock::now();
  while (!capture->Failed() && steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(capture->Failed());
  EXPECT_EQ(capture->Error(), "the audio server went away (PulseAudio or PipeWire)");
}

// An input unplugged while listening ends the capture (no silent switch to
// another input) and names it.
TEST_F(CaptureTest, TellsWhenTheInputGoesAway) {
  FILE* out = popen("pactl load-module module-null-sink sink_name=deck_b", "r");
  ASSERT_NE(out, nullptr);
  char module[32] = {};
  const bool read = std::fgets(module, sizeof module, out) != nullptr;
  ASSERT_EQ(pclose(out), 0);
  ASSERT_TRUE(read);
  Recorder recorder;
  std::string error;
  auto capture = StartCapture("deck_b.monitor", 48000, recorder.Callback(), &error);
  ASSERT_NE(capture, nullptr) << error;
  EXPECT_EQ(capture->SourceName(), "deck_b.monitor");
  // What plays into the default output is not in it.
  EXPECT_TRUE(capture->MonitorsAnotherOutput());
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(capture->Failed());
  ASSERT_EQ(std::system(("pactl unload-module " + std::string(module)).c_str()), 0);
  const auto start = steady_clock::now();
  while (!capture->Failed() && steady_clock::now() - start < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(capture->Failed());
  EXPECT_EQ(capture->Error(), "the input \"deck_b.monitor\" is not there any more");
}

// No server: every entry point says so, soon.
TEST(CaptureNoServerTest, SaysNoServerAnswers) {
  setenv("PULSE_SERVER", "unix:/nonexistent/mossgate/native", 1);
  for (const std::string source : {"", "alsa_input.usb"}) {
    SCOPED_TRACE(source);
    std::string error;
    const auto start = steady_clock::now();
    EXPECT_EQ(StartCapture(source, 48000, [](const float*, std::size_t, std::int64_t) {}, &error), nullptr);
    EXPECT_EQ(error, kNoServer);
    EXPECT_LT(steady_clock::now() - start, milliseconds(2000));
  }
  std::string error;
  EXPECT_TRUE(ListCaptureSources(&error).empty());
  EXPECT_EQ(error, kNoServer);
}

}  // namespace
