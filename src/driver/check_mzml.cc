// The check of an mzML run, whoever wrote it: its fileChecksum, every entry of its index
// on its spectrum, every spectrum's peaks, and each spectrum's SHA-1 against its peak
// list when the files lie in the directory named after the run. What another writer
// leaves out (a checksum, an index) is said, not counted as a problem.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/sha1.h"
#include "driver/check.h"
#include "driver/check_report.h"
#include "runs/mzml/mzml_reader.h"
#include "runs/xml/xml_text.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/progress.h"

namespace {

const char *const kContext = "Function: run_check_job";

// The fileChecksum stands in the file's last bytes, after the indexListOffset.
constexpr int64_t kTailBytes = 4096;

struct IndexEntry {
  std::string kind;  // "spectrum" or "chromatogram"
  std::string id;    // unescaped
  int64_t offset = -1;
};

struct MzmlCheck : CheckReport {
  MzmlCheck(const char *name, MzmlFile *file) : CheckReport(name), file_(file) {}

  std::string bytes_at(int64_t offset, size_t count) {
    std::string bytes(count, '\0');
    if (offset < 0 || fseeko(file_->stream, static_cast<off_t>(offset), SEEK_SET) != 0) return "";
    bytes.resize(gen_read_stream(bytes.data(), 1, count, file_->stream));
    return bytes;
  }

  void check_checksum();
  void check_index();
  void check_index_entry(const IndexEntry &entry);
  void check_spectra();

