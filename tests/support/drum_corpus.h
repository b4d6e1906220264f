#pragma once
// Test music with known beats: General MIDI drum grooves rendered offline
// with FluidSynth and the Debian SoundFont at exact (fractional) tempos.
// Each drum sound is rendered once and mixed in at its exact sample, so the
// true beat times are known to a sample.
#include <cstdint>
#include <string>
#include <vector>

enum class Groove {
  FourOnTheFloor,  // kick every beat, clap on 2 and 4, hats between
  Breakbeat,       // syncopated kicks, snare on 2 and 4, ghost notes
  Swing,           // ride in swung eighths (triplet feel)
  HalfTime,        // hip-hop: kick and snare on the beats, hats on the eighths
  DrumAndBass,     // kick on 1 and the and of 3, snare on 2 and 4
  EighthClaps,     // pop at 90..100: kick on 1 and 3, snare on 2 and 4, a clap on every off-beat
  // Synthesised, not from the SoundFont: a sine-sweep kick every beat, a
  // white-noise snare on 2 and 4 and a white-noise hat on every off-beat,
  // whose broadband hiss outweighs the kick in the spectral flux.
  NoiseHats,
};

struct CorpusTrackSpec {
  std::string name;
  Groove groove = Groove::FourOnTheFloor;
  double bpm = 120;
  double seconds = 30;
  double rate = 44100;
  double firstBeatSec = 0.25;      // the first beat; silence before it
  double changeAtSec = 0;          // when positive: the tempo becomes bpmAfter
  double bpmAfter = 0;             // from the first beat at or after changeAtSec
  bool pads = false;               // a held pad chord, re-struck every two bars
  bool offbeatBass = false;        // a synth bass note on every off-beat, as house has
  double breakdownFromSec = 0;     // drums out over [from, to), pads go on
  double breakdownToSec = 0;
  double noiseDb = -200;           // white noise RMS relative to the music's
  double levelFromSec = 0;         // gain levelDb over [from, to)
  double levelToSec = 0;
  double levelDb = 0;
  double humanizeMs = 0;           // each hit off its grid by up to this, at random
  double roomWet = 0;              // heard in a room: reverberation (0.8 s) at this level
  bool smallSpeaker = false;       // through a laptop's speaker and microphone: no bass below ~150 Hz
  bool openHats = false;           // NoiseHats: louder hats left ringing (250 ms), as open hats or shakers
  std::uint32_t seed = 1;

  // Tempo the music has at `sec`.
  double BpmAt(double sec) const;
  // Steady from start to end: a single tempo over the whole track.
  bool Steady() const { return changeAtSec <= 0; }
};

struct CorpusTrack {
  CorpusTrackSpec recipe;
  std::vector<float> mono;
  std::vector<double> beatsSec;  // every beat of the groove, breakdown or not
};

// Throws std::runtime_error when FluidSynth or the SoundFont are missing.
CorpusTrack RenderCorpusTrack(const CorpusTrackSpec& recipe);

// The tracks the tests and the benchmark share.
std::vector<CorpusTrackSpec> StandardCorpus();
const CorpusTrackSpec& CorpusSpec(const std::string& name);

// A click sound (GM percussion `note`) at every time given, mixed into `mono`
// at `gain` of its rendered level; for own-click tests.
void MixClicks(std::vector<float>& mono, double rate, const std::vector<double>& timesSec, int note, float gain);

// A sound file in libsndfile's `format` (16-bit WAV unless told). Returns "" or libsndfile's reason.
std::string WriteWav(const std::string& path, const std::vector<float>& mono, double rate, int format = 0);

// The path of the SoundFont used.
std::string CorpusSoundFont();
