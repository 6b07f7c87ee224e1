#include "driver/viewer_usi.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/viewer_extract.h"
#include "peaklist/parent_beacon.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/scan_records.h"
#include "support/data_root.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

const char *const kContext = "Function: viewer_spectrum_from_usi";

std::string with_slash(std::string directory) {
  if (directory.empty()) return "./";
  if (directory.back() != '/') directory += '/';
  return directory;
}

[[noreturn]] void not_found(const std::string &usi, const std::string &what) {
  gen_set_failure_status(404);
  gen_fatal_message("\n<BR>No spectrum for the USI %s: %s.\n", gen_message_value(usi.c_str()),
                    gen_message_value(what.c_str()));
}

// "scan=N" of a native id, or -1.
int64_t scan_of_native_id(const std::string &id) {
  size_t at = id.rfind("scan=");
  if (at == std::string::npos || (at > 0 && id[at - 1] != ' ')) return -1;
  int64_t value = 0;
  size_t i = at + 5;
  if (i >= id.size()) return -1;
  for (; i < id.size() && id[i] != ' '; ++i) {
    if (id[i] < '0' || id[i] > '9' || value > 2147483647) return -1;
    value = value * 10 + (id[i] - '0');
  }
  return value;
}

void fill_record(PeakListSpectrum *record, const PrecursorRecord *precursor, const PeakPair *pairs, int32_t count,
                 int32_t ms_level) {
  record->parent = makeParentBeaconPeak(precursor->precursorMz, precursor->precursorIntensity,
                                        precursor->precursorCharge);
  record->msLevel = ms_level;
  if (count > 0 && pairs != nullptr) {
    record->count = count;
    record->peaks = SimplePeaksToVerolithPeaks(pairs, count);
  }
}

// The scan of an mzXML run at offset, when its number is wanted (or any number for -1).
bool read_mzxml_scan(FILE *stream, int64_t offset, int64_t wanted, PeakListSpectrum *record) {
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *parent_file = nullptr;
  readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &parent_file);
  bool taken = offset >= 0 && (wanted < 0 || scan->num == wanted);
  if (taken) {
    PeakPair *pairs = nullptr;
    if (scan->peaksCount > 0) readPeaksMZXMLfile(stream, offset, &pairs, scan->peaksCount);
    fill_record(record, precursor, pairs, scan->peaksCount, scan->msLevel);
    gen_free(pairs, kContext);
  }
  gen_free(const_cast<char *>(parent_file->parentFileName), kContext);
  freeParentFileRecords(parent_file, 1);
  gen_free(precursor, kContext);
  freeScanRecord(scan);
  return taken;
}

bool mzxml_spectrum(const std::string &path, const UniversalSpectrumId &usi, PeakListSpectrum *record) {
  int64_t wanted = -1, position = -1;
  if (usi.index_type == "scan") wanted = usi.number;
  else if (usi.index_type == "index") position = usi.number;
  else if ((wanted = scan_of_native_id(usi.index)) < 0) return false;
  int64_t size = 0, index_offset = -1;
  FILE *stream = openMZXMLfileForReading(path.c_str(), 0, "<indexOffset>", &size, &index_offset);
  int count = 0;
  int64_t *offsets = nullptr;
  if (index_offset >= 0) {
    int line_count = 0;
    char **lines = getLinesFromXMLfile(stream, index_offset, size - index_offset, &line_count);
    offsets = readScanIndex(lines, line_count, &count);
    // The index names each offset by its scan's number: the entry of that number is
    // tried first, as most runs number their scans in index order.
    if (wanted >= 0) {
      int64_t offset = findScanOffset(lines, line_count, std::to_string(wanted).c_str());
      if (offset >= 0 && read_mzxml_scan(stream, offset, wanted, record)) {
        freeMemoryFromXMLlinesRead(lines, line_count);
        gen_free(offsets, kContext);
        gen_close_stream(stream, kContext);
        return true;
      }
    }
    freeMemoryFromXMLlinesRead(lines, line_count);
  }
  if (offsets == nullptr || count == 0) {
    gen_free(offsets, kContext);
    offsets = findScansByReading(stream, &count);
  }
  bool found = false;
  if (position >= 0) {
    if (position < count) found = read_mzxml_scan(stream, offsets[position + 1], -1, record);
  } else {
    for (int i = 1; i <= count && !found; ++i) found = read_mzxml_scan(stream, offsets[i], wanted, record);
  }
  gen_free(offsets, kContext);
  gen_close_stream(stream, kContext);
  return found;
}

bool mzml_spectrum(const std::string &path, const UniversalSpectrumId &usi, PeakListSpectrum *record) {
  MzmlFile *file = openMzmlFile(path.c_str());
  int count = static_cast<int>(file->offsets.size());
  int position = -1;
  if (usi.index_type == "index") {
    if (usi.number < count) position = static_cast<int>(usi.number);
  } else if (usi.index_type == "nativeId") {
    for (int i = 0; i < static_cast<int>(file->ids.size()) && position < 0; ++i)
      if (file->ids[i] == usi.index) position = i;
  } else {
    for (int i = 0; i < static_cast<int>(file->ids.size()) && position < 0; ++i)
      if (scan_of_native_id(std::string(file->ids[i])) == usi.number) position = i;
    // Ids without "scan=N" (or none, after a reading pass): each spectrum's own number.
    for (int i = 0; i < count && position < 0; ++i) {
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      readMzmlSpectrum(file, i, &scan, &precursor, nullptr);
      if (scan->num == usi.number) position = i;
      freeScanRecord(scan);
      gen_free(precursor, kContext);
    }
  }
  if (position >= 0) {
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    readMzmlSpectrum(file, position, &scan, &precursor, &pairs);
    fill_record(record, precursor, pairs, scan->peaksCount, scan->msLevel);
    gen_free(pairs, kContext);
    freeScanRecord(scan);
    gen_free(precursor, kContext);
  }
  closeMzmlFile(file);
  return position >= 0;
}

}  // namespace

