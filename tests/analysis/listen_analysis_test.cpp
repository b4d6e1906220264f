// The offline analysis on the test corpus: tempo, octave and phase per track.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "analysis/tempo_analysis.h"
#include "support/drum_corpus.h"

namespace {

struct OfflineCase {
  const char* track;
  double toleranceBpm;
  // Distance of the reported first beat from the true first beat; steady tracks only.
  double phaseToleranceMs;
};

void PrintTo(const OfflineCase& c, std::ostream* os) { *os << c.track; }

class OfflineTempo : public testing::TestWithParam<OfflineCase> {};

TEST_P(OfflineTempo, FindsTheTempoAndTheFirstBeat) {
  const OfflineCase& c = GetParam();
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec(c.track));
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), track.recipe.rate);
  ASSERT_TRUE(r.ok);
  // Where the tempo changes, the longest steady part; on a tie the later.
  EXPECT_NEAR(r.bpm, track.recipe.BpmAt(track.recipe.seconds), c.toleranceBpm);
  EXPECT_EQ(r.steady, track.recipe.Steady());
  EXPECT_GT(r.confidence, 0.5);
  EXPECT_LE(r.confidence, 1.0);
  if (c.phaseToleranceMs > 0) {
    EXPECT_NEAR(r.firstBeatSec, track.beatsSec.front(), c.phaseToleranceMs / 1000);
    // The grid holds to the last beat, not only at its start.
    const double last = track.beatsSec.back();
    const double period = 60 / r.bpm;
    const double k = std::round((last - r.firstBeatSec) / period);
    EXPECT_NEAR(r.firstBeatSec + k * period, last, c.phaseToleranceMs / 1000);
  }
}

// Steady programmed grooves within 0.01 BPM on 30 s; played (humanised by up
// to 3 ms) within 0.02. Any octave error fails these by far.
INSTANTIATE_TEST_SUITE_P(Corpus, OfflineTempo,
                         testing::Values(OfflineCase{"house_123.37", 0.01, 10}, OfflineCase{"four_174.00", 0.01, 10},
                                         OfflineCase{"breakdown_126.00", 0.01, 10},
                                         OfflineCase{"noise_128.40", 0.01, 10}, OfflineCase{"level_121.90", 0.01, 10},
                                         OfflineCase{"dnb_172.50", 0.01, 10}, OfflineCase{"mix_125.00", 0.01, 10},
                                         OfflineCase{"room_127.50", 0.01, 10}, OfflineCase{"noisehats_123.37", 0.01, 10},
                                         OfflineCase{"breakbeat_136.25", 0.02, 10},
                                         OfflineCase{"swing_97.30", 0.02, 10}, OfflineCase{"hiphop_87.50", 0.02, 10},
                                         OfflineCase{"change_124.00_126.00", 0.01, 0},
                                         OfflineCase{"nudge_124.00_124.20", 0.01, 0}),
                         [](const testing::TestParamInfo<OfflineCase>& info) {
                           std::string name = info.param.track;
                           for (char& ch : name) {
                             if (ch == '.') ch = '_';
                           }
                           return name;
                         });

struct OctaveCase {
  Groove groove;
  double bpm;
};

void PrintTo(const OctaveCase& c, std::ostream* os) { *os << static_cast<int>(c.groove) << " at " << c.bpm; }

class OctaveRule : public testing::TestWithParam<OctaveCase> {};

// Each groove across its usual tempos, played loosely over pads.
TEST_P(OctaveRule, ReportsTheTempoADjCounts) {
  CorpusTrackSpec recipe;
  recipe.name = "octave";
  recipe.groove = GetParam().groove;
  recipe.bpm = GetParam().bpm;
  recipe.seconds = 20;
  recipe.humanizeMs = 2;
  recipe.pads = true;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  EXPECT_NEAR(r.bpm, recipe.bpm, 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Grooves, OctaveRule,
    testing::Values(OctaveCase{Groove::FourOnTheFloor, 118}, OctaveCase{Groove::FourOnTheFloor, 140},
                    OctaveCase{Groove::FourOnTheFloor, 150}, OctaveCase{Groove::FourOnTheFloor, 190},
                    OctaveCase{Groove::DrumAndBass, 165}, OctaveCase{Groove::DrumAndBass, 178},
                    OctaveCase{Groove::Breakbeat, 100}, OctaveCase{Groove::Breakbeat, 128},
                    OctaveCase{Groove::Breakbeat, 160}, OctaveCase{Groove::HalfTime, 75},
                    OctaveCase{Groove::HalfTime, 95}, OctaveCase{Groove::Swing, 140},
                    OctaveCase{Groove::EighthClaps, 98}));

struct NoiseHatsCase {
  double bpm;
  double rate;
  bool pads;
  double noiseDb;
  bool openHats;
  bool offbeatBass;
};

void PrintTo(const NoiseHatsCase& c, std::ostream* os) { *os << c.bpm << " BPM at " << c.rate << " Hz"; }

class NoiseHats : public testing::TestWithParam<NoiseHatsCase> {};

// White-noise hats on the off-beats outweigh the kick in the broadband flux;
// the first beat is still the first kick, at other tempos, under pads and
// noise, with louder hats left ringing, and with a bass on the off-beats too.
TEST_P(NoiseHats, TheBeatIsOnTheKick) {
  CorpusTrackSpec recipe;
  recipe.name = "noisehats";
  recipe.groove = Groove::NoiseHats;
  recipe.bpm = GetParam().bpm;
  recipe.rate = GetParam().rate;
  recipe.pads = GetParam().pads;
  recipe.noiseDb = GetParam().noiseDb;
  recipe.openHats = GetParam().openHats;
  recipe.offbeatBass = GetParam().offbeatBass;
  recipe.firstBeatSec = 0.41;
  recipe.seconds = 20;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.bpm, recipe.bpm, 0.01);
  EXPECT_NEAR(r.firstBeatSec, track.beatsSec.front(), 0.010);
}

