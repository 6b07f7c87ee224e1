#include "support/gen.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/answer_output.h"
#include "support/confined_open.h"
#include "support/pending_temporaries.h"

char gen_message_buffer[GEN_MESSAGE_BUFFER_SIZE];

namespace {

char report_buffer[GEN_MESSAGE_BUFFER_SIZE];

GenPreReportHook pre_report_hook = nullptr;
GenErrorHandler error_handler = gen_print_error_message;
GenMessageHandler message_handler = gen_print_message;
// Each thread records the error of its own failing call.
thread_local int recorded_system_error = 0;
int explicit_failure_status = 0;  // 0: by the recorded system error
int reported_failure_status = 0;  // 0: no failure is being reported
GenValueFilter value_filter = nullptr;

struct ThreadTrap {
  GenFailureTrap trap = nullptr;
  void *context = nullptr;
};
thread_local ThreadTrap thread_trap;

GenExitHook exit_hook = nullptr;
void *exit_hook_context = nullptr;

[[noreturn]] void spring_trap(GenFailure *failure) {
  thread_trap.trap(thread_trap.context, failure);
  // A trap that returns would let a failed thread go on as if it had succeeded.
  std::abort();
}

bool trapped() { return thread_trap.trap != nullptr; }

std::string formatted(const char *format, va_list args) {
  std::string text;
  gen_append_formatted(&text, format, args);
  return text;
}

// As the message buffer would hold it: cut to its size.
std::string as_message(const char *message) {
  if (message == nullptr) message = "";
  size_t length = strnlen(message, GEN_MESSAGE_BUFFER_SIZE - 1);
  return std::string(message, length);
}

[[noreturn]] void trap_report(std::string text) {
  GenFailure failure;
  failure.kind = GEN_FAILURE_REPORT;
  failure.systemError = recorded_system_error;
  recorded_system_error = 0;
  failure.text = std::move(text);
  spring_trap(&failure);
}

void format_into(char *buffer, size_t size, const char *format, va_list args) {
  // vsnprintf cuts at the buffer's size and always terminates.
  vsnprintf(buffer, size, format, args);
}


}  // namespace

void gen_exit(int status) {
  if (trapped()) {
    GenFailure failure;
    failure.kind = GEN_FAILURE_STOP;
    failure.status = status;
    spring_trap(&failure);
  }
  if (exit_hook != nullptr) {
    GenExitHook hook = exit_hook;
    exit_hook = nullptr;
    hook(exit_hook_context);
  }
  pending_remove_all();
  // An answer that did not arrive (a full disk, a reader gone) is a failed run.
  status = answer_output_close(status);
  gen_syscalls.exit_fn(status);
  // An exit entry that returns would let a failed run go on as if it had succeeded.
  std::abort();
}

namespace {
GenStopHandler stop_handler = nullptr;
}  // namespace

void gen_set_stop_handler(GenStopHandler handler) { stop_handler = handler; }

void gen_append_formatted(std::string *text, const char *format, va_list args) {
  // Most texts fit the stack: formatted once. A longer one is formatted again, in place.
  char local[1024];
  va_list copy;
  va_copy(copy, args);
  int length = vsnprintf(local, sizeof local, format, copy);
  va_end(copy);
  if (length <= 0) return;
  if (static_cast<size_t>(length) < sizeof local) {
    text->append(local, static_cast<size_t>(length));
    return;
  }
  size_t old = text->size();
  text->resize(old + static_cast<size_t>(length) + 1);
  vsnprintf(text->data() + old, static_cast<size_t>(length) + 1, format, args);
  text->resize(old + static_cast<size_t>(length));
}

void gen_stop(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A worker's stop is the run's only when it is replayed: nothing of the answer is
  // touched here.
  if (trapped()) {
    GenFailure failure;
    failure.kind = GEN_FAILURE_STOP;
    failure.status = status;
    failure.text = formatted(format, args);
    va_end(args);
    spring_trap(&failure);
  }
  gen_begin_failure_report();
  if (stop_handler != nullptr) {
    format_into(report_buffer, sizeof report_buffer, format, args);
    stop_handler(report_buffer);
  } else {
    vfprintf(stdout, format, args);
  }
  va_end(args);
  fflush(stdout);
  gen_exit(status);
}

