#include "support/data_root.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "support/gen.h"

namespace {

bool root_resolved = false;
std::string root_path;  // empty: no data directory

bool resolve_existing(const std::string &path, std::string *real) {
  char buffer[PATH_MAX];
  if (gen_syscalls.realpath_fn(path.empty() ? "." : path.c_str(), buffer) == nullptr) return false;
  *real = buffer;
  return true;
}

// The real path of path, for a path that may not exist; false when it cannot be told.
bool resolve(std::string path, std::string *real) {
  // "dir/" and "dir" name the same directory.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (resolve_existing(path, real)) return true;
  if (errno != ENOENT && errno != ENOTDIR) return false;
  size_t slash = path.rfind('/');
  std::string parent = slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last == ".." || (last.empty() && slash == std::string::npos)) return false;
  // A link whose target is missing is opened through by "w" and "a": it is not an
  // unknown name inside the directory but one that points out of it.
  struct stat status;
  if (gen_syscalls.lstat_fn(path.c_str(), &status) == 0) return false;
  std::string real_parent;
  if (!resolve(parent, &real_parent)) return false;
  if (last.empty() || last == ".") {
    *real = real_parent;
  } else {
    *real = real_parent == "/" ? "/" + last : real_parent + "/" + last;
  }
  return true;
}

[[noreturn]] void refuse(const char *given) {
  gen_set_failure_status(403);
  gen_fatal_message("Path outside the data directory: %s", gen_message_value(given));
}

}  // namespace

const char *data_root() {
  if (!root_resolved) {
    root_resolved = true;
    const char *value = gen_environment_lookup("SCANBINDER_DATA_ROOT");
    if (value != nullptr) {
      std::string real;
      struct stat status;
      if (value[0] == '\0' || !resolve_existing(value, &real) ||
          gen_syscalls.stat_fn(real.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        root_path.clear();
        gen_fatal_message("The data directory SCANBINDER_DATA_ROOT=%s cannot be used",
                          gen_message_value(value));
      }
      root_path = real;
    }
  }
  return root_path.empty() ? nullptr : root_path.c_str();
}

int data_root_path_inside(const char *root, const char *path) {
  std::string real;
  if (path == nullptr || !resolve(path, &real)) return 0;
  size_t length = strlen(root);
  if (length == 1 && root[0] == '/') return 1;
  return real.compare(0, length, root) == 0 && (real.size() == length || real[length] == '/');
}

void data_root_require(const char *path) {
  const char *root = data_root();
  if (root == nullptr) return;
  if (!data_root_path_inside(root, path != nullptr ? path : "")) refuse(path != nullptr ? path : "");
}

void data_root_require_joined(const char *directory, const char *name) {
  if (data_root() == nullptr) return;
  std::string joined = std::string(directory != nullptr ? directory : "") + (name != nullptr ? name : "");
  data_root_require(joined.c_str());
}
