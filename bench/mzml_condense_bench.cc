// Condensing into mzML against condensing into mzXML: the built scanBinder's condense
// verb on one generated run of PKL files (scripts/generate_pkl_run.py, about 225 peaks a
// spectrum), written as RUN.mzXML and as RUN.mzML, at one thread and at all the
// processors this process may use. Prints the best wall time and the best processor time
// (user and system, which a shared machine's load changes less) of the runs of each, and
// the mzML times as multiples of the mzXML ones (the aim: at most 1.1), with the
// machine's load average, which others share.
//
// Usage: mzml_condense_bench [spectra (20000)] [runs (3)] [path of scanBinder] [engine (zlib)]
//        (default program: ../scanBinder beside this benchmark's directory; the engine is
//        the condense verb's --deflate, for both runs)
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path(); }

struct Timing {
  double wall = -1;  // negative when the command failed
  double cpu = -1;   // user and system time of all its threads
};

// The times of the command.
Timing timed(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // The verb's own summary line is not the benchmark's.
    freopen("/dev/null", "w", stdout);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  auto time_of = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return {seconds, time_of(usage.ru_utime) + time_of(usage.ru_stime)};
}

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

}  // namespace

int main(int argc, char **argv) {
  int spectra = argc > 1 ? atoi(argv[1]) : 20000;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  fs::path program = argc > 3 ? fs::path(argv[3]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "scanBinder";
  std::string engine = argc > 4 ? argv[4] : "zlib";
  if (spectra < 1 || runs < 1 || !fs::exists(program)) {
    fprintf(stderr, "usage: mzml_condense_bench [spectra] [runs] [path of scanBinder] [engine]\n");
    return 2;
  }
  char scratch_template[] = "/tmp/mzml_condense_bench.XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) return 1;
  fs::path scratch = scratch_template;
  std::string generate = "python3 '" + (source_dir() / "scripts/generate_pkl_run.py").string() + "' '" +
                         scratch.string() + "' --run run --spectra " + std::to_string(spectra) + " >/dev/null";
  if (system(generate.c_str()) != 0) {
    fprintf(stderr, "mzml_condense_bench: the generator failed\n");
    fs::remove_all(scratch);
    return 1;
  }
  std::string config = "--config=" + (source_dir() / "config/msparams_lith").string();
  std::string run_dir = (scratch / "run").string();
  int all = processors();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("mzml_condense_bench: %d spectra, best of %d runs, %d processors, %s, load %.2f\n", spectra, runs, all,
         engine.c_str(), load[0]);
  printf("%-8s %12s %12s %10s   %14s %14s %10s\n", "threads", "mzXML (s)", "mzML (s)", "mzML/mzXML", "mzXML (cpu s)",
         "mzML (cpu s)", "mzML/mzXML");
  int status = 0;
  for (int threads : {1, all}) {
    double best[2] = {1e30, 1e30};
    double best_cpu[2] = {1e30, 1e30};
    const char *formats[2] = {"mzXML", "mzML"};
    for (int r = 0; r < runs; ++r) {
      // Alternating, so a change in the machine's load falls on both alike.
      for (int f = 0; f < 2; ++f) {
        std::string output = (scratch / (std::string("run.") + formats[f])).string();
        Timing t = timed({program.string(), "condense", run_dir, "-o", output, "--quiet", "--threads",
                          std::to_string(threads), "--deflate", engine, config});
        if (t.wall < 0) {
          fprintf(stderr, "mzml_condense_bench: condensing into %s failed\n", formats[f]);
          status = 1;
          continue;
        }
        best[f] = std::min(best[f], t.wall);
        best_cpu[f] = std::min(best_cpu[f], t.cpu);
      }
    }
    printf("%-8d %12.3f %12.3f %10.3f   %14.3f %14.3f %10.3f\n", threads, best[0], best[1], best[1] / best[0],
           best_cpu[0], best_cpu[1], best_cpu[1] / best_cpu[0]);
    if (threads == all) break;
  }
  fs::remove_all(scratch);
  return status;
}
