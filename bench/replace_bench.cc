// The ways an output file can take its final name, timed over files of the size an
// expansion writes (about 4.5 kB), into a fresh directory and over files that already
// exist. Every way here keeps the guarantee that the final name holds either its earlier
// file or the complete new one, never a partial file:
//   rename       a named temporary file renamed over the final name
//   exchange     a named temporary file swapped with the final name (renameat2
//                RENAME_EXCHANGE), then the temporary name, now holding the earlier file,
//                removed; a final name that does not exist yet is renamed as above
//   link         a nameless file (O_TMPFILE) linked in under the final name; over an
//                existing file it is linked under a temporary name and renamed
//   staged       the expansion's way (gen_stage_output): a nameless file linked in where
//                the name is free; elsewhere a named temporary file whose write to the
//                disk is started before the rename and whose earlier file is held open,
//                so that its removal happens after the rename, on the writing thread.
//                Timed on one thread, and with N threads writing while one names the
//                files in order, as the expansion does.
// The first three run on one thread.
//
// Usage: replace_bench [files (20000)] [threads (the processors)]
#include <algorithm>
#include <atomic>
#include <sched.h>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/gen.h"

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

// Files written on threads - 1 workers (or inline, at 1), named in order on this thread;
// a worker releases what is left of a named file when it takes the next one, as the
// expansion's workers do.
double run_staged(int threads, const std::string &dir, const std::vector<std::string> &names, const std::string &text) {
  sync();
  auto start = Clock::now();
  const char *context = "replace_bench";
  size_t count = names.size();
  if (threads <= 1) {
    for (const std::string &name : names) {
      GenStagedOutput *staged = gen_stage_output((dir + name).c_str(), text.data(), text.size(), false, context);
      gen_name_staged_output(staged, context);
      gen_release_staged_output(staged);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  const size_t window = 128;
  std::vector<GenStagedOutput *> staged(count, nullptr);
  std::vector<std::atomic<bool>> ready(count);
  std::atomic<size_t> next{0}, named{0};
  auto worker = [&] {
    for (size_t i = next++; i < count; i = next++) {
      while (i >= named.load(std::memory_order_acquire) + window) std::this_thread::yield();
      if (i >= window) gen_release_staged_output(staged[i - window]);
      staged[i] = gen_stage_output((dir + names[i]).c_str(), text.data(), text.size(), true, context);
      ready[i].store(true, std::memory_order_release);
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t) workers.emplace_back(worker);
  for (size_t i = 0; i < count; ++i) {
    while (!ready[i].load(std::memory_order_acquire)) std::this_thread::yield();
    gen_name_staged_output(staged[i], context);
    named.store(i + 1, std::memory_order_release);
  }
  for (std::thread &thread : workers) thread.join();
  for (size_t i = count > window ? count - window : 0; i < count; ++i) gen_release_staged_output(staged[i]);
  return std::chrono::duration<double>(Clock::now() - start).count();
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
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  int threads = argc > 2 ? atoi(argv[2]) : processors;
  const char *tmp = getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/replace_bench.XXXXXX";
  check(mkdtemp(base.data()) != nullptr, "mkdtemp");
  std::string text;
  while (text.size() < 4500) text += "\n123.45\t6789.0";
  std::vector<std::string> names;
  for (long i = 0; i < files; ++i) names.push_back("run7." + std::to_string(1000 + i) + ".2.pkl");

  printf("%ld files of %zu bytes, best of 3:\n", files, text.size());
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
  for (int way_threads : {1, threads}) {
    double fresh = 1e9, existing = 1e9;
    for (int trial = 0; trial < 3; ++trial) {
      std::string dir = base + "/staged" + std::to_string(way_threads) + "-" + std::to_string(trial) + "/";
      check(mkdir(dir.c_str(), 0755) == 0, "mkdir");
      fresh = std::min(fresh, run_staged(way_threads, dir, names, text));
      existing = std::min(existing, run_staged(way_threads, dir, names, text));
      std::string command = "rm -rf '" + dir + "'";
      check(system(command.c_str()) == 0, "rm");
    }
    printf("  staged, %2d thread%s fresh %6.1f us/file   over existing files %6.1f us/file   ratio %.2f\n",
           way_threads, way_threads == 1 ? " " : "s", 1e6 * fresh / static_cast<double>(files),
           1e6 * existing / static_cast<double>(files), existing / fresh);
    fflush(stdout);
    if (threads == 1) break;
  }
  std::string command = "rm -rf '" + base + "'";
  return system(command.c_str());
}
