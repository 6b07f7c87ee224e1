#include "support/output_dir.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "support/confined_open.h"
#include "support/gen.h"
#include "support/pending_temporaries.h"

namespace {

constexpr char kTemporaryPrefix[] = ".scanBinder-";
constexpr char kOpenFailure[] = "File open (fopen) failure.\n%s\nFilename = %s.\n";

// "dir/name" as the jobs compose it: the directory part and the name in it.
std::pair<std::string, std::string> split_path(const char *path) {
  const char *base = strrchr(path, '/');
  if (base == nullptr) return {std::string(), std::string(path)};
  return {std::string(path, static_cast<size_t>(base - path) + 1), std::string(base + 1)};
}

std::string joined_name(const OutputDir *directory, const char *name) { return std::string(directory->name) + name; }

// The six characters after the process id, as mkstemp would choose them.
void random_suffix(char *out) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local uint64_t state = 0;
  if (state == 0) {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    state = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 32) ^
            reinterpret_cast<uintptr_t>(&state) ^ (static_cast<uint64_t>(getpid()) << 16);
    if (state == 0) state = 0x9E3779B97F4A7C15ull;
  }
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out[i] = kLetters[state % (sizeof kLetters - 1)];
  }
  out[6] = '\0';
}

// The writer's lock: held on the temporary file from its creation to its rename. A file
// system without such locks leaves the file unlocked (and a sweep there can take no lock,
// so it leaves the file too).
bool lock_as_writer(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Waits only for a sweep that opened the file in the moment between its creation and
  // this lock; that sweep has removed it then, which the link count shows.
  if (gen_syscalls.lock_fn(fd, F_OFD_SETLKW, &lock) != 0) return true;
  struct stat status;
  return gen_syscalls.fstat_fn(fd, &status) != 0 || status.st_nlink > 0;
}

// A temporary file made in directory, locked and held by pending: its descriptor, or -1
// with errno. name receives the temporary's own name.
int make_temporary(OutputDir *directory, char name[PENDING_NAME_SIZE], PendingTemporary **pending) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[7];
    random_suffix(suffix);
    snprintf(name, PENDING_NAME_SIZE, "%s%ld-%s", kTemporaryPrefix, static_cast<long>(getpid()), suffix);
    // Registered before the file exists, so a signal at any point finds its name.
    *pending = pending_remember(directory->fd, name);
    pending_begin_creation();
    int fd = gen_syscalls.openat_fn(directory->fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      int error_number = errno;
      pending_settle(nullptr);
      pending_forget(*pending);
      *pending = nullptr;
      if (error_number == EEXIST) continue;
      errno = error_number;
      return -1;
    }
    pending_settle(*pending);
    if (lock_as_writer(fd)) return fd;
    // Removed by a sweep before the lock was ours: another name.
    gen_syscalls.close_fn(fd);
    pending_forget(*pending);
    *pending = nullptr;
  }
  errno = EEXIST;
  return -1;
}

// Directories swept by this process, by device and inode: the expansion writes thousands
// of files into one, from several threads, and the thin shells open it for each.
std::mutex swept_guard;
std::vector<std::pair<dev_t, ino_t>> swept_directories;

bool first_sweep_of(int fd) {
  struct stat status;
  if (gen_syscalls.fstat_fn(fd, &status) != 0) return false;
  std::lock_guard<std::mutex> lock(swept_guard);
  for (const auto &seen : swept_directories)
    if (seen.first == status.st_dev && seen.second == status.st_ino) return false;
  swept_directories.emplace_back(status.st_dev, status.st_ino);
  return true;
}

bool is_temporary_name(const char *name) {
  const size_t prefix_length = sizeof kTemporaryPrefix - 1;
  if (strncmp(name, kTemporaryPrefix, prefix_length) != 0) return false;
  char *end = nullptr;
  long pid = strtol(name + prefix_length, &end, 10);
  return end != name + prefix_length && *end == '-' && pid > 0 && strlen(end) == 7;
}

