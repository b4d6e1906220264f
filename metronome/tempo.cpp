/*
 * Steps, checks, converts and formats tempo counts; steps clamp at the limits, while doubling and
 * halving refuse.
 */
#include "metronome/tempo.h"

#include <cstdio>

namespace {
UINT Step(BOOL bFine) { return bFine ? TEMPO_STEP_FINE : TEMPO_STEP_COARSE; }
}  // namespace

UINT TempoStepUp(UINT nTempo, BOOL bFine) {
  const UINT step = Step(bFine);
  // Compares the room left, not the sum, so nothing wraps: 29950 with a coarse step gives 30000.
  return nTempo >= TEMPO_MAX || TEMPO_MAX - nTempo < step ? TEMPO_MAX : nTempo + step;
}

UINT TempoStepDown(UINT nTempo, BOOL bFine) {
  const UINT step = Step(bFine);
  // The limit test comes first because the unsigned subtraction would wrap below it; 5050 less 100
  // gives 5000.
  return nTempo <= TEMPO_MIN || nTempo - TEMPO_MIN < step ? TEMPO_MIN : nTempo - step;
}

std::optional<UINT> TempoDoubled(UINT nTempo) {
  if (nTempo < TEMPO_MIN || nTempo > TEMPO_MAX / 2) return std::nullopt;
  return nTempo * 2;
}

std::optional<UINT> TempoHalved(UINT nTempo) {
  if (nTempo < TEMPO_MIN * 2 || nTempo > TEMPO_MAX) return std::nullopt;
  // Rounds odd counts up: 10001 gives 5001.
  return (nTempo + 1) / 2;
}

UINT TempoValidate(UINT nTempo) {
  return nTempo >= TEMPO_MIN && nTempo <= TEMPO_MAX ? nTempo : TEMPO_DEFAULT;
}

// 60000 ms times 100 hundredths, over the count: 11000 gives 545.
UINT TempoToPeriod(UINT nTempo) { return 6000000u / nTempo; }

TimerPeriod TempoToBeatLength(UINT nTempo) {
  // 60 s * 1e9 ns * 100 hundredths / count.
  return TimerPeriod{6'000'000'000'000ull, nTempo};
}

std::string TempoToText(UINT nTempo) {
  // The single-precision 0.01 widened to double, as the classic display did;
  // exact in hundredths for every count up to 30000.
  const double value = static_cast<double>(nTempo) * static_cast<double>(0.01f);
  char text[32];
  std::snprintf(text, sizeof text, "%3.02f", value);
  return text;
}
