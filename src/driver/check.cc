#include "driver/check.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codec/archive_text.h"
#include "codec/sha1.h"
#include "driver/check_report.h"
#include "peaklist/mgf.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_lookup.h"
#include "runs/scan_records.h"
#include "runs/xml/xml_text.h"
#include "support/cgi_header.h"
#include "support/data_root.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/name_list.h"
#include "support/progress.h"
#include "support/read_window.h"

namespace {

constexpr size_t kReadWindowBytes = size_t{1} << 20;

const char *const kContext = "Function: run_check_job";

// The sha1 element stands in the file's last bytes, after both indexes' offsets.
constexpr int64_t kTailBytes = 4096;

struct IndexEntry {
  std::string id;  // unescaped
  int64_t offset = -1;
};

// The scan index as the check goes through it more than once: each entry's id and offset.
// The parentFileName index is gone through once, as it is read.
struct Index {
  bool present = false;
  std::vector<int64_t> offsets;
  NameList ids;  // unescaped; "" for an entry without one
  size_t size() const { return offsets.size(); }
};

// Calls on_line for each line of the length bytes at start, as getLinesFromXMLfile cuts
// them (the runs between line feeds that are not empty; a last one without its line feed
// only when empty lines left it room), a block at a time rather than the whole text at
// once. The stream is positioned before each block, so on_line may read elsewhere in it.
template <typename OnLine>
void for_each_line(FILE *stream, int64_t start, int64_t length, OnLine on_line) {
  std::vector<char> block(1 << 20);
  std::string line;
  int64_t feeds = 0;
  int64_t lines = 0;
  for (int64_t done = 0; done < length;) {
    if (fseeko(stream, static_cast<off_t>(start + done), SEEK_SET) != 0) break;
    size_t want = static_cast<size_t>(std::min<int64_t>(length - done, static_cast<int64_t>(block.size())));
    size_t got = gen_read_stream(block.data(), 1, want, stream);
    if (got == 0) break;
    done += static_cast<int64_t>(got);
    for (const char *p = block.data(), *end = block.data() + got; p < end;) {
      const char *feed = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
      if (feed == nullptr) {
        line.append(p, static_cast<size_t>(end - p));
        break;
      }
      line.append(p, static_cast<size_t>(feed - p));
      ++feeds;
      if (!line.empty()) {
        ++lines;
        on_line(line.c_str());
      }
      line.clear();
      p = feed + 1;
    }
  }
  if (!line.empty() && lines < feeds) on_line(line.c_str());
}

// One scan's header records, released with the object.
struct ScanHeader {
  ScanHeader(FILE *stream, int64_t offset) {
    readScanHeaderMZXMLfile(stream, offset, &scan, &precursor, &parent_file);
  }
  ~ScanHeader() {
    gen_free(precursor, kContext);
    gen_free(const_cast<char *>(parent_file->parentFileName), kContext);
    freeParentFileRecords(parent_file, 1);
    freeScanRecord(scan);
  }
  ScanHeader(const ScanHeader &) = delete;
  ScanHeader &operator=(const ScanHeader &) = delete;
  ScanRecord *scan = nullptr;
  PrecursorRecord *precursor = nullptr;
  ParentFileRecord *parent_file = nullptr;
};

// One run's check: the steps below read the file through it, count what they read and
// print a line for each problem.
struct Check : CheckReport {
  Check(const char *name, FILE *stream, int64_t size) : CheckReport(name), stream_(stream), size_(size) {}

  // count bytes at offset, fewer at the end of the file.
  std::string bytes_at(int64_t offset, size_t count) {
    std::string bytes(count, '\0');
    if (offset < 0 || fseeko(stream_, static_cast<off_t>(offset), SEEK_SET) != 0) return "";
    bytes.resize(gen_read_stream(bytes.data(), 1, count, stream_));
    return bytes;
  }

  // Whether a scan's start tag begins at offset: writers point either at its '<' or, as
  // this program does, at the blanks that indent it.
  bool starts_scan(int64_t offset) {
    std::string bytes = bytes_at(offset, 64);
    size_t at = bytes.find_first_not_of(" \t\r\n");
    return at != std::string::npos && bytes.compare(at, 5, "<scan") == 0 && at + 5 < bytes.size() &&
           strchr(" \t\r\n", bytes[at + 5]) != nullptr;
  }

  void check_digest();
  bool read_indexes();
  // Each entry of the scan index (or of the parentFileName index), in order, read from
  // the file's index lines.
  template <typename OnEntry>
  void for_each_index_entry(bool scan_index, OnEntry on_entry);
  void check_scan_index();
  void check_parent_index();
  void check_scans();

