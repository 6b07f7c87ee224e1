#include "peaklist/peak_list.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "peaklist/dta.h"
#include "peaklist/mic.h"
#include "peaklist/pkl_text.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

// Per thread: each worker reads its own files.
thread_local int32_t chargeAssumedFlag = 0;

// A block the reader owns until it hands it over: released when a refused value ends the
// read (under test the fatal path unwinds instead of ending the process).
struct OwnedBlock {
  void *block;
  ~OwnedBlock() { gen_free(block, "readPeaksFromMSMSfile"); }
  void *release() {
    void *kept = block;
    block = nullptr;
    return kept;
  }
};

double fragment_mh(double mz, int32_t charge, double proton) {
  if (charge < 0) {
    int64_t size = -int64_t{charge};
    return static_cast<double>(size) * mz + static_cast<double>(size + 1) * proton;
  }
  if (charge == 0) return mz + proton;
  if (charge == 1) return mz;
  return protonatedMass(charge, mz, proton);
}

bool sorted_by_mz(const SpectrumPeak *peaks, int32_t count) {
  for (int32_t i = 1; i < count; ++i)
    if (compareSpectrumPeaksByMz(&peaks[i - 1], &peaks[i]) > 0) return false;
  return true;
}

}  // namespace

int32_t get_chargeAssumedFlag() { return chargeAssumedFlag; }

double protonMassOf(double hydrogenMass) { return hydrogenMass - kElectronMass; }

double protonatedMass(int32_t charge, double mz, double proton) {
  return static_cast<double>(charge) * mz - static_cast<double>(int64_t{charge} - 1) * proton;
}

PeakListDialect peakListDialectOf(const char *name) {
  // A name without a dot has no extension, whatever its letters.
  const char *dot = strrchr(gen_filename_from_path(name), '.');
  if (dot == nullptr) return PeakListDialect::kPkl;
  const char *extension = dot + 1;
  if (strcasecmp(extension, "dta") == 0) return PeakListDialect::kDta;
  if (strcasecmp(extension, "mic") == 0) return PeakListDialect::kMic;
  if (strcasecmp(extension, "mgf") == 0) return PeakListDialect::kMgf;
  return PeakListDialect::kPkl;
}

SpectrumPeak *readPeaksFromMSMSfile(const char *path, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction) {
  int64_t line_feeds = 0;
  int64_t length = 0;
  char *text = get_input_file_info(path, '\n', 1, 0, &line_feeds, &length);
  OwnedBlock owned_text{text};
  return readPeaksFromMSMStext(path, text, length, line_feeds, parent, spectrum, hydrogenFormula, massFunction);
}

SpectrumPeak *readPeaksFromMSMStext(const char *path, char *text, int64_t length,
                                    int64_t lineFeeds, SpectrumPeak **parent,
                                    PeakListSpectrum *spectrum, const char *hydrogenFormula,
                                    MassFunction massFunction) {
  chargeAssumedFlag = 0;
  PeakListDialect dialect = peakListDialectOf(path);
  // The charged ion's m/z and its M+H differ by protons, not hydrogen atoms.
  double proton = protonMassOf(massFunction(hydrogenFormula));

  // Text stops at a NUL byte, as for every string reader of the file.
  const void *nul = memchr(text, '\0', static_cast<size_t>(length));
  const char *text_end = nul == nullptr ? text + length : static_cast<const char *>(nul);
  PeakListReadScope place(path, text, text_end);

  int64_t capacity = lineFeeds;
  auto *peaks = static_cast<SpectrumPeak *>(
      gen_alloc_zeroed(static_cast<size_t>(capacity) * sizeof(SpectrumPeak), "readPeaksFromMSMSfile"));
  OwnedBlock owned_peaks{peaks};

  bool three_columns = dialect == PeakListDialect::kMic;

  PeakColumns columns{text, text_end};
  PeakColumn parent_line{text_end, text_end};
  if (nextPeakColumn(&columns, true, &parent_line)) {
    // The line is read last, on its own; its feed is consumed with it.
    if (parent_line.end < text_end) place.parentLineCutAt(parent_line.end);
    text[parent_line.end - text] = '\0';
  } else {
    parent_line = PeakColumn{text_end, text_end};
  }

  int32_t count = 0;
  while (count < capacity) {
    PeakColumn mz_column;
    if (!nextPeakColumn(&columns, false, &mz_column)) break;
    double mz = peakColumnNumber(mz_column);
    if (mz == 0.0) break;
    SpectrumPeak &peak = peaks[count];
    peak.mz = mz;
    if (three_columns) {
      peak.intensity = readPeakColumnNumber(&columns, false);
      peak.charge = readPeakColumnInteger(&columns, true);
    } else {
      peak.intensity = readPeakColumnNumber(&columns, true);
      peak.charge = 1;
    }
    peak.mh = fragment_mh(mz, peak.charge, proton);
    ++count;
  }

  spectrum->count = count;
  if (count > 1 && !sorted_by_mz(peaks, count))
    gen_sort(peaks, static_cast<size_t>(count), sizeof(SpectrumPeak), compareSpectrumPeaksByMz);

  interpretMSMStopLine(dialect, parent, parent_line.begin, proton);
  return static_cast<SpectrumPeak *>(owned_peaks.release());
}

int interpretMSMStopLine(PeakListDialect dialect, SpectrumPeak **parent, const char *parentLine,
                         double proton) {
  auto *peak = static_cast<SpectrumPeak *>(
      gen_alloc_zeroed(sizeof(SpectrumPeak), "interpretMSMStopLine"));
  OwnedBlock owned_peak{peak};
  if (parentLine == nullptr) parentLine = "";
  PeakColumns line{parentLine, parentLine + strlen(parentLine)};
  switch (dialect) {
    case PeakListDialect::kDta: readDtaParentLine(&line, proton, peak, &chargeAssumedFlag); break;
    case PeakListDialect::kMic: readMicParentLine(&line, proton, peak, &chargeAssumedFlag); break;
    default: readPklParentLine(&line, proton, peak, &chargeAssumedFlag); break;
  }
  *parent = static_cast<SpectrumPeak *>(owned_peak.release());
  return 0;
}

int interpretMSMStopLine(const char *path, SpectrumPeak **parent, const char *parentLine,
                         double proton) {
  return interpretMSMStopLine(peakListDialectOf(path), parent, parentLine, proton);
}

int compareSpectrumPeaksByMz(const void *a, const void *b) {
  double difference =
      static_cast<const SpectrumPeak *>(a)->mz - static_cast<const SpectrumPeak *>(b)->mz;
  if (difference < 0) return -1;
  if (difference > 0) return 1;
  return 0;
}

int compareSpectrumPeaksByIntensity(const void *a, const void *b) {
  double difference = static_cast<const SpectrumPeak *>(b)->intensity -
                      static_cast<const SpectrumPeak *>(a)->intensity;
  if (difference < 0) return -1;
  if (difference > 0) return 1;
  return 0;
}

double totalSpectrumIntensity(const SpectrumPeak *peaks, int32_t count) {
  double total = 0.0;
  for (int32_t i = 0; i < count; ++i) total += peaks[i].intensity;
  return total;
}

int printSpectrumPeaks(const SpectrumPeak *peaks, int32_t count, FILE *stream) {
  for (int32_t i = 0; i < count; ++i)
    fprintf(stream, "\n%.2f\t%.1f", peaks[i].mz, peaks[i].intensity);
  return 0;
}
