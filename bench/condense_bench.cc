// Both jobs as a web server runs them: the built scanBinder condenses a generated run of
// PKL files (scripts/generate_pkl_run.py, about 225 peaks a spectrum) in the CGI setting,
// from a scratch installation, then expands the result into a fresh directory and again
// over the files already there. Each job runs at one thread (SCANBINDER_THREADS=1) and at
// the default (the processors this process may use), beside the straw-man floor
// (bench/floor.cc: one thread, plain zlib with a reused stream, plain number formatting).
// Prints the best wall time of the runs, the ratios and the peak resident memory of each
// (getrusage of the finished child), and the machine's load average, which others share.
//
// Usage: condense_bench [spectra,spectra,... (20000,100000)] [runs (3)] [path of scanBinder]
//        (default program: ../scanBinder beside this benchmark's directory)
//        SCANBINDER_BENCH_JOBS=condense leaves the expansion out (for the largest runs).
//        SCANBINDER_BENCH_BASELINE=PATH also times an earlier build of scanBinder (at its
//        own default) on the same runs, and prints how much faster the default is.
#include <algorithm>
#include <chrono>
#include <sched.h>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// This file's own path names the source tree: the generator and the shipped configuration.
fs::path source_dir() { return fs::path(__FILE__).parent_path().parent_path(); }

struct Run {
  int status = -1;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system, all threads
  long max_rss_kib = 0;
};

// Forks, runs exec_child in the child (which must not return) and times the child to its
// end, with its peak memory.
template <typename ExecChild>
Run timed_child(ExecChild exec_child) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    exec_child();
    _exit(127);
  }
  int wstatus = 0;
  struct rusage usage {};
  wait4(pid, &wstatus, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.max_rss_kib = usage.ru_maxrss;
  run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

Run condense(const fs::path &program, const fs::path &root, const std::string &query, const char *threads) {
  std::string stdout_path = (root / "progress.html").string();
  return timed_child([&] {
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || chdir((root / "lithbin").c_str()) != 0) _exit(126);
    std::string entry = "QUERY_STRING=" + query;
    char *argv[] = {const_cast<char *>("scanBinder"), nullptr};
    std::string threads_entry = std::string("SCANBINDER_THREADS=") + (threads != nullptr ? threads : "");
    char *envp[] = {entry.data(), const_cast<char *>("PATH=/usr/bin:/bin"),
                    threads != nullptr ? threads_entry.data() : nullptr, nullptr};
    execve(program.c_str(), argv, envp);
  });
}

