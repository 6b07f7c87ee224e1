#include "support/directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/confined_open.h"
#include "support/gen.h"
#include "support/name_list.h"

int gen_is_directory(const char *name) {
  struct stat status {};
  return gen_syscalls.stat_fn(name, &status) == 0 && S_ISDIR(status.st_mode) ? 1 : 0;
}

void gen_list_directory_names(const char *directory, const char *const *suffixes, NameList *names,
                              const char *context) {
  DIR *listing = gen_syscalls.opendir_fn(directory);
  if (listing == nullptr)
    gen_fatal_system_message(errno, "Cannot read the directory %s.\n%s\n", gen_message_value(directory),
                             context);
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  size_t base = path.size();
  errno = 0;
  while (const dirent *entry = gen_syscalls.readdir_fn(listing)) {
    size_t length = strlen(entry->d_name);
    bool suffixed = false;
    for (const char *const *suffix = suffixes; *suffix != nullptr && !suffixed; ++suffix) {
      size_t suffix_length = strlen(*suffix);
      suffixed = length >= suffix_length && strcmp(entry->d_name + length - suffix_length, *suffix) == 0;
    }
    if (!suffixed) continue;
    // The listing's own word for a plain file spares a million runs a stat each; a link,
    // or a file system that does not say, is asked.
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      path.resize(base);
      path += entry->d_name;
      struct stat status {};
      regular = gen_syscalls.stat_fn(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    }
    if (regular) names->add(entry->d_name, length, context);
    errno = 0;
  }
  int error_number = errno;
  gen_syscalls.closedir_fn(listing);
  if (error_number != 0)
    gen_fatal_system_message(error_number, "Cannot read the directory %s.\n%s\n",
                             gen_message_value(directory), context);
}

std::vector<std::string> gen_list_directory(const char *directory, const char *suffix,
                                            const char *context) {
  const char *suffixes[] = {suffix, nullptr};
  NameList found;
  gen_list_directory_names(directory, suffixes, &found, context);
  std::vector<std::string> names;
  names.reserve(found.size());
  for (size_t k = 0; k < found.size(); ++k) names.emplace_back(found[k]);
  return names;
}

int gen_make_directory(const char *name, const char *context) {
  if (gen_is_directory(name)) return 0;
  if (gen_syscalls.mkdir_fn(name, 0777) != 0)
    gen_fatal_system_message(errno, "Cannot make the directory %s.\n%s\n", gen_message_value(name), context);
  return 1;
}

int gen_make_confined_directory(const char *path, const char *context) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  std::string parent = slash == std::string::npos ? "." : trimmed.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == ".." || trimmed == "/") {
    gen_set_failure_status(400);
    gen_fatal_message("Cannot make the directory %s: not a new name.\n%s\n", gen_message_value(path), context);
  }
  int parent_fd = confined_open(parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (parent_fd == CONFINED_OUTSIDE) confined_refuse(path);
  if (parent_fd < 0) {
    int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR) gen_set_failure_status(404);
    gen_fatal_system_message(error_number, "Cannot make the directory %s.\n%s\n", gen_message_value(path), context);
  }
  int made = 1;
  if (gen_syscalls.mkdirat_fn(parent_fd, name.c_str(), 0777) != 0) {
    int error_number = errno;
    struct stat status {};
    bool directory = error_number == EEXIST &&
                     gen_syscalls.fstatat_fn(parent_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISDIR(status.st_mode);
    if (!directory) {
      gen_syscalls.close_fn(parent_fd);
      gen_fatal_system_message(error_number, "Cannot make the directory %s.\n%s\n", gen_message_value(path), context);
    }
    made = 0;
  }
  gen_syscalls.close_fn(parent_fd);
  return made;
}

void gen_remove_empty_directory(const char *name) { gen_syscalls.rmdir_fn(name); }

std::string gen_resolved_path(const char *name) {
  char *resolved = realpath(name, nullptr);
  if (resolved == nullptr) return name;
  std::string path = resolved;
  free(resolved);
  return path;
}

std::string gen_program_directory() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return "";
  path.resize(static_cast<size_t>(length));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash + 1);
}
