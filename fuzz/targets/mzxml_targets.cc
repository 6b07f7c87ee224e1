// The mzXML readers: the tail and scan index of a whole file, one scan's header, one
// peaks element, and the lookup by parent file name that the viewer uses. The header and
// peaks readers read from a stream over the input itself (fmemopen), at offset 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_harness.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/scan_records.h"
#include "support/gen.h"
#include "targets.h"

namespace {

// A stream over a private copy of the bytes; fmemopen needs at least one byte of room.
struct MemoryStream {
  std::string bytes;
  FILE *stream = nullptr;
  MemoryStream(const uint8_t *data, size_t size) : bytes(reinterpret_cast<const char *>(data), size) {
    if (bytes.empty()) bytes.push_back(' ');
    stream = fmemopen(bytes.data(), bytes.size(), "r");
  }
  ~MemoryStream() {
    if (stream != nullptr) fclose(stream);
  }
};

}  // namespace

void fuzz_mzxml_index(const uint8_t *data, size_t size) {
  std::string path = fuzz_write_file("run.mzXML", data, size);
  auto body = [&] {
    int count = 0;
    int64_t *offsets = nullptr;
    FILE *file = openMZXMLscanIndex(path.c_str(), &count, &offsets);
    fuzz_check(count >= 0, "negative scan count");
    for (int k = 1; k <= count && k <= 4; ++k) {
      // Any number may stand in the index; one beyond the file is read as no scan.
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      ParentFileRecord *parent = nullptr;
      readScanHeaderMZXMLfile(file, offsets[k], &scan, &precursor, &parent);
      freeScanRecord(scan);
      gen_free(precursor, "fuzz");
      freeParentFileRecords(parent, 1);
    }
    gen_free(offsets, "fuzz");
    gen_close_stream(file, "fuzz");
  };
  fuzz_guarded(body, nullptr);
}

void fuzz_mzxml_scan_header(const uint8_t *data, size_t size) {
  MemoryStream input(data, size);
  auto body = [&] {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *parent = nullptr;
    readScanHeaderMZXMLfile(input.stream, 0, &scan, &precursor, &parent);
    freeScanRecord(scan);
    gen_free(precursor, "fuzz");
    freeParentFileRecords(parent, 1);
  };
  fuzz_guarded(body, nullptr);
}

void fuzz_mzxml_peaks(const uint8_t *data, size_t size) {
  if (size < 2) return;
  // The count the scan header would give: the first two bytes.
  int32_t count = static_cast<int32_t>(data[0]) | (static_cast<int32_t>(data[1]) << 8);
  MemoryStream input(data + 2, size - 2);
  auto body = [&] {
    PeakPair *pairs = nullptr;
    readPeaksMZXMLfile(input.stream, 0, &pairs, count);
    gen_free(pairs, "fuzz");
  };
  fuzz_guarded(body, nullptr);
}

void fuzz_mzxml_lookup(const uint8_t *data, size_t size) {
  // The first line is the parent file name looked up; the rest is the run, read from a
  // stream over the bytes, as the viewer reads it from the file.
  const uint8_t *feed = static_cast<const uint8_t *>(memchr(data, '\n', size));
  std::string name = feed == nullptr ? std::string("a.pkl") : std::string(reinterpret_cast<const char *>(data), feed - data);
  size_t skip = feed == nullptr ? 0 : static_cast<size_t>(feed - data) + 1;
  std::string bytes(reinterpret_cast<const char *>(data + skip), size - skip);
  if (bytes.empty()) return;
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  if (stream == nullptr) return;
  bool closed = false;
  auto body = [&] {
    int64_t file_size = static_cast<int64_t>(bytes.size());
    int64_t start = file_size > 512 ? file_size - 512 : 0;
    int count = 0;
    char **tail = getLinesFromXMLfile(stream, start, 512, &count);
    int64_t index_offset = findIndexOffset(tail, count, "parentFileName");
    freeMemoryFromXMLlinesRead(tail, count);
    ParentFileIndex index;
    if (readParentFileIndex(stream, file_size, index_offset, &index) == 0) {
      int64_t offset = findScanOffset(index.lines, index.lineCount, name.c_str());
      ScanOfParentFile found;
      if (readScanOfParentFile(index.stream, offset, name.c_str(), &found) == 0) {
        fuzz_check(found.scan != nullptr && found.precursor != nullptr, "a found scan without its records");
        fuzz_check(found.scan->peaksCount <= 0 || found.pairs != nullptr, "a found scan without its pairs");
      }
      freeScanOfParentFile(&found);
    }
    closed = true;
    closeParentFileIndex(&index, "fuzz");
  };
  // A stop leaves the stream to the end of the process; here it is closed instead.
  if (fuzz_guarded(body, nullptr) != -1 && !closed) fclose(stream);
}
