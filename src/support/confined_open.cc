#include "support/confined_open.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/gen.h"

namespace {

// As the kernel allows on one path.
constexpr int kMaxLinks = 40;

using Names = std::deque<std::string>;

// The names of path in order, "" and "." left out; in front of names when front is set.
void add_names(const std::string &path, Names *names, bool front) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(at, slash - at);
    if (!name.empty() && name != ".") parts.push_back(std::move(name));
    at = slash + 1;
  }
  names->insert(front ? names->begin() : names->end(), parts.begin(), parts.end());
}

bool names_root_or_below(const std::string &root, const std::string &path) {
  if (root == "/") return path[0] == '/';
  return path.compare(0, root.size(), root) == 0 && (path.size() == root.size() || path[root.size()] == '/');
}

std::string working_directory() {
  std::string buffer(PATH_MAX, '\0');
  for (;;) {
    if (gen_syscalls.getcwd_fn(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// The names beneath root that absolute leads to, or false when it does not lead there.
// root is resolved (no link, no "." or ".."), so a spelling that starts with it names it;
// otherwise the shortest prefix that resolves into root is found by name. The names
// before it lie outside the data directory, beyond the reach of anyone who can only make
// links inside it, and what lies beneath root is walked from the root's descriptor.
bool beneath_root(const std::string &root, const std::string &absolute, Names *names) {
  if (names_root_or_below(root, absolute)) {
    add_names(root == "/" ? absolute : absolute.substr(root.size()), names, false);
    return true;
  }
  Names all;
  add_names(absolute, &all, false);
  std::string prefix;
  for (size_t i = 0; i < all.size(); ++i) {
    prefix += "/" + all[i];
    char real[PATH_MAX];
    if (gen_syscalls.realpath_fn(prefix.c_str(), real) == nullptr) return false;
    if (names_root_or_below(root, real)) {
      add_names(std::string(real).substr(root.size()), names, false);
      names->insert(names->end(), all.begin() + static_cast<long>(i) + 1, all.end());
      return true;
    }
  }
  return false;
}

bool path_beneath_root(const std::string &root, const char *path, Names *names) {
  if (path[0] == '/') return beneath_root(root, path, names);
  std::string here = working_directory();
  if (here.empty()) return false;
  return beneath_root(root, here + "/" + path, names);
}

// Directories walked so far below the root, each held by its descriptor (O_PATH).
class Walk {
 public:
  explicit Walk(const ConfinedRoot &root) : root_(root) {}
  ~Walk() { drop(); }
  Walk(const Walk &) = delete;
  Walk &operator=(const Walk &) = delete;

  int top() const { return held_.empty() ? root_.fd : held_.back(); }
  bool at_root() const { return held_.empty(); }
  void enter(int fd) { held_.push_back(fd); }
  void leave() {
    gen_syscalls.close_fn(held_.back());
    held_.pop_back();
  }
  void drop() {
    while (!held_.empty()) leave();
  }
  const ConfinedRoot &root() const { return root_; }
  int links = 0;

 private:
  const ConfinedRoot &root_;
  std::vector<int> held_;
};

// ".." above the root: the rest is judged from the root's parent by name, as a path that
// came in absolute (a request may well say "data/../data/run7").
int climb_out(Walk *walk, Names *names) {
  const std::string &root = walk->root().path;
  if (root == "/") return 0;
  std::string absolute = root.substr(0, root.rfind('/'));
  for (const std::string &name : *names) absolute += "/" + name;
  Names mapped;
  if (!beneath_root(root, absolute.empty() ? "/" : absolute, &mapped)) return CONFINED_OUTSIDE;
  *names = std::move(mapped);
  walk->drop();
  return 0;
}

// The target of the link held by link_fd (itself, O_PATH) goes in front of names.
int follow_link(Walk *walk, int link_fd, Names *names) {
  if (++walk->links > kMaxLinks) {
    errno = ELOOP;
    return -1;
  }
  char target[PATH_MAX];
  ssize_t length = gen_syscalls.readlinkat_fn(link_fd, "", target, sizeof target - 1);
  if (length < 0) return -1;
  if (length == 0) {
    errno = ENOENT;
    return -1;
  }
  target[length] = '\0';
  if (target[0] != '/') {
    add_names(target, names, true);
    return 0;
  }
  Names mapped;
  if (!beneath_root(walk->root().path, target, &mapped)) return CONFINED_OUTSIDE;
  walk->drop();
  names->insert(names->begin(), mapped.begin(), mapped.end());
  return 0;
}

// The entry name in the walk's directory as itself (O_PATH, a link not followed), and
// its kind; -1 with errno when there is none.
int hold_entry(Walk *walk, const std::string &name, mode_t *kind) {
  int fd = gen_syscalls.openat_fn(walk->top(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat status;
  if (gen_syscalls.fstat_fn(fd, &status) != 0) {
    int error_number = errno;
    gen_syscalls.close_fn(fd);
    errno = error_number;
    return -1;
  }
  *kind = status.st_mode & S_IFMT;
  return fd;
}

// The walk itself. Opening (check false): the descriptor, -1 with errno, or
// CONFINED_OUTSIDE. Judging (check true): 1 inside, 0 outside.
int walk_names(Walk *walk, Names names, int flags, mode_t mode, bool check) {
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (name == "..") {
      if (!walk->at_root()) {
        walk->leave();
        continue;
      }
      int climbed = climb_out(walk, &names);
      if (climbed != 0) return check ? 0 : climbed;
      continue;
    }
    bool last = names.empty();
    if (last && !check) {
      int fd = gen_syscalls.openat_fn(walk->top(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0) return fd;
      int error_number = errno;
      // A link refuses O_NOFOLLOW with ELOOP (ENOTDIR where a directory is asked for):
      // it is followed like any other, beneath the root.
      if (error_number != ELOOP && error_number != ENOTDIR) return -1;
      mode_t kind = 0;
      int link = hold_entry(walk, name, &kind);
      if (link < 0 || kind != S_IFLNK) {
        if (link >= 0) gen_syscalls.close_fn(link);
        errno = error_number;
        return -1;
      }
      int followed = follow_link(walk, link, &names);
      gen_syscalls.close_fn(link);
      if (followed != 0) return followed;
      continue;
    }
    mode_t kind = 0;
    int fd = hold_entry(walk, name, &kind);
    if (fd < 0) {
      if (!check) return -1;
      // Not there yet: inside unless a ".." follows (which cannot be told without it).
      // A file where a directory is meant makes the open fail, inside.
      if (errno == ENOENT) {
        for (const std::string &rest : names)
          if (rest == "..") return 0;
        return 1;
      }
      return errno == ENOTDIR ? 1 : 0;
    }
    if (kind == S_IFLNK) {
      int followed = follow_link(walk, fd, &names);
      gen_syscalls.close_fn(fd);
      if (followed != 0) return check ? 0 : followed;
      continue;
    }
    if (kind == S_IFDIR) {
      walk->enter(fd);
      continue;
    }
    gen_syscalls.close_fn(fd);
    if (check) return 1;
    errno = ENOTDIR;
    return -1;
  }
  if (check) return 1;
  // The path ends on a directory reached through "..", a link or the root itself.
  return gen_syscalls.openat_fn(walk->top(), ".", flags | O_CLOEXEC, mode);
}

std::string joined(const Names &names) {
  std::string path;
  for (const std::string &name : names) path += (path.empty() ? "" : "/") + name;
  return path.empty() ? "." : path;
}

// Cleared when the kernel has no openat2 (or a filter refuses it): the walk of our own
// is used from then on.
std::atomic<bool> openat2_usable{true};

ConfinedRoot open_process_root() {
  const char *value = gen_environment_lookup("SCANBINDER_DATA_ROOT");
  if (value == nullptr) return ConfinedRoot{AT_FDCWD, std::string()};
  char real[PATH_MAX];
  int fd = -1;
  if (value[0] != '\0' && gen_syscalls.realpath_fn(value, real) != nullptr)
    fd = gen_syscalls.open_fn(real, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0)
    gen_fatal_message("The data directory SCANBINDER_DATA_ROOT=%s cannot be used", gen_message_value(value));
  return ConfinedRoot{fd, real};
}

}  // namespace

// The workers of a job open files beneath the root too: the first of them to ask opens
// it, once, and the others wait for it. It is never destroyed, since a fatal exit on one
// thread runs the destructors while other workers may still be opening files.
const ConfinedRoot &confined_root() {
  static const ConfinedRoot *process_root = new ConfinedRoot(open_process_root());
  return *process_root;
}

int confined_open_beneath(const ConfinedRoot &root, const char *path, int flags, mode_t mode) {
  if (root.fd == AT_FDCWD) return gen_syscalls.openat_fn(AT_FDCWD, path, flags | O_CLOEXEC, mode);
  if (path == nullptr || path[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  Names names;
  if (!path_beneath_root(root.path, path, &names)) {
    errno = EXDEV;
    return CONFINED_OUTSIDE;
  }
  if (openat2_usable.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = gen_syscalls.openat2_fn(root.fd, joined(names).c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // EXDEV (an absolute link, a ".." above the root) and ELOOP are the walk's to
    // decide: it may still find the path inside.
    if (errno == ENOSYS || errno == E2BIG) openat2_usable.store(false, std::memory_order_relaxed);
    else if (errno != EXDEV && errno != ELOOP && errno != EAGAIN && errno != EPERM) return -1;
  }
  Walk walk(root);
  int fd = walk_names(&walk, std::move(names), flags, mode, false);
  if (fd == CONFINED_OUTSIDE) errno = EXDEV;
  return fd;
}

int confined_open(const char *path, int flags, mode_t mode) {
  return confined_open_beneath(confined_root(), path, flags, mode);
}

int confined_path_inside(const ConfinedRoot &root, const char *path) {
  if (root.fd == AT_FDCWD) return 1;
  Names names;
  if (path == nullptr || !path_beneath_root(root.path, path, &names)) return 0;
  Walk walk(root);
  return walk_names(&walk, std::move(names), 0, 0, true);
}

void confined_refuse(const char *path) {
  gen_set_failure_status(403);
  gen_fatal_message("Path outside the data directory: %s", gen_message_value(path != nullptr ? path : ""));
}
