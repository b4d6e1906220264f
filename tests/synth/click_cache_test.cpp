// The click cache with the system's General MIDI SoundFont: who renders a
// click, and when a note can use it.
#include "midi/synth/click_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>

#include "midi/synth/builtin_synth.h"
#include "midi/synth/fluid_instance.h"

namespace {

constexpr double kRate = 48000;
constexpr int kSideStick = 37;

float Peak(const ClickBuffer& click) {
  float peak = 0;
  for (float v : click.left) peak = std::max(peak, std::fabs(v));
  return peak;
}

class ClickCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& path : WellKnownSoundFonts()) {
      if (auto renderer = FluidInstance::Load(path, kRate)) {
        cache_ = std::make_unique<ClickCache>(std::move(renderer), kRate);
        return;
      }
    }
    GTEST_SKIP() << "no General MIDI SoundFont is installed";
  }

  // Asks until the worker has rendered the click; nullptr if it never does.
  ClickBuffer* AcquireOnceRendered(int key, int velocity) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (ClickBuffer* click = cache_->Acquire(key, velocity)) return click;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nullptr;
  }

  std::unique_ptr<ClickCache> cache_;
};

// The sending thread never renders: the first note of a key and velocity gets
// no click (it plays live) and the worker renders it for the notes after it.
TEST_F(ClickCacheTest, FirstNoteAsksTheWorkerAndLaterNotesShareItsClick) {
  EXPECT_EQ(cache_->Acquire(kSideStick, 100), nullptr) << "rendered on the sender's thread";
  ClickBuffer* click = AcquireOnceRendered(kSideStick, 100);
  ASSERT_NE(click, nullptr) << "the worker never rendered the click";
  EXPECT_EQ(click->key, kSideStick);
  EXPECT_GT(Peak(*click), 0.01f);
  EXPECT_EQ(cache_->Acquire(kSideStick, 100), click);
  EXPECT_EQ(click->users.load(), 2);
  click->Release();
  click->Release();
  EXPECT_EQ(cache_->Acquire(kSideStick, 50), nullptr) << "another velocity is another click";
}

// A change of the percussion channel retires the clicks: the next note asks
// again, and the new click sounds as the channel now does.
TEST_F(ClickCacheTest, ChannelChangeRendersTheClickAfresh) {
  ClickBuffer* loud = AcquireOnceRendered(kSideStick, 127);
  ASSERT_NE(loud, nullptr);
  const float loudPeak = Peak(*loud);
  loud->Release();
  cache_->ChannelMessage(DecodeShortMessage(0x2007B9));  // channel volume 32 of 127
  EXPECT_EQ(cache_->Acquire(kSideStick, 127), nullptr);
  ClickBuffer* soft = AcquireOnceRendered(kSideStick, 127);
  ASSERT_NE(soft, nullptr);
  EXPECT_GT(Peak(*soft), 0.0f);
  EXPECT_LT(Peak(*soft), loudPeak * 0.5f);
  soft->Release();
}

TEST_F(ClickCacheTest, PrepareRendersOnTheCallerSoTheFirstNoteHasItsClick) {
  ASSERT_TRUE(cache_->Prepare(kSideStick, 90));
  ClickBuffer* click = cache_->Acquire(kSideStick, 90);
  ASSERT_NE(click, nullptr);
  EXPECT_GT(Peak(*click), 0.01f);
  click->Release();
  EXPECT_TRUE(cache_->Prepare(kSideStick, 90)) << "a second time finds it";
  EXPECT_FALSE(cache_->Prepare(128, 90));
  EXPECT_FALSE(cache_->Prepare(kSideStick, 0));
  EXPECT_EQ(cache_->Acquire(kSideStick, 0), nullptr);
}

// A click starts where it is heard: whatever the SoundFont, its samples reach
// a tenth of their peak within half a millisecond of its first frame (a lead-in
// heard as nothing would put the click after its beat: FluidR3_GM's side
// stick takes 3.4 ms), and what leads up to that fades in from silence.
TEST(ClickCacheSoundFonts, EveryClickStartsWhereItIsHeard) {
  int fonts = 0;
  for (const std::string& path : WellKnownSoundFonts()) {
    auto renderer = FluidInstance::Load(path, kRate);
    if (!renderer) continue;
    ++fonts;
    ClickCache cache(std::move(renderer), kRate);
    for (const int key : {kSideStick, 35, 42, 56, 76}) {
      SCOPED_TRACE(path + ", key " + std::to_string(key));
      ASSERT_TRUE(cache.Prepare(key, 127));
      ClickBuffer* click = cache.Acquire(key, 127);
      ASSERT_NE(click, nullptr);
      auto level = [&](int i) { return std::max(std::fabs(click->left[i]), std::fabs(click->right[i])); };
      float peak = 0;
      for (int i = 0; i < click->frames(); ++i) peak = std::max(peak, level(i));
      if (peak > 0) {
        int heard = 0;
        while (level(heard) < 0.1f * peak) ++heard;
        EXPECT_LE(heard, static_cast<int>(0.0005 * kRate));
        EXPECT_LT(level(0), 0.01f * peak) << "starts with a jump";
      }
      click->Release();
    }
  }
  if (fonts == 0) GTEST_SKIP() << "no General MIDI SoundFont is installed";
}

}  // namespace
