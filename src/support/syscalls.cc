#include "support/syscalls.h"

#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_with_mode(const char *name, int flags, mode_t mode) { return ::open(name, flags, mode); }
int stat_file(const char *name, struct stat *status) { return ::stat(name, status); }
int lstat_file(const char *name, struct stat *status) { return ::lstat(name, status); }
char *real_path(const char *name, char *resolved) { return ::realpath(name, resolved); }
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
      .lstat_fn = lstat_file,
      .realpath_fn = real_path,
      .open_fn = open_with_mode,
      .read_fn = ::read,
      .close_fn = ::close,
      .access_fn = ::access,
      .rename_fn = std::rename,
      .unlink_fn = ::unlink,
      .mkstemp_fn = ::mkstemp,
      .umask_fn = ::umask,
      .fchmod_fn = ::fchmod,
      .fdopen_fn = ::fdopen,
      .write_fn = ::write,
      .opendir_fn = ::opendir,
      .readdir_fn = ::readdir,
      .closedir_fn = ::closedir,
      .mkdir_fn = ::mkdir,
      .rmdir_fn = ::rmdir,
      .dup_fn = ::dup,
      .dup2_fn = ::dup2,
      .linkat_fn = ::linkat,
      .sync_file_range_fn = ::sync_file_range,
      .kill_fn = ::kill,
      .fsync_fn = ::fsync,
      .syncfs_fn = ::syncfs,
      .getenv_fn = std::getenv,
      .getcwd_fn = ::getcwd,
      .chdir_fn = ::chdir,
      .exit_fn = exit_process,
  };
}

GenSyscalls gen_syscalls = gen_default_syscalls();
