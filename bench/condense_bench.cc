// The condensing job as a web server runs it: the built scanBinder condenses a generated
// run of PKL files (scripts/generate_pkl_run.py, about 225 peaks a spectrum) in the CGI
// setting, from a scratch installation. Prints the wall time, spectra per second and the
// peak resident memory of each run (getrusage of the finished child).
//
// Usage: condense_bench [spectra (20000)] [runs (3)] [path of scanBinder]
//        (default program: ../scanBinder beside this benchmark's directory)
#include <chrono>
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
  long max_rss_kib = 0;
};

Run condense(const fs::path &program, const fs::path &root, const std::string &query) {
  std::string stdout_path = (root / "progress.html").string();
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    int out = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0 || chdir((root / "lithbin").c_str()) != 0) _exit(126);
    std::string entry = "QUERY_STRING=" + query;
    char *argv[] = {const_cast<char *>("scanBinder"), nullptr};
    const char *threads = getenv("SCANBINDER_THREADS");
    std::string threads_entry = std::string("SCANBINDER_THREADS=") + (threads != nullptr ? threads : "");
    char *envp[] = {entry.data(), const_cast<char *>("PATH=/usr/bin:/bin"),
                    threads != nullptr ? threads_entry.data() : nullptr, nullptr};
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  int wstatus = 0;
  struct rusage usage {};
  wait4(pid, &wstatus, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.max_rss_kib = usage.ru_maxrss;
  return run;
}

bool ends_complete(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(-10, std::ios::end);
  std::string tail(10, '\0');
  in.read(tail.data(), 10);
  return tail == "\n</mzXML>\n";
}

}  // namespace

int main(int argc, char **argv) {
  long spectra = argc > 1 ? atol(argv[1]) : 20000;
  int runs = argc > 2 ? atoi(argv[2]) : 3;
  fs::path program = argc > 3 ? fs::path(argv[3]) : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "scanBinder";
  if (!fs::exists(program)) {
    fprintf(stderr, "no program at %s\n", program.c_str());
    return 1;
  }

  const char *tmp = getenv("TMPDIR");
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

  std::string query =
      "sifterMode=Scan-Binder&queryFilesListFile=data/run7.list&queryDir=data/run7/&logFileDir=data/"
      "&output_filename=run7.mzXML&sifterDataFilename=data/run7.raw";
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    Run run = condense(program, root, query);
    fs::path output = root / "data/run7.mzXML";
    bool complete = run.status == 0 && ends_complete(output);
    if (!complete) ++failures;
    printf("%ld spectra condensed in %.3f s: %.0f spectra/s, peak memory %.1f MiB, %.1f MiB written%s\n", spectra,
           run.seconds, static_cast<double>(spectra) / run.seconds, static_cast<double>(run.max_rss_kib) / 1024.0,
           complete ? static_cast<double>(fs::file_size(output)) / (1024.0 * 1024.0) : 0.0,
           complete ? "" : " (FAILED)");
    fflush(stdout);
  }
  fs::remove_all(root);
  return failures == 0 ? 0 : 1;
}
