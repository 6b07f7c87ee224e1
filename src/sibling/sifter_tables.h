// The result tables of the suite's feature-extraction mode. This program only opens them
// for appending and heads the ones that are new; the extraction mode writes their rows.
#pragma once

#include <cstdio>

struct SifterOutputStreams {
  FILE *chargeCheckStream;
  FILE *rejectStream;
  FILE *featuresStream;
  FILE *runStatsStream;  // null when the run's data file is a RAW file
};

// Opens the tables in logFileDir (appended to directly: it ends with its separator, or is
// empty for the current directory) and writes the header of each new table. Every
// failure (a table that cannot be opened or written, an unsupported SILAC modification)
// ends the run through the fatal path. Returns 0.
int openSifterOutputFiles();

// The streams opened; they stay open until the process ends.
const SifterOutputStreams *get_sifterOutputStreams();
