// The program with one failing system call: every entry of the system-call table but
// free, umask and exit is wrapped and counted (a write to the answer is cut short
// instead, when it has more than one byte); the call numbered SCANBINDER_FAULT_AT fails with
// SCANBINDER_FAULT_ERRNO (a number; memory calls fail with ENOMEM, getenv returns null).
// At the end the injector writes "fault-injector: calls C failed N NAME" to standard
// error, so a test can first count a job's calls and then fail each one in turn.
//
// Built as scanBinder_faulty from the program's own main (renamed), for the tests only.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "support/gen.h"
#include "support/syscalls.h"

#undef main
int scanbinder_program_main(int argc, char **argv);

namespace {

GenSyscalls real;
// Counted from every thread at once: each call gets its own number.
std::atomic<long> calls{0};
long fail_at = -1;
int fail_errno = EIO;
const char *failed_name = "none";

bool fails(const char *name) {
  if (calls.fetch_add(1, std::memory_order_relaxed) + 1 != fail_at) return false;
  failed_name = name;
  return true;
}

#define FAIL_WITH(name, result) \
  if (fails(name)) {            \
    errno = fail_errno;         \
    return result;              \
  }

void *malloc_entry(size_t size) {
  if (fails("malloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real.malloc_fn(size);
}
int pthread_create_entry(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                         void *argument) {
  if (fails("pthread_create")) return fail_errno;
  return real.pthread_create_fn(thread, attributes, start, argument);
}
void *realloc_entry(void *block, size_t size) {
  if (fails("realloc")) {
    errno = ENOMEM;
    return nullptr;
  }
  return real.realloc_fn(block, size);
}
FILE *fopen_entry(const char *name, const char *mode) {
  FAIL_WITH("fopen", nullptr);
  return real.fopen_fn(name, mode);
}
int fclose_entry(FILE *stream) {
  if (fails("fclose")) {
    // The stream goes as a failed close leaves it: released, with the error reported.
    real.fclose_fn(stream);
    errno = fail_errno;
    return EOF;
  }
  return real.fclose_fn(stream);
}
int fflush_entry(FILE *stream) {
  FAIL_WITH("fflush", EOF);
  return real.fflush_fn(stream);
}
int stat_entry(const char *name, struct stat *status) {
  FAIL_WITH("stat", -1);
  return real.stat_fn(name, status);
}
int fstat_entry(int fd, struct stat *status) {
  FAIL_WITH("fstat", -1);
  return real.fstat_fn(fd, status);
}
FILE *fdopen_entry(int fd, const char *mode) {
  FAIL_WITH("fdopen", nullptr);
  return real.fdopen_fn(fd, mode);
}
int open_entry(const char *name, int flags, mode_t mode) {
  FAIL_WITH("open", -1);
  return real.open_fn(name, flags, mode);
}
ssize_t read_entry(int fd, void *buffer, size_t count) {
  FAIL_WITH("read", -1);
  return real.read_fn(fd, buffer, count);
}
int close_entry(int fd) {
  if (fails("close")) {
    real.close_fn(fd);
    errno = fail_errno;
    return -1;
  }
  return real.close_fn(fd);
}
int access_entry(const char *name, int how) {
  FAIL_WITH("access", -1);
  return real.access_fn(name, how);
}
DIR *opendir_entry(const char *name) {
  FAIL_WITH("opendir", nullptr);
  return real.opendir_fn(name);
}
struct dirent *readdir_entry(DIR *directory) {
  FAIL_WITH("readdir", nullptr);
  return real.readdir_fn(directory);
}
int closedir_entry(DIR *directory) {
  if (fails("closedir")) {
    real.closedir_fn(directory);
    errno = fail_errno;
    return -1;
  }
  return real.closedir_fn(directory);
}
int mkdir_entry(const char *name, mode_t mode) {
  FAIL_WITH("mkdir", -1);
  return real.mkdir_fn(name, mode);
}
int rmdir_entry(const char *name) {
  FAIL_WITH("rmdir", -1);
  return real.rmdir_fn(name);
}
int dup_entry(int fd) {
  FAIL_WITH("dup", -1);
  return real.dup_fn(fd);
}
int linkat_entry(int from_directory, const char *from, int to_directory, const char *to, int flags) {
  FAIL_WITH("linkat", -1);
  return real.linkat_fn(from_directory, from, to_directory, to, flags);
}
int sync_file_range_entry(int fd, off_t offset, off_t count, unsigned int flags) {
  FAIL_WITH("sync_file_range", -1);
  return real.sync_file_range_fn(fd, offset, count, flags);
}
ssize_t write_entry(int fd, const void *bytes, size_t count) {
  if (fails("write")) {
    // Half of it goes out first, as a write cut short by a full disk does; the next
    // write fails.
    if (count > 1) return real.write_fn(fd, bytes, count / 2);
    errno = fail_errno;
    return -1;
  }
  return real.write_fn(fd, bytes, count);
}
int fsync_entry(int fd) {
  FAIL_WITH("fsync", -1);
  return real.fsync_fn(fd);
}
int syncfs_entry(int fd) {
  FAIL_WITH("syncfs", -1);
  return real.syncfs_fn(fd);
}
char *getenv_entry(const char *name) {
  if (fails("getenv")) return nullptr;
  return real.getenv_fn(name);
}
char *getcwd_entry(char *buffer, size_t size) {
  FAIL_WITH("getcwd", nullptr);
  return real.getcwd_fn(buffer, size);
}
int chdir_entry(const char *path) {
  FAIL_WITH("chdir", -1);
  return real.chdir_fn(path);
}
ssize_t pread_entry(int fd, void *buffer, size_t count, off_t offset) {
  FAIL_WITH("pread", -1);
  return real.pread_fn(fd, buffer, count, offset);
}
size_t fread_entry(void *buffer, size_t item_size, size_t item_count, FILE *stream) {
  if (fails("fread")) {
    // A failing disk: nothing read, and the stream's error state set, as fread leaves it.
    errno = fail_errno;
    stream->_flags |= _IO_ERR_SEEN;
    return 0;
  }
  return real.fread_fn(buffer, item_size, item_count, stream);
}
int openat_entry(int directory, const char *name, int flags, mode_t mode) {
  FAIL_WITH("openat", -1);
  return real.openat_fn(directory, name, flags, mode);
}
long openat2_entry(int directory, const char *name, struct open_how *how, size_t size) {
  FAIL_WITH("openat2", -1);
  return real.openat2_fn(directory, name, how, size);
}
ssize_t readlinkat_entry(int directory, const char *name, char *buffer, size_t size) {
  FAIL_WITH("readlinkat", -1);
  return real.readlinkat_fn(directory, name, buffer, size);
}
int fstatat_entry(int directory, const char *name, struct stat *status, int flags) {
  FAIL_WITH("fstatat", -1);
  return real.fstatat_fn(directory, name, status, flags);
}
int renameat_entry(int from_directory, const char *from, int to_directory, const char *to) {
  FAIL_WITH("renameat", -1);
  return real.renameat_fn(from_directory, from, to_directory, to);
}
int unlinkat_entry(int directory, const char *name, int flags) {
  FAIL_WITH("unlinkat", -1);
  return real.unlinkat_fn(directory, name, flags);
}
int mkdirat_entry(int directory, const char *name, mode_t mode) {
  FAIL_WITH("mkdirat", -1);
  return real.mkdirat_fn(directory, name, mode);
}
DIR *fdopendir_entry(int fd) {
  FAIL_WITH("fdopendir", nullptr);
  return real.fdopendir_fn(fd);
}
int lock_entry(int fd, int command, struct flock *lock) {
  FAIL_WITH("fcntl", -1);
  return real.lock_fn(fd, command, lock);
}
void exit_entry(int status) {
  fprintf(stderr, "fault-injector: calls %ld failed %ld %s\n", calls.load(), fail_at, failed_name);
  real.exit_fn(status);
}

}  // namespace

int main(int argc, char **argv) {
  real = gen_syscalls;
  if (const char *at = std::getenv("SCANBINDER_FAULT_AT")) fail_at = std::atol(at);
  if (const char *number = std::getenv("SCANBINDER_FAULT_ERRNO")) fail_errno = std::atoi(number);
  gen_syscalls.malloc_fn = malloc_entry;
  gen_syscalls.realloc_fn = realloc_entry;
  gen_syscalls.pthread_create_fn = pthread_create_entry;
  gen_syscalls.fopen_fn = fopen_entry;
  gen_syscalls.fclose_fn = fclose_entry;
  gen_syscalls.fflush_fn = fflush_entry;
  gen_syscalls.stat_fn = stat_entry;
  gen_syscalls.fstat_fn = fstat_entry;
  gen_syscalls.fdopen_fn = fdopen_entry;
  gen_syscalls.open_fn = open_entry;
  gen_syscalls.read_fn = read_entry;
  gen_syscalls.close_fn = close_entry;
  gen_syscalls.access_fn = access_entry;
  gen_syscalls.opendir_fn = opendir_entry;
  gen_syscalls.readdir_fn = readdir_entry;
  gen_syscalls.closedir_fn = closedir_entry;
  gen_syscalls.mkdir_fn = mkdir_entry;
  gen_syscalls.rmdir_fn = rmdir_entry;
  gen_syscalls.dup_fn = dup_entry;
  gen_syscalls.linkat_fn = linkat_entry;
  gen_syscalls.sync_file_range_fn = sync_file_range_entry;
  gen_syscalls.write_fn = write_entry;
  gen_syscalls.fsync_fn = fsync_entry;
  gen_syscalls.syncfs_fn = syncfs_entry;
  gen_syscalls.getenv_fn = getenv_entry;
  gen_syscalls.getcwd_fn = getcwd_entry;
  gen_syscalls.chdir_fn = chdir_entry;
  gen_syscalls.pread_fn = pread_entry;
  gen_syscalls.fread_fn = fread_entry;

  gen_syscalls.openat_fn = openat_entry;
  gen_syscalls.openat2_fn = openat2_entry;
  gen_syscalls.readlinkat_fn = readlinkat_entry;
  gen_syscalls.fstatat_fn = fstatat_entry;
  gen_syscalls.renameat_fn = renameat_entry;
  gen_syscalls.unlinkat_fn = unlinkat_entry;
  gen_syscalls.mkdirat_fn = mkdirat_entry;
  gen_syscalls.fdopendir_fn = fdopendir_entry;
  gen_syscalls.lock_fn = lock_entry;
  gen_syscalls.exit_fn = exit_entry;
  return scanbinder_program_main(argc, argv);
}
