// One viewer request answered from a condensed run of 100,000 scans, timed as a whole
// process (start-up and configuration loading included), against the same request
// answered from its PKL file. Requests for the first, middle and last scan of the run
// show what the position in the parentFileName index costs. Besides the time, each row
// shows the bytes the process read (rchar of /proc/PID/io) and its peak resident size,
// against the size of the run file: the lookup reads only the tail, the index region
// and the one scan.
//
// The same requests are answered from the same scans written as mzML, where the
// sourceFile of the name and its index entry are searched for.
//
// Usage: viewer_lookup_bench [scans (100000)] [peaks per scan (225)] [requests (40)]
//                            [path of scanBinder (beside bench/)]
//        SCANBINDER_BENCH_BASELINE=PATH answers every request with an earlier build too,
//        the two taking turns request by request, and prints its time and the ratio.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runs/mzml/mzml_writer.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "support/gen.h"
#include "support/output_dir.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool copy_file(const std::string &from, const std::string &to) {
  FILE *in = fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  FILE *out = fopen(to.c_str(), "wb");
  if (out == nullptr) {
    fclose(in);
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) fwrite(buffer, 1, n, out);
  fclose(in);
  return fclose(out) == 0;
}

std::string scan_name(long i) {
  return "run7." + std::to_string(1000 + i) + "." + std::to_string(1000 + i) + ".2.pkl";
}

