// The ways an output file can take its final name, timed on one thread over files of
// the size an expansion writes (about 4.5 kB), into a fresh directory and over files that
// already exist. Every way here keeps the guarantee that the final name holds either its
// earlier file or the complete new one, never a partial file:
//   rename       a named temporary file renamed over the final name (the job's way)
//   exchange     a named temporary file swapped with the final name (renameat2
//                RENAME_EXCHANGE), then the temporary name, now holding the earlier file,
//                removed; a final name that does not exist yet is renamed as above
//   link         a nameless file (O_TMPFILE) linked in under the final name; over an
//                existing file it is linked under a temporary name and renamed
//
// Usage: replace_bench [files (20000)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Way { kRename, kExchange, kLink };

const char *name_of(Way way) {
  switch (way) {
    case Way::kRename: return "rename";
    case Way::kExchange: return "exchange";
    case Way::kLink: return "link";
  }
  return "";
}

void check(bool ok, const char *what) {
  if (!ok) {
    perror(what);
    exit(1);
  }
}

void put(int fd, const std::string &text) {
  check(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()), "write");
}

void one_file(Way way, const std::string &dir, const std::string &name, const std::string &text) {
  std::string final_name = dir + name;
  if (way == Way::kLink) {
    int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0644);
    check(fd >= 0, "open O_TMPFILE");
    put(fd, text);
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, final_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      check(errno == EEXIST, "linkat");
      std::string temporary = dir + ".scanBinder-link";
      check(linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0, "linkat temporary");
      check(rename(temporary.c_str(), final_name.c_str()) == 0, "rename");
    }
    check(close(fd) == 0, "close");
    return;
  }
  std::string temporary = dir + ".scanBinder-XXXXXX";
  int fd = mkstemp(temporary.data());
  check(fd >= 0, "mkstemp");
  check(fchmod(fd, 0644) == 0, "fchmod");
  put(fd, text);
  check(close(fd) == 0, "close");
  if (way == Way::kExchange &&
      renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, final_name.c_str(), RENAME_EXCHANGE) == 0) {
    check(unlink(temporary.c_str()) == 0, "unlink");
    return;
  }
  check(rename(temporary.c_str(), final_name.c_str()) == 0, "rename");
}

double run(Way way, const std::string &dir, const std::vector<std::string> &names, const std::string &text) {
  sync();
  auto start = Clock::now();
  for (const std::string &name : names) one_file(way, dir, name, text);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  long files = argc > 1 ? atol(argv[1]) : 20000;
  const char *tmp = getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/replace_bench.XXXXXX";
  check(mkdtemp(base.data()) != nullptr, "mkdtemp");
  std::string text;
  while (text.size() < 4500) text += "\n123.45\t6789.0";
  std::vector<std::string> names;
  for (long i = 0; i < files; ++i) names.push_back("run7." + std::to_string(1000 + i) + ".2.pkl");

  printf("%ld files of %zu bytes, one thread, best of 3:\n", files, text.size());
  for (Way way : {Way::kRename, Way::kExchange, Way::kLink}) {
    double fresh = 1e9, existing = 1e9;
    for (int trial = 0; trial < 3; ++trial) {
      std::string dir = base + "/" + name_of(way) + std::to_string(trial) + "/";
      check(mkdir(dir.c_str(), 0755) == 0, "mkdir");
      fresh = std::min(fresh, run(way, dir, names, text));
      existing = std::min(existing, run(way, dir, names, text));
      std::string command = "rm -rf '" + dir + "'";
      check(system(command.c_str()) == 0, "rm");
    }
    printf("  %-9s fresh %6.1f us/file   over existing files %6.1f us/file   ratio %.2f\n", name_of(way),
           1e6 * fresh / static_cast<double>(files), 1e6 * existing / static_cast<double>(files), existing / fresh);
    fflush(stdout);
  }
  std::string command = "rm -rf '" + base + "'";
  return system(command.c_str());
}
