#include "driver/browser.h"

#include <cstdint>
#include <cstdlib>

#include "codec/number_text.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: parse_mzXML_interactive";

// One reply line of standard input, however long, without its line feed.
struct Reply {
  char *text = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  Reply() = default;
  Reply(const Reply &) = delete;
  Reply &operator=(const Reply &) = delete;
  ~Reply() { gen_free(text, kContext); }

  // False when standard input has ended before any character of a new line.
  bool read() {
    length = 0;
    bool got_any = false;
    for (;;) {
      char c;
      if (gen_read_stream(&c, 1, 1, stdin) != 1) break;
      got_any = true;
      if (c == '\n') break;
      put(c);
    }
    put('\0');
    --length;
    return got_any;
  }

  void put(char c) {
    if (length + 1 > capacity) {
      capacity = capacity == 0 ? 512 : capacity * 2;
      text = static_cast<char *>(gen_realloc(text, capacity, kContext));
    }
    text[length++] = c;
  }
};

// The number at the start of the reply as "%d" reads it (leading blanks and a sign
// allowed; a value out of range is clamped). False when the reply holds no number.
bool leading_number(const char *text, int *number) {
  const char *end = nullptr;
  int64_t value = read_integer_text(text, &end);
  if (end == text) return false;
  *number = clamp_to_int32(value);
  return true;
}

// The header and precursor lines, then, for a scan with peaks, the wait for a key; true
// when the peak list is to follow.
bool show_header(const ScanRecord *scan, const PrecursorRecord *precursor) {
  printScanHeader(stdout, scan);
  printPrecursor(stdout, scan->msLevel, precursor);
  if (scan->peaksCount <= 0) return false;
  printf(" ... press enter for peak list");
  gen_flush_stream(stdout, kContext);
  char key;
  gen_read_stream(&key, 1, 1, stdin);
  return true;
}

void show_scan(FILE *stream, int64_t offset) {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *parent_file = nullptr;
  readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &parent_file);
  if (show_header(scan, precursor)) {
    PeakPair *pairs = nullptr;
    readPeaksMZXMLfile(stream, offset, &pairs, scan->peaksCount);
    printPeakPairs(stdout, pairs, scan->peaksCount);
    gen_free(pairs, kContext);
  }
  gen_free(const_cast<char *>(parent_file->parentFileName), kContext);
  freeParentFileRecords(parent_file, 1);
  freeScanRecord(scan);
  gen_free(precursor, kContext);
}

// The same lines for the spectrum at position (from 0) of an mzML file; its arrays are
// decoded only once the peak list is asked for, as an mzXML scan's peaks are.
void show_spectrum(MzmlFile *file, int position) {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  readMzmlSpectrum(file, position, &scan, &precursor, nullptr);
  if (show_header(scan, precursor)) {
    ScanRecord *again = nullptr;
    PrecursorRecord *precursor_again = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, position, &again, &precursor_again, &pairs);
    printPeakPairs(stdout, pairs, again->peaksCount);
    gen_free(pairs, kContext);
    freeScanRecord(again);
    gen_free(precursor_again, kContext);
  }
  freeScanRecord(scan);
  gen_free(precursor, kContext);
}

// Prompts for scan numbers until 'q' or the end of input, showing each one in range.
// scan_count is read at every prompt: finding the scans by reading can change it.
template <typename Show>
void prompt_for_scans(const int &scan_count, Show show) {
  Reply reply;
  // Like a "%d" conversion into a kept variable: a reply without a number leaves the
  // number last entered in force, and 0 (no number yet) is out of range.
  int scan_number = 0;
  for (;;) {
    printf("\nEnter a scan number (1-%d) or 'q' to quit: ", scan_count);
    gen_flush_stream(stdout, kContext);
    if (!reply.read()) break;
    if (reply.text[0] == 'q') break;
    if (reply.length == 0) continue;
    leading_number(reply.text, &scan_number);
    if (scan_number < 1 || scan_number > scan_count) continue;
    show(scan_number);
  }
}

}  // namespace