// Removes name from directory when no writer holds its lock.
void remove_if_abandoned(int directory, const char *name) {
  int fd = gen_syscalls.openat_fn(directory, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return;
  struct stat held;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (gen_syscalls.fstat_fn(fd, &held) == 0 && S_ISREG(held.st_mode) &&
      gen_syscalls.lock_fn(fd, F_OFD_SETLK, &lock) == 0) {
    // Still the file that was locked under that name.
    struct stat named;
    if (gen_syscalls.fstatat_fn(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      gen_syscalls.unlinkat_fn(directory, name, 0);
  }
  gen_syscalls.close_fn(fd);
}

void require_directory(OutputDir *directory, const char *name, const char *context) {
  if (directory->fd >= 0) return;
  std::string full = joined_name(directory, name);
  if (directory->open_error == EXDEV) confined_refuse(full.c_str());
  gen_fatal_system_message(directory->open_error, kOpenFailure, context, gen_message_value(full.c_str()));
}

// Makes the rename of a file in directory durable. The file itself is complete and in
// place by now, so a failure is reported (the disk may not keep what it was given) but
// nothing is undone.
void sync_directory(OutputDir *directory, const char *final_name, const char *context) {
  if (gen_syscalls.fsync_fn(directory->fd) == 0) return;
  int error_number = errno;
  // A file system that cannot sync a directory (EINVAL), or a directory held for its
  // names only (EBADF), has nothing more to give.
  if (error_number != EINVAL && error_number != EBADF)
    gen_fatal_system_message(error_number, "Directory sync (fsync) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(final_name));
}

GenOutputFile *open_file_in(OutputDir *directory, bool owns, const char *name, const char *context) {
  require_directory(directory, name, context);
  output_dir_sweep(directory);
  auto *output = static_cast<GenOutputFile *>(gen_alloc_zeroed(sizeof(GenOutputFile), context));
  output->directory = directory;
  output->owns_directory = owns;
  output->lock_fd = -1;
  std::string full = joined_name(directory, name);
  output->final_name = gen_copy_string(full.c_str(), context);
  // A name in a directory below this one: its temporary lies beside it there, so the
  // rename never crosses a directory (nor a file system).
  std::string below = split_path(name).first;
  char temporary[PENDING_NAME_SIZE];
  int fd = -1;
  OutputDir *in = directory;
  if (!below.empty()) {
    // Rare (a condensed run's name with a directory in it): the file gets a directory of
    // its own, beneath this one.
    in = static_cast<OutputDir *>(gen_alloc_zeroed(sizeof(OutputDir), context));
    std::string below_full = joined_name(directory, below.c_str());
    in->name = gen_copy_string(below_full.c_str(), context);
    in->fd = confined_open(below_full.c_str(), O_RDONLY | O_DIRECTORY, 0);
    in->open_error = in->fd >= 0 ? 0 : errno;
    if (in->fd < 0) {
      int error_number = in->open_error;
      output_dir_close(in);
      if (error_number == EXDEV) confined_refuse(full.c_str());
      gen_fatal_system_message(error_number, kOpenFailure, context, gen_message_value(full.c_str()));
    }
    if (owns) output_dir_close(directory);
    output->directory = in;
    output->owns_directory = true;
    output_dir_sweep(in);
  }
  output->entry_name = gen_copy_string(split_path(name).second.c_str(), context);
  fd = make_temporary(in, temporary, &output->pending);
  if (fd < 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, kOpenFailure, context, gen_message_value(full.c_str()));
  }
  output->temporary_entry = gen_copy_string(temporary, context);
  output->temporary_name = gen_copy_string((std::string(in->name) + temporary).c_str(), context);
  output->stream = gen_name_stream(gen_syscalls.fdopen_fn(fd, "w"), output->final_name);
  if (output->stream == nullptr) {
    int error_number = errno;
    gen_syscalls.close_fn(fd);
    gen_syscalls.unlinkat_fn(in->fd, temporary, 0);
    pending_forget(output->pending);
    output->pending = nullptr;
    gen_fatal_system_message(error_number, kOpenFailure, context, gen_message_value(full.c_str()));
  }
  return output;
}

void free_output(GenOutputFile *output, const char *context) {
  if (output->lock_fd >= 0) gen_syscalls.close_fn(output->lock_fd);
  if (output->owns_directory) output_dir_close(output->directory);
  gen_free(output->temporary_name, context);
  gen_free(output->final_name, context);
  gen_free(output->entry_name, context);
  gen_free(output->temporary_entry, context);
  gen_free(output, context);
}

// Flushes, syncs when asked, checks and closes the stream: every step before the rename.
void close_output_stream(GenOutputFile *output, const char *context) {
  // Closing checks every write made through the stream; a failure here removes the
  // temporary file on the way out, leaving any earlier file of the final name intact.
  FILE *stream = output->stream;
  output->stream = nullptr;
  // The lock outlives the stream until the rename: a sweep must not take the file
  // meanwhile. Without the descriptor only that protection is lost.
  output->lock_fd = gen_syscalls.dup_fn(fileno(stream));
  if (output->sync_to_disk) {
    // The bytes reach the disk before the name does: a power loss after the rename finds
    // the whole file, never an empty one under the final name.
    // A failed flush is reported as the close would report it.
    int flush_error = gen_syscalls.fflush_fn(stream) != 0 ? errno : 0;
    if (flush_error != 0 || ferror(stream) != 0) {
      gen_name_stream(stream, nullptr);
      gen_syscalls.fclose_fn(stream);
      gen_fatal_system_message(flush_error, "File close (fclose) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(output->final_name));
    }
    if (gen_syscalls.fsync_fn(fileno(stream)) != 0) {
      int error_number = errno;
      gen_name_stream(stream, nullptr);
      gen_syscalls.fclose_fn(stream);
      gen_fatal_system_message(error_number, "File sync (fsync) failure.\n%s\nFilename = %s.\n", context,
                               gen_message_value(output->final_name));
    }
  }
  gen_close_stream(stream, context);
}

void rename_output(GenOutputFile *output, const char *context) {
  int directory = output->directory->fd;
  if (gen_syscalls.renameat_fn(directory, output->temporary_entry, directory, output->entry_name) != 0) {
    int error_number = errno;
    gen_fatal_system_message(error_number, "File rename failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(output->final_name));
  }
  pending_forget(output->pending);
  output->pending = nullptr;
  if (output->sync_to_disk) sync_directory(output->directory, output->final_name, context);
  free_output(output, context);
}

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
  GenOutputFile *output = open_file_in(staged->directory, false, staged->entry_name, context);
  setvbuf(output->stream, nullptr, _IONBF, 0);
  char buffer[1 << 16];
  off_t offset = 0;
  for (;;) {
    ssize_t got = gen_syscalls.pread_fn(staged->nameless_fd, buffer, sizeof buffer, offset);
    if (got < 0) staged_failure(staged, errno, "File read (fread) failure.\n%s\nFilename = %s.\n", context);
    if (got == 0) break;
    if (fwrite(buffer, 1, static_cast<size_t>(got), output->stream) != static_cast<size_t>(got))
      staged_failure(staged, errno, "File write (fwrite) failure.\n%s\nFilename = %s.\n", context);
    offset += got;
  }
  gen_commit_output(output, context);
}

OutputDir *open_directory_of(const char *final_name, const char *context) {
  return output_dir_open(split_path(final_name).first.c_str(), context);
}

}  // namespace

OutputDir *output_dir_open(const char *directory, const char *context) {
  auto *opened = static_cast<OutputDir *>(gen_alloc_zeroed(sizeof(OutputDir), context));
  opened->name = gen_copy_string(directory != nullptr ? directory : "", context);
  const char *path = opened->name[0] == '\0' ? "." : opened->name;
  opened->fd = confined_open(path, O_RDONLY | O_DIRECTORY, 0);
  // A directory one may write into but not list is held for its names only.
  if (opened->fd == -1 && errno == EACCES) opened->fd = confined_open(path, O_PATH | O_DIRECTORY, 0);
  opened->open_error = opened->fd >= 0 ? 0 : errno;
  if (opened->fd < 0) opened->fd = -1;
  return opened;
}

void output_dir_close(OutputDir *directory) {
  if (directory == nullptr) return;
  if (directory->fd >= 0) gen_syscalls.close_fn(directory->fd);
  gen_free(directory->name, "Function: output_dir_close");
  gen_free(directory, "Function: output_dir_close");
}

void output_dir_sweep(OutputDir *directory) {
  // The expansion's workers stage files into one directory at once: one of them sweeps.
  if (directory->fd < 0 || std::atomic_ref<bool>(directory->swept).exchange(true)) return;
  if (!first_sweep_of(directory->fd)) return;
  int listing_fd = gen_syscalls.openat_fn(directory->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing_fd < 0) return;
  DIR *listing = gen_syscalls.fdopendir_fn(listing_fd);
  if (listing == nullptr) {
    gen_syscalls.close_fn(listing_fd);
    return;
  }
  std::vector<std::string> candidates;
  while (struct dirent *entry = gen_syscalls.readdir_fn(listing))
    if (is_temporary_name(entry->d_name)) candidates.emplace_back(entry->d_name);
  gen_syscalls.closedir_fn(listing);
  for (const std::string &name : candidates) remove_if_abandoned(directory->fd, name.c_str());
}

bool output_dir_empty(OutputDir *directory) {
  if (directory->fd < 0) return true;
  int listing_fd = gen_syscalls.openat_fn(directory->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing_fd < 0) return false;
  DIR *listing = gen_syscalls.fdopendir_fn(listing_fd);
  if (listing == nullptr) {
    gen_syscalls.close_fn(listing_fd);
    return false;
  }
  bool empty = true;
  while (struct dirent *entry = gen_syscalls.readdir_fn(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  gen_syscalls.closedir_fn(listing);
  return empty;
}

bool output_dir_holds(OutputDir *directory, const char *name) {
  struct stat status;
  return directory->fd >= 0 && gen_syscalls.fstatat_fn(directory->fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

int output_dir_compare(OutputDir *directory, const char *name, const char *bytes, size_t length) {
  if (directory->fd < 0) return -1;
  int fd = gen_syscalls.openat_fn(directory->fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    if (errno == ENOENT) return -1;
    return 0;
  }
  struct stat status;
  bool same = gen_syscalls.fstat_fn(fd, &status) == 0 && S_ISREG(status.st_mode) &&
              static_cast<uint64_t>(status.st_size) == length;
  char buffer[1 << 14];
  for (size_t at = 0; same && at < length;) {
    ssize_t got = gen_syscalls.pread_fn(fd, buffer, std::min(sizeof buffer, length - at), static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || memcmp(buffer, bytes + at, static_cast<size_t>(got)) != 0) same = false;
    if (got > 0) at += static_cast<size_t>(got);
  }
  gen_syscalls.close_fn(fd);
  return same ? 1 : 0;
}

void output_dir_sync(OutputDir *directory, const char *context) {
  if (directory->fd >= 0 && gen_syscalls.syncfs_fn(directory->fd) == 0) return;
  int error_number = directory->fd >= 0 ? errno : directory->open_error;
  if (error_number == EXDEV) confined_refuse(directory->name);
  gen_fatal_system_message(error_number, "File system sync (syncfs) failure.\n%s\nFilename = %s.\n", context,
                           gen_message_value(directory->name));
}

GenOutputFile *output_dir_open_file(OutputDir *directory, const char *name, const char *context) {
  return open_file_in(directory, false, name, context);
}

GenOutputFile *gen_open_output_file(const char *final_name, const char *context) {
  OutputDir *directory = open_directory_of(final_name, context);
  if (directory->fd < 0) {
    int error_number = directory->open_error;
    output_dir_close(directory);
    if (error_number == EXDEV) confined_refuse(final_name);
    gen_fatal_system_message(error_number, kOpenFailure, context, gen_message_value(final_name));
  }
  return open_file_in(directory, true, split_path(final_name).second.c_str(), context);
}

void gen_commit_output(GenOutputFile *output, const char *context) {
  close_output_stream(output, context);
  rename_output(output, context);
}

bool gen_commit_output_unless_taken(GenOutputFile *output, const char *context) {
  close_output_stream(output, context);
  int directory = output->directory->fd;
  // A link, unlike a rename, never replaces what holds the name: a name another writer
  // took since it was last looked at stays theirs.
  if (gen_syscalls.linkat_fn(directory, output->temporary_entry, directory, output->entry_name, 0) != 0) {
    int error_number = errno;
    if (error_number == EEXIST) return false;
    gen_fatal_system_message(error_number, "File rename failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(output->final_name));
  }
  gen_syscalls.unlinkat_fn(directory, output->temporary_entry, 0);
  pending_forget(output->pending);
  output->pending = nullptr;
  if (output->sync_to_disk) sync_directory(output->directory, output->final_name, context);
  free_output(output, context);
  return true;
}

void gen_discard_output(GenOutputFile *output) {
  if (output->stream != nullptr) {
    gen_name_stream(output->stream, nullptr);
    gen_syscalls.fclose_fn(output->stream);
  }
  gen_syscalls.unlinkat_fn(output->directory->fd, output->temporary_entry, 0);
  pending_forget(output->pending);
  free_output(output, "gen_discard_output");
}

GenStagedOutput *output_dir_stage(OutputDir *directory, const char *name, const char *bytes, size_t length,
                                  bool write_out_early, const char *context) {
  require_directory(directory, name, context);
  auto *staged = static_cast<GenStagedOutput *>(gen_alloc_zeroed(sizeof(GenStagedOutput), context));
  staged->nameless_fd = -1;
  staged->directory = directory;
  staged->entry_name = gen_copy_string(name, context);
  staged->final_name = gen_copy_string(joined_name(directory, name).c_str(), context);
  // Whether the name is taken, and a hold on what takes it: O_PATH opens anything, a
  // directory or a symbolic link (itself: that is what a rename replaces) among them.
  if (directory->names_free) {
    staged->earlier_fd = -1;
    errno = ENOENT;
  } else {
    staged->earlier_fd = gen_syscalls.openat_fn(directory->fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  }
  if (staged->earlier_fd < 0 && errno == ENOENT && nameless_files_linkable() && strchr(name, '/') == nullptr) {
    // Any failure (a file system without nameless files among them) leaves the named way,
    // which reports a real one with the file's name.
    staged->nameless_fd = gen_syscalls.openat_fn(directory->fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  }
  // What earlier runs left in the directory goes first, as for every output file (the
  // named way does it as it opens its file).
  if (staged->nameless_fd >= 0) output_dir_sweep(directory);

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
    staged->named = open_file_in(directory, false, name, context);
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

GenStagedOutput *gen_stage_output(const char *final_name, const char *bytes, size_t length, bool write_out_early,
                                  const char *context) {
  OutputDir *directory = open_directory_of(final_name, context);
  GenStagedOutput *staged =
      output_dir_stage(directory, split_path(final_name).second.c_str(), bytes, length, write_out_early, context);
  staged->owns_directory = true;
  return staged;
}

namespace {

// Links the nameless file in under its name; false when the name is taken.
bool link_nameless(GenStagedOutput *staged, const char *context) {
  char entry[64];
  snprintf(entry, sizeof entry, "/proc/self/fd/%d", staged->nameless_fd);
  if (gen_syscalls.linkat_fn(AT_FDCWD, entry, staged->directory->fd, staged->entry_name, AT_SYMLINK_FOLLOW) == 0)
    return true;
  if (errno != EEXIST) staged_failure(staged, errno, "File rename failure.\n%s\nFilename = %s.\n", context);
  return false;
}

void close_nameless(GenStagedOutput *staged, const char *context) {
  int fd = staged->nameless_fd;
  staged->nameless_fd = -1;
  if (gen_syscalls.close_fn(fd) != 0) staged_failure(staged, errno, "File close (fclose) failure.\n%s\n", context);
}

}  // namespace

bool gen_name_staged_output_if_free(GenStagedOutput *staged, const char *context) {
  if (staged->nameless_fd < 0 || staged->named != nullptr) {
    // A named temporary would be renamed over whatever holds the name: look first.
    struct stat status;
    if (gen_syscalls.fstatat_fn(staged->directory->fd, staged->entry_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
      return false;
    gen_name_staged_output(staged, context);
    return true;
  }
  if (!link_nameless(staged, context)) return false;
  close_nameless(staged, context);
  return true;
}

void gen_name_staged_output(GenStagedOutput *staged, const char *context) {
  if (staged->named != nullptr) {
    GenOutputFile *named = staged->named;
    staged->named = nullptr;
    rename_output(named, context);
    return;
  }
  if (staged->nameless_fd < 0) return;
  if (!link_nameless(staged, context)) replace_with_copy(staged, context);
  int fd = staged->nameless_fd;
  staged->nameless_fd = -1;
  if (gen_syscalls.close_fn(fd) != 0)
    staged_failure(staged, errno, "File close (fclose) failure.\n%s\nFilename = %s.\n", context);
}

void gen_release_staged_output(GenStagedOutput *staged) {
  if (staged == nullptr) return;
  if (staged->named != nullptr) gen_discard_output(staged->named);
  close_staged_descriptors(staged);
  if (staged->owns_directory) output_dir_close(staged->directory);
  gen_free(staged->final_name, "gen_release_staged_output");
  gen_free(staged->entry_name, "gen_release_staged_output");
  gen_free(staged, "gen_release_staged_output");
}

void gen_sync_file_system(const char *directory, const char *context) {
  OutputDir *opened = output_dir_open(directory, context);
  if (opened->fd < 0 || gen_syscalls.syncfs_fn(opened->fd) != 0) {
    int error_number = opened->fd >= 0 ? errno : opened->open_error;
    output_dir_close(opened);
    if (error_number == EXDEV) confined_refuse(directory);
    gen_fatal_system_message(error_number, "File system sync (syncfs) failure.\n%s\nFilename = %s.\n", context,
                             gen_message_value(directory));
  }
  output_dir_close(opened);
}

FILE *gen_open_scratch_stream(const char *directory) {
  std::string where = directory != nullptr && directory[0] != '\0' ? directory : "./";
  int fd = confined_open(where.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) {
    if (fd == CONFINED_OUTSIDE) return nullptr;
    // A file system without nameless files: a named one, unlinked at once.
    OutputDir *opened = output_dir_open(where.c_str(), "Function: gen_open_scratch_stream");
    if (opened->fd < 0) {
      output_dir_close(opened);
      return nullptr;
    }
    char name[PENDING_NAME_SIZE];
    PendingTemporary *pending = nullptr;
    fd = make_temporary(opened, name, &pending);
    if (fd >= 0) gen_syscalls.unlinkat_fn(opened->fd, name, 0);
    pending_forget(pending);
    output_dir_close(opened);
    if (fd < 0) return nullptr;
  }
  FILE *stream = gen_syscalls.fdopen_fn(fd, "w+");
  if (stream == nullptr) {
    gen_syscalls.close_fn(fd);
    return nullptr;
  }
  return gen_name_stream(stream, ("a nameless scratch file in " + where).c_str());
}
