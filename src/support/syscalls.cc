#include "support/syscalls.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int open_with_mode(const char *name, int flags, mode_t mode) { return ::open(name, flags, mode); }
int stat_file(const char *name, struct stat *status) { return ::stat(name, status); }
char *real_path(const char *name, char *resolved) { return ::realpath(name, resolved); }
long open_beneath(int directory, const char *name, struct open_how *how, size_t size) {
#ifdef SYS_openat2
  return ::syscall(SYS_openat2, directory, name, how, size);
#else
  (void)directory, (void)name, (void)how, (void)size;
  errno = ENOSYS;
  return -1;
#endif
}
int open_at(int directory, const char *name, int flags, mode_t mode) { return ::openat(directory, name, flags, mode); }
int lock_file(int fd, int command, struct flock *lock) { return ::fcntl(fd, command, lock); }
int stat_at(int directory, const char *name, struct stat *status, int flags) {
  return ::fstatat(directory, name, status, flags);
}
void exit_process(int status) {
  // Streams are flushed by exit(), so a page written before a failure still arrives.
  std::exit(status);
}

}  // namespace

GenSyscalls gen_default_syscalls() {
  return GenSyscalls{
      .malloc_fn = std::malloc,
      .realloc_fn = std::realloc,
      .free_fn = std::free,
      .pthread_create_fn = ::pthread_create,
      .fopen_fn = std::fopen,
      .fclose_fn = std::fclose,
      .fflush_fn = std::fflush,
      .stat_fn = stat_file,
      .fstat_fn = ::fstat,
      .realpath_fn = real_path,
      .open_fn = open_with_mode,
      .read_fn = ::read,
      .close_fn = ::close,
      .access_fn = ::access,
      .fdopen_fn = ::fdopen,
      .write_fn = ::write,
      .opendir_fn = ::opendir,
      .readdir_fn = ::readdir,
      .closedir_fn = ::closedir,
      .mkdir_fn = ::mkdir,
      .rmdir_fn = ::rmdir,
      .dup_fn = ::dup,
      .linkat_fn = ::linkat,
      .sync_file_range_fn = ::sync_file_range,
      .fsync_fn = ::fsync,
      .syncfs_fn = ::syncfs,
      .pread_fn = ::pread,
      .fread_fn = std::fread,
      .openat_fn = open_at,
      .openat2_fn = open_beneath,
      .readlinkat_fn = ::readlinkat,
      .fstatat_fn = stat_at,
      .renameat_fn = ::renameat,
      .unlinkat_fn = ::unlinkat,
      .mkdirat_fn = ::mkdirat,
      .fdopendir_fn = ::fdopendir,
      .lock_fn = lock_file,
      .getenv_fn = std::getenv,
      .getcwd_fn = ::getcwd,
      .chdir_fn = ::chdir,
      .exit_fn = exit_process,
  };
}

GenSyscalls gen_syscalls = gen_default_syscalls();