int printScanHeader(FILE *stream, const ScanRecord *scan) {
  const char lf = '\n';
  fprintf(stream, "%c", lf);
  fprintf(stream, "\tnum\t%ld", static_cast<long>(scan->num));
  fprintf(stream, "%c\t\tmsLevel\t%d", lf, scan->msLevel);
  fprintf(stream, "%c\t\tpeaksCount\t%ld", lf, static_cast<long>(scan->peaksCount));
  fprintf(stream, "%c\t\tpolarity\t%s", lf, scan->polarity != nullptr ? scan->polarity : "");
  fprintf(stream, "%c\t\tscanType\t%s", lf, scan->scanType != nullptr ? scan->scanType : "");
  fprintf(stream, "%c\t\tcentroided\t%d", lf, scan->centroided);
  fprintf(stream, "%c\t\tretentionTime\tPT%.2fS", lf, scan->retentionTime);
  fprintf(stream, "%c\t\tcollisionEnergy\t%0.2f", lf, scan->collisionEnergy);
  fprintf(stream, "%c\t\tstartMz\t%.1f", lf, scan->startMz);
  fprintf(stream, "%c\t\tendMz\t%.1f", lf, scan->endMz);
  fprintf(stream, "%c\t\tlowMz\t%.1f", lf, scan->lowMz);
  fprintf(stream, "%c\t\thighMz\t%.1f", lf, scan->highMz);
  fprintf(stream, "%c\t\tbasePeakMz\t%f", lf, scan->basePeakMz);
  fprintf(stream, "%c\t\tbasePeakIntensity\t%e", lf, scan->basePeakIntensity);
  fprintf(stream, "%c\t\ttotIonCurrent\t%e", lf, scan->totIonCurrent);
  if (scan->scanEvent >= 0) fprintf(stream, "%c\t\tscanEvent\t%d", lf, scan->scanEvent);
  if (scan->scanEventTrigger >= 0)
    fprintf(stream, "%c\t\tscanEventTrigger\t%d", lf, scan->scanEventTrigger);
  fprintf(stream, "%c\t\tdetector\t%s", lf,
          scan->msMassAnalyzer != nullptr ? scan->msMassAnalyzer : "");
  fprintf(stream, "%c", lf);
  return 0;
}

int printPrecursor(FILE *stream, int msLevel, const PrecursorRecord *precursor) {
  if (msLevel < 2) return 1;
  const char lf = '\n';
  fprintf(stream, "%c\t\tprecursorMz\t%f", lf, precursor->precursorMz);
  fprintf(stream, "%c\t\tprecursorCharge\t%d", lf, precursor->precursorCharge);
  fprintf(stream, "%c\t\tprecursorIntensity\t%0.2f", lf, precursor->precursorIntensity);
  fprintf(stream, "%c\t\tprecursorScanNum\t%d", lf, precursor->precursorScanNum);
  fprintf(stream, "%c", lf);
  return 0;
}

int parse_mzXML_interactive(const char *name) {
  printf(" before opening file: %s\n", name);
  MzxmlScanIndex *index = openScanIndex(name);
  printf(" opened file: %s\n", name);

  prompt_for_scans(index->count, [&](int scan_number) {
    int64_t offset = scanOffset(index, scan_number);
    show_scan(index->stream, offset);
  });

  closeScanIndex(index);
  printf("\nQuit.\n");
  return 0;
}

int parse_mzML_interactive(const char *name) {
  printf(" before opening file: %s\n", name);
  if (!gen_file_exists(name)) gen_stop(1, "\n<BR>File dose not exist: %s", gen_message_value(name));
  MzmlFile *file = openMzmlFile(name);
  int count = static_cast<int>(file->offsets.size());
  printf("\n<BR>file_size (bytes): %lld", static_cast<long long>(file->file_size));
  printf("\n<br><indexListOffset> Offset found at %lld", static_cast<long long>(file->indexListOffset));
  if (file->index_used) {
    printf("\n<BR>Reading the spectrum index....\n");
    printf(" Done. Found %d scans\n", count);
  } else {
    printf("\nNo usable scan index: %d scans found by reading the file.\n", count);
  }
  printf(" opened file: %s\n", name);
  prompt_for_scans(count, [&](int scan_number) { show_spectrum(file, scan_number - 1); });
  closeMzmlFile(file);
  printf("\nQuit.\n");
  return 0;
}
