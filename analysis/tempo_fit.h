#pragma once
// The tempo and beat grid of one stretch of onset features: the common core
// of the offline analysis and the streaming listener.
//
// Steps: the tempo family from the autocorrelation of the spectral flux
// (60..200 BPM, scored with its multiples so a 3:2 rhythm does not win);
// the octave by the rule below; the grid refined by a comb over period and
// phase, and moved half a beat when the kick band says the kicks sit on its
// off-beats (broadband off-beat hats can outweigh them); then each beat placed on the fine rise to a fraction of a
// millisecond, and a robust least-squares line through beat number and beat
// time gives the period (to well under 0.01 BPM over 60 beats) and the phase.
//
// Octave rule, for DJ material: start from the octave in [60, 120) BPM; double
// it (if the double stays within the maximum) when the midpoints between its
// beats carry kick/snare/clap hits (low/mid band, so hats alone do not count)
// at least 40 % as often as its beats do, and vice versa; above 180 BPM, which
// DJ material rarely reaches without a kick on every beat, 75 %, in the kick
// band too (a song at 90..100 with snares on every eighth stays). A kick on
// every beat (house 120..130, techno, hardcore) or a snare on the backbeat
// (drum & bass 160..180, breakbeats 120..180) doubles; hip-hop at 70..100 with
// its kick and snare on the beats and only hats between stays, and so does a
// break at 95..100 with kicks on some eighths. Drum & bass above 180 is
// reported at half tempo. A stretch too short to hold three beats of the
// slower octave takes the octave within 80..160.
#include <cstdint>
#include <limits>
#include <vector>

#include "analysis/onset_features.h"

// A fit at least this confident is taken as the tempo: `--analyze` writes it
// into a tag, the listener says it is sure of it. On recordings, fits of a
// whole stretch above it were at the right level and within 0.05 BPM.
inline constexpr double kSureConfidence = 0.8;

// A stretch of samples to leave out of onset detection (the program's own click).
struct ExcludedSpan {
  double begin = 0;  // samples, same origin as the features
  double end = 0;
};

struct TempoFit {
  bool ok = false;
  double bpm = 0;
  double periodSamples = 0;
  double firstBeatSample = 0;  // first beat found on the fitted grid
  double lastBeatSample = 0;   // last beat of the window on the fitted grid
  double confidence = 0;       // 0..1
  int beats = 0;               // grid beats inside the window
  int beatsUsed = 0;           // beats whose onset went into the fit
  int beatsMasked = 0;         // beats under an excluded span (their off-beat was used)
  double residualMs = 0;       // RMS distance of those onsets from the line
  double bpmError = 0;         // standard error of bpm from the scatter of the onsets
  bool doubled = false;        // the octave rule chose the double
  double combBpm = 0;          // the comb's tempo, before the beats are placed one by one
};

struct TempoFitOptions {
  double minBpm = 60;
  double maxBpm = 200;
  // When positive, look only within a few per cent of this tempo (the listener's
  // current estimate) instead of inducing the tempo afresh.
  double seedBpm = 0;
  double seedRange = 0.02;
  // When a number: a beat (samples) of the grid found before; the phase is
  // kept near it instead of found afresh.
  double seedBeatSample = std::numeric_limits<double>::quiet_NaN();
};

// Fits samples [begin, end) of `features`; `excluded` stretches (sorted or not)
// contribute no onsets.
TempoFit FitTempo(const OnsetFeatures& features, double begin, double end,
                  const std::vector<ExcludedSpan>& excluded, const TempoFitOptions& options = {});
