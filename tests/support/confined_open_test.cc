#include "support/confined_open.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "harness/program_runner.h"
#include "support/gen.h"

namespace {

namespace fs = std::filesystem;

// What one open gave: the file's bytes, "outside", or the errno's name.
std::string opened(const ConfinedRoot &root, const std::string &path, int flags = O_RDONLY) {
  int fd = confined_open_beneath(root, path.c_str(), flags, 0644);
  if (fd == CONFINED_OUTSIDE) return errno == EXDEV ? "outside" : "outside without EXDEV";
  if (fd < 0) return std::string("errno ") + strerrorname_np(errno);
  char buffer[64] = {};
  ssize_t got = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  return got < 0 ? "unreadable" : std::string(buffer, static_cast<size_t>(got));
}

struct OpenCase {
  const char *path;  // relative to ROOT; "@" is replaced by ROOT itself
  const char *expected;
};

// The kernel's walk (openat2) and the program's own give the same answer for every path:
// links followed while they stay beneath the root, absolute ones and ".." above the root
// included, and refused as soon as they lead outside.
TEST(ConfinedOpen, TheKernelsWalkAndOursAgree) {
  ScratchDir dir;
  dir.write("data/run7/a.pkl", "inside");
  dir.write("outside/a.pkl", "secret");
  fs::create_symlink("run7", dir.at("data/link-in"));
  fs::create_symlink("../outside", dir.at("data/link-out"));
  fs::create_symlink(fs::canonical(dir.at("data/run7")).string(), dir.at("data/absolute-in"));
  fs::create_symlink(fs::canonical(dir.at("outside")).string(), dir.at("data/absolute-out"));
  fs::create_symlink("../outside/new.pkl", dir.at("data/dangling-out"));
  fs::create_symlink("loop", dir.at("data/loop"));
  std::string root_path = fs::canonical(dir.at("data")).string();
  const OpenCase cases[] = {
      {"@/data/run7/a.pkl", "inside"},
      {"@/data/link-in/a.pkl", "inside"},
      {"@/data/absolute-in/a.pkl", "inside"},
      {"@/data/../data/run7/a.pkl", "inside"},
      {"@/data/run7/../link-in/./a.pkl", "inside"},
      {"@/data/link-out/a.pkl", "outside"},
      {"@/data/absolute-out/a.pkl", "outside"},
      {"@/data/../outside/a.pkl", "outside"},
      {"@/data/run7/../../outside/a.pkl", "outside"},
      {"@/outside/a.pkl", "outside"},
      {"/etc/passwd", "outside"},
      {"@/data/run7/missing.pkl", "errno ENOENT"},
      {"@/data/run7/a.pkl/x", "errno ENOTDIR"},
      {"@/data/loop", "errno ELOOP"},
  };
  for (bool kernel_walk : {true, false}) {
    GenSyscalls saved = gen_syscalls;
    if (!kernel_walk)
      gen_syscalls.openat2_fn = [](int, const char *, struct open_how *, size_t) -> long {
        errno = ENOSYS;
        return -1;
      };
    int root_fd = open(root_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    ConfinedRoot root{root_fd, root_path};
    for (const OpenCase &c : cases) {
      std::string path = c.path;
      if (path[0] == '@') path = dir.path() + path.substr(1);
      EXPECT_EQ(opened(root, path), c.expected) << c.path << (kernel_walk ? " (openat2)" : " (walk)");
    }
    // Relative to the working directory, as the jobs name their files.
    std::string here = fs::current_path().string();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(opened(root, "data/link-in/a.pkl"), "inside");
    EXPECT_EQ(opened(root, "outside/a.pkl"), "outside");
    // A created file follows a dangling link only beneath the root.
    EXPECT_EQ(opened(root, "data/dangling-out", O_WRONLY | O_CREAT), "outside");
    EXPECT_FALSE(file_exists(dir.at("outside/new.pkl")));
    ASSERT_EQ(chdir(here.c_str()), 0);
    close(root_fd);
    gen_syscalls = saved;
  }
}

}  // namespace
