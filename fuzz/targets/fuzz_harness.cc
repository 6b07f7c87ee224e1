#include "fuzz_harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "chemistry/config_loader.h"
#include "codec/escape.h"
#include "params/mod_lists.h"
#include "params/run_parameters.h"
#include "params/search_defaults.h"
#include "support/gen.h"

namespace {

std::string last_message;
// Blocks handed out through the table during the input that is running.
std::unordered_set<void *> *live_blocks = nullptr;

[[noreturn]] void throwing_exit(int status) { throw FuzzStop{status}; }

void keeping_error_handler(const char *final_text) { last_message += final_text; }

void *tracked_malloc(size_t size) {
  void *block = std::malloc(size);
  if (block != nullptr) live_blocks->insert(block);
  return block;
}

void *tracked_realloc(void *block, size_t size) {
  // A block from before the input (a buffer a module keeps for the whole run) stays the
  // module's when it grows.
  bool of_this_input = block == nullptr || live_blocks->count(block) != 0;
  void *grown = std::realloc(block, size);
  if (grown != nullptr) {
    if (block != nullptr) live_blocks->erase(block);
    if (of_this_input) live_blocks->insert(grown);
  }
  return grown;
}

// The escapers keep a ring of buffers for the whole run; they are made here, before any
// input, so that no input's leftovers are taken for them.
void allocate_run_long_buffers() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string text(4096, '&');
  for (int i = 0; i < 16; ++i) {
    html_text_escaped(text.c_str());
    xml_attribute_escaped(text.c_str());
  }
}

// Streams and descriptors opened during the input and not yet closed.
std::unordered_set<FILE *> *live_streams = nullptr;
std::unordered_set<int> *live_descriptors = nullptr;
GenSyscalls untracked;

FILE *tracked_fopen(const char *name, const char *mode) {
  FILE *stream = untracked.fopen_fn(name, mode);
  if (stream != nullptr) live_streams->insert(stream);
  return stream;
}

FILE *tracked_fdopen(int fd, const char *mode) {
  FILE *stream = untracked.fdopen_fn(fd, mode);
  if (stream != nullptr) {
    live_descriptors->erase(fd);
    live_streams->insert(stream);
  }
  return stream;
}

int tracked_fclose(FILE *stream) {
  live_streams->erase(stream);
  return untracked.fclose_fn(stream);
}

int tracked_open(const char *name, int flags, mode_t mode) {
  int fd = untracked.open_fn(name, flags, mode);
  if (fd >= 0) live_descriptors->insert(fd);
  return fd;
}

int tracked_close(int fd) {
  live_descriptors->erase(fd);
  return untracked.close_fn(fd);
}

void tracked_free(void *block) {
  if (block == nullptr) return;
  live_blocks->erase(block);
  std::free(block);
}

}  // namespace

const std::string &fuzz_scratch_directory() {
  static std::string directory;
  if (!directory.empty()) return directory;
  const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/scanBinder-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    perror("mkdtemp");
    std::abort();
  }
  directory = pattern;
  // Gone with the process, so neither the suite nor long fuzz runs leave scratch behind.
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  mkdir((directory + "/msparams_lith").c_str(), 0777);
  if (chdir(directory.c_str()) != 0) {
    perror("chdir");
    std::abort();
  }
  return directory;
}

std::string fuzz_write_file(const std::string &relative, const uint8_t *data, size_t size) {
  std::string path = fuzz_scratch_directory() + "/" + relative;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    perror(path.c_str());
    std::abort();
  }
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      perror(path.c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string fuzz_write_file(const std::string &relative, const std::string &text) {
  return fuzz_write_file(relative, reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

int fuzz_guarded(FuzzBody body, void *context, FuzzReset reset, bool release_leftovers) {
  // The configuration is found relative to the current directory; a test around the
  // target may have moved elsewhere since.
  if (chdir(fuzz_scratch_directory().c_str()) != 0) {
    perror("chdir");
    std::abort();
  }
  allocate_run_long_buffers();
  std::unordered_set<void *> blocks;
  std::unordered_set<FILE *> streams;
  std::unordered_set<int> descriptors;
  GenSyscalls saved = gen_syscalls;
  untracked = gen_syscalls;
  live_streams = &streams;
  live_descriptors = &descriptors;
  gen_syscalls.fopen_fn = tracked_fopen;
  gen_syscalls.fdopen_fn = tracked_fdopen;
  gen_syscalls.fclose_fn = tracked_fclose;
  gen_syscalls.open_fn = tracked_open;
  gen_syscalls.close_fn = tracked_close;
  GenErrorHandler saved_handler = gen_get_error_handler();
  live_blocks = &blocks;
  gen_syscalls.exit_fn = throwing_exit;
  gen_syscalls.malloc_fn = tracked_malloc;
  gen_syscalls.realloc_fn = tracked_realloc;
  gen_syscalls.free_fn = tracked_free;
  gen_set_error_handlers(nullptr, keeping_error_handler, nullptr);
  last_message.clear();

  int status = -1;
  try {
    body(context);
  } catch (const FuzzStop &stop) {
    status = stop.status;
  }
  fflush(stdout);
  // FUZZ_VERBOSE=1 shows how each input ended, for looking into one input by hand.
  static const bool verbose = getenv("FUZZ_VERBOSE") != nullptr;
  if (verbose) fprintf(stderr, "fuzz: status %d: %s\n", status, last_message.c_str());
  if (reset != nullptr) reset();
  gen_syscalls = saved;
  gen_set_error_handlers(nullptr, saved_handler, nullptr);
  live_blocks = nullptr;
  // What a stop left behind has no owner any more: the reset forgot every pointer to it.
  if (release_leftovers)
    for (void *block : blocks) std::free(block);
  // A stop ends the process by design, so what it left open is closed here; a reader
  // that returned normally must have closed what it opened.
  if (status == -1 && release_leftovers)
    fuzz_check(streams.empty() && descriptors.empty(), "a stream or descriptor left open by a normal return");
  for (FILE *stream : streams) fclose(stream);
  for (int fd : descriptors) close(fd);
  live_streams = nullptr;
  live_descriptors = nullptr;
  return status;
}

const std::string &fuzz_last_message() { return last_message; }

void fuzz_check(bool condition, const char *what) {
  if (condition) return;
  fprintf(stderr, "fuzz oracle failed: %s\n", what);
  std::abort();
}

void fuzz_reset_program_state() {
  reset_run_parameters();
  reset_chemistry_configuration();
  reset_search_defaults();
  reset_label_detection();
  gen_set_value_filter(nullptr);
  gen_note_system_error(0);
}