// ---- Reporting -------------------------------------------------------------------

void gen_set_error_handlers(GenPreReportHook hook, GenErrorHandler on_error,
                            GenMessageHandler on_message) {
  if (hook != nullptr) pre_report_hook = hook;
  if (on_error != nullptr) error_handler = on_error;
  if (on_message != nullptr) message_handler = on_message;
}

GenErrorHandler gen_get_error_handler() { return error_handler; }
GenMessageHandler gen_get_message_handler() { return message_handler; }

void gen_note_system_error(int error_number) { recorded_system_error = error_number; }

void gen_set_failure_status(int status) { explicit_failure_status = status; }

void gen_begin_failure_report() {
  if (reported_failure_status != 0) return;
  if (explicit_failure_status != 0)
    reported_failure_status = explicit_failure_status;
  else
    reported_failure_status = recorded_system_error == ENOENT ? 404 : 500;
  // Only a report that is the answer's first byte still chooses its header block.
  answer_declare(ANSWER_ERROR_PAGE, reported_failure_status);
}

int gen_failure_status() { return reported_failure_status; }

void gen_report_error(const char *message) {
  gen_begin_failure_report();
  if (pre_report_hook != nullptr) pre_report_hook();
  if (message == nullptr) message = "";
  if (recorded_system_error != 0) {
    snprintf(report_buffer, sizeof report_buffer, "%s\nSystem error message: %s.\n", message,
             strerror(recorded_system_error));
  } else if (message != report_buffer) {
    snprintf(report_buffer, sizeof report_buffer, "%s", message);
  }
  recorded_system_error = 0;
  error_handler(report_buffer);
}

void gen_fatal_error(const char *message) {
  if (trapped()) trap_report(as_message(message));
  gen_report_error(message);
  gen_exit(1);
}

void gen_fatal_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (trapped()) {
    char text[GEN_MESSAGE_BUFFER_SIZE];
    format_into(text, sizeof text, format, args);
    va_end(args);
    trap_report(text);
  }
  format_into(gen_message_buffer, sizeof gen_message_buffer, format, args);
  va_end(args);
  gen_fatal_error(gen_message_buffer);
}

void gen_fatal_system_message(int error_number, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (trapped()) {
    char text[GEN_MESSAGE_BUFFER_SIZE];
    format_into(text, sizeof text, format, args);
    va_end(args);
    gen_note_system_error(error_number);
    trap_report(text);
  }
  format_into(gen_message_buffer, sizeof gen_message_buffer, format, args);
  va_end(args);
  gen_note_system_error(error_number);
  gen_fatal_error(gen_message_buffer);
}

void gen_set_thread_failure_trap(GenFailureTrap trap, void *context) {
  thread_trap = ThreadTrap{trap, trap != nullptr ? context : nullptr};
}

void gen_replay_failure(const GenFailure *failure) {
  if (failure->kind == GEN_FAILURE_STOP) {
    if (failure->text.empty()) gen_exit(failure->status);
    gen_stop(failure->status, "%s", failure->text.c_str());
  }
  snprintf(gen_message_buffer, sizeof gen_message_buffer, "%s", failure->text.c_str());
  gen_note_system_error(failure->systemError);
  gen_fatal_error(gen_message_buffer);
}

void gen_set_exit_hook(GenExitHook hook, void *context) {
  exit_hook = hook;
  exit_hook_context = hook != nullptr ? context : nullptr;
}

void gen_print_error_message(const char *final_text) {
  fputs("\n", stdout);
  fputs("ERROR MESSAGE\n", stdout);
  fputs("-------------\n", stdout);
  fputs("\n", stdout);
  fputs(final_text, stdout);
}

void gen_print_message(const char *text) { fputs(text, stdout); }

void gen_set_value_filter(GenValueFilter filter) { value_filter = filter; }
GenValueFilter gen_get_value_filter() { return value_filter; }

const char *gen_message_value(const char *value) {
  if (value == nullptr) value = "";
  return value_filter != nullptr ? value_filter(value) : value;
}

// ---- Memory ----------------------------------------------------------------------