INSTANTIATE_TEST_SUITE_P(OffBeats, NoiseHats,
                         testing::Values(NoiseHatsCase{118.00, 44100, false, -200, false, false},
                                         NoiseHatsCase{128.40, 44100, true, -200, false, false},
                                         NoiseHatsCase{132.50, 48000, false, -20, false, false},
                                         NoiseHatsCase{174.00, 44100, false, -200, false, false},
                                         NoiseHatsCase{124.00, 44100, true, -200, true, false},
                                         NoiseHatsCase{126.00, 44100, false, -200, false, true}));

TEST(OfflineTempo, WorksAt48kHz) {
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.rate = 48000;
  recipe.bpm = 125.03;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.bpm, 125.03, 0.01);
  EXPECT_NEAR(r.firstBeatSec, track.beatsSec.front(), 0.010);
}

TEST(OfflineTempo, NoiseAsLoudAsTheMusicStillGivesTheTempo) {
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.noiseDb = 0;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  EXPECT_NEAR(r.bpm, recipe.bpm, 0.01);
  EXPECT_GT(r.confidence, 0.5);
}

TEST(OfflineTempo, MusicDrownedInNoiseIsNotConfident) {
  CorpusTrackSpec recipe = CorpusSpec("house_123.37");
  recipe.noiseDb = 10;
  const CorpusTrack track = RenderCorpusTrack(recipe);
  const TempoResult r = AnalyzeSamples(track.mono.data(), track.mono.size(), recipe.rate);
  EXPECT_TRUE(!r.ok || r.confidence < 0.3) << r.bpm << " BPM, confidence " << r.confidence;
}

TEST(OfflineTempo, NoiseAloneIsNotConfident) {
  std::vector<float> noise(44100 * 20);
  std::mt19937 random(7);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  for (float& v : noise) v = normal(random);
  const TempoResult r = AnalyzeSamples(noise.data(), noise.size(), 44100);
  EXPECT_TRUE(!r.ok || r.confidence < 0.3) << r.bpm << " BPM, confidence " << r.confidence;
}

TEST(OfflineTempo, TooShortOrSilentGivesNoTempo) {
  const CorpusTrack track = RenderCorpusTrack(CorpusSpec("house_123.37"));
  EXPECT_FALSE(AnalyzeSamples(track.mono.data(), 44100, 44100).ok);
  const std::vector<float> silence(44100 * 10, 0.0f);
  EXPECT_FALSE(AnalyzeSamples(silence.data(), silence.size(), 44100).ok);
}

}  // namespace

namespace {

// A recording longer than the analysis holds at once goes through in pieces:
// twenty minutes fed a block at a time, steady throughout or changing tempo
// after eight minutes. A 60 s rendering holds a whole number of beats at
// either tempo, so copies of it follow each other on the beat.
TEST(LongRecording, PiecesJoinWhereTheTempoHolds) {
  struct Case {
    const char* name;
    int minutesAt120;
    double bpm;
    bool steady;
    double sectionFromSec, sectionToSec;  // the range the steady part's start must fall in
  };
  auto render = [](double bpm) {
    CorpusTrackSpec recipe = CorpusSpec("house_123.37");
    recipe.bpm = bpm;
    recipe.seconds = 60;
    recipe.firstBeatSec = 0.25;
    return RenderCorpusTrack(recipe).mono;
  };
  const std::vector<float> at120 = render(120), at126 = render(126);
  for (const Case& c : {Case{"steady", 20, 120, true, 0, 0}, Case{"change", 8, 126, false, 480, 600}}) {
    SCOPED_TRACE(c.name);
    TempoAnalyzer analyzer(44100);
    ASSERT_GT(20 * 60, TempoAnalyzer::kPieceSeconds * 1.5);
    for (int minute = 0; minute < 20; ++minute) {
      const std::vector<float>& copy = minute < c.minutesAt120 ? at120 : at126;
      for (std::size_t i = 0; i < copy.size(); i += 4096) analyzer.Feed(copy.data() + i, std::min<std::size_t>(4096, copy.size() - i));
    }
    const TempoResult r = analyzer.Finish();
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.bpm, c.bpm, 0.01);
    EXPECT_EQ(r.steady, c.steady);
    EXPECT_NEAR(r.durationSec, 1200, 1e-6);
    EXPECT_GT(r.confidence, 0.8);
    if (c.steady) {
      EXPECT_NEAR(r.firstBeatSec, 0.25, 0.010);
    } else {
      EXPECT_GE(r.sectionBeginSec, c.sectionFromSec);
      EXPECT_LE(r.sectionBeginSec, c.sectionToSec);
      EXPECT_NEAR(r.sectionEndSec, 1200, 1e-6);
      // Its first beat lies on the later tempo's grid (within 10 ms), inside the part.
      const double period = 60 / c.bpm;
      const double k = (r.firstBeatSec - 480.25) / period;
      EXPECT_NEAR(k, std::round(k), 0.010 / period);
      EXPECT_GE(r.firstBeatSec, r.sectionBeginSec);
    }
  }
}

}  // namespace
