// What making written files durable costs: PKL-sized files (about 5 KB, as the expansion
// writes them) written through the program's output files, committed with no flush to
// the disk, with fsync of each file and of its directory (what the condensed run gets),
// or with one syncfs of the file system after the last file.
//
// Usage: durability_bench [DIRECTORY [FILES]]   (default: bench-durability in the current
// directory, 2000 files). The disk under DIRECTORY is what is measured; on
// tmpfs every mode costs the same.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/gen.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { kNone, kEachFile, kOneSyncfs };

double write_files(const std::string &directory, long files, Mode mode) {
  std::string text;
  for (int i = 0; i < 225; ++i) text += "\n" + std::to_string(100 + i) + ".25\t" + std::to_string(1000 + i) + ".5";
  auto start = Clock::now();
  for (long i = 0; i < files; ++i) {
    std::string name = directory + "/run7." + std::to_string(1000 + i) + ".pkl";
    GenOutputFile *output = gen_open_output_file(name.c_str(), "durability_bench");
    output->sync_to_disk = mode == Mode::kEachFile;
    fwrite(text.data(), 1, text.size(), output->stream);
    gen_commit_output(output, "durability_bench");
  }
  if (mode == Mode::kOneSyncfs) gen_sync_file_system((directory + "/").c_str(), "durability_bench");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
  std::string directory = argc > 1 ? argv[1] : "bench-durability";
  long files = argc > 2 ? std::atol(argv[2]) : 2000;
  mkdir(directory.c_str(), 0777);
  const struct {
    const char *name;
    Mode mode;
  } modes[] = {{"no flush to disk", Mode::kNone},
               {"fsync each file and its directory", Mode::kEachFile},
               {"one syncfs after the last file", Mode::kOneSyncfs}};
  printf("%ld files of PKL size in %s\n", files, directory.c_str());
  for (const auto &m : modes) {
    sync();
    double seconds = write_files(directory, files, m.mode);
    printf("%-36s %8.3f s  %8.1f us per file\n", m.name, seconds, 1e6 * seconds / static_cast<double>(files));
  }
  return 0;
}
