#pragma once
// The beat period of an onset strength signal, from its autocorrelation: the
// lag (in frames, fractional) in [minLag, maxLag] whose multiples correlate
// best, scored with its half and its multiples up to four so that a 3:2
// rhythm does not win; 0 when the signal is too short or holds nothing.
#include <vector>

double InducePeriod(const std::vector<float>& onsets, double minLag, double maxLag);
