/*
 * Builds test tracks from a recipe: a groove becomes a one-bar list of hits, each hit is mixed in
 * at the sample nearest its beat time, and effects then run over the whole mix. In
 * RenderCorpusTrack, BeatTime places drums, bass, pads and the reported beats alike, so a tempo
 * change moves them together. FluidSynth sounds are cached for the life of the process behind a
 * mutex, while the NoiseHats sounds are computed per hit. The order of effects matters:
 * reverberation and high-pass come before the peak is normalised, the level change and background
 * noise after it.
 */
#include "support/drum_corpus.h"

#include <fluidsynth.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <tuple>
#include <stdexcept>
#include <tuple>

namespace {

// General MIDI percussion keys. The synthesised sounds below are negative so that they cannot
// collide with a MIDI key; RenderCorpusTrack separates the two kinds by sign.
constexpr int kKick = 36, kSnare = 38, kClap = 39, kClosedHat = 42, kPedalHat = 44, kRide = 51;
// Sounds synthesised here (NoiseHats), not by FluidSynth.
constexpr int kSweepKick = -1, kNoiseSnare = -2, kNoiseHat = -3;
// Programs count from 0 here, as fluid_synth_program_change expects; General MIDI lists count from
// 1, so this is number 90 there.
constexpr int kPadProgram = 89;   // Pad 2 (warm)
constexpr int kBassProgram = 38;  // Synth Bass 1

// Beats count from 0, so a snare on 2 and 4 sits at 1 and 3. Synthesised hits carry velocity 0,
// which nothing reads.
struct Hit {
  double beat;  // within the bar, 0..4
  int note;
  int velocity;
};

// The list need not be in time order, since mixing only adds. Its order still matters for
// repeatability: the timing offsets and noise bursts are drawn hit by hit, so reordering hits
// changes the rendered track.
std::vector<Hit> Bar(Groove groove) {
  std::vector<Hit> h;
  switch (groove) {
    case Groove::FourOnTheFloor:
      for (int b = 0; b < 4; ++b) {
        h.push_back({b + 0.0, kKick, 112});
        h.push_back({b + 0.5, kClosedHat, 80});
        h.push_back({b + 0.25, kClosedHat, 40});
        h.push_back({b + 0.75, kClosedHat, 40});
      }
      h.push_back({1, kClap, 95});
      h.push_back({3, kClap, 95});
      break;
    case Groove::Breakbeat:
      for (double k : {0.0, 0.5, 2.5, 2.75}) h.push_back({k, kKick, 110});
      h.push_back({1, kSnare, 108});
      h.push_back({3, kSnare, 108});
      h.push_back({1.75, kSnare, 50});
      h.push_back({3.25, kSnare, 50});
      for (int e = 0; e < 8; ++e) h.push_back({e * 0.5, kClosedHat, 62});
      break;
    case Groove::Swing:
      for (int b = 0; b < 4; ++b) {
        h.push_back({b + 0.0, kRide, 80});
        // The off-beat falls on the third triplet: at 120 BPM a beat lasts 500 ms and this hit
        // comes 333 ms into it.
        h.push_back({b + 2.0 / 3.0, kRide, 60});
      }
      h.push_back({0, kKick, 105});
      h.push_back({1 + 2.0 / 3.0, kKick, 85});
      h.push_back({2, kKick, 100});
      h.push_back({1, kSnare, 100});
      h.push_back({3, kSnare, 100});
      h.push_back({1, kPedalHat, 60});
      h.push_back({3, kPedalHat, 60});
      break;
    case Groove::HalfTime:
      for (double k : {0.0, 0.75, 2.5}) h.push_back({k, kKick, 112});
      h.push_back({1, kSnare, 110});
      h.push_back({3, kSnare, 110});
      for (int e = 0; e < 8; ++e) h.push_back({e * 0.5, kClosedHat, e % 2 ? 50 : 70});
      break;
    case Groove::DrumAndBass:
      h.push_back({0, kKick, 115});
      h.push_back({2.5, kKick, 105});
      h.push_back({1, kSnare, 112});
      h.push_back({3, kSnare, 112});
      for (int e = 0; e < 8; ++e) h.push_back({e * 0.5, kClosedHat, e % 2 ? 55 : 70});
      break;
    case Groove::EighthClaps:
      for (int b = 0; b < 4; ++b) {
        h.push_back({b + 0.0, b % 2 ? kSnare : kKick, 110});
        h.push_back({b + 0.5, kClap, 80});
        h.push_back({b + 0.0, kClosedHat, 60});
        h.push_back({b + 0.5, kClosedHat, 50});
      }
      break;
    case Groove::NoiseHats:
      for (int b = 0; b < 4; ++b) {
        h.push_back({b + 0.0, kSweepKick, 0});
        h.push_back({b + 0.5, kNoiseHat, 0});
      }
      h.push_back({1, kNoiseSnare, 0});
      h.push_back({3, kNoiseSnare, 0});
      break;
  }
  return h;
}

// Owns a synthesizer and the settings it was made from. Copying is deleted because the destructor
// frees both raw pointers, the synthesizer first as it still refers to the settings.
class Renderer {
 public:
  explicit Renderer(double rate) {
    settings_ = new_fluid_settings();
    // Settings are filled in before the synthesizer is created from them. Reverb and chorus are
    // off to keep the sounds dry; a room is added later by Reverberate.
    fluid_settings_setnum(settings_, "synth.sample-rate", rate);
    fluid_settings_setint(settings_, "synth.reverb.active", 0);
    fluid_settings_setint(settings_, "synth.chorus.active", 0);
    fluid_settings_setnum(settings_, "synth.gain", 0.5);
    synth_ = new_fluid_synth(settings_);
    // The last argument resets the channels' programs so that they pick their presets from the
    // font just loaded.
    if (!synth_ || fluid_synth_sfload(synth_, CorpusSoundFont().c_str(), 1) == FLUID_FAILED) {
      throw std::runtime_error("cannot load the SoundFont " + CorpusSoundFont());
    }
    rate_ = rate;
  }
  ~Renderer() {
    if (synth_) delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // One note (or chord) from silence: held for `holdSec`, then its release.
  std::vector<float> Render(int channel, int program, const std::vector<int>& notes, int velocity, double holdSec) {
    // Channel 9 is General MIDI's drum channel, where the key chooses the instrument, so `program`
    // is ignored there.
    if (channel != 9) fluid_synth_program_change(synth_, channel, program);
    for (int n : notes) fluid_synth_noteon(synth_, channel, n, velocity);
    // Whole blocks of the synthesizer's 64 frames: a note-off takes effect
    // only at the start of a block.
    const auto blocks = [](double frames) { return (static_cast<std::size_t>(frames) + 63) / 64 * 64; };
    // A hold of 0.1 s at 44100 Hz is 4410 frames, rounded up to 69 blocks or 4416 frames.
    const std::size_t hold = blocks(holdSec * rate_);
    // The release gets at most about 1.5 s; whatever still sounds after that is cut.
    const std::size_t total = hold + blocks(1.5 * rate_);
    std::vector<float> left(total), right(total), mono(total);
    fluid_synth_write_float(synth_, static_cast<int>(hold), left.data(), 0, 1, right.data(), 0, 1);
    for (int n : notes) fluid_synth_noteoff(synth_, channel, n);
    // Continues in the same buffers right after the held part, so the pointers advance by `hold`.
    fluid_synth_write_float(synth_, static_cast<int>(total - hold), left.data() + hold, 0, 1, right.data() + hold, 0, 1);
    for (std::size_t i = 0; i < total; ++i) mono[i] = 0.5f * (left[i] + right[i]);
    // Drops the tail below -100 dB of full scale, which shortens later mixing. A sound that is
    // silent throughout becomes empty, which MixAt accepts.
    std::size_t end = total;
    while (end > 0 && std::abs(mono[end - 1]) < 1e-5f) --end;
    mono.resize(end);
    return mono;
  }

 private:
  fluid_settings_t* settings_ = nullptr;
  fluid_synth_t* synth_ = nullptr;
  double rate_ = 0;
};

// Rendered sounds, shared by all tracks of a run.
const std::vector<float>& Sound(double rate, int channel, int program, const std::vector<int>& notes, int velocity,
                                double holdSec) {
  // Held during rendering as well, so two threads asking for the same sound render it once. The
  // returned reference stays valid after unlocking, because map nodes do not move and no entry is
  // erased.
  static std::mutex mutex;
  using Key = std::tuple<double, int, int, std::vector<int>, int, long>;
  static std::map<Key, std::vector<float>> cache;
  const std::lock_guard lock(mutex);
  // The hold is keyed in whole milliseconds. Bass holds come from subtracting beat times and
  // differ by rounding errors; at 174 BPM they are all near 0.15517 s and share the key 155.
  const Key key{rate, channel, program, notes, velocity, std::lround(holdSec * 1000)};
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // A fresh synthesizer for each sound, so a sound does not depend on what
  // was rendered before it.
  Renderer renderer(rate);
  return cache[key] = renderer.Render(channel, program, notes, velocity, holdSec);
}

// Adds `sound` from the sample nearest `sec`: 0.3137 s at 44100 Hz is 13834.17, so sample 13834.
// The output never grows: a part before its start is skipped, which a negative time can cause, and
// a part past its end is dropped.
void MixAt(std::vector<float>& out, const std::vector<float>& sound, double sec, double rate, float gain) {
  const auto start = static_cast<std::int64_t>(std::llround(sec * rate));
  for (std::size_t i = 0; i < sound.size(); ++i) {
    const std::int64_t j = start + static_cast<std::int64_t>(i);
    if (j < 0) continue;
    if (j >= static_cast<std::int64_t>(out.size())) break;
    out[static_cast<std::size_t>(j)] += gain * sound[i];
  }
}

// A kick swept down from 175 to 55 Hz, or a burst of white noise; each noise
// burst fresh from `random`.
std::vector<float> SynthesisedSound(int note, double rate, bool openHat, std::mt19937& random) {
  // Each length lets the decay below run down before the cut: the noises end at exp(-3), about 5 %
  // of their start, and the kick at exp(-2.7), about 7 %.
  const double seconds = note == kSweepKick ? 0.15 : note == kNoiseSnare ? 0.12 : openHat ? 0.25 : 0.05;
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    double v = 0;
    if (note == kSweepKick) {
      // The bracketed frequency factor is 175 at t = 0 and about 99 after 25 ms, while the level
      // decays separately.
      v = 0.8 * std::sin(2 * M_PI * (55 + 120 * std::exp(-40 * t)) * t) * std::exp(-18 * t);
    } else if (note == kNoiseSnare) {
      v = 0.4 * noise(random) * std::exp(-25 * t);
    } else {
      v = openHat ? 0.4 * noise(random) * std::exp(-12 * t) : 0.25 * noise(random) * std::exp(-60 * t);
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

// Time of a beat position (beats from the first beat, fractional).
double BeatTime(const CorpusTrackSpec& s, double beat) {
  const double period = 60.0 / s.bpm;
  if (s.changeAtSec <= 0) return s.firstBeatSec + beat * period;
  // The new tempo starts on a whole beat. With a first beat at 0.25 s, 124 BPM and a change at 15
  // s, 30.48 beats have passed, so the change waits for beat 31 at 15.25 s; at 126 BPM beat 32
  // then follows at about 15.726 s.
  const double changeBeat = std::ceil((s.changeAtSec - s.firstBeatSec) / period);
  // Both formulas give the same time at changeBeat itself, so the timeline has no jump there.
  if (beat <= changeBeat) return s.firstBeatSec + beat * period;
  return s.firstBeatSec + changeBeat * period + (beat - changeBeat) * 60.0 / s.bpmAfter;
}

// A Schroeder reverberator: four parallel combs, then two all-passes.
std::vector<float> Reverberate(const std::vector<float>& dry, double rate, double rt60) {
  // As long as the dry signal, so reverberation running past the end of the track is cut.
  std::vector<float> wet(dry.size(), 0.0f);
  for (double delayMs : {29.7, 37.1, 41.1, 43.7}) {
    const auto d = static_cast<std::size_t>(delayMs * 1e-3 * rate);
    // The feedback that makes each comb lose 60 dB in `rt60` seconds. For 29.7 ms and 0.8 s it is
    // 10^-0.111, about 0.77 per round trip.
    const auto g = static_cast<float>(std::pow(10.0, -3.0 * delayMs * 1e-3 / rt60));
    std::vector<float> y(dry.size(), 0.0f);
    // Reads its own earlier output, so one impulse repeats every `d` samples; during the first `d`
    // samples there is nothing to feed back.
    for (std::size_t i = 0; i < dry.size(); ++i) y[i] = dry[i] + (i >= d ? g * y[i - d] : 0.0f);
    for (std::size_t i = 0; i < dry.size(); ++i) wet[i] += 0.25f * y[i];
  }
  for (double delayMs : {5.0, 1.7}) {
    const auto d = static_cast<std::size_t>(delayMs * 1e-3 * rate);
    constexpr float g = 0.7f;
    std::vector<float> y(wet.size(), 0.0f);
    for (std::size_t i = 0; i < wet.size(); ++i) {
      // An all-pass leaves the strength of each frequency alone and only spreads the echoes in
      // time. It needs the old input and the new output at i - d, hence the second buffer and the
      // swap.
      y[i] = -g * wet[i] + (i >= d ? wet[i - d] + g * y[i - d] : 0.0f);
    }
    wet.swap(y);
  }
  return wet;
}

}  // namespace

// Finds the change beat as BeatTime does, so the two must be kept in step. The change beat itself
// already has the new tempo: with the change at 15 s that takes effect at 15.25 s, 15.1 s still
// reports the old one.
double CorpusTrackSpec::BpmAt(double sec) const {
  if (changeAtSec <= 0) return bpm;
  const double changeBeat = std::ceil((changeAtSec - firstBeatSec) * bpm / 60.0);
  return sec < firstBeatSec + changeBeat * 60.0 / bpm ? bpm : bpmAfter;
}

// The first font that exists wins. When none does, the first path is returned anyway, so that the
// Renderer's error names a file to install.
std::string CorpusSoundFont() {
  for (const char* p : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
    if (std::filesystem::exists(p)) return p;
  }
  return "/usr/share/sounds/sf2/TimGM6mb.sf2";
}

// The same recipe gives the same samples within one build, since each random generator is seeded
// from recipe.seed.
CorpusTrack RenderCorpusTrack(const CorpusTrackSpec& recipe) {
  CorpusTrack track;
  track.recipe = recipe;
  const double rate = recipe.rate;
  track.mono.assign(static_cast<std::size_t>(recipe.seconds * rate), 0.0f);
  const std::vector<Hit> bar = Bar(recipe.groove);
  const bool inBreakdown = recipe.breakdownToSec > recipe.breakdownFromSec;
  // Timing offsets, noise bursts and the background noise each have their own generator, so
  // switching one feature on leaves the random numbers of the others alone. Seed 1 gives 7920 here
  // and 104732 for the bursts.
  std::mt19937 humanRandom(recipe.seed * 7919u + 1);
  std::uniform_real_distribution<double> human(-recipe.humanizeMs * 1e-3, recipe.humanizeMs * 1e-3);
  std::mt19937 noiseRandom(recipe.seed * 104729u + 3);
  for (int barIndex = 0;; ++barIndex) {
    const double barStart = BeatTime(recipe, barIndex * 4.0);
    if (barStart >= recipe.seconds) break;
    for (int b = 0; b < 4; ++b) {
      // Recorded before the hits are placed, so these times carry no humanizing and go on through
      // a breakdown. Beats of the last bar that fall past the end are left out.
      if (const double t = BeatTime(recipe, barIndex * 4.0 + b); t < recipe.seconds) track.beatsSec.push_back(t);
    }
    for (const Hit& hit : bar) {
      // The offset is drawn before the breakdown test, so hits after a breakdown keep the offsets
      // they would have without one.
      const double t = BeatTime(recipe, barIndex * 4.0 + hit.beat) + (recipe.humanizeMs > 0 ? human(humanRandom) : 0.0);
      if (inBreakdown && t >= recipe.breakdownFromSec && t < recipe.breakdownToSec) continue;
      if (hit.note < 0) {
        MixAt(track.mono, SynthesisedSound(hit.note, rate, recipe.openHats, noiseRandom), t, rate, 1.0f);
      } else {
        MixAt(track.mono, Sound(rate, 9, 0, {hit.note}, hit.velocity, 0.1), t, rate, 1.0f);
      }
    }
    if (recipe.offbeatBass) {
      // One MIDI root per bar, repeating every four bars. The bass is not subject to the breakdown
      // test.
      static constexpr int kRoots[] = {45, 45, 41, 43};
      for (int b = 0; b < 4; ++b) {
        const double t = BeatTime(recipe, barIndex * 4.0 + b + 0.5);
        // Measured between neighbouring beats so that it follows a tempo change. At 125 BPM a beat
        // is 0.48 s and the note is held for 0.216 s, ending before the next beat.
        const double hold = 0.45 * (BeatTime(recipe, barIndex * 4.0 + b + 1) - BeatTime(recipe, barIndex * 4.0 + b));
        MixAt(track.mono, Sound(rate, 1, kBassProgram, {kRoots[barIndex % 4]}, 100, hold), t, rate, 0.9f);
      }
    }
    if (recipe.pads && barIndex % 2 == 0) {
      // Held for eight beats less 50 ms: 3.79 s at 125 BPM. Its release then overlaps the next
      // chord.
      const double hold = BeatTime(recipe, barIndex * 4.0 + 8) - barStart - 0.05;
      // A minor and F major in turn, built on the bass roots 45 and 41 of the same bars.
      const std::vector<int> chord = barIndex % 4 == 0 ? std::vector<int>{45, 52, 57, 60, 64}
                                                       : std::vector<int>{41, 48, 53, 57, 60};
      MixAt(track.mono, Sound(rate, 0, kPadProgram, chord, 70, hold), barStart, rate, 0.8f);
    }
  }
  // The wet signal is added to the full dry one; the rise in level is evened out by the
  // normalisation below.
  if (recipe.roomWet > 0) {
    const std::vector<float> wet = Reverberate(track.mono, rate, 0.8);
    for (std::size_t i = 0; i < wet.size(); ++i) track.mono[i] += static_cast<float>(recipe.roomWet) * wet[i];
  }
  if (recipe.smallSpeaker) {
    // Two first-order high-passes at 150 Hz.
    const double a = 1.0 / (1.0 + 2 * M_PI * 150 / rate);
    // Two passes double the slope to 12 dB per octave. At 44100 Hz `a` is about 0.979, and each
    // pass starts with cleared state.
    for (int pass = 0; pass < 2; ++pass) {
      double previousIn = 0, previousOut = 0;
      for (float& v : track.mono) {
        const double out = a * (previousOut + v - previousIn);
        // Must be saved before `v` is overwritten, as the filter needs the unfiltered input of the
        // previous sample.
        previousIn = v;
        previousOut = out;
        v = static_cast<float>(out);
      }
    }
  }
  // Level: peak at half scale, then the level change and the noise.
  float peak = 0;
  for (float v : track.mono) peak = std::max(peak, std::abs(v));
  // A silent track is left alone, since its peak of 0 would be a divisor.
  if (peak > 0) {
    for (float& v : track.mono) v *= 0.5f / peak;
  }
  if (recipe.levelToSec > recipe.levelFromSec) {
    const double gain = std::pow(10.0, recipe.levelDb / 20);
    const double ramp = 0.01;
    for (std::size_t i = 0; i < track.mono.size(); ++i) {
      const double t = static_cast<double>(i) / rate;
      // The distance to the nearer edge, scaled to 0..1, gives 10 ms ramps inside the range
      // instead of clicks. At -24 dB the gain is 0.063; 5 ms after the start `in` is 0.5 and the
      // factor about 0.53.
      const double in = std::clamp(std::min(t - recipe.levelFromSec, recipe.levelToSec - t) / ramp, 0.0, 1.0);
      track.mono[i] *= static_cast<float>(1 + (gain - 1) * in);
    }
  }
  if (recipe.noiseDb > -100) {
    double sum = 0;
    for (float v : track.mono) sum += static_cast<double>(v) * v;
    // Relative to the RMS of the finished track, level change included: -10 dB makes the noise
    // 0.316 times as strong as the music.
    const double rms = std::sqrt(sum / static_cast<double>(track.mono.size())) * std::pow(10.0, recipe.noiseDb / 20);
    std::mt19937 random(recipe.seed);
    std::normal_distribution<float> normal(0.0f, static_cast<float>(rms));
    for (float& v : track.mono) v = std::clamp(v + normal(random), -1.0f, 1.0f);
  }
  return track;
}

void MixClicks(std::vector<float>& mono, double rate, const std::vector<double>& timesSec, int note, float gain) {
  // Shares the cache with the drums. The sum is neither normalised nor clamped here, so loud
  // clicks can take `mono` beyond full scale.
  const std::vector<float>& sound = Sound(rate, 9, 0, {note}, 127, 0.05);
  for (double t : timesSec) MixAt(mono, sound, t, rate, gain);
}

std::vector<CorpusTrackSpec> StandardCorpus() {
  std::vector<CorpusTrackSpec> c;
  // The reference returned points into the vector and may dangle after the next add, so each track
  // is completed before another is added.
  auto add = [&c](std::string name, Groove groove, double bpm) -> CorpusTrackSpec& {
    CorpusTrackSpec s;
    s.name = std::move(name);
    s.groove = groove;
    s.bpm = bpm;
    c.push_back(s);
    return c.back();
  };
  add("house_123.37", Groove::FourOnTheFloor, 123.37).firstBeatSec = 0.3137;
  add("four_174.00", Groove::FourOnTheFloor, 174.00).firstBeatSec = 0.1;
  // Played rather than programmed: every hit up to 3 ms off the grid.
  add("breakbeat_136.25", Groove::Breakbeat, 136.25).humanizeMs = 3;
  add("swing_97.30", Groove::Swing, 97.30).humanizeMs = 3;
  add("hiphop_87.50", Groove::HalfTime, 87.50).humanizeMs = 3;
  add("dnb_172.50", Groove::DrumAndBass, 172.50);
  // A minute played by hand: every hit up to 10 ms off, swung and straight.
  for (auto [name, groove, bpm] : {std::tuple{"looseswing_115.00", Groove::Swing, 115.00},
                                   std::tuple{"loosebreak_128.00", Groove::Breakbeat, 128.00}}) {
    auto& s = add(name, groove, bpm);
    s.seconds = 60;
    s.humanizeMs = 10;
    s.pads = true;
  }
  {
    // A fuller mix: off-beat bass and pads over the groove, hits a little loose.
    auto& s = add("mix_125.00", Groove::FourOnTheFloor, 125.00);
    s.offbeatBass = true;
    s.pads = true;
    s.humanizeMs = 1;
    s.noiseDb = -25;
  }
  {
    // Heard through a laptop's microphone in a lively room, the fan running.
    auto& s = add("room_127.50", Groove::FourOnTheFloor, 127.50);
    s.offbeatBass = true;
    s.roomWet = 0.7;
    s.smallSpeaker = true;
    s.noiseDb = -15;
  }
  {
    // White-noise hats on the off-beats, louder in the flux than the kick.
    auto& s = add("noisehats_123.37", Groove::NoiseHats, 123.37);
    s.firstBeatSec = 0.3;
    s.rate = 48000;
  }
  {
    auto& s = add("breakdown_126.00", Groove::FourOnTheFloor, 126.00);
    s.pads = true;
    s.breakdownFromSec = 10;
    s.breakdownToSec = 18;
  }
  {
    auto& s = add("noise_128.40", Groove::FourOnTheFloor, 128.40);
    s.pads = true;
    s.noiseDb = -10;
  }
  {
    auto& s = add("level_121.90", Groove::FourOnTheFloor, 121.90);
    s.levelFromSec = 10;
    s.levelToSec = 20;
    s.levelDb = -24;
  }
  {
    auto& s = add("change_124.00_126.00", Groove::FourOnTheFloor, 124.00);
    s.changeAtSec = 15;
    s.bpmAfter = 126.00;
  }
  {
    // A DJ's nudge of the pitch fader.
    auto& s = add("nudge_124.00_124.20", Groove::FourOnTheFloor, 124.00);
    s.pads = true;
    // A change this small shortens the beat from 483.87 to 483.09 ms, so the grids drift apart by
    // under 1 ms per beat.
    s.changeAtSec = 15;
    s.bpmAfter = 124.20;
  }
  return c;
}

// The corpus is built once on first use and kept, so the reference stays valid for the rest of the
// run. An unknown name throws.
const CorpusTrackSpec& CorpusSpec(const std::string& name) {
  static const std::vector<CorpusTrackSpec> corpus = StandardCorpus();
  for (const auto& s : corpus) {
    if (s.name == name) return s;
  }
  throw std::runtime_error("no corpus track " + name);
}

std::string WriteWav(const std::string& path, const std::vector<float>& mono, double rate, int format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = format ? format : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // There is no handle to ask after a failed open, so the null argument fetches the library's last
  // open error.
  if (!file) return sf_strerror(nullptr);
  // Samples beyond full scale are limited; without this they would wrap round when converted to
  // integers.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const sf_count_t written = sf_writef_float(file, mono.data(), static_cast<sf_count_t>(mono.size()));
  // The reason is read before closing, while the handle still exists.
  std::string error = written == static_cast<sf_count_t>(mono.size()) ? "" : sf_strerror(file);
  sf_close(file);
  return error;
}