void *gen_alloc(size_t count, const char *context) {
  if (count == 0) return nullptr;
  void *block = gen_syscalls.malloc_fn(count);
  if (block == nullptr)
    gen_fatal_system_message(0, "Memory allocation (malloc) failure (size = %zu).\n%s\n", count, context);
  return block;
}

void *gen_alloc_zeroed(size_t count, const char *context) {
  void *block = gen_alloc(count, context);
  gen_zero_memory(block, count);
  return block;
}

char *gen_copy_string(const char *text, const char *context) {
  size_t length = strlen(text);
  char *copy = static_cast<char *>(gen_alloc(length + 1, context));
  memcpy(copy, text, length + 1);
  return copy;
}

void *gen_realloc(void *block, size_t count, const char *context) {
  if (count == 0) {
    if (block != nullptr) gen_syscalls.free_fn(block);
    return nullptr;
  }
  void *grown = gen_syscalls.realloc_fn(block, count);
  if (grown == nullptr)
    gen_fatal_system_message(0, "Memory reallocation (realloc) failure (size = %zu).\n%s\n", count, context);
  return grown;
}

int gen_free(void *block, const char *) {
  if (block != nullptr) gen_syscalls.free_fn(block);
  return 1;
}

void gen_zero_memory(void *block, size_t count) {
  if (count != 0 && block != nullptr) memset(block, 0, count);
}

// ---- Files and environment ------------------------------------------------------

namespace {

// The streams opened for reading by name, so that a read that fails can say which file
// it failed in (the readers see only the stream). The descriptor is kept too: a stream
// released without gen_close_stream leaves its entry behind, and a later stream that
// comes to the same address must not take its name.
struct NamedStream {
  FILE *stream;
  int fd;
  std::string name;
};
std::mutex named_streams_guard;
std::vector<NamedStream> named_streams;

FILE *named(FILE *stream, const char *name) {
  if (stream == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(named_streams_guard);
  for (NamedStream &entry : named_streams) {
    if (entry.stream == stream) {
      entry = NamedStream{stream, fileno(stream), name};
      return stream;
    }
  }
  named_streams.push_back(NamedStream{stream, fileno(stream), name});
  return stream;
}

void forget_name(FILE *stream) {
  std::lock_guard<std::mutex> lock(named_streams_guard);
  for (size_t i = 0; i < named_streams.size(); ++i) {
    if (named_streams[i].stream == stream) {
      named_streams[i] = std::move(named_streams.back());
      named_streams.pop_back();
      return;
    }
  }
}

bool name_of_stream(FILE *stream, std::string *name) {
  std::lock_guard<std::mutex> lock(named_streams_guard);
  for (const NamedStream &entry : named_streams) {
    if (entry.stream == stream && entry.fd == fileno(stream)) {
      *name = entry.name;
      return true;
    }
  }
  return false;
}

}  // namespace

FILE *gen_name_stream(FILE *stream, const char *name) {
  if (name != nullptr) return named(stream, name);
  forget_name(stream);
  return stream;
}

bool gen_stream_name(FILE *stream, std::string *name) {
  if (name_of_stream(stream, name)) return true;
  // The request's body and a terminal's keys: no other stream is read unnamed.
  if (stream != stdin) return false;
  *name = "standard input";
  return true;
}

int gen_file_exists(const char *name) {
  struct stat status;
  if (gen_syscalls.stat_fn(name, &status) == 0) return 1;
  // Only a name that is not there is missing. Any other failure (EIO, EACCES on the way)
  // counts as present, so the open that follows reports the system's reason instead of
  // the run going on as if there were no such file.
  return errno == ENOENT || errno == ENOTDIR ? 0 : 1;
}

struct stat *gen_file_status(struct stat *status, const char *name, const char *context) {
  if (gen_syscalls.stat_fn(name, status) != 0) {
    // errno first: filtering the name may allocate.
    int error_number = errno;
    gen_fatal_system_message(error_number, "File status (stat) failure.\n%s\nFilename: %s.\n", context,
              gen_message_value(name));
  }
  return status;
}

int64_t gen_file_size(const char *name) {
  struct stat status;
  gen_file_status(&status, name, "Function name: gen_file_size.");
  return static_cast<int64_t>(status.st_size);
}

int gen_open_descriptor(const char *name, int flags, const char *context) {
  int fd = gen_syscalls.open_fn(name, flags, 0);
  if (fd < 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "File open (open) failure.\n%s\nFilename: %s.\n", context,
              gen_message_value(name));
  }
  return fd;
}