  FILE *stream_;
  int64_t size_;
  int64_t index_offset_ = -1;
  int64_t parent_index_offset_ = -1;
  int64_t index_lines_start_ = -1;
  Index scan_index_;
  Index parent_index_;  // present only: its entries are counted as they are gone through
  size_t parent_entries_ = 0;
  PeakListsBeside beside_{""};
  // The bytes an archived run keeps of its files, checked against their scans' SHA-1: a
  // file of one spectrum at its scan, an MGF file from its scans' parts once all are read.
  struct KeptFile {
    Sha1Context digest{};
    std::string id;
    int first_scan = 0;
  };
  std::map<std::string, KeptFile> kept_files_;
  int kept_verified_ = 0;
  void check_kept_bytes(int num, int64_t offset, const ParentFileRecord *parent_file);
  void finish_kept_files();
  int scans_read_ = 0;
};

// The digest covers every byte from the start through "<sha1>"; the 40 characters after
// it must be that digest.
void Check::check_digest() {
  int64_t tail_start = size_ > kTailBytes ? size_ - kTailBytes : 0;
  std::string tail = bytes_at(tail_start, static_cast<size_t>(size_ - tail_start));
  size_t at = tail.rfind("<sha1>");
  if (at == std::string::npos) {
    problem("sha1: no sha1 element in the last %lld bytes (the file is cut, or was written without one)",
            static_cast<long long>(kTailBytes));
    return;
  }
  std::string stated = tail.substr(at + 6, SHA1_TEXT_LENGTH);
  int64_t covered = tail_start + static_cast<int64_t>(at) + 6;
  Sha1Context context{};
  sha1Reset(&context);
  if (fseeko(stream_, 0, SEEK_SET) != 0)
    gen_fatal_system_message(errno, "File read failure.\n%s\nFilename = %s.\n", kContext, gen_message_value(name_));
  std::vector<unsigned char> block(1 << 20);
  for (int64_t left = covered; left > 0;) {
    size_t want = static_cast<size_t>(left < static_cast<int64_t>(block.size()) ? left : block.size());
    size_t got = gen_read_stream(block.data(), 1, want, stream_);
    if (got == 0) break;
    sha1Update(&context, block.data(), got);
    left -= static_cast<int64_t>(got);
  }
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Finish(&context, digest);
  char actual_text[SHA1_TEXT_LENGTH + 1];
  sha1DigestText(digest, actual_text);
  std::string actual = actual_text;
  if (tail.compare(at + 6 + SHA1_TEXT_LENGTH, 7, "</sha1>") != 0 || stated.size() != SHA1_TEXT_LENGTH) {
    problem("sha1: the sha1 element holds no 40-character digest");
  } else if (strcasecmp(stated.c_str(), actual.c_str()) != 0) {
    problem("sha1: the file's digest is %s, its sha1 element says %s", actual.c_str(), stated.c_str());
  }
}

// An "<offset id=...>N</offset>" line's id (unescaped) and number.
bool read_offset_line(const char *line, IndexEntry *entry) {
  const char *tag = strstr(line, "<offset");
  if (tag == nullptr) return false;
  const char *close = strchr(tag, '>');
  if (close == nullptr) return false;
  XmlWantedAttribute id;
  id.name = "id";
  readXMLattributes(tag, static_cast<size_t>(close - tag), &id, 1);
  if (id.present) {
    std::vector<char> text(id.found.valueLength + 1);
    unescapeXMLattribute(text.data(), text.size(), id.found.value, id.found.valueLength);
    entry->id = text.data();
  }
  entry->offset = numberAfterFirstGreaterThan(tag);
  return true;
}

bool Check::read_indexes() {
  int64_t size = 0;
  FILE *probe = openMZXMLfileForReading(name_, 0, "<indexOffset>", &size, &index_offset_);
  gen_close_stream(probe, kContext);
  probe = openMZXMLfileForReading(name_, 0, "parentFileName", &size, &parent_index_offset_);
  gen_close_stream(probe, kContext);
  if (index_offset_ < 0 || index_offset_ >= size_) {
    if (index_offset_ < 0)
      problem("index: no indexOffset in the last 512 bytes (the file is cut, or not indexed)");
    else
      problem("index: indexOffset %lld lies beyond the file's %lld bytes", static_cast<long long>(index_offset_),
              static_cast<long long>(size_));
    return false;
  }
  if (parent_index_offset_ >= size_) {
    problem("index: the parentFileName indexOffset %lld lies beyond the file's %lld bytes",
            static_cast<long long>(parent_index_offset_), static_cast<long long>(size_));
    parent_index_offset_ = -1;
  }
  // This program writes the parentFileName index before the scan index.
  index_lines_start_ = parent_index_offset_ >= 0 && parent_index_offset_ < index_offset_ ? parent_index_offset_
                                                                                         : index_offset_;
  for_each_index_entry(true, [&](const IndexEntry &entry) {
    scan_index_.offsets.push_back(entry.offset);
    scan_index_.ids.add(entry.id.data(), entry.id.size(), kContext);
  });

  if (bytes_at(index_offset_, 6) != "<index") {
    problem("index: indexOffset %lld does not start an index", static_cast<long long>(index_offset_));
    return false;
  }
  if (parent_index_offset_ >= 0 && bytes_at(parent_index_offset_, 6) != "<index")
    problem("index: the parentFileName indexOffset %lld does not start an index",
            static_cast<long long>(parent_index_offset_));
  if (!scan_index_.present) problem("index: no scan index at indexOffset %lld", static_cast<long long>(index_offset_));
  return scan_index_.present;
}

template <typename OnEntry>
void Check::for_each_index_entry(bool scan_index, OnEntry on_entry) {
  Index *current = nullptr;
  for_each_line(stream_, index_lines_start_, size_ - index_lines_start_, [&](const char *line) {
    if (strstr(line, "<index ") != nullptr || strstr(line, "<index>") != nullptr) {
      current = strstr(line, "\"parentFileName\"") != nullptr ? &parent_index_ : &scan_index_;
      current->present = true;
      return;
    }
    if (strstr(line, "</index>") != nullptr) {
      current = nullptr;
      return;
    }
    IndexEntry entry;
    if (current == (scan_index ? &scan_index_ : &parent_index_) && read_offset_line(line, &entry)) {
      if (!scan_index) ++parent_entries_;
      on_entry(entry);
    }
  });
}

void Check::check_scan_index() {
  for (size_t k = 0; k < scan_index_.size(); ++k) {
    int64_t offset = scan_index_.offsets[k];
    const char *id = scan_index_.ids[k];
    if (!starts_scan(offset)) {
      problem("scan index: entry %zu (id %s) at offset %lld does not start a scan", k + 1, id,
              static_cast<long long>(offset));
      continue;
    }
    ScanHeader header(stream_, offset);
    if (id[0] != '\0' && std::to_string(header.scan->num) != id)
      problem("scan index: entry %zu (id %s) at offset %lld is scan %d", k + 1, id, static_cast<long long>(offset),
              header.scan->num);
  }
}

void Check::check_parent_index() {
  parent_entries_ = 0;
  for_each_index_entry(false, [&](const IndexEntry &entry) {
    if (!starts_scan(entry.offset)) {
      problem("parentFileName index: %s at offset %lld does not start a scan", entry.id.c_str(),
              static_cast<long long>(entry.offset));
      return;
    }
    ScanHeader header(stream_, entry.offset);
    if (entry.id != header.parent_file->parentFileName && entry.id != readScanTitle(stream_, entry.offset))
      problem("parentFileName index: %s at offset %lld is the scan of %s", entry.id.c_str(),
              static_cast<long long>(entry.offset), header.parent_file->parentFileName);
  });
}

void Check::check_kept_bytes(int num, int64_t offset, const ParentFileRecord *parent_file) {
  std::string archived;
  readScanExtras(stream_, offset, nullptr, &archived);
  if (archived.empty()) return;
  const char *name = parent_file->parentFileName;
  std::string bytes;
  if (!bytesOfArchiveText(archived.data(), archived.size(), &bytes)) {
    problem("scan %d: the bytes kept of %s are damaged", num, name);
    return;
  }
  const auto *data = reinterpret_cast<const unsigned char *>(bytes.data());
  if (isMgfFileName(name)) {
    auto [entry, added] = kept_files_.try_emplace(name);
    KeptFile &file = entry->second;
    if (added) {
      sha1Reset(&file.digest);
      file.id = parent_file->parentFileID;
      file.first_scan = num;
    }
    sha1Update(&file.digest, data, bytes.size());
    return;
  }
  char digest[SHA1_TEXT_LENGTH + 1];
  sha1TextOfBytes(data, bytes.size(), digest);
  ++kept_verified_;
  if (strcasecmp(digest, parent_file->parentFileID) != 0)
    problem("scan %d: the bytes kept of %s have SHA-1 %s, the scan was made from %s", num, name, digest,
            parent_file->parentFileID);
}

void Check::finish_kept_files() {
  for (auto &[name, file] : kept_files_) {
    unsigned char bytes[SHA1_DIGEST_BYTES];
    sha1Finish(&file.digest, bytes);
    char digest[SHA1_TEXT_LENGTH + 1];
    sha1DigestText(bytes, digest);
    ++kept_verified_;
    if (strcasecmp(digest, file.id.c_str()) != 0)
      problem("scan %d: the bytes kept of %s in its scans have SHA-1 %s, the scans were made from %s",
              file.first_scan, name.c_str(), digest, file.id.c_str());
  }
  kept_files_.clear();
}

void Check::check_scans() {
  ProgressReporter *progress = get_progress();
  progress->phase("checked");
  int64_t total = static_cast<int64_t>(scan_index_.size());
  for (size_t k = 0; k < scan_index_.size(); ++k) {
    int64_t offset = scan_index_.offsets[k];
    progress->report(static_cast<int64_t>(k) + 1, total);
    if (!starts_scan(offset)) continue;  // reported with the index
    ScanHeader header(stream_, offset);
    const ScanRecord *scan = header.scan;
    const ParentFileRecord *parent_file = header.parent_file;
    ++scans_read_;
    PeakPair *pairs = nullptr;
    char failure[512];
    bool decoded = tryReadPeaksMZXMLfile(stream_, offset, &pairs, scan->peaksCount, failure, sizeof failure) == 0;
    if (!decoded) {
      size_t length = strlen(failure);
      while (length > 0 && (failure[length - 1] == '\n' || failure[length - 1] == '.')) failure[--length] = '\0';
      problem("scan %d: %s", scan->num, failure);
    }
    // A value no xs:float reader takes (infinite, not a number) is a problem however it got
    // into the run.
    if (!std::isfinite(header.precursor->precursorMz))
      problem("scan %d: the precursor m/z is not a finite number", scan->num);
    if (decoded && pairs != nullptr) {
      for (int32_t p = 0; p < scan->peaksCount; ++p) {
        if (!std::isfinite(pairs[p].mz) || !std::isfinite(pairs[p].intensity)) {
          problem("scan %d: peak %d is not a pair of finite numbers", scan->num, p + 1);
          break;
        }
      }
    }
    gen_free(pairs, kContext);
    check_kept_bytes(scan->num, offset, parent_file);

    beside_.compare(this, "scan", scan->num, parent_file->parentFileName, parent_file->parentFileID);
  }
  finish_kept_files();
  progress->finish();
}

}  // namespace

