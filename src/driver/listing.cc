#include "driver/listing.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "codec/json_text.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "runs/scan_records.h"
#include "support/answer_output.h"
#include "support/cgi_header.h"
#include "support/confined_open.h"
#include "support/data_root.h"
#include "support/gen.h"
#include "support/natural_order.h"

namespace {

const char *const kContext = "Function: run_listing_job";
const char *const kScanContext = "Function: run_scan_table_job";

// An index is read whole to count its entries; one past this is not an index this
// program would write (100,000 scans take some 5 MB), and its run is shown without a count.
constexpr int64_t kLargestIndex = 256 * 1024 * 1024;

bool ends_with(const std::string &name, const char *suffix) {
  size_t length = strlen(suffix);
  return name.size() > length && name.compare(name.size() - length, length, suffix) == 0;
}

const char *const kPeakListKinds[] = {"pkl", "dta", "mic", "mgf"};
const char *const kPeakListSuffixes[] = {".pkl", ".dta", ".mic", ".mgf"};
constexpr int kPeakListKindCount = 4;

const char *file_kind(const std::string &name) {
  for (int k = 0; k < kPeakListKindCount; ++k)
    if (ends_with(name, kPeakListSuffixes[k])) return kPeakListKinds[k];
  if (ends_with(name, ".mzXML")) return "mzXML";
  if (ends_with(name, ".mzML")) return "mzML";
  return "other";
}

std::string bytes_at(FILE *stream, int64_t offset, int64_t count) {
  std::string bytes;
  if (offset < 0 || count <= 0 || fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return bytes;
  bytes.resize(static_cast<size_t>(count));
  bytes.resize(gen_read_stream(bytes.data(), 1, bytes.size(), stream));
  return bytes;
}

// The number after marker in text, or -1.
int64_t number_after(const std::string &text, const char *marker) {
  size_t at = text.rfind(marker);
  if (at == std::string::npos) return -1;
  const char *digits = text.c_str() + at + strlen(marker);
  if (*digits < '0' || *digits > '9') return -1;
  int64_t value = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    if (value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (*digits - '0');
  }
  return value;
}

// The number of "<offset" entries of the index starting at offset ("<index" there, and
// the part from opening to "</index>" after the first one whose tag holds selector),
// or -1 when there is no such index.
int64_t count_index_entries(FILE *stream, int64_t size, int64_t offset, const char *opening,
                            const char *selector) {
  if (offset <= 0 || offset >= size || size - offset > kLargestIndex) return -1;
  std::string index = bytes_at(stream, offset, size - offset);
  if (index.compare(0, strlen(opening), opening) != 0) return -1;
  size_t start = 0;
  if (selector != nullptr) {
    start = index.find(selector);
    if (start == std::string::npos) return -1;
  }
  size_t end = index.find("</index>", start);
  if (end == std::string::npos) return -1;
  int64_t count = 0;
  for (size_t at = index.find("<offset", start); at != std::string::npos && at < end;
       at = index.find("<offset", at + 7))
    ++count;
  return count;
}

// The scan count a run's own index states, without reading its scans; -1 when the run
// has no index that can be used. Never fatal: a damaged run is one entry of a listing.
int64_t indexed_scan_count(FILE *stream, int64_t size, const char *kind) {
  if (strcmp(kind, "mzXML") == 0) {
    int64_t tail = std::min<int64_t>(size, 512);
    int64_t offset = number_after(bytes_at(stream, size - tail, tail), "<indexOffset>");
    return count_index_entries(stream, size, offset, "<index", nullptr);
  }
  int64_t tail = std::min<int64_t>(size, 1024);
  int64_t offset = number_after(bytes_at(stream, size - tail, tail), "<indexListOffset>");
  return count_index_entries(stream, size, offset, "<indexList", "name=\"spectrum\"");
}

// A directory's peak-list kind: the one most of its names carry (the first in
// kPeakListKinds on a tie), with their count; folder when it holds none or cannot be read.
void describe_folder(std::string *out, int folder_fd) {
  int counts[kPeakListKindCount] = {};
  DIR *listing = folder_fd >= 0 ? gen_syscalls.fdopendir_fn(folder_fd) : nullptr;
  if (listing == nullptr && folder_fd >= 0) gen_syscalls.close_fn(folder_fd);
  if (listing != nullptr) {
    while (const dirent *entry = gen_syscalls.readdir_fn(listing)) {
      std::string name = entry->d_name;
      if (name[0] == '.') continue;
      for (int k = 0; k < kPeakListKindCount; ++k)
        if (ends_with(name, kPeakListSuffixes[k])) ++counts[k];
    }
    gen_syscalls.closedir_fn(listing);
  }
  int best = 0;
  for (int k = 1; k < kPeakListKindCount; ++k)
    if (counts[k] > counts[best]) best = k;
  if (counts[best] == 0) {
    out->append(",\"kind\":\"folder\"");
  } else {
    json_append_format(out, ",\"kind\":\"%s-folder\",\"files\":%d", kPeakListKinds[best], counts[best]);
  }
}

void append_mtime(std::string *out, const struct stat &status) {
  time_t seconds = status.st_mtim.tv_sec;
  struct tm utc {};
  if (gmtime_r(&seconds, &utc) == nullptr) {
    out->append(",\"mtime\":null");
    return;
  }
  json_append_format(out, ",\"mtime\":\"%04d-%02d-%02dT%02d:%02d:%02dZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Opens what an entry leads to, for reading: flags are added to O_RDONLY.
struct EntryOpener {
  int directory_fd;     // the listed directory
  const char *name;     // the entry's name in it
  const char *path;     // the directory's name followed by it, for a link
  bool link;            // a link inside: opened again beneath the data directory
  int open(int flags) const {
    if (!link) return gen_syscalls.openat_fn(directory_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags, 0);
    int fd = confined_open(path, O_RDONLY | flags, 0);
    return fd >= 0 ? fd : -1;
  }
};

// A run's scan count, from the file the entry leads to as it is opened now: a FIFO put in
// its place is never waited for, and anything but a regular file counts nothing.
void append_scan_count(std::string *out, const EntryOpener &entry, const char *kind) {
  int64_t scans = -1;
  int fd = entry.open(O_NONBLOCK);
  struct stat status {};
  if (fd >= 0 && gen_syscalls.fstat_fn(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (FILE *stream = gen_name_stream(gen_syscalls.fdopen_fn(fd, "rb"), entry.path)) {
      fd = -1;
      scans = indexed_scan_count(stream, static_cast<int64_t>(status.st_size), kind);
      gen_name_stream(stream, nullptr);
      gen_syscalls.fclose_fn(stream);
    }
  }
  if (fd >= 0) gen_syscalls.close_fn(fd);
  if (scans < 0)
    out->append(",\"scans\":null");
  else
    json_append_format(out, ",\"scans\":%lld", static_cast<long long>(scans));
}

// What status describes (a link inside already followed).
void describe(std::string *out, const EntryOpener &entry, const struct stat &status) {
  if (S_ISDIR(status.st_mode)) {
    out->append(",\"type\":\"directory\"");
    describe_folder(out, entry.open(O_DIRECTORY));
  } else if (S_ISREG(status.st_mode)) {
    const char *kind = file_kind(entry.name);
    json_append_format(out, ",\"type\":\"file\",\"kind\":\"%s\",\"size\":%lld", kind,
                       static_cast<long long>(status.st_size));
    if (strcmp(kind, "mzXML") == 0 || strcmp(kind, "mzML") == 0) append_scan_count(out, entry, kind);
  } else {
    out->append(",\"type\":\"other\",\"kind\":\"other\"");
  }
  append_mtime(out, status);
}

// One entry of the listing; false when it went away after it was listed. Everything is
// read relative to the listed directory's descriptor; a link is followed only beneath the
// data directory, so what it leads to outside is never opened, let alone described.
bool append_entry(std::string *out, int directory_fd, const std::string &directory, const std::string &name) {
  struct stat status {};
  if (gen_syscalls.fstatat_fn(directory_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::string path = directory + name;
  EntryOpener entry{directory_fd, name.c_str(), path.c_str(), false};
  out->append("{\"name\":");
  json_append_string(out, name.c_str());
  if (S_ISLNK(status.st_mode)) {
    // Opened without waiting (a FIFO) and without following it out of the data directory.
    int target_fd = confined_open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    struct stat target {};
    bool described = target_fd >= 0 && gen_syscalls.fstat_fn(target_fd, &target) == 0;
    bool nowhere = target_fd == CONFINED_OUTSIDE || (target_fd < 0 && (errno == ENOENT || errno == ENOTDIR));
    if (target_fd >= 0) gen_syscalls.close_fn(target_fd);
    if (!described) {
      out->append(nowhere ? ",\"type\":\"link\",\"kind\":\"outside\"}" : ",\"type\":\"link\",\"kind\":\"other\"}");
      return true;
    }
    out->append(",\"link\":true");
    entry.link = true;
    describe(out, entry, target);
  } else {
    describe(out, entry, status);
  }
  out->push_back('}');
  return true;
}

// The directory that holds directory (spelled with a final '/'), as a request would name
// it, when it lies in the data directory; "" when there is none to offer.
std::string parent_of(const std::string &directory) {
  std::string trimmed = directory;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (last == "." || last == ".." || trimmed == "/") return "";
  std::string parent = slash == std::string::npos ? "./" : trimmed.substr(0, slash + 1);
  return data_root_allows(parent.c_str()) ? parent : "";
}

void append_page(std::string *out, long long total, long long offset, long long count) {
  json_append_format(out, ",\"total\":%lld,\"offset\":%lld,\"count\":%lld,\"next\":", total, offset, count);
  if (offset + count < total)
    json_append_format(out, "%lld", offset + count);
  else
    out->append("null");
}

long long page_start(long long offset, long long total) { return std::min(std::max(offset, 0LL), total); }

void write_answer(const std::string &text) {
  cgi_header_json_answer();
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

// A run's scans as the scan table walks them: the offsets of its scan index, checked to
// lead to scans, else those of every scan found by reading the file.
std::vector<int64_t> mzxml_scan_offsets(FILE *stream, int64_t size, int64_t index_offset, bool *recovered) {
  std::vector<int64_t> offsets;
  *recovered = false;
  if (index_offset > 0 && index_offset < size && indexStartTagAt(stream, index_offset)) {
    int line_count = 0;
    char **lines = getLinesFromXMLfile(stream, index_offset, size - index_offset, &line_count);
    int count = 0;
    int64_t *index = readScanIndex(lines, line_count, &count);
    freeMemoryFromXMLlinesRead(lines, line_count);
    for (int k = 1; k <= count; ++k) offsets.push_back(index[k]);
    gen_free(index, kScanContext);
    bool usable = count > 0;
    for (int64_t offset : offsets)
      if (!usable || offset <= 0 || offset >= size || !scanStartTagAt(stream, offset, -1)) {
        usable = false;
        break;
      }
    if (usable) return offsets;
    offsets.clear();
  }
  *recovered = true;
  int count = 0;
  int64_t *found = findScansByReading(stream, &count);
  for (int k = 1; k <= count; ++k) offsets.push_back(found[k]);
  gen_free(found, kScanContext);
  return offsets;
}

void append_scan_row(std::string *out, long long position, const ScanRecord *scan, const PrecursorRecord *precursor,
                     const char *parent_file_name) {
  json_append_format(out, "{\"scan\":%lld,\"num\":%d,\"msLevel\":%d,\"precursorMz\":%.4f,\"charge\":%d,\"peaks\":%d",
                     position, scan->num, scan->msLevel, precursor->precursorMz, precursor->precursorCharge,
                     scan->peaksCount);
  if (parent_file_name != nullptr && parent_file_name[0] != '\0') {
    out->append(",\"file\":");
    json_append_string(out, parent_file_name);
  }
  out->push_back('}');
}

// The readers' own stops (a damaged run) end a JSON answer as the error page would: the
// reader's line on a page with the failure's status, not bare text where JSON is due.
void stop_as_error_page(const char *text) {
  answer_declare(ANSWER_ERROR_PAGE, 500);
  gen_get_error_handler()(text);
}

// The run opened beneath the data directory, never waiting in the open; fatal when it
// cannot be (404 when it is not there) or is no regular file.
FILE *open_run(const char *run, struct stat *status) {
  int fd = confined_open(run, O_RDONLY | O_NONBLOCK, 0);
  if (fd == CONFINED_OUTSIDE) confined_refuse(run);
  if (fd < 0)
    gen_fatal_system_message(errno, "File open (fopen) failure.\n%s\nFilename = %s.\n", kScanContext,
                             gen_message_value(run));
  if (gen_syscalls.fstat_fn(fd, status) != 0 || !S_ISREG(status->st_mode)) {
    int error_number = S_ISDIR(status->st_mode) ? EISDIR : 0;
    gen_syscalls.close_fn(fd);
    if (error_number == 0) gen_fatal_not_regular_file(run, kScanContext);
    gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", kScanContext,
                             gen_message_value(run));
  }
  FILE *stream = gen_syscalls.fdopen_fn(fd, "rb");
  if (stream == nullptr) {
    int error_number = errno;
    gen_syscalls.close_fn(fd);
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", kScanContext,
                             gen_message_value(run));
  }
  return gen_name_stream(stream, run);
}

}  // namespace

int run_listing_job(const char *given, long long offset) {
  std::string directory = given != nullptr ? given : "";
  if (directory.empty() || directory.back() != '/') directory += '/';
  data_root_require(directory.c_str());
  // The check and the open are one: a link on the way swapped meanwhile cannot lead out.
  int directory_fd = confined_open(directory.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (directory_fd == CONFINED_OUTSIDE) confined_refuse(directory.c_str());
  int listing_fd = directory_fd >= 0 ? gen_syscalls.openat_fn(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)
                                     : -1;
  DIR *listing = listing_fd >= 0 ? gen_syscalls.fdopendir_fn(listing_fd) : nullptr;
  if (listing == nullptr) {
    int error_number = errno;
    if (listing_fd >= 0) gen_syscalls.close_fn(listing_fd);
    if (error_number == ENOENT || error_number == ENOTDIR) gen_set_failure_status(404);
    gen_fatal_system_message(error_number, "Cannot read the directory %s.\n%s\n", gen_message_value(directory.c_str()),
                             kContext);
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent *entry = gen_syscalls.readdir_fn(listing)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    errno = 0;
  }
  int error_number = errno;
  gen_syscalls.closedir_fn(listing);
  if (error_number != 0)
    gen_fatal_system_message(error_number, "Cannot read the directory %s.\n%s\n", gen_message_value(directory.c_str()),
                             kContext);
  std::sort(names.begin(), names.end(),
            [](const std::string &a, const std::string &b) { return natural_compare(a.c_str(), b.c_str()) < 0; });

  long long total = static_cast<long long>(names.size());
  long long first = page_start(offset, total);
  long long last = std::min(first + LISTING_PAGE_SIZE, total);
  std::string entries;
  for (long long i = first; i < last; ++i) {
    size_t before = entries.size();
    entries.append(entries.empty() ? "\n" : ",\n");
    if (!append_entry(&entries, directory_fd, directory, names[static_cast<size_t>(i)])) entries.resize(before);
  }
  gen_syscalls.close_fn(directory_fd);

  std::string out = "{\"directory\":";
  json_append_string(&out, directory.c_str());
  std::string parent = parent_of(directory);
  out.append(",\"parent\":");
  if (parent.empty())
    out.append("null");
  else
    json_append_string(&out, parent.c_str());
  append_page(&out, total, first, last - first);
  out.append(",\"entries\":[");
  out.append(entries);
  out.append("\n]}\n");
  write_answer(out);
  return 0;
}

int run_scan_table_job(const char *run, long long offset) {
  data_root_require(run);
  gen_set_stop_handler(stop_as_error_page);
  struct stat status {};
  bool mzml = isMzmlFileName(run);
  std::string rows;
  long long total = 0;
  long long first = 0;
  long long last = 0;
  const char *index_state = "used";
  FILE *stream = open_run(run, &status);
  if (mzml) {
    MzmlFile *file = openMzmlStream(stream, run);
    total = static_cast<long long>(file->offsets.size());
    if (!file->index_used) index_state = "recovered";
    first = page_start(offset, total);
    last = std::min(first + LISTING_PAGE_SIZE, total);
    for (long long k = first; k < last; ++k) {
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      readMzmlSpectrum(file, static_cast<int>(k), &scan, &precursor, nullptr);
      rows.append(k == first ? "\n" : ",\n");
      append_scan_row(&rows, k + 1, scan, precursor, nullptr);
      gen_free(precursor, kScanContext);
      freeScanRecord(scan);
    }
    closeMzmlFile(file);
  } else {
    int64_t size = static_cast<int64_t>(status.st_size);
    int64_t tail = std::min<int64_t>(size, 512);
    int64_t index_offset = number_after(bytes_at(stream, size - tail, tail), "<indexOffset>");
    bool recovered = false;
    std::vector<int64_t> offsets = mzxml_scan_offsets(stream, size, index_offset, &recovered);
    if (recovered) index_state = "recovered";
    total = static_cast<long long>(offsets.size());
    first = page_start(offset, total);
    last = std::min(first + LISTING_PAGE_SIZE, total);
    for (long long k = first; k < last; ++k) {
      ScanRecord *scan = nullptr;
      PrecursorRecord *precursor = nullptr;
      ParentFileRecord *parent_file = nullptr;
      readScanHeaderMZXMLfile(stream, offsets[static_cast<size_t>(k)], &scan, &precursor, &parent_file);
      rows.append(k == first ? "\n" : ",\n");
      append_scan_row(&rows, k + 1, scan, precursor, parent_file->parentFileName);
      gen_free(precursor, kScanContext);
      gen_free(const_cast<char *>(parent_file->parentFileName), kScanContext);
      freeParentFileRecords(parent_file, 1);
      freeScanRecord(scan);
    }
    gen_close_stream(stream, kScanContext);
  }
  gen_set_stop_handler(nullptr);

  std::string out = "{\"run\":";
  json_append_string(&out, run);
  json_append_format(&out, ",\"format\":\"%s\",\"index\":\"%s\"", mzml ? "mzML" : "mzXML", index_state);
  append_page(&out, total, first, last - first);
  out.append(",\"scans\":[");
  out.append(rows);
  out.append("\n]}\n");
  write_answer(out);
  return 0;
}