// Keeps an opened descriptor only when it is a regular file: -1 with errno for a failed
// status or a directory, GEN_NOT_REGULAR_FILE for anything else, and closed unless kept.
static int keep_regular_file(int fd, struct stat *status) {
  if (gen_syscalls.fstat_fn(fd, status) != 0) {
    int error_number = errno;
    gen_syscalls.close_fn(fd);
    errno = error_number;
    return -1;
  }
  if (S_ISREG(status->st_mode)) return fd;
  gen_syscalls.close_fn(fd);
  if (S_ISDIR(status->st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return GEN_NOT_REGULAR_FILE;
}

int gen_open_regular_file(const char *name, struct stat *status) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it changes nothing
  // for the reads of a regular file, the only kind kept.
  int fd = gen_syscalls.open_fn(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  return keep_regular_file(fd, status);
}

FILE *gen_open_regular_stream(const char *name, const char *mode, struct stat *status) {
  // A stream cannot be opened without waiting, so the kind is checked before the open
  // and again on the opened descriptor: a FIFO put in the file's place in between is
  // still refused (it may hold the open until a writer comes, never the run's reads).
  if (gen_syscalls.stat_fn(name, status) == 0) {
    if (S_ISDIR(status->st_mode)) {
      errno = EISDIR;
      return nullptr;
    }
    // A socket is left to the open, which refuses it with the system's reason.
    if (!S_ISREG(status->st_mode) && !S_ISSOCK(status->st_mode)) {
      errno = 0;
      return nullptr;
    }
  }
  FILE *stream = gen_syscalls.fopen_fn(name, mode);
  if (stream == nullptr) return nullptr;
  if (gen_syscalls.fstat_fn(fileno(stream), status) != 0 || !S_ISREG(status->st_mode)) {
    int error_number = errno;
    bool directory = S_ISDIR(status->st_mode);
    bool regular = S_ISREG(status->st_mode);
    gen_syscalls.fclose_fn(stream);
    errno = directory ? EISDIR : regular ? error_number : 0;
    return nullptr;
  }
  return named(stream, name);
}

FILE *gen_open_input_stream(const char *name, const char *mode, struct stat *status) {
  if (confined_root().fd == AT_FDCWD) return gen_open_regular_stream(name, mode, status);
  int fd = confined_open(name, O_RDONLY | O_NONBLOCK, 0);
  if (fd == CONFINED_OUTSIDE) confined_refuse(name);
  if (fd < 0) return nullptr;
  FILE *stream = nullptr;
  int error_number = 0;
  if (gen_syscalls.fstat_fn(fd, status) != 0) {
    error_number = errno;
  } else if (S_ISDIR(status->st_mode)) {
    error_number = EISDIR;
  } else if (S_ISREG(status->st_mode)) {
    stream = gen_syscalls.fdopen_fn(fd, mode);
    error_number = errno;
  }
  if (stream == nullptr) {
    gen_syscalls.close_fn(fd);
    errno = error_number;
  }
  return named(stream, name);
}

int gen_open_input_file(const char *name, struct stat *status) {
  if (confined_root().fd == AT_FDCWD) return gen_open_regular_file(name, status);
  int fd = confined_open(name, O_RDONLY | O_NONBLOCK, 0);
  if (fd == CONFINED_OUTSIDE) confined_refuse(name);
  if (fd < 0) return -1;
  return keep_regular_file(fd, status);
}

FILE *gen_open_output_stream(const char *name, const char *mode, const char *context) {
  if (confined_root().fd == AT_FDCWD) return gen_open_stream(name, mode, context);
  int flags = mode[0] == 'a' ? O_WRONLY | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
  int fd = confined_open(name, flags, 0666);
  if (fd == CONFINED_OUTSIDE) confined_refuse(name);
  FILE *stream = fd >= 0 ? gen_syscalls.fdopen_fn(fd, mode) : nullptr;
  if (stream == nullptr) {
    int error_number = errno;
    if (fd >= 0) gen_syscalls.close_fn(fd);
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(name));
  }
  return named(stream, name);
}

void gen_fatal_not_regular_file(const char *name, const char *context) {
  gen_fatal_message("File open failure: not a regular file.\n%s\nFilename = %s.\n", context,
                    gen_message_value(name));
}

FILE *gen_open_stream(const char *name, const char *mode, const char *context) {
  FILE *stream = gen_syscalls.fopen_fn(name, mode);
  if (stream == nullptr) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", context,
              gen_message_value(name));
  }
  return named(stream, name);
}

