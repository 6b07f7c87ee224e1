// The suite's peak-picking settings, kept for the run. The start-up sequence fills them
// from the request; this program stores them and reads nothing of them.
#pragma once

#include <cstdint>

struct PeakPickParams {
  double minimumPeakWidth = 0;
  int32_t minSignalNoiseRatio = 5;
  int32_t windowSize = 30;
  double minRelativeIntensityPercent = 0;
  int32_t peakLimitCount = 1000;
  int32_t smoothing = 0;
  int32_t baseline = 0;
  char centroid = 1;
};

// A new copy of the settings (released with gen_free).
PeakPickParams *get_PeakPickParams();
// Stores every field but the last.
void set_PeakPickParams(const PeakPickParams *params);
