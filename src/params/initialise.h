// The suite's shared start-up sequence for a CGI run: output and error reporting, the
// installation directory, the request, the defaults, the chemistry configuration, the
// amino-acid weights, the peak-picking settings and the files of the selected mode.
#pragma once

#include <cstdint>

// The suite's peak-picking settings. This program stores them and reads nothing of them.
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

// Runs the start-up sequence. Every failure ends the run with the HTML error page and
// status 1. Returns 1.
int initaliseSifter(const char *program_name, int argc, char **argv);
