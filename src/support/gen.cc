#include "support/gen.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "support/answer_output.h"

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

// Outputs still under their temporary names; a failed run must not leave them behind.
// Worker threads open and commit their own outputs, so the slots are taken and given back
// without a lock (an exit may come from any thread, at any moment).
constexpr int kMaxPendingOutputs = 256;
std::atomic<GenOutputFile *> pending_outputs[kMaxPendingOutputs];

void remember_pending(GenOutputFile *output) {
  for (auto &slot : pending_outputs) {
    GenOutputFile *empty = nullptr;
    if (slot.compare_exchange_strong(empty, output)) return;
  }
}

void forget_pending(GenOutputFile *output) {
  for (auto &slot : pending_outputs) {
    GenOutputFile *held = output;
    slot.compare_exchange_strong(held, nullptr);
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void remove_pending_outputs() {
  for (auto &slot : pending_outputs) {
    GenOutputFile *output = slot.exchange(nullptr);
    if (output != nullptr) gen_syscalls.unlink_fn(output->temporary_name);
  }
}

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

// Temporary names are ".scanBinder-<pid>-XXXXXX": the process id tells a later run
// whether the file still belongs to a live writer.
constexpr char kTemporaryPrefix[] = ".scanBinder-";

// The signals that end a run and can be caught: the temporary file goes first, then the
// run ends as the signal would have ended it. A signal ignored when the program started
// (nohup, or a parent that ignores SIGPIPE) stays ignored.
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGPIPE, SIGXFSZ};

void remove_temporaries_and_end(int signal_number) {
  for (GenOutputFile *slot : pending_outputs)
    if (slot != nullptr) gen_syscalls.unlink_fn(slot->temporary_name);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal_number, &usual, nullptr);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  raise(signal_number);
}

void install_signal_handlers() {
  for (int signal_number : kEndingSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = remove_temporaries_and_end;
    sigemptyset(&cleanup.sa_mask);
    for (int other : kEndingSignals) sigaddset(&cleanup.sa_mask, other);
    sigaction(signal_number, &cleanup, nullptr);
  }
}

// Output files are opened on several threads at once.
void install_signal_cleanup() {
  static std::once_flag installed;
  std::call_once(installed, install_signal_handlers);
}

