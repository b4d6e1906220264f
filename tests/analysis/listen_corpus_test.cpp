// The corpus itself: its beats are where it says they are, so the analysis'
// errors measured against it are the analysis' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/drum_corpus.h"
#include "support/onsets.h"

namespace {

// Distance (ms) from each true beat to the nearest onset found in the audio.
std::vector<double> BeatToOnsetMs(const CorpusTrack& track) {
  OnsetOptions options;
  options.sampleRate = track.recipe.rate;
  options.refractorySeconds = 0.05;
  const std::vector<double> onsets = FindOnsets(track.mono, options);
  std::vector<double> out;
  for (double beat : track.beatsSec) {
    double best = 1e9;
    for (double o : onsets) best = std::min(best, std::abs(o / track.recipe.rate - beat));
    out.push_back(best * 1000);
  }
  return out;
}

TEST(DrumCorpus, EveryKickSoundsOnItsBeat) {
  for (const char* name : {"house_123.37", "four_174.00", "change_124.00_126.00", "noisehats_123.37"}) {
    const CorpusTrack track = RenderCorpusTrack(CorpusSpec(name));
    const std::vector<double> offsets = BeatToOnsetMs(track);
    ASSERT_FALSE(offsets.empty());
    EXPECT_LT(*std::max_element(offsets.begin(), offsets.end()), 1.0) << name;
  }
}

TEST(DrumCorpus, RendersTheSameWhateverCameBefore) {
  const CorpusTrack first = RenderCorpusTrack(CorpusSpec("hiphop_87.50"));
  RenderCorpusTrack(CorpusSpec("mix_125.00"));
  const CorpusTrack again = RenderCorpusTrack(CorpusSpec("hiphop_87.50"));
  EXPECT_EQ(first.mono, again.mono);
}

TEST(DrumCorpus, TempoChangesAtTheFirstBeatAfterItsTime) {
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec("change_124.00_126.00"));
  const auto& b = track.beatsSec;
  const auto change = std::find_if(b.begin(), b.end(), [](double t) { return t >= 15; }) - b.begin();
  ASSERT_GT(change, 2);
  EXPECT_NEAR(b[change - 1] - b[change - 2], 60 / 124.0, 1e-9);
  EXPECT_NEAR(b[change + 1] - b[change], 60 / 126.0, 1e-9);
}

}  // namespace