std::string usi_collections_directory(const char *given) {
  if (given != nullptr) return with_slash(given);
  const char *configured = gen_environment_lookup("SCANBINDER_COLLECTIONS");
  if (configured != nullptr && configured[0] != '\0') return with_slash(configured);
  const char *root = data_root();
  if (root != nullptr) return with_slash(root);
  return "./";
}

UniversalSpectrumId viewer_usi_from_text(const char *text) {
  UniversalSpectrumId usi;
  std::string reason = parse_usi(text, &usi);
  if (!reason.empty()) {
    gen_set_failure_status(400);
    gen_fatal_message("\n<BR>Cannot read the USI %s: %s.\n", gen_message_value(text), gen_message_value(reason.c_str()));
  }
  return usi;
}

void viewer_spectrum_from_usi(const UniversalSpectrumId &usi, const char *collections, PeakListSpectrum *record) {
  std::string text = usi_text(usi);
  std::string collection = usi_collections_directory(collections) + usi.collection;
  std::string mzxml = collection + "/" + usi.run + ".mzXML";
  std::string mzml = collection + "/" + usi.run + ".mzML";
  data_root_require(collection.c_str());
  data_root_require(mzxml.c_str());
  data_root_require(mzml.c_str());
  if (!gen_is_directory(collection.c_str())) not_found(text, "there is no collection " + usi.collection);
  bool found;
  if (gen_file_exists(mzxml.c_str()) && !gen_is_directory(mzxml.c_str())) {
    found = mzxml_spectrum(mzxml, usi, record);
  } else if (gen_file_exists(mzml.c_str()) && !gen_is_directory(mzml.c_str())) {
    found = mzml_spectrum(mzml, usi, record);
  } else {
    not_found(text, "the collection " + usi.collection + " holds no run " + usi.run + " (.mzXML or .mzML)");
  }
  if (!found) not_found(text, "the run " + usi.run + " holds no " + usi.index_type + " " + usi.index);
}

std::string viewer_usi_of_pkl(const char *pkl_path, const char *collections_given) {
  char *derived = viewer_mzxml_path(pkl_path, 0);
  std::string mzxml_path = derived;
  gen_free(derived, kContext);
  derived = viewer_mzml_path(pkl_path);
  std::string mzml_path = derived;
  gen_free(derived, kContext);
  // The viewer takes the mzXML run first, as it looks there first.
  bool mzml = !gen_file_exists(mzxml_path.c_str()) && gen_file_exists(mzml_path.c_str());
  const std::string &run_path = mzml ? mzml_path : mzxml_path;
  size_t slash = run_path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : run_path.substr(0, slash);
  std::string run_file = slash == std::string::npos ? run_path : run_path.substr(slash + 1);
  std::string run = run_file.substr(0, run_file.rfind('.'));
  std::string resolved = gen_resolved_path(directory.c_str());
  size_t last = resolved.rfind('/');
  if (last == std::string::npos || last == 0) return "";
  std::string collection = resolved.substr(last + 1);
  std::string collections = gen_resolved_path(usi_collections_directory(collections_given).c_str());
  if (resolved.substr(0, last) != collections || !gen_file_exists(run_path.c_str())) return "";
  if (!data_root_allows(run_path.c_str())) return "";
  // A name the identifier could not spell back (a ':' in it, a character a name may not
  // hold) has no USI.
  UniversalSpectrumId probe;
  if (collection.find(':') != std::string::npos || run.find(':') != std::string::npos ||
      !parse_usi(("mzspec:" + collection + ":" + run + ":scan:0").c_str(), &probe).empty())
    return "";
  const char *name = gen_filename_from_path(pkl_path);
  std::string prefix = "mzspec:" + collection + ":" + run + ":scan:";
  std::string usi;
  if (mzml) {
    MzmlFile *file = openMzmlFile(run_path.c_str());
    int position = findMzmlSpectrumOfSourceFile(file, name);
    if (position >= 0) {
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      readMzmlSpectrum(file, position, &scan, &precursor, nullptr);
      usi = prefix + std::to_string(scan->num);
      freeScanRecord(scan);
      gen_free(precursor, kContext);
    }
    closeMzmlFile(file);
    return usi;
  }
  ParentFileIndex index;
  if (openParentFileIndex(run_path.c_str(), 0, "parentFileName", &index) == 0) {
    ScanOfParentFile found;
    if (readScanOfParentFile(index.stream, findScanOffset(index.lines, index.lineCount, name), name, &found) == 0)
      usi = prefix + std::to_string(found.scan->num);
    freeScanOfParentFile(&found);
  }
  closeParentFileIndex(&index, kContext);
  return usi;
}