// Removes the temporary files in directory (dir_length bytes of path, "" for the current
// directory) left by runs of this program whose process is gone (ended by SIGKILL or a
// power loss). A file of a live process, or of one whose id the system cannot check, stays.
void remove_stale_temporaries(const char *path, size_t dir_length) {
  std::string directory(path, dir_length);
  // Once per directory and run: the expansion writes thousands of files into one, from
  // several threads.
  static std::mutex guard;
  static std::string last_directory;
  static bool cleaned_one = false;
  {
    std::lock_guard<std::mutex> lock(guard);
    if (cleaned_one && directory == last_directory) return;
    cleaned_one = true;
    last_directory = directory;
  }
  DIR *listing = gen_syscalls.opendir_fn(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return;
  const size_t prefix_length = sizeof kTemporaryPrefix - 1;
  while (struct dirent *entry = gen_syscalls.readdir_fn(listing)) {
    const char *name = entry->d_name;
    if (strncmp(name, kTemporaryPrefix, prefix_length) != 0) continue;
    char *end = nullptr;
    long pid = strtol(name + prefix_length, &end, 10);
    if (end == name + prefix_length || *end != '-' || pid <= 0 || strlen(end) != 7) continue;
    if (pid == static_cast<long>(getpid())) continue;
    if (gen_syscalls.kill_fn(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    gen_syscalls.unlink_fn((directory + name).c_str());
  }
  gen_syscalls.closedir_fn(listing);
}

// Makes the rename of name durable. The file itself is complete and in place by now, so a
// failure is reported (the disk may not keep what it was given) but nothing is undone.
void sync_directory_of(const char *name, const char *context) {
  const char *base = strrchr(name, '/');
  std::string directory = base == nullptr ? std::string(".") : std::string(name, static_cast<size_t>(base - name) + 1);
  int fd = gen_syscalls.open_fn(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  int result = fd < 0 ? -1 : gen_syscalls.fsync_fn(fd);
  int error_number = errno;
  if (fd >= 0) gen_syscalls.close_fn(fd);
  // A file system that cannot sync a directory (EINVAL) has nothing more to give.
  if (result != 0 && error_number != EINVAL)
    gen_fatal_system_message(error_number, "Directory sync (fsync) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(name));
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
  remove_pending_outputs();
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

int gen_open_regular_file(const char *name, struct stat *status) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; it changes nothing
  // for the reads of a regular file, the only kind kept.
  int fd = gen_syscalls.open_fn(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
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
  return stream;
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
  return stream;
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
  // A write that failed earlier (a full disk) shows only in the stream's error state.
  int flush_error = (gen_syscalls.fflush_fn(stream) != 0) ? errno : 0;
  bool had_error = ferror(stream) != 0;
  int result = gen_syscalls.fclose_fn(stream);
  int close_error = (result != 0) ? errno : 0;
  if (result != 0 || had_error || flush_error != 0)
    gen_fatal_system_message(flush_error != 0 ? flush_error : close_error, "File close (fclose) failure.\n%s\n",
              context);
  return result;
}

int gen_flush_stream(FILE *stream, const char *context) {
  if (gen_syscalls.fflush_fn(stream) != 0 || ferror(stream) != 0)
    gen_fatal_system_message(errno, "File write (fflush) failure.\n%s\n", context);
  return 0;
}

size_t gen_read_stream(void *buffer, size_t item_size, size_t item_count, FILE *stream) {
  return fread(buffer, item_size, item_count, stream);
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

// ---- Output files that appear only when complete ---------------------------------

GenOutputFile *gen_open_output_file(const char *final_name, const char *context) {
  auto *output = static_cast<GenOutputFile *>(gen_alloc_zeroed(sizeof(GenOutputFile), context));
  output->final_name = gen_copy_string(final_name, context);
  // The temporary file lies in the final file's own directory, so the rename that
  // completes it never crosses a file system.
  const char *base = strrchr(final_name, '/');
  size_t dir_length = base == nullptr ? 0 : static_cast<size_t>(base - final_name) + 1;
  // A name of bounded length, so a final name near the file system's limit still gets one.
  char pattern[64];
  snprintf(pattern, sizeof pattern, "%s%ld-XXXXXX", kTemporaryPrefix, static_cast<long>(getpid()));
  size_t size = dir_length + strlen(pattern) + 1;
  output->temporary_name = static_cast<char *>(gen_alloc(size, context));
  snprintf(output->temporary_name, size, "%.*s%s", static_cast<int>(dir_length), final_name,
           pattern);
  install_signal_cleanup();
  remove_stale_temporaries(final_name, dir_length);
  // Registered before the file exists, so a signal at any point finds its name.
  remember_pending(output);
  int fd = gen_syscalls.mkstemp_fn(output->temporary_name);
  if (fd < 0) {
    forget_pending(output);
    int error_number = errno;
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", context,
              gen_message_value(final_name));
  }
  // mkstemp creates the file private to its owner; the finished file gets the usual
  // permissions a plain fopen would have given it. A file left private would be one the
  // web server's readers cannot open, so a failure here is a failure to open.
  mode_t mask = gen_syscalls.umask_fn(0);
  gen_syscalls.umask_fn(mask);
  if (gen_syscalls.fchmod_fn(fd, 0666 & ~mask) == 0) output->stream = gen_syscalls.fdopen_fn(fd, "w");
  if (output->stream == nullptr) {
    int error_number = errno;
    gen_syscalls.close_fn(fd);
    gen_syscalls.unlink_fn(output->temporary_name);
    gen_fatal_system_message(error_number, "File open (fopen) failure.\n%s\nFilename = %s.\n", context,
              gen_message_value(final_name));
  }
  return output;
}

namespace {

// Flushes, syncs when asked, checks and closes the stream: every step before the rename.
void close_output_stream(GenOutputFile *output, const char *context) {
  // Closing checks every write made through the stream; a failure here removes the
  // temporary file on the way out, leaving any earlier file of the final name intact.
  FILE *stream = output->stream;
  output->stream = nullptr;
  if (output->sync_to_disk) {
    // The bytes reach the disk before the name does: a power loss after the rename finds
    // the whole file, never an empty one under the final name.
    // A failed flush is reported as the close would report it.
    int flush_error = gen_syscalls.fflush_fn(stream) != 0 ? errno : 0;
    if (flush_error != 0 || ferror(stream) != 0) {
      gen_syscalls.fclose_fn(stream);
      gen_fatal_system_message(flush_error, "File close (fclose) failure.\n%s\n", context);
    }
    if (gen_syscalls.fsync_fn(fileno(stream)) != 0) {
      int error_number = errno;
      gen_syscalls.fclose_fn(stream);
      gen_fatal_system_message(error_number, "File sync (fsync) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(output->final_name));
    }
  }
  gen_close_stream(stream, context);
}

void rename_output(GenOutputFile *output, const char *context) {
  if (gen_syscalls.rename_fn(output->temporary_name, output->final_name) != 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "File rename failure.\n%s\nFilename = %s.\n", context,
              gen_message_value(output->final_name));
  }
  forget_pending(output);
  if (output->sync_to_disk) sync_directory_of(output->final_name, context);
  gen_free(output->temporary_name, context);
  gen_free(output->final_name, context);
  gen_free(output, context);
}

}  // namespace

void gen_commit_output(GenOutputFile *output, const char *context) {
  close_output_stream(output, context);
  rename_output(output, context);
}

namespace {

// A nameless file gets its name through its descriptor's entry in /proc; without /proc
// every staged file is a named temporary one.
bool nameless_files_linkable() {
  static const bool linkable = gen_syscalls.access_fn("/proc/self/fd", X_OK) == 0;
  return linkable;
}

void close_staged_descriptors(GenStagedOutput *staged) {
  if (staged->nameless_fd >= 0) gen_syscalls.close_fn(staged->nameless_fd);
  if (staged->earlier_fd >= 0) gen_syscalls.close_fn(staged->earlier_fd);
  staged->nameless_fd = -1;
  staged->earlier_fd = -1;
}

[[noreturn]] void staged_failure(GenStagedOutput *staged, int error_number, const char *format, const char *context) {
  close_staged_descriptors(staged);
  gen_fatal_system_message(error_number, format, context, gen_message_value(staged->final_name));
}

// The name was taken after the file was written (an earlier file of the same job with
// this name, or another writer): the bytes go through a temporary file renamed over it.
void replace_with_copy(GenStagedOutput *staged, const char *context) {
  GenOutputFile *output = gen_open_output_file(staged->final_name, context);
  setvbuf(output->stream, nullptr, _IONBF, 0);
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(staged->nameless_fd, buffer, sizeof buffer, offset);
    if (got < 0) staged_failure(staged, errno, "File read (fread) failure.\n%s\nFilename = %s.\n", context);
    if (got == 0) break;
    if (fwrite(buffer, 1, static_cast<size_t>(got), output->stream) != static_cast<size_t>(got))
      staged_failure(staged, errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", context);
    offset += got;
  }
  gen_commit_output(output, context);
}

}  // namespace

GenStagedOutput *gen_stage_output(const char *final_name, const char *bytes, size_t length, bool write_out_early,
                                  const char *context) {
  auto *staged = static_cast<GenStagedOutput *>(gen_alloc_zeroed(sizeof(GenStagedOutput), context));
  staged->nameless_fd = -1;
  staged->final_name = gen_copy_string(final_name, context);
  const char *base = strrchr(final_name, '/');
  size_t dir_length = base == nullptr ? 0 : static_cast<size_t>(base - final_name) + 1;
  // Whether the name is taken, and a hold on what takes it: O_PATH opens anything, a
  // directory or a symbolic link (itself: that is what a rename replaces) among them.
  staged->earlier_fd = gen_syscalls.open_fn(final_name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (staged->earlier_fd < 0 && errno == ENOENT && nameless_files_linkable()) {
    std::string directory = dir_length == 0 ? std::string(".") : std::string(final_name, dir_length);
    // Any failure (a file system without nameless files among them) leaves the named way,
    // which reports a real one with the file's name.
    staged->nameless_fd = gen_syscalls.open_fn(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  }
  // What earlier runs left in the directory goes first, as for every output file (the
  // named way does it in gen_open_output_file).
  if (staged->nameless_fd >= 0) remove_stale_temporaries(final_name, dir_length);

  int fd;
  if (staged->nameless_fd >= 0) {
    fd = staged->nameless_fd;
    for (size_t written = 0; written < length;) {
      ssize_t wrote = gen_syscalls.write_fn(fd, bytes + written, length - written);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        staged_failure(staged, wrote < 0 ? errno : ENOSPC, "File write (fwrite) failure.\n%s\nFilename = %s.\n",
                       context);
      }
      written += static_cast<size_t>(wrote);
    }
  } else {
    staged->named = gen_open_output_file(final_name, context);
    // The whole text goes out in one write; the stream's own buffer would only copy it.
    setvbuf(staged->named->stream, nullptr, _IONBF, 0);
    if (fwrite(bytes, 1, length, staged->named->stream) != length)
      staged_failure(staged, errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", context);
    fd = fileno(staged->named->stream);
  }
  // A rename over a taken name makes the file system write the new file out first (so
  // that a power loss cannot leave it empty in place of the earlier one); started here,
  // that write leaves the rename. Only a start: a failure shows again where it matters
  // (the close, the flush of the file system at the end).
  if (staged->earlier_fd >= 0 || write_out_early) gen_syscalls.sync_file_range_fn(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (staged->named != nullptr) close_output_stream(staged->named, context);
  return staged;
}

void gen_name_staged_output(GenStagedOutput *staged, const char *context) {
  if (staged->named != nullptr) {
    GenOutputFile *named = staged->named;
    staged->named = nullptr;
    rename_output(named, context);
    return;
  }
  if (staged->nameless_fd < 0) return;
  char entry[64];
  snprintf(entry, sizeof entry, "/proc/self/fd/%d", staged->nameless_fd);
  if (gen_syscalls.linkat_fn(AT_FDCWD, entry, AT_FDCWD, staged->final_name, AT_SYMLINK_FOLLOW) != 0) {
    if (errno != EEXIST) staged_failure(staged, errno, "File rename failure.\n%s\nFilename = %s.\n", context);
    replace_with_copy(staged, context);
  }
  int fd = staged->nameless_fd;
  staged->nameless_fd = -1;
  if (gen_syscalls.close_fn(fd) != 0)
    staged_failure(staged, errno, "File close (fclose) failure.\n%s\n", context);
}

void gen_release_staged_output(GenStagedOutput *staged) {
  if (staged == nullptr) return;
  if (staged->named != nullptr) gen_discard_output(staged->named);
  close_staged_descriptors(staged);
  gen_free(staged->final_name, "gen_release_staged_output");
  gen_free(staged, "gen_release_staged_output");
}

void gen_sync_file_system(const char *directory, const char *context) {
  int fd = gen_syscalls.open_fn(directory[0] == '\0' ? "." : directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0 || gen_syscalls.syncfs_fn(fd) != 0) {
    int error_number = errno;
    if (fd >= 0) gen_syscalls.close_fn(fd);
    gen_fatal_system_message(error_number, "File system sync (syncfs) failure.\n%s\nFilename = %s.\n",
                             context, gen_message_value(directory));
  }
  gen_syscalls.close_fn(fd);
}

void gen_discard_output(GenOutputFile *output) {
  if (output->stream != nullptr) gen_syscalls.fclose_fn(output->stream);
  gen_syscalls.unlink_fn(output->temporary_name);
  forget_pending(output);
  gen_free(output->temporary_name, "gen_discard_output");
  gen_free(output->final_name, "gen_discard_output");
  gen_free(output, "gen_discard_output");
}

FILE *gen_open_scratch_stream(const char *directory) {
  std::string where = directory != nullptr && directory[0] != '\0' ? directory : "./";
  int fd = gen_syscalls.open_fn(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without nameless files: a named one, unlinked at once.
    std::string name = where + ".scanBinder-XXXXXX";
    fd = gen_syscalls.mkstemp_fn(name.data());
    if (fd < 0) return nullptr;
    gen_syscalls.unlink_fn(name.c_str());
  }
  FILE *stream = gen_syscalls.fdopen_fn(fd, "w+");
  if (stream == nullptr) gen_syscalls.close_fn(fd);
  return stream;
}

// ---- Text ------------------------------------------------------------------------

int gen_is_blank(const char *text) {
  for (const char *p = text; *p != '\0'; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
  return 1;
}

int64_t gen_count_char(const char *bytes, int64_t length, int character) {
  int64_t count = 0;
  const char *end = bytes + length;
  const char *p = bytes;
  while (p < end) {
    const void *hit = memchr(p, character, static_cast<size_t>(end - p));
    if (hit == nullptr) break;
    ++count;
    p = static_cast<const char *>(hit) + 1;
  }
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

char *get_file_info(const char *name, int character, int divisor, int strip_comments,
                    int64_t *out_count, int64_t *out_length) {
  const char *context = "Function name: get_file_info.";
  struct stat status;
  FILE *stream = gen_open_regular_stream(name, "r", &status);
  if (stream == nullptr) {
    int error_number = errno;
    if (error_number == 0) gen_fatal_not_regular_file(name, context);
    // A directory opens and fails at its first read: reported as that read's failure.
    const char *kind = error_number == EISDIR ? "File read (fread) failure." : "File open (fopen) failure.";
    gen_fatal_system_message(error_number, "%s\n%s\nFilename = %s.\n", kind, context,
                             gen_message_value(name));
  }
  int64_t size = static_cast<int64_t>(status.st_size);
  if (size < 0) size = 0;
  char *text = static_cast<char *>(gen_alloc(static_cast<size_t>(size) + 1, context));
  size_t length = gen_read_stream(text, 1, static_cast<size_t>(size), stream);
  // A name that opens but cannot be read (a directory) is reported at the read, with the
  // reason; seen only at the close it would carry neither the name nor the reason.
  if (ferror(stream) != 0) {
    int error_number = errno;
    gen_syscalls.fclose_fn(stream);
    gen_free(text, context);
    gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(name));
  }
  text[length] = '\0';
  gen_close_stream(stream, context);
  int64_t text_length = static_cast<int64_t>(length);
  if (strip_comments != 0) gen_strip_comment_lines(text, text_length, &text_length);
  text[text_length] = '\0';
  int64_t occurrences = gen_count_char(text, text_length, character);
  *out_count = divisor != 0 ? occurrences / divisor : 0;
  *out_length = text_length;
  return text;
}