static FILE *open_with_letter(const char *name, const char *mode, char letter,
                              const char *context) {
  char full_mode[12];
  size_t length = std::min(strlen(mode), sizeof full_mode - 2);
  memcpy(full_mode, mode, length);
  full_mode[length] = letter;
  full_mode[length + 1] = '\0';
  return gen_open_stream(name, full_mode, context);
}

FILE *gen_open_text_stream(const char *name, const char *mode, const char *context) {
  return open_with_letter(name, mode, 't', context);
}

FILE *gen_open_binary_stream(const char *name, const char *mode, const char *context) {
  return open_with_letter(name, mode, 'b', context);
}

int gen_close_stream(FILE *stream, const char *context) {
  std::string name;
  bool has_name = name_of_stream(stream, &name);
  forget_name(stream);
  // A write that failed earlier (a full disk) shows only in the stream's error state.
  int flush_error = (gen_syscalls.fflush_fn(stream) != 0) ? errno : 0;
  bool had_error = ferror(stream) != 0;
  int result = gen_syscalls.fclose_fn(stream);
  int close_error = (result != 0) ? errno : 0;
  if (result != 0 || had_error || flush_error != 0) {
    int error_number = flush_error != 0 ? flush_error : close_error;
    if (has_name)
      gen_fatal_system_message(error_number, "File close (fclose) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(name.c_str()));
    gen_fatal_system_message(error_number, "File close (fclose) failure.\n%s\n", context);
  }
  return result;
}

int gen_flush_stream(FILE *stream, const char *context) {
  if (gen_syscalls.fflush_fn(stream) != 0 || ferror(stream) != 0) {
    int error_number = errno;
    std::string name;
    if (name_of_stream(stream, &name))
      gen_fatal_system_message(error_number, "File write (fflush) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(name.c_str()));
    gen_fatal_system_message(error_number, "File write (fflush) failure.\n%s\n", context);
  }
  return 0;
}

int gen_flush_named_stream(FILE *stream, const char *name, const char *context) {
  if (gen_syscalls.fflush_fn(stream) != 0 || ferror(stream) != 0)
    gen_fatal_system_message(errno, "File write (fflush) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(name));
  return 0;
}

size_t gen_read_stream(void *buffer, size_t item_size, size_t item_count, FILE *stream) {
  size_t got = gen_syscalls.fread_fn(buffer, item_size, item_count, stream);
  // A failing disk is not the end of the file. A directory read as a file is left to the
  // caller, which says so in its own words.
  if (got < item_count && ferror(stream) != 0 && errno != EISDIR) {
    int error_number = errno;
    std::string name;
    if (gen_stream_name(stream, &name))
      gen_fatal_system_message(error_number, "File read (fread) failure.\nFilename = %s.\n",
                               gen_message_value(name.c_str()));
    // Only a stream made of memory is read without a name, and memory does not fail.
    gen_fatal_system_message(error_number, "File read (fread) failure.\n");
  }
  return got;
}

void gen_unbuffer_stdout() { setvbuf(stdout, nullptr, _IONBF, 0); }

const char *gen_environment_value(const char *name, const char *context) {
  const char *value = gen_syscalls.getenv_fn(name);
  if (value == nullptr)
    gen_fatal_system_message(0, "Get environment variable (getenv) failure.\n%s\nEnvironment variable: %s\n",
              context, name);
  return value;
}

const char *gen_environment_lookup(const char *name) { return gen_syscalls.getenv_fn(name); }

int gen_access(const char *name, int how) { return gen_syscalls.access_fn(name, how); }

int64_t gen_read_descriptor(int fd, void *buffer, size_t count) {
  return static_cast<int64_t>(gen_syscalls.read_fn(fd, buffer, count));
}

int gen_close_descriptor(int fd) { return gen_syscalls.close_fn(fd); }

void gen_sort(void *array, size_t count, size_t item_size,
              int (*compare)(const void *, const void *)) {
  if (count < 1 || array == nullptr) return;
  qsort(array, count, item_size, compare);
}

// ---- Text ------------------------------------------------------------------------

int gen_is_blank(const char *text) {
  for (const char *p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return 1;
}

int64_t gen_count_char(const char *bytes, int64_t length, int character) {
  // Eight bytes at a time: the lines of a peak list are a dozen bytes long, where a search
  // call for every line costs more than the line. A byte of x is zero exactly where the
  // word holds the character, and each zero byte sets its own high bit below.
  constexpr uint64_t kLow = 0x0101010101010101u;
  constexpr uint64_t kSevenBits = 0x7F7F7F7F7F7F7F7Fu;
  const uint64_t pattern = kLow * static_cast<unsigned char>(character);
  int64_t count = 0;
  int64_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    memcpy(&word, bytes + i, sizeof word);
    uint64_t x = word ^ pattern;
    uint64_t zero_bytes = ~(((x & kSevenBits) + kSevenBits) | x | kSevenBits);
    // One bit a byte, summed into the top byte by one multiplication.
    count += static_cast<int64_t>(((zero_bytes >> 7) * kLow) >> 56);
  }
  for (; i < length; ++i) count += bytes[i] == static_cast<char>(character) ? 1 : 0;
  return count;
}

char *gen_strip_comment_lines(char *text, int64_t length, int64_t *new_length) {
  int64_t write = 0;
  bool line_start = true;
  bool dropping = false;
  for (int64_t read = 0; read < length; ++read) {
    char c = text[read];
    if (line_start) dropping = (c == '#');
    line_start = (c == '\n');
    if (!dropping) text[write++] = c;
  }
  if (write < length) text[write] = '\0';
  *new_length = write;
  return text;
}

namespace {

char *file_info(const char *name, bool input, int character, int divisor, int strip_comments, int64_t *out_count,
                int64_t *out_length) {
  const char *context = "Function name: get_file_info.";
  // A descriptor and reads straight into the text: a whole small file in one read, where
  // a stream would stat it again and copy it through its own buffer.
  struct stat status;
  int fd = input ? gen_open_input_file(name, &status) : gen_open_regular_file(name, &status);
  if (fd == GEN_NOT_REGULAR_FILE) gen_fatal_not_regular_file(name, context);
  if (fd < 0) {
    int error_number = errno;
    // A directory is reported as the failure of its first read, as a stream meets it.
    const char *kind = error_number == EISDIR ? "File read (fread) failure." : "File open (fopen) failure.";
    gen_fatal_system_message(error_number, "%s\n%s\nFilename = %s.\n", kind, context,
                             gen_message_value(name));
  }
  int64_t size = static_cast<int64_t>(status.st_size);
  if (size < 0) size = 0;
  char *text = static_cast<char *>(gen_alloc(static_cast<size_t>(size) + 1, context));
  size_t length = 0;
  while (length < static_cast<size_t>(size)) {
    ssize_t got = gen_syscalls.read_fn(fd, text + length, static_cast<size_t>(size) - length);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int error_number = errno;
      gen_syscalls.close_fn(fd);
      gen_free(text, context);
      gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(name));
    }
    length += static_cast<size_t>(got);
  }
  text[length] = '\0';
  gen_syscalls.close_fn(fd);
  int64_t text_length = static_cast<int64_t>(length);
  if (strip_comments != 0) gen_strip_comment_lines(text, text_length, &text_length);
  text[text_length] = '\0';
  int64_t occurrences = gen_count_char(text, text_length, character);
  *out_count = divisor != 0 ? occurrences / divisor : 0;
  *out_length = text_length;
  return text;
}

}  // namespace

char *get_file_info(const char *name, int character, int divisor, int strip_comments, int64_t *out_count,
                    int64_t *out_length) {
  return file_info(name, false, character, divisor, strip_comments, out_count, out_length);
}

char *get_input_file_info(const char *name, int character, int divisor, int strip_comments, int64_t *out_count,
                          int64_t *out_length) {
  return file_info(name, true, character, divisor, strip_comments, out_count, out_length);
}
