#include "runs/mzxml/read/scan_index.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "runs/xml/xml_text.h"
#include "support/data_root.h"
#include "support/gen.h"

namespace {

constexpr int64_t kTailBytes = 512;

// Measured by seeking, so streams without a descriptor (fmemopen) work too.
int64_t stream_size(FILE *stream) {
  off_t here = ftello(stream);
  if (fseeko(stream, 0, SEEK_END) != 0) return -1;
  off_t size = ftello(stream);
  if (here >= 0) fseeko(stream, here, SEEK_SET);
  return static_cast<int64_t>(size);
}

}  // namespace

int64_t numberAfterFirstGreaterThan(const char *line) {
  const char *gt = strchr(line, '>');
  if (gt == nullptr) return -1;
  int64_t number = 0;
  readXMLinteger(gt + 1, strlen(gt + 1), &number);
  return number;
}

FILE *openMZXMLfileForReading(const char *name, int verbose, const char *tag,
                              int64_t *file_size, int64_t *index_offset) {
  const char *context = "Function: openMZXMLfileForReading";
  // The name comes from the request in the CGI setting, where this line is HTML.
  if (!gen_file_exists(name)) gen_stop(1, "\n<BR>File dose not exist: %s", gen_message_value(name));
  // Opened once, without waiting (a FIFO would hold the run forever), and everything,
  // the size included, taken from that descriptor, so a file replaced meanwhile is read
  // whole, old or new.
  struct stat status{};
  FILE *stream = gen_open_input_stream(name, "rb", &status);
  int64_t size = static_cast<int64_t>(status.st_size);
  if (stream == nullptr) {
    int error_number = errno;
    if (error_number == 0) gen_fatal_not_regular_file(name, context);
    // A directory opens as a stream but yields no byte: said here, with its name and the
    // system's reason, rather than as a failed close at the end of the run.
    if (error_number == EISDIR)
      gen_fatal_system_message(EISDIR, "File read (fread) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(name));
    // A name that does not open takes the ordinary path to its message; beneath a data
    // directory the name is not looked up again (it may lead elsewhere by now).
    if (data_root() != nullptr)
      gen_fatal_system_message(error_number, "File status (stat) failure.\n%s\nFilename: %s.\n",
                               "Function name: gen_file_size.", gen_message_value(name));
    size = gen_file_size(name);
    if (verbose) printf("\n<BR>file_size (bytes): %lld", static_cast<long long>(size));
    stream = gen_open_binary_stream(name, "r", context);
  } else if (verbose) {
    printf("\n<BR>file_size (bytes): %lld", static_cast<long long>(size));
  }
  int64_t start = size > kTailBytes ? size - kTailBytes : 0;
  int count = 0;
  char **lines = getLinesFromXMLfile(stream, start, kTailBytes, &count);
  int64_t offset = findIndexOffset(lines, count, tag);
  if (verbose) printf("\n<br>%s Offset found at %lld", tag, static_cast<long long>(offset));
  freeMemoryFromXMLlinesRead(lines, count);
  *file_size = size;
  *index_offset = offset;
  return stream;
}

char **getLinesFromXMLfile(FILE *stream, int64_t start, int64_t length, int *line_count) {
  const char *context = "Function: getLinesFromXMLfile";
  *line_count = 0;
  int64_t size = stream_size(stream);
  if (start < 0 || length <= 0 || size < 0 || start >= size) return nullptr;
  if (length > size - start) length = size - start;
  if (fseeko(stream, static_cast<off_t>(start), SEEK_SET) != 0) return nullptr;

  char *text = static_cast<char *>(gen_alloc(static_cast<size_t>(length) + 1, context));
  size_t got = gen_read_stream(text, 1, static_cast<size_t>(length), stream);
  text[got] = '\0';

  int64_t feeds = gen_count_char(text, static_cast<int64_t>(got), '\n');
  if (feeds == 0) {
    gen_free(text, context);
    return nullptr;
  }
  // Runs between line feeds, at most one per line feed: a last line that no line feed
  // ends is only taken when blank lines left room for it.
  // Slot 0 keeps the buffer itself, which the first line need not start at; the caller
  // sees the array from slot 1.
  char **slots = static_cast<char **>(
      gen_alloc(sizeof(char *) * (static_cast<size_t>(feeds) + 1), context));
  slots[0] = text;
  char **lines = slots + 1;
  int64_t count = 0;
  char *p = text;
  char *end = text + got;
  while (p < end && count < feeds) {
    char *feed = static_cast<char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    char *line_end = feed == nullptr ? end : feed;
    if (feed != nullptr) *feed = '\0';
    if (line_end > p) lines[count++] = p;
    if (feed == nullptr) break;
    p = feed + 1;
  }
  if (count == 0) {
    gen_free(slots, context);
    gen_free(text, context);
    return nullptr;
  }
  *line_count = static_cast<int>(count);
  return lines;
}

int freeMemoryFromXMLlinesRead(char **lines, int line_count) {
  if (lines == nullptr || line_count <= 0) return 0;
  char **slots = lines - 1;
  gen_free(slots[0], "Function: freeMemoryFromXMLlinesRead");
  gen_free(slots, "Function: freeMemoryFromXMLlinesRead");
  return 0;
}

int64_t findIndexOffset(char **lines, int line_count, const char *tag) {
  for (int i = 0; i < line_count; ++i) {
    if (strstr(lines[i], "<indexOffset") != nullptr && strstr(lines[i], tag) != nullptr)
      return numberAfterFirstGreaterThan(lines[i]);
  }
  return -1;
}

int64_t *readScanIndex(char **lines, int line_count, int *scan_count) {
  auto *offsets = static_cast<int64_t *>(gen_alloc_zeroed(
      sizeof(int64_t) * (static_cast<size_t>(line_count > 0 ? line_count : 0) + 2),
      "Function: readScanIndex"));
  int slot = 1;
  for (int i = 0; i < line_count; ++i) {
    if (strstr(lines[i], "/index") != nullptr) break;
    if (strstr(lines[i], "<offset") != nullptr && strchr(lines[i], '>') != nullptr)
      offsets[slot++] = numberAfterFirstGreaterThan(lines[i]);
  }
  offsets[slot] = -1;
  *scan_count = slot - 1;
  return offsets;
}

FILE *openMZXMLscanIndex(const char *name, int *scan_count, int64_t **scan_offsets) {
  int64_t size = 0;
  int64_t index_offset = -1;
  FILE *stream = openMZXMLfileForReading(name, 1, "<indexOffset>", &size, &index_offset);
  *scan_count = 0;
  *scan_offsets = nullptr;
  int count = 0;
  char **lines = nullptr;
  if (index_offset >= 0 && index_offset < size)
    lines = getLinesFromXMLfile(stream, index_offset, size - index_offset, &count);
  if (count > 0) {
    printf("\n<BR>Reading the scan index....\n");
    *scan_offsets = readScanIndex(lines, count, scan_count);
    printf(" Done. Found %d scans\n", *scan_count);
    freeMemoryFromXMLlinesRead(lines, count);
  }
  return stream;
}
