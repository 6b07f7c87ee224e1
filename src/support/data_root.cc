#include "support/data_root.h"

#include <fcntl.h>
#include <string>

#include "support/confined_open.h"
#include "support/gen.h"

const char *data_root() {
  const ConfinedRoot &root = confined_root();
  return root.fd == AT_FDCWD ? nullptr : root.path.c_str();
}

int data_root_path_inside(const char *root, const char *path) {
  int fd = gen_syscalls.open_fn(root, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return 0;
  int inside = confined_path_inside(ConfinedRoot{fd, root}, path != nullptr ? path : "");
  gen_syscalls.close_fn(fd);
  return inside;
}

int data_root_allows(const char *path) {
  const ConfinedRoot &root = confined_root();
  return root.fd == AT_FDCWD || confined_path_inside(root, path != nullptr ? path : "") ? 1 : 0;
}

void data_root_require(const char *path) {
  const ConfinedRoot &root = confined_root();
  if (root.fd == AT_FDCWD) return;
  if (!confined_path_inside(root, path != nullptr ? path : "")) confined_refuse(path != nullptr ? path : "");
}

void data_root_require_joined(const char *directory, const char *name) {
  if (data_root() == nullptr) return;
  std::string joined = std::string(directory != nullptr ? directory : "") + (name != nullptr ? name : "");
  data_root_require(joined.c_str());
}