  MzmlFile *file_;
  bool checksum_present_ = false;
  size_t index_entries_ = 0;
  PeakListsBeside beside_{""};
  int spectra_read_ = 0;
};

bool is_hex_digest(const std::string &text) {
  if (text.size() != SHA1_TEXT_LENGTH) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The digest covers every byte from the start through "<fileChecksum>".
void MzmlCheck::check_checksum() {
  int64_t size = file_->file_size;
  int64_t tail_start = size > kTailBytes ? size - kTailBytes : 0;
  std::string tail = bytes_at(tail_start, static_cast<size_t>(size - tail_start));
  size_t at = tail.rfind("<fileChecksum>");
  if (at == std::string::npos) return;
  size_t value_at = at + strlen("<fileChecksum>");
  size_t end = tail.find("</fileChecksum>", value_at);
  std::string stated = tail.substr(value_at, end == std::string::npos ? std::string::npos : end - value_at);
  // Some writers keep the element and put no digest in it ("0").
  if (stated.empty() || stated.find_first_not_of('0') == std::string::npos) return;
  checksum_present_ = true;
  if (end == std::string::npos || !is_hex_digest(stated)) {
    problem("fileChecksum: the fileChecksum element holds no 40-character digest");
    return;
  }
  int64_t covered = tail_start + static_cast<int64_t>(value_at);
  Sha1Context context{};
  sha1Reset(&context);
  if (fseeko(file_->stream, 0, SEEK_SET) != 0)
    gen_fatal_system_message(errno, "File read failure.\n%s\nFilename = %s.\n", kContext, gen_message_value(name_));
  std::vector<unsigned char> block(1 << 20);
  for (int64_t left = covered; left > 0;) {
    size_t want = static_cast<size_t>(left < static_cast<int64_t>(block.size()) ? left : block.size());
    size_t got = gen_read_stream(block.data(), 1, want, file_->stream);
    if (got == 0) break;
    sha1Update(&context, block.data(), got);
    left -= static_cast<int64_t>(got);
  }
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Finish(&context, digest);
  char actual[SHA1_TEXT_LENGTH + 1];
  sha1DigestText(digest, actual);
  if (strcasecmp(stated.c_str(), actual) != 0)
    problem("fileChecksum: the file's digest is %s, its fileChecksum says %s", actual, stated.c_str());
}

// Every offset of the indexList, each on the element of its id. The list is read a block
// at a time and each entry checked as it is read, so a run of a million spectra holds
// neither the list's text nor its entries.
void MzmlCheck::check_index() {
  int64_t start = file_->indexListOffset;
  if (start < 0) return;
  const int64_t size = file_->file_size;
  constexpr size_t kBlockBytes = size_t{1} << 20;
  std::string text;         // the list's bytes not yet gone through
  int64_t read_to = start;  // the next byte to read
  // More of the list after what text holds; false at its end.
  auto read_more = [&]() {
    if (read_to >= size) return false;
    size_t want = static_cast<size_t>(size - read_to < static_cast<int64_t>(kBlockBytes) ? size - read_to : kBlockBytes);
    std::string block = bytes_at(read_to, want);
    if (block.empty()) return false;
    read_to += static_cast<int64_t>(block.size());
    text += block;
    return true;
  };
  // Writers differ in whether the offset is that of the tag or of the line break before it.
  size_t first = std::string::npos;
  while ((first = text.find_first_not_of(" \t\r\n")) == std::string::npos && read_more()) {
  }
  while (first != std::string::npos && text.size() - first < 10 && read_more()) {
  }
  if (first == std::string::npos || text.compare(first, 10, "<indexList") != 0) {
    problem("index: indexListOffset %lld does not start the indexList", static_cast<long long>(start));
    return;
  }
  std::string kind;
  size_t at = text.find('<');
  for (;;) {
    // A tag is gone through once the text holds its end and the next tag's start, so that
    // the offset after it is whole (at the list's end, what there is).
    size_t close = std::string::npos;
    for (;;) {
      if (at == std::string::npos) {
        text.clear();
        if (!read_more()) break;
        at = text.find('<');
        continue;
      }
      close = text.find('>', at);
      size_t next = close == std::string::npos ? std::string::npos : text.find('<', close + 1);
      if (next != std::string::npos || read_to >= size) break;
      text.erase(0, at);
      at = 0;
      if (!read_more()) {
        close = text.find('>', at);
        break;
      }
    }
    if (at == std::string::npos || close == std::string::npos) break;
    const char *tag = text.data() + at;
    size_t length = close - at;
    XmlWantedAttribute wanted[2];
    wanted[0].name = "name";
    wanted[1].name = "idRef";
    if (text.compare(at, 7, "<index ") == 0) {
      readXMLattributes(tag, length, wanted, 1);
      kind = wanted[0].present ? std::string(wanted[0].found.value, wanted[0].found.valueLength) : "";
    } else if (text.compare(at, 8, "<offset ") == 0) {
      readXMLattributes(tag, length, wanted + 1, 1);
      IndexEntry entry;
      entry.kind = kind;
      if (wanted[1].present) {
        std::vector<char> id(wanted[1].found.valueLength + 1);
        unescapeXMLattribute(id.data(), id.size(), wanted[1].found.value, wanted[1].found.valueLength);
        entry.id = id.data();
      }
      if (!readXMLinteger(text.data() + close + 1, text.size() - close - 1, &entry.offset)) entry.offset = -1;
      check_index_entry(entry);
    }
    at = text.find('<', at + 1);
  }
}

void MzmlCheck::check_index_entry(const IndexEntry &entry) {
  size_t k = index_entries_++;
  std::string head = bytes_at(entry.offset, 4096);
  size_t at = head.find_first_not_of(" \t\r\n");
  std::string element = "<" + entry.kind;
  size_t close = at == std::string::npos ? std::string::npos : head.find('>', at);
  bool found = at != std::string::npos && close != std::string::npos &&
               head.compare(at, element.size(), element) == 0 && at + element.size() < head.size() &&
               strchr(" \t\r\n", head[at + element.size()]) != nullptr;
  std::string id;
  if (found) {
    XmlWantedAttribute wanted;
    wanted.name = "id";
    readXMLattributes(head.data() + at, close - at, &wanted, 1);
    if (wanted.present) {
      std::vector<char> text(wanted.found.valueLength + 1);
      unescapeXMLattribute(text.data(), text.size(), wanted.found.value, wanted.found.valueLength);
      id = text.data();
    }
  }
  if (!found)
    problem("%s index: entry %zu (idRef %s) at offset %lld does not start a %s", entry.kind.c_str(), k + 1,
            entry.id.c_str(), static_cast<long long>(entry.offset), entry.kind.c_str());
  else if (id != entry.id)
    problem("%s index: entry %zu (idRef %s) at offset %lld is the %s %s", entry.kind.c_str(), k + 1,
            entry.id.c_str(), static_cast<long long>(entry.offset), entry.kind.c_str(), id.c_str());
}

void MzmlCheck::check_spectra() {
  ProgressReporter *progress = get_progress();
  progress->phase("checked");
  int64_t total = static_cast<int64_t>(file_->offsets.size());
  MzmlSourceFileEntry source;
  for (int position = 0; position < static_cast<int>(total); ++position) {
    progress->report(position + 1, total);
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    PeakPair *pairs = nullptr;
    std::string failure;
    ++spectra_read_;
    if (tryReadMzmlSpectrum(file_, position, &scan, &precursor, &pairs, &failure) != 0) {
      problem("%s", failure.c_str());
      continue;
    }
    gen_free(pairs, kContext);
    gen_free(precursor, kContext);
    freeScanRecord(scan);

    if (mzmlFindSourceFile(file_, file_->last_id, file_->last_source_file_ref, &source) && !source.sha1.empty())
      beside_.compare(this, "spectrum", position + 1, source.name.c_str(), source.sha1.c_str());
  }
  progress->finish();
}

}  // namespace

int run_check_mzml(const char *name, size_t source_part) {
  FILE *stream = gen_open_binary_stream(name, "r", kContext);
  MzmlFile *file = openMzmlStream(stream, name, source_part);
  MzmlCheck check(name, file);
  std::string run = name;
  run.resize(run.size() - strlen(".mzML"));
  if (!run.empty() && run.back() != '/' && gen_is_directory(run.c_str())) check.beside_ = PeakListsBeside(run + "/");

  check.check_checksum();
  check.check_index();
  check.check_spectra();
  size_t spectra = file->offsets.size();
  closeMzmlFile(file);

  char pkl_part[96] = "";
  if (check.beside_.present())
    snprintf(pkl_part, sizeof pkl_part, ", %d PKL files compared", check.beside_.compared());
  if (check.problems_ == 0) {
    std::string checksum = check.checksum_present_ ? "sha1" : "no fileChecksum: the file carries none";
    std::string index = check.index_entries_ == 0 ? "no index: the spectra found by reading the file"
                                                  : std::to_string(check.index_entries_) + " index entries";
    printf("%s: ok (%s, %zu spectra, %s%s)\n", name, checksum.c_str(), spectra, index.c_str(), pkl_part);
  } else {
    printf("%s: %d problem%s (%d spectra read%s)\n", name, check.problems_, check.problems_ == 1 ? "" : "s",
           check.spectra_read_, pkl_part);
  }
  return check.problems_ == 0 ? 0 : 1;
}