bool same_file_bytes(const fs::path &a, const fs::path &b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

bool ends_complete(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(-10, std::ios::end);
  std::string tail(10, '\0');
  in.read(tail.data(), 10);
  return tail == "\n</mzXML>\n";
}

// The floor program's run on threads threads (0: its default, every processor), timed
// as a child.
Run floor_run(const fs::path &floor, const std::vector<std::string> &args, int threads) {
  return timed_child([&] {
    std::vector<char *> argv{const_cast<char *>(floor.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::string threads_entry = "FLOOR_THREADS=" + std::to_string(threads);
    char *envp[] = {const_cast<char *>("PATH=/usr/bin:/bin"), threads > 0 ? threads_entry.data() : nullptr, nullptr};
    execve(floor.c_str(), argv.data(), envp);
  });
}

// The best of runs (fastest; the largest peak memory of them).
template <typename Once>
Run best_of(int runs, Once once) {
  Run best;
  best.seconds = 1e9;
  for (int i = 0; i < runs; ++i) {
    Run r = once();
    if (r.status != 0) return r;
    best.status = 0;
    best.seconds = std::min(best.seconds, r.seconds);
    best.cpu_seconds = best.cpu_seconds == 0 ? r.cpu_seconds : std::min(best.cpu_seconds, r.cpu_seconds);
    best.max_rss_kib = std::max(best.max_rss_kib, r.max_rss_kib);
  }
  return best;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// floor_one and floor_all: the floor on one thread and on threads threads.
void print_row(const char *what, const Run &one, const Run &all, const Run &floor_one, const Run &floor_all,
               int threads, const Run *baseline_one, const Run *baseline) {
  printf("  %-28s 1 thread %7.3f s %6.1f MiB | %2d threads %7.3f s %6.1f MiB | speed-up %5.2f | "
         "to floor: 1 thread %5.2f, %d threads %5.2f",
         what, one.seconds, one.max_rss_kib / 1024.0, threads, all.seconds, all.max_rss_kib / 1024.0,
         one.seconds / all.seconds, one.seconds / floor_one.seconds, threads, all.seconds / floor_all.seconds);
  // Processor time is what the machine's other load changes least.
  printf(" | cpu %.2f s, %.2f s, to floor %5.2f, %5.2f", one.cpu_seconds, all.cpu_seconds,
         one.cpu_seconds / floor_one.cpu_seconds, all.cpu_seconds / floor_all.cpu_seconds);
  if (baseline_one != nullptr)
    printf(" | baseline 1 thread %7.3f s, %5.2f times faster", baseline_one->seconds,
           baseline_one->seconds / one.seconds);
  if (baseline != nullptr)
    printf(" | baseline %7.3f s %6.1f MiB, %d threads %5.2f times faster", baseline->seconds,
           baseline->max_rss_kib / 1024.0, threads, baseline->seconds / all.seconds);
  printf("\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<long> sizes;
  if (argc > 1) {
    for (std::string list = argv[1]; !list.empty();) {
      size_t comma = list.find(',');
      sizes.push_back(atol(list.substr(0, comma).c_str()));
      list = comma == std::string::npos ? "" : list.substr(comma + 1);
    }
  } else {
    sizes = {20000, 100000};
  }
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  fs::path bench_dir = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path program = argc > 3 ? fs::path(argv[3]) : bench_dir.parent_path() / "scanBinder";
  fs::path floor = bench_dir / "floor";
  if (!fs::exists(program) || !fs::exists(floor)) {
    fprintf(stderr, "no program at %s or no floor at %s\n", program.c_str(), floor.c_str());
    return 1;
  }
  const char *baseline_path = getenv("SCANBINDER_BENCH_BASELINE");
  fs::path baseline = baseline_path != nullptr ? fs::path(baseline_path) : fs::path();
  if (!baseline.empty() && !fs::exists(baseline)) {
    fprintf(stderr, "no baseline program at %s\n", baseline.c_str());
    return 1;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  int threads = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;

  const char *tmp = getenv("TMPDIR");
  int failures = 0;
  for (long spectra : sizes) {
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/condense_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    fs::path root = pattern;
    fs::create_directories(root / "lithbin");
    fs::create_directories(root / "msparams_lith");
    fs::create_directories(root / "data");
    for (const char *name : {"vrconfig.xml", "usermod.txt"})
      fs::copy_file(source_dir() / "config/msparams_lith" / name, root / "msparams_lith" / name);
    std::ofstream(root / "data/run7.raw") << "raw data of run 7\n";

    std::string generate = "python3 '" + (source_dir() / "scripts/generate_pkl_run.py").string() + "' '" +
                           (root / "data").string() + "' --run run7 --peaks 225 --seed 1 --spectra " +
                           std::to_string(spectra) + " >/dev/null";
    if (system(generate.c_str()) != 0) {
      fprintf(stderr, "generating the run failed: %s\n", generate.c_str());
      fs::remove_all(root);
      return 1;
    }
    printf("%ld spectra of about 225 peaks, best of %d runs, load average %.1f on %d processors:\n", spectra, runs,
           load_average(), threads);

    std::string query =
        "sifterMode=Scan-Binder&queryFilesListFile=data/run7.list&queryDir=data/run7/&logFileDir=data/"
        "&output_filename=run7.mzXML&sifterDataFilename=data/run7.raw";
    fs::path output = root / "data/run7.mzXML";
    std::vector<std::string> floor_args{"condense", (root / "data/run7.list").string(), (root / "data/run7/").string(),
                                        (root / "floor.mzXML").string()};
    // Every configuration once a round, round after round, so that the machine's other
    // load falls on all of them alike; the best of each is kept. The runs' bytes are
    // compared through files: held here, they would count in every child's peak memory.
    std::string fast_query = query + "&deflate=libdeflate";
    fs::path zlib_copy = root / "zlib.mzXML";
    bool complete = true, same_bytes = true;
    Run floor_one, floor_all, one, all, base_one, base_condense, fast_one, fast_all;
    for (Run *r : {&floor_one, &floor_all, &one, &all, &base_one, &base_condense, &fast_one, &fast_all})
      r->seconds = 1e9;
    auto keep = [&](Run *best, const Run &r) {
      if (r.status != 0) complete = false;
      best->status = r.status;
      best->seconds = std::min(best->seconds, r.seconds);
      best->cpu_seconds = best->cpu_seconds == 0 ? r.cpu_seconds : std::min(best->cpu_seconds, r.cpu_seconds);
      best->max_rss_kib = std::max(best->max_rss_kib, r.max_rss_kib);
    };
    for (int round = 0; round < runs; ++round) {
      keep(&floor_one, floor_run(floor, floor_args, 1));
      keep(&floor_all, floor_run(floor, floor_args, threads));
      keep(&one, condense(program, root, query, "1"));
      if (round == 0) fs::copy_file(output, zlib_copy, fs::copy_options::overwrite_existing);
      same_bytes = same_bytes && ends_complete(output) && same_file_bytes(output, zlib_copy);
      keep(&all, condense(program, root, query, nullptr));
      same_bytes = same_bytes && same_file_bytes(output, zlib_copy);
      if (!baseline.empty()) {
        keep(&base_one, condense(baseline, root, query, "1"));
        same_bytes = same_bytes && same_file_bytes(output, zlib_copy);
        keep(&base_condense, condense(baseline, root, query, nullptr));
        same_bytes = same_bytes && same_file_bytes(output, zlib_copy);
      }
      keep(&fast_one, condense(program, root, fast_query, "1"));
      keep(&fast_all, condense(program, root, fast_query, nullptr));
      complete = complete && ends_complete(output);
    }
    if (!complete || !same_bytes) ++failures;
    print_row(complete && same_bytes ? "condensing" : "condensing (FAILED)", one, all, floor_one, floor_all, threads,
              baseline.empty() ? nullptr : &base_one, baseline.empty() ? nullptr : &base_condense);
    print_row("condensing, libdeflate", fast_one, fast_all, floor_one, floor_all, threads,
              baseline.empty() ? nullptr : &base_one, baseline.empty() ? nullptr : &base_condense);
    printf("  %-28s zlib %lld bytes (%s every build and thread count), libdeflate %lld bytes\n", "run size",
           static_cast<long long>(fs::file_size(zlib_copy)), same_bytes ? "the same bytes from" : "NOT the same from",
           static_cast<long long>(fs::file_size(output)));

    const char *jobs = getenv("SCANBINDER_BENCH_JOBS");
    if (jobs != nullptr && std::string(jobs) == "condense") {
      fs::remove_all(root);
      continue;
    }
    // Expansion into a directory emptied before each run, then over the files there.
    std::string expand_query = "sifterMode=Scan-Binder&sifterDataFilename=data/run7.mzXML&logFileDir=data/out/";
    auto fresh = [&](auto run) {
      return [&, run] {
        fs::remove_all(root / "data/out");
        fs::create_directories(root / "data/out");
        sync();
        return run();
      };
    };
    auto expand_at = [&](const char *t) { return [&, t] { return condense(program, root, expand_query, t); }; };
    auto expand_baseline = [&] { return condense(baseline, root, expand_query, nullptr); };
    Run base_fresh, base_over;
    // The expansion reads the zlib run.
    fs::copy_file(zlib_copy, output, fs::copy_options::overwrite_existing);
    auto floor_expand_at = [&](int t) {
      return [&, t] { return floor_run(floor, {"expand", output.string(), (root / "data/out/").string()}, t); };
    };
    auto expand_floor = floor_expand_at(threads);
    Run floor_fresh_one = best_of(runs, fresh(floor_expand_at(1)));
    Run floor_fresh = best_of(runs, fresh(expand_floor));
    Run one_fresh = best_of(runs, fresh(expand_at("1")));
    Run all_fresh = best_of(runs, fresh(expand_at(nullptr)));
    if (!baseline.empty()) base_fresh = best_of(runs, fresh(expand_baseline));
    print_row("expansion, fresh directory", one_fresh, all_fresh, floor_fresh_one, floor_fresh, threads, nullptr,
              baseline.empty() ? nullptr : &base_fresh);
    sync();
    Run floor_over_one = best_of(runs, [&] { sync(); return floor_expand_at(1)(); });
    Run floor_over = best_of(runs, [&] { sync(); return expand_floor(); });
    Run one_over = best_of(runs, [&] { sync(); return expand_at("1")(); });
    Run all_over = best_of(runs, [&] { sync(); return expand_at(nullptr)(); });
    if (!baseline.empty()) base_over = best_of(runs, [&] { sync(); return expand_baseline(); });
    print_row("expansion, over the files", one_over, all_over, floor_over_one, floor_over, threads, nullptr,
              baseline.empty() ? nullptr : &base_over);
    if (one_fresh.status != 0 || all_fresh.status != 0 || one_over.status != 0 || all_over.status != 0) ++failures;
    if (!baseline.empty() && (base_fresh.status != 0 || base_over.status != 0)) ++failures;
    fs::remove_all(root);
  }
  return failures == 0 ? 0 : 1;
}