int run_check_job(const char *mzxml_name) {
  if (gen_is_directory(mzxml_name))
    gen_fatal_system_message(EISDIR, "Cannot check %s.\n", gen_message_value(mzxml_name));
  if (isMzmlFileName(mzxml_name)) return run_check_mzml(mzxml_name);
  // Never waits on a FIFO or a device named as the run; the size is the opened file's.
  struct stat status {};
  FILE *stream = gen_open_input_stream(mzxml_name, "rb", &status);
  if (stream == nullptr) {
    int error_number = errno;
    if (error_number == 0) gen_fatal_not_regular_file(mzxml_name, kContext);
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", kContext,
                             gen_message_value(mzxml_name));
  }
  int64_t size = static_cast<int64_t>(status.st_size);
  // The readers take each value with a short read and a seek back, dozens a scan; through
  // the window those are copies from memory, and the file is read a megabyte at a time.
  FILE *window = gen_open_named_read_window(stream, kReadWindowBytes, mzxml_name, kContext);
  Check check(mzxml_name, window, size);
  std::string run = mzxml_name;
  size_t dot = run.rfind('.');
  size_t slash = run.rfind('/');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) run.resize(dot);
  if (gen_is_directory(run.c_str())) check.beside_ = PeakListsBeside(run + "/");

  check.check_digest();
  if (check.read_indexes()) {
    check.check_scan_index();
    check.check_parent_index();
    check.check_scans();
  }
  gen_close_stream(window, kContext);
  gen_close_stream(stream, kContext);

  char pkl_part[96] = "";
  if (check.beside_.present())
    snprintf(pkl_part, sizeof pkl_part, ", %d PKL files compared", check.beside_.compared());
  if (check.kept_verified_ > 0) {
    size_t used = strlen(pkl_part);
    snprintf(pkl_part + used, sizeof pkl_part - used, ", %d kept files verified", check.kept_verified_);
  }
  if (check.problems() == 0)
    printf("%s: ok (sha1, %zu scans, %zu + %zu index entries%s)\n", mzxml_name, check.scan_index_.size(),
           check.scan_index_.size(), check.parent_entries_, pkl_part);
  else
    printf("%s: %d problem%s (%d scans read%s)\n", mzxml_name, check.problems(), check.problems() == 1 ? "" : "s",
           check.scans_read_, pkl_part);
  return check.problems() == 0 ? 0 : 1;
}

int run_check_request(const char *mzxml_name) {
  data_root_require(mzxml_name);
  cgi_header_viewer_answer();
  run_check_job(mzxml_name);
  return 0;
}
