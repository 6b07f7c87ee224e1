// Condensing one MGF file of many spectra: the built scanBinder's condense verb on a
// generated MGF file (TITLE, PEPMASS, CHARGE, RTINSECONDS, SCANS and a fixed number of
// peaks a spectrum), into mzXML and into mzML, at one thread and at all the processors
// this process may use, and each run written back as one MGF file (expand --to mgf). For
// each, the best wall time and the largest peak resident size of the runs. The point is
// the memory: it must stay far below the file's size however large the file grows, so
// two sizes are measured side by side.
//
// Usage: mgf_condense_bench [spectra,spectra... (25000,100000)] [peaks (30)] [runs (1)]
//                           [path of scanBinder]
//        (default program: ../scanBinder beside this benchmark's directory)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path(); }

struct Measure {
  double seconds = -1;     // negative when the command failed
  long peak_kib = 0;       // the child's largest resident set
};

Measure measured(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // The verb's own summary line is not the benchmark's.
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  Measure m;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.seconds = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
  m.peak_kib = usage.ru_maxrss;
  return m;
}

int processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set) > 0 ? CPU_COUNT(&set) : 1;
}

// An MGF file of spectra blocks as search engines' converters write them; returns false
// when it cannot be written.
bool write_mgf(const fs::path &path, int spectra, int peaks) {
  FILE *out = fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::mt19937 random(24);
  fprintf(out, "MASS=Monoisotopic\n");
  for (int i = 1; i <= spectra; ++i) {
    int charge = 2 + static_cast<int>(random() % 3);
    double precursor = 400.0 + 0.0001 * static_cast<double>(random() % 12000000);
    fprintf(out, "BEGIN IONS\nTITLE=big.%d.%d.%d\nPEPMASS=%.4f %.1f\nCHARGE=%d+\nRTINSECONDS=%.2f\nSCANS=%d\n", i, i,
            charge, precursor, 0.1 * static_cast<double>(random() % 10000000), charge, 0.5 * i, i);
    double mz = 100.0;
    for (int k = 0; k < peaks; ++k) {
      mz += 0.0001 * static_cast<double>(1 + random() % 600000);
      fprintf(out, "%.4f %.2f\n", mz, 0.01 * static_cast<double>(random() % 10000000));
    }
    fprintf(out, "END IONS\n");
  }
  return fclose(out) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<int> sizes;
  std::string list = argc > 1 ? argv[1] : "25000,100000";
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    sizes.push_back(atoi(list.substr(at, comma - at).c_str()));
    at = comma + 1;
  }
  int peaks = argc > 2 ? atoi(argv[2]) : 30;
  int runs = argc > 3 ? atoi(argv[3]) : 1;
  fs::path program = argc > 4 ? fs::path(argv[4]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "scanBinder";
  bool sizes_ok = !sizes.empty() && std::all_of(sizes.begin(), sizes.end(), [](int n) { return n > 0; });
  if (!sizes_ok || peaks < 1 || runs < 1 || !fs::exists(program)) {
    fprintf(stderr, "usage: mgf_condense_bench [spectra,spectra...] [peaks] [runs] [path of scanBinder]\n");
    return 2;
  }
  char scratch_template[] = "/tmp/mgf_condense_bench.XXXXXX";
  if (mkdtemp(scratch_template) == nullptr) return 1;
  fs::path scratch = scratch_template;
  std::string config = "--config=" + (source_dir() / "config/msparams_lith").string();
  int all = processors();
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  printf("mgf_condense_bench: %d peaks a spectrum, best of %d runs, %d processors, load %.2f\n", peaks, runs, all,
         load[0]);
  printf("%-9s %9s %-22s %8s %10s %10s\n", "spectra", "MGF (MB)", "job", "threads", "time (s)", "peak (MB)");
  int status = 0;
  for (int spectra : sizes) {
    fs::path dir = scratch / "big";
    fs::create_directories(dir);
    fs::path mgf = dir / "big.mgf";
    if (!write_mgf(mgf, spectra, peaks)) {
      fprintf(stderr, "mgf_condense_bench: cannot write %s\n", mgf.c_str());
      status = 1;
      break;
    }
    double megabytes = static_cast<double>(fs::file_size(mgf)) / 1e6;
    struct Job {
      const char *name;
      std::vector<std::string> args;
      bool each_thread_count;
    } jobs[] = {
        {"condense -> mzXML", {"condense", mgf.string(), "-o", (scratch / "big.mzXML").string()}, true},
        {"condense -> mzML", {"condense", mgf.string(), "-o", (scratch / "big.mzML").string()}, true},
        {"expand --to mgf", {"expand", (scratch / "big.mzXML").string(), "--to", "mgf", "--replace"}, false},
        {"expand mzML --to mgf", {"expand", (scratch / "big.mzML").string(), "--to", "mgf", "--replace"}, true},
    };
    for (const Job &job : jobs) {
      for (int threads : {1, all}) {
        Measure best;
        best.seconds = 1e30;
        for (int r = 0; r < runs; ++r) {
          std::vector<std::string> args = {program.string()};
          args.insert(args.end(), job.args.begin(), job.args.end());
          args.insert(args.end(), {"--quiet", "--threads", std::to_string(threads), config});
          Measure m = measured(args);
          if (m.seconds < 0) {
            fprintf(stderr, "mgf_condense_bench: %s of %d spectra failed\n", job.name, spectra);
            status = 1;
            continue;
          }
          best.seconds = std::min(best.seconds, m.seconds);
          best.peak_kib = std::max(best.peak_kib, m.peak_kib);
        }
        printf("%-9d %9.1f %-22s %8d %10.3f %10.1f\n", spectra, megabytes, job.name, threads,
               best.seconds < 1e30 ? best.seconds : -1.0, static_cast<double>(best.peak_kib) / 1024.0);
        if (!job.each_thread_count || threads == all) break;
      }
    }
    fs::remove_all(dir);
    fs::remove(scratch / "big.mzXML");
    fs::remove(scratch / "big.mzML");
    fs::remove(scratch / "big.mgf");
  }
  fs::remove_all(scratch);
  return status;
}
