#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codec/sha1.h"
#include "driver/jobs.h"
#include "mzxml/read/peaks_reader.h"
#include "mzxml/read/scan_header.h"
#include "mzxml/read/scan_recovery.h"
#include "mzxml/read/scan_records.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "peaklist/pkl_text.h"
#include "support/gen.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

const char *const kContext = "Function: expand_mzXML_to_pkl";

// Output names are composed in a buffer of this many bytes, terminator included.
constexpr size_t kOutputNameSize = 1024;

// The run is read through a window of this many bytes: some hundreds of scans of a few
// hundred peaks each come in with one read of the file.
constexpr size_t kReadWindowBytes = 1 << 20;

// The name comes from the file, not from us: anything that would leave the output
// directory, or name the directory itself, is refused.
bool is_unsafe_file_name(const char *name) {
  return name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
         strpbrk(name, "/\\") != nullptr;
}

// Only scans made from a peak list can become one again.
bool can_be_written(const ScanRecord *scan, const PrecursorRecord *precursor,
                    const char *parent_file_name) {
  return scan->msLevel > 1 && scan->peaksCount > 0 && precursor->precursorMz > 0 &&
         strlen(parent_file_name) > 1;
}

void compose_output_name(char *name, const char *directory, const char *file_name) {
  int length = snprintf(name, kOutputNameSize, "%s%s", directory, file_name);
  if (length < 0 || static_cast<size_t>(length) >= kOutputNameSize)
    gen_fatal_message("Output file name too long (%d bytes, at most %d).\n%s\nFilename = %s%s.\n",
                      length, static_cast<int>(kOutputNameSize - 1), kContext,
                      gen_message_value(directory), gen_message_value(file_name));
}

// The file appears under its name only once every byte is on disk; a run that fails on
// the way (a full disk) leaves an earlier file of that name as it was.
void write_pkl_file(const char *name, const PklText *text) {
  GenOutputFile *output = gen_open_output_file(name, kContext);
  // The whole text goes out in one write; the stream's own buffer would only copy it.
  setvbuf(output->stream, nullptr, _IONBF, 0);
  if (fwrite(text->bytes, 1, text->length, output->stream) != text->length)
    gen_fatal_system_message(errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", kContext,
                             gen_message_value(name));
  gen_commit_output(output, kContext);
}

}  // namespace

int expand_mzXML_to_pkl(const char *mzxml_name) {
  FILE *log = get_logStream();
  MzxmlScanIndex *index = openScanIndex(mzxml_name);
  FILE *file = index->stream;
  bool damage_named = false;
  // The readers position and read in small steps, several times a scan; the window
  // serves them from memory, at the file's own offsets, so what they read and report is
  // what they would read and report from the file.
  FILE *stream = gen_open_read_window(file, kReadWindowBytes, kContext);
  const char *directory = get_logFileDir();
  char output_name[kOutputNameSize];
  PklText text{};
  bool exact = get_exactPeaks() != 0;
  ProgressReporter *progress = get_progress();
  progress->phase("written");

  // The count is read at every step: a damaged entry found on the way replaces the index
  // by the scans found by reading.
  for (int k = 1; k <= index->count; ++k) {
    int64_t offset = scanOffset(index, k);
    if (index->recovered && !damage_named) {
      fprintf(log, "\n<BR>Damaged scan index: %s.", html_text_escaped(index->damage));
      damage_named = true;
    }
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *parent_file = nullptr;
    readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &parent_file);
    const char *parent_file_name = parent_file->parentFileName;

    // One write for the scan's line: the log is unbuffered, and a write per value would
    // cost more than the file itself.
    fprintf(log, "\n<BR>num %ld msLevel %d parentFileName %s parentFileID %s precursorMz %f peaksCount %d",
            static_cast<long>(scan->num), scan->msLevel, html_text_escaped(parent_file_name),
            html_text_escaped(parent_file->parentFileID), precursor->precursorMz, scan->peaksCount);

    PeakPair *pairs = nullptr;
    readPeaksMZXMLfile(stream, offset, &pairs, scan->peaksCount);

    if (!can_be_written(scan, precursor, parent_file_name)) {
      gen_stop(1, "\n<BR>No file written peaksCount read %d", scan->peaksCount);
    }
    if (is_unsafe_file_name(parent_file_name)) {
      gen_stop(1, "\n<BR>No file written: unsafe parentFileName %s", html_text_escaped(parent_file_name));
    }

    compose_output_name(output_name, directory, parent_file_name);
    (exact ? formatExactPklText : formatPklText)(&text, precursor->precursorMz,
                                                 precursor->precursorIntensity,
                                                 precursor->precursorCharge, pairs, scan->peaksCount);
    // The file holds exactly these bytes once it is written (a failed write ends the run),
    // so they are digested here rather than read back from the disk.
    char *digest = sha1OfBytes(reinterpret_cast<const unsigned char *>(text.bytes), text.length);
    write_pkl_file(output_name, &text);
    const PeakPair &last = pairs[scan->peaksCount - 1];
    fprintf(log, "\n<BR>Wrote file: %s peaksCount read %d Final sha1 %s %f % f", html_text_escaped(output_name),
            scan->peaksCount, digest, last.mz, last.intensity);
    gen_free(digest, kContext);

    gen_free(precursor, kContext);
    gen_free(const_cast<char *>(parent_file_name), kContext);
    freeParentFileRecords(parent_file, 1);
    gen_free(pairs, kContext);
    freeScanRecord(scan);
    progress->report(k, index->count);
  }
  progress->finish();

  // One flush of the file system for all the files, instead of one per file (a few times
  // the cost of writing them, measured by bench/durability_bench): a power loss before
  // this point may cost files of this run, never an earlier file's whole content.
  if (index->count > 0) gen_sync_file_system(directory, kContext);
  freePklText(&text);
  gen_close_stream(stream, kContext);
  closeScanIndex(index);
  return 0;
}
