// The one seam between the program and the C library for memory, files, status,
// environment, working directory and process exit. Production never changes the
// table; tests replace entries to fail the Nth call or to catch the exit.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

struct flock;
struct open_how;

struct GenSyscalls {
  void *(*malloc_fn)(size_t size);
  void *(*realloc_fn)(void *block, size_t size);
  void (*free_fn)(void *block);
  // The start of a worker thread (support/pipeline); like pthread_create, it returns 0 or
  // the error number.
  int (*pthread_create_fn)(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                           void *argument);
  FILE *(*fopen_fn)(const char *name, const char *mode);
  int (*fclose_fn)(FILE *stream);
  int (*fflush_fn)(FILE *stream);
  int (*stat_fn)(const char *name, struct stat *status);
  int (*fstat_fn)(int fd, struct stat *status);
  // resolved holds PATH_MAX bytes.
  char *(*realpath_fn)(const char *name, char *resolved);
  int (*open_fn)(const char *name, int flags, mode_t mode);
  ssize_t (*read_fn)(int fd, void *buffer, size_t count);
  int (*close_fn)(int fd);
  int (*access_fn)(const char *name, int how);
  // The output files' streams (support/output_dir) and the answer's writes to descriptor
  // 1 (support/answer_output).
  FILE *(*fdopen_fn)(int fd, const char *mode);
  ssize_t (*write_fn)(int fd, const void *bytes, size_t count);
  DIR *(*opendir_fn)(const char *name);
  struct dirent *(*readdir_fn)(DIR *listing);
  int (*closedir_fn)(DIR *listing);
  int (*mkdir_fn)(const char *name, mode_t mode);
  int (*rmdir_fn)(const char *name);
  int (*dup_fn)(int fd);
  // Files written whole before they get a name (output_dir_stage): a nameless file is
  // linked in under its final name, and its write to the disk is started early.
  int (*linkat_fn)(int from_directory, const char *from, int to_directory, const char *to, int flags);
  int (*sync_file_range_fn)(int fd, off_t offset, off_t count, unsigned int flags);
  // Making output durable (gen_commit_output, output_dir_sync).
  int (*fsync_fn)(int fd);
  int (*syncfs_fn)(int fd);
  // Reads of every kind, so a failing disk can be told from the end of a file.
  ssize_t (*pread_fn)(int fd, void *buffer, size_t count, off_t offset);
  size_t (*fread_fn)(void *buffer, size_t item_size, size_t item_count, FILE *stream);
  // Paths from outside are opened beneath a directory descriptor (support/confined_open,
  // support/output_dir), so every step is relative to one. openat2 fails with ENOSYS
  // where the kernel does not have it.
  int (*openat_fn)(int directory, const char *name, int flags, mode_t mode);
  long (*openat2_fn)(int directory, const char *name, struct open_how *how, size_t size);
  ssize_t (*readlinkat_fn)(int directory, const char *name, char *buffer, size_t size);
  int (*fstatat_fn)(int directory, const char *name, struct stat *status, int flags);
  int (*renameat_fn)(int from_directory, const char *from, int to_directory, const char *to);
  int (*unlinkat_fn)(int directory, const char *name, int flags);
  // A new directory in one opened beneath the data directory (an upload's folder).
  int (*mkdirat_fn)(int directory, const char *name, mode_t mode);
  DIR *(*fdopendir_fn)(int fd);
  // The writer's lock on its temporary file (F_OFD_SETLK, F_OFD_SETLKW, F_OFD_GETLK).
  int (*lock_fn)(int fd, int command, struct flock *lock);
  char *(*getenv_fn)(const char *name);
  char *(*getcwd_fn)(char *buffer, size_t size);
  int (*chdir_fn)(const char *path);
  // Must not return. Tests install an entry that throws instead.
  void (*exit_fn)(int status);
};

// The live table. Tests save a copy, change entries, and restore it.
extern GenSyscalls gen_syscalls;

// The table as the program starts with it.
GenSyscalls gen_default_syscalls();

// Ends the process through the table's exit entry, first removing the temporary file of
// any output still being written (support/output_dir) and ending the answer on standard
// output (answer_output_close: a status of 0 becomes 1 when the answer could not be
// written); never returns.
[[noreturn]] void gen_exit(int status);