// The run as the condensing job writes it: peak-list attributes, revision 3.0, one
// scanOrigin per scan naming its PKL file, which is also its id in the index.
void write_run(const std::string &path, const std::string &data_file, long scans, int peaks_per_scan) {
  std::mt19937 random(7);
  auto count = static_cast<int32_t>(scans);
  FILE *stream = openMZXMLfileForWriting(count, path.c_str());
  writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data_file.c_str(), data_file.c_str(), schemaRevision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  std::vector<std::string> names;
  std::vector<PeakPair> peaks(static_cast<size_t>(peaks_per_scan));
  for (int32_t i = 0; i < count; ++i) {
    double mz = 100.0, total = 0, base_mz = 0, base_intensity = 0;
    for (auto &p : peaks) {
      mz += 0.0001 * static_cast<double>(1 + random() % 80000);
      p = {mz, 0.1 * static_cast<double>(random() % 100000)};
      total += p.intensity;
      if (p.intensity > base_intensity) base_mz = p.mz, base_intensity = p.intensity;
    }
    names.push_back(scan_name(i));
    PeaksRecord *record = newPeaksRecord(peaks.data(), peaks_per_scan);
    ScanRecord *scan = newScanRecord(i + 1, 2, peaks_per_scan, gen_copy_string("+", "bench"),
                                     gen_copy_string("Full", "bench"), 1, 0, 0, -60.0, -1.0, peaks.front().mz,
                                     peaks.back().mz, peaks.front().mz, peaks.back().mz, base_mz, base_intensity,
                                     total, -1, -1, gen_copy_string("unknown", "bench"));
    PrecursorRecord *precursor = newPrecursorRecord(350.0 + 0.01 * (random() % 125000), 0, 2, 1000.0 + random() % 100000);
    ParentFileRecord *origin = newParentFileRecord(
        1, gen_copy_string("0123456789ABCDEF0123456789ABCDEF01234567", "bench"), names.back().c_str());
    writeMZXMLscan(stream, scan, record, precursor, origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
    freePeaksRecord(record);
    freeScanRecord(scan);
    gen_free(precursor, "bench");
    freeParentFileRecords(origin, 1);
  }
  std::vector<const char *> ids;
  for (const auto &n : names) ids.push_back(n.c_str());
  writeMZXMLfooter(stream, path.c_str(), ids.data(), count);
  closeMZXMLfileForWriting(stream, "Function: bench");
}

// The same scans as the condensing job writes them into mzML: one sourceFile per PKL
// file, each spectrum named by it, and the index.
void write_mzml_run(const std::string &directory, const std::string &data_file, long scans, int peaks_per_scan) {
  std::mt19937 random(7);
  auto count = static_cast<int32_t>(scans);
  std::vector<std::string> names, ids;
  std::vector<MzmlSourceFile> files;
  names.reserve(static_cast<size_t>(count) + 1);
  ids.reserve(static_cast<size_t>(count) + 1);
  names.push_back("run7.raw");
  ids.push_back("F0");
  const char *digest = "0123456789ABCDEF0123456789ABCDEF01234567";
  files.push_back({ids.back().c_str(), names.back().c_str(), directory.c_str(), mzmlFileFormatOf(data_file.c_str()),
                   MZML_NO_NATIVE_ID, digest});
  for (int32_t i = 0; i < count; ++i) {
    names.push_back(scan_name(i));
    ids.push_back("F" + std::to_string(i + 1));
    files.push_back({ids.back().c_str(), names.back().c_str(), "run7/", mzmlFileFormatOf(names.back().c_str()),
                     MZML_SINGLE_PEAK_LIST_NATIVE_ID, digest});
  }
  OutputDir *output = output_dir_open((directory + "/").c_str(), "bench");
  FILE *stream = openMzmlFileForWriting(count, static_cast<int32_t>(files.size()), output, "run7.mzML");
  writeMzmlHeader(stream, files.data(), static_cast<int32_t>(files.size()), "scanBinder", "1.0", "run7");
  std::vector<PeakPair> peaks(static_cast<size_t>(peaks_per_scan));
  for (int32_t i = 0; i < count; ++i) {
    double mz = 100.0, total = 0, base_mz = 0, base_intensity = 0;
    for (auto &p : peaks) {
      mz += 0.0001 * static_cast<double>(1 + random() % 80000);
      p = {mz, 0.1 * static_cast<double>(random() % 100000)};
      total += p.intensity;
      if (p.intensity > base_intensity) base_mz = p.mz, base_intensity = p.intensity;
    }
    ScanRecord scan{};
    scan.msLevel = 2;
    scan.peaksCount = peaks_per_scan;
    scan.centroided = 1;
    scan.retentionTime = -1;
    scan.lowMz = peaks.front().mz;
    scan.highMz = peaks.back().mz;
    scan.basePeakMz = base_mz;
    scan.basePeakIntensity = base_intensity;
    scan.totIonCurrent = total;
    PrecursorRecord precursor{350.0 + 0.01 * static_cast<double>(random() % 125000), 0, 2,
                              1000.0 + static_cast<double>(random() % 100000)};
    std::string id = "file=" + ids[static_cast<size_t>(i) + 1];
    MzmlSpectrumHead head{i, id.c_str(), ids[static_cast<size_t>(i) + 1].c_str()};
    writeMzmlSpectrum(stream, &head, &scan, &precursor, peaks.data());
  }
  writeMzmlFooter(stream);
  closeMzmlFileForWriting(stream, "Function: bench");
  output_dir_close(output);
}

struct Run {
  std::string out;
  int status = -1;
  long long read_bytes = -1;
  long max_rss_kb = 0;
};

// Runs the program in the CGI setting as a web server would: cwd lithbin, the request in
// QUERY_STRING, nothing else in the environment.
Run run_request(const std::string &program, const std::string &lithbin, const std::string &query) {
  Run run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    if (chdir(lithbin.c_str()) != 0) _exit(127);
    std::string env_query = "QUERY_STRING=" + query;
    char *argv[] = {const_cast<char *>("scanBinder"), nullptr};
    char *envp[] = {env_query.data(), const_cast<char *>("PATH=/usr/bin:/bin"), nullptr};
    execve(program.c_str(), argv, envp);
    _exit(127);
  }
  close(pipe_fds[1]);
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  // Keep the finished process until its I/O counters are read.
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  FILE *io = fopen(("/proc/" + std::to_string(pid) + "/io").c_str(), "r");
  if (io != nullptr) {
    char line[128];
    while (fgets(line, sizeof line, io) != nullptr)
      if (strncmp(line, "rchar:", 6) == 0) run.read_bytes = atoll(line + 6);
    fclose(io);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.max_rss_kb = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char **argv) {
  long scans = argc > 1 ? atol(argv[1]) : 100000;
  int peaks = argc > 2 ? atoi(argv[2]) : 225;
  int requests = argc > 3 ? atoi(argv[3]) : 40;
  std::string program = argc > 4 ? argv[4] : directory_of(argv[0]) + "/../scanBinder";
  std::string config = directory_of(__FILE__) + "/../config/msparams_lith";
  char *absolute = realpath(program.c_str(), nullptr);
  if (absolute == nullptr || access(absolute, X_OK) != 0) {
    fprintf(stderr, "no program at %s\n", program.c_str());
    return 1;
  }
  program = absolute;
  free(absolute);

  std::string root = "/tmp/viewer-bench-XXXXXX";
  if (mkdtemp(root.data()) == nullptr) return 1;
  for (const char *sub : {"/lithbin", "/msparams_lith", "/D", "/D/pkl", "/M"}) mkdir((root + sub).c_str(), 0755);
  if (!copy_file(config + "/vrconfig.xml", root + "/msparams_lith/vrconfig.xml") ||
      !copy_file(config + "/usermod.txt", root + "/msparams_lith/usermod.txt")) {
    fprintf(stderr, "no configuration in %s\n", config.c_str());
    return 1;
  }
  std::string data = root + "/D/run7.raw";
  FILE *raw = fopen(data.c_str(), "wb");
  fputs("raw data of run 7", raw);
  fclose(raw);

  auto start = std::chrono::steady_clock::now();
  std::string run = root + "/D/run7.mzXML";
  write_run(run, data, scans, peaks);
  // What writing the run left in this process's heap goes back to the system: a forked
  // child's peak memory starts from this process's.
  malloc_trim(0);
  struct stat status{};
  stat(run.c_str(), &status);
  printf("run of %ld scans, %d peaks each: %.1f MB, written in %.1f s\n", scans, peaks,
         static_cast<double>(status.st_size) / 1e6, seconds_since(start));
  // The mzML run in a directory of its own: the viewer takes RUN.mzML where no RUN.mzXML is.
  start = std::chrono::steady_clock::now();
  write_mzml_run(root + "/M", data, scans, peaks);
  malloc_trim(0);
  stat((root + "/M/run7.mzML").c_str(), &status);
  printf("the same as mzML: %.1f MB, written in %.1f s\n", static_cast<double>(status.st_size) / 1e6,
         seconds_since(start));

  // The same spectrum as a PKL file, for the baseline.
  FILE *pkl = fopen((root + "/D/pkl/pkl.1.1.2.pkl").c_str(), "w");
  fprintf(pkl, "500.2500\t1235\t2\n");
  for (int i = 0; i < peaks; ++i) fprintf(pkl, "%.4f\t%.1f\n", 100.0 + i * 7.5, 10.0 + i);
  fclose(pkl);

  struct Request {
    const char *what;
    std::string name;
  } cases[] = {
      {"PKL file (baseline)", "D/pkl/pkl.1.1.2.pkl"},
      {"mzXML, first scan", "D/run7/" + scan_name(0)},
      {"mzXML, middle scan", "D/run7/" + scan_name(scans / 2)},
      {"mzXML, last scan", "D/run7/" + scan_name(scans - 1)},
      {"mzXML, name not held", "D/run7/run7.1.1.2.pkl"},
      {"mzML, first scan", "M/run7/" + scan_name(0)},
      {"mzML, middle scan", "M/run7/" + scan_name(scans / 2)},
      {"mzML, last scan", "M/run7/" + scan_name(scans - 1)},
      {"mzML, name not held", "M/run7/run7.1.1.2.pkl"},
  };
  const char *baseline_path = getenv("SCANBINDER_BENCH_BASELINE");
  std::string baseline;
  if (baseline_path != nullptr) {
    char *resolved = realpath(baseline_path, nullptr);
    if (resolved == nullptr || access(resolved, X_OK) != 0) {
      fprintf(stderr, "no baseline program at %s\n", baseline_path);
      return 1;
    }
    baseline = resolved;
    free(resolved);
  }
  fflush(stdout);
  printf("%-22s %12s %14s %12s", "request", "ms/request", "bytes read", "max RSS kB");
  if (!baseline.empty()) printf(" %12s %14s %8s", "baseline ms", "baseline read", "ratio");
  printf("\n");
  // Answers from builds of either header block: the status line of the CGI answer, or
  // the older full response line.
  auto answered = [](const Run &r) {
    return r.out.rfind("Status: 200 OK\n", 0) == 0 || r.out.rfind("HTTP/1.0 200 OK\n", 0) == 0;
  };
  int failures = 0;
  for (const auto &c : cases) {
    std::string query = "sifterMode=Scan-Binder&sifterDataFilename=" + c.name + "&LCMode=0";
    bool expected = c.name.find("run7.1.1.2") == std::string::npos;
    Run first = run_request(program, root + "/lithbin", query);
    Run base_first;
    if (!baseline.empty()) base_first = run_request(baseline, root + "/lithbin", query);
    if (first.status != 0 || answered(first) != expected || (!baseline.empty() && answered(base_first) != expected)) {
      fprintf(stderr, "unexpected answer for %s (status %d):\n%s\n", c.name.c_str(), first.status,
              first.out.substr(0, 200).c_str());
      ++failures;
      continue;
    }
    // Best of the requests, each program's own: the machine's other load only ever adds.
    double best = 1e9, base_best = 1e9;
    for (int i = 0; i < requests; ++i) {
      auto t = std::chrono::steady_clock::now();
      run_request(program, root + "/lithbin", query);
      best = std::min(best, 1000.0 * seconds_since(t));
      if (!baseline.empty()) {
        t = std::chrono::steady_clock::now();
        run_request(baseline, root + "/lithbin", query);
        base_best = std::min(base_best, 1000.0 * seconds_since(t));
      }
    }
    printf("%-22s %12.2f %14lld %12ld", c.what, best, first.read_bytes, first.max_rss_kb);
    if (!baseline.empty()) printf(" %12.2f %14lld %8.2f", base_best, base_first.read_bytes, best / base_best);
    printf("\n");
  }

  std::string cleanup = "rm -rf '" + root + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  return failures == 0 ? 0 : 1;
}
