// Every system call of a job fails once: the job is run through scanBinder_faulty, first
// to count its calls through the system-call table, then once for every call number N,
// with call N failing (ENOSPC, EIO and EACCES in turn; ENOMEM for memory; a write of the
// answer cut short). Writes to the output files are cut short by a file size limit at
// every 64 bytes. Each run must end without a crash or a hang, either as the good run did
// (the call's failure does not matter there) or with a non-zero status and the error
// page; an earlier file of an output's name stays as it was, no partial file appears
// under a final name, and no temporary file is left.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/program_runner.h"

namespace {

constexpr int kThreads = 6;
constexpr int kTimeoutMs = 20000;
const int kErrnos[] = {ENOSPC, EIO, EACCES};
const std::string kEarlier = "the earlier file\n";
const std::string kPkl = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n300.5\t7\n";

struct Job {
  const char *name;
  std::string query;
  // Files the job writes; each exists before the run with kEarlier.
  std::vector<std::string> outputs;
  bool atomic_outputs;  // written under a temporary name and renamed (not appended to)
};

void prepare(const ScratchInstall &install) {
  install.mkdir("data/pkl");
  install.mkdir("data/out");
  install.mkdir("data/tables");
  install.write("data/run.raw", "raw data of the run\n");
  for (const char *name : {"a.pkl", "b.pkl", "c.pkl"}) install.write(std::string("data/pkl/") + name, kPkl);
  std::string golden = read_file(source_path("tests/golden/condense/three_scans.mzXML"));
  install.write("data/three.mzXML", golden);
  // The viewer finds the run of data/q/a.pkl as data/a.mzXML.
  install.write("data/a.mzXML", golden);
  install.write("data/three.mzML", read_file(source_path("tests/golden/condense/three_scans.mzML")));
}

const Job kJobs[] = {
    {"condense",
     "sifterMode=Scan-Binder&queryFiles=a.pkl%0D%0Ab.pkl%0D%0Ac.pkl&queryDir=data/pkl/&logFileDir=data/"
     "&output_filename=run.mzXML&sifterDataFilename=data/run.raw",
     {"data/run.mzXML"}, true},
    {"expansion", "sifterMode=Scan-Binder&sifterDataFilename=data/three.mzXML&logFileDir=data/out/",
     {"data/out/a.pkl", "data/out/b.pkl", "data/out/c.pkl"}, true},
    {"viewer from a PKL file", "sifterMode=Scan-Binder&sifterDataFilename=data/pkl/b.pkl&LCMode=0", {}, true},
    {"viewer from the run", "sifterMode=Scan-Binder&sifterDataFilename=data/q/a.pkl&LCMode=0", {}, true},
    {"sibling tables",
     "sifterMode=Q-Tof+Sifter&logFileDir=data/tables/&specFeaturesFilename=features.txt"
     "&sifterDataFilename=data/pkl/a.pkl&LCMode=0",
     {}, false},
    {"expansion of an mzML run", "sifterMode=Scan-Binder&sifterDataFilename=data/three.mzML&logFileDir=data/out/",
     {"data/out/c.pkl", "data/out/a.pkl", "data/out/b.pkl"}, true},
    // A file there before would be refused unasked: the run starts without one.
    {"MGF file of an mzML run",
     "sifterMode=Scan-Binder&sifterDataFilename=data/three.mzML&logFileDir=data/out/&expandTo=mgf", {}, true},
};

struct Outcome {
  RunResult result;
  std::map<std::string, std::string> files;  // every file under data/ after the run
  std::string failed;                        // the injector's line
};

Outcome run_job(const Job &job, long fail_at, int error_number, int file_size_limit = -1) {
  ScratchInstall install;
  prepare(install);
  for (const std::string &output : job.outputs) install.write(output, kEarlier);
  Invocation invocation = install.cgi_get(job.query);
  invocation.exe = SCANBINDER_FAULTY_EXE;
  invocation.env["SCANBINDER_FAULT_AT"] = std::to_string(fail_at);
  invocation.env["SCANBINDER_FAULT_ERRNO"] = std::to_string(error_number);
  invocation.timeout_ms = kTimeoutMs;
  invocation.file_size_limit = file_size_limit;
  Outcome outcome;
  outcome.result = run_program(invocation);
  for (const std::string &name : list_files(install.at("data")))
    outcome.files[name] = read_file(install.at("data/" + name));
  size_t at = outcome.result.err.find("fault-injector: ");
  if (at != std::string::npos) outcome.failed = outcome.result.err.substr(at, outcome.result.err.find('\n', at) - at);
  return outcome;
}

long call_count(const Outcome &outcome) {
  size_t at = outcome.failed.find("calls ");
  return at == std::string::npos ? -1 : std::atol(outcome.failed.c_str() + at + 6);
}

// What is wrong with one faulty run, or "".
std::string judge(const Job &job, const Outcome &good, const Outcome &run, int error_number) {
  const RunResult &r = run.result;
  if (r.timed_out) return "hung";
  if (r.signaled) return "ended by signal " + std::to_string(r.status - 128);
  for (const auto &[name, bytes] : run.files)
    if (name.find(".scanBinder-") != std::string::npos) return "left the temporary file " + name;
  if (r.status == 0) {
    if (r.out != good.result.out) return "status 0 but another page:\n" + r.out;
    if (job.atomic_outputs && run.files != good.files) return "status 0 but other files";
    return "";
  }
  bool error_page = r.out.find("<h2 align=\"center\" >Error Message</h2>") != std::string::npos;
  // The stops that print their own documented line instead of the error page.
  bool stop_line = false;
  for (const char *line : {"\n<BR>Sha1 calculation unable to open file: ", "\n<BR>cannot allocate memory in function ",
                           "\n<BR>File dose not exist: ", "\n<BR>Niether of the files exist:",
                           "Error allocating memory for peaks compression\n"})
    if (r.out.find(line) != std::string::npos) stop_line = true;
  // A write of the answer itself that fails cannot carry a message: the status says it.
  bool answer_write = run.failed.find(" write") != std::string::npos;
  if (!error_page && !stop_line && !answer_write)
    return "status " + std::to_string(r.status) + " without a message:\n" + r.out + "\nstandard error:\n" + r.err;
  // A failed file operation is reported with the system's reason.
  bool memory = run.failed.find(" malloc") != std::string::npos || run.failed.find(" realloc") != std::string::npos ||
                run.failed.find(" getenv") != std::string::npos;
  if (error_page && !memory && r.out.find(strerror(error_number)) == std::string::npos &&
      r.out.find("System error message: ") == std::string::npos)
    return "the error page does not give the system's reason:\n" + r.out;
  // ... and names the file it failed on (the working directory has no name to give).
  if (error_page && !memory && run.failed.find(" getcwd") == std::string::npos) {
    std::string message = r.out.substr(r.out.find("Error Message</h2>"));
    bool named = false;
    for (const char *name : {"Filename", "Directory = ", "data/", "msparams_lith/", "lithbin/"})
      if (message.find(name) != std::string::npos) named = true;
    if (!named) return "the error page names no file:\n" + message;
  }
  if (job.atomic_outputs) {
    for (const std::string &output : job.outputs) {
      std::string relative = output.substr(5);  // below data/
      auto found = run.files.find(relative);
      auto expected = good.files.find(relative);
      bool earlier = found != run.files.end() && found->second == kEarlier;
      bool whole = found != run.files.end() && expected != good.files.end() && found->second == expected->second;
      if (!earlier && !whole) return "a partial or missing file under " + output;
    }
  }
  return "";
}

class FaultInjection : public ::testing::TestWithParam<int> {};

TEST_P(FaultInjection, EveryCallOfTheJobFailsOnceWithoutHarm) {
  const Job &job = kJobs[GetParam()];
  Outcome good = run_job(job, -1, 0);
  ASSERT_EQ(good.result.status, 0) << good.result.out;
  long calls = call_count(good);
  ASSERT_GT(calls, 0) << good.result.err;

  std::atomic<long> next{1};
  std::mutex lock;
  std::vector<std::string> faults;
  auto worker = [&] {
    for (long n = next++; n <= calls; n = next++) {
      int error_number = kErrnos[n % 3];
      Outcome run = run_job(job, n, error_number);
      std::string verdict = judge(job, good, run, error_number);
      if (!verdict.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        faults.push_back("call " + std::to_string(n) + " (" + run.failed + ", " + strerror(error_number) +
                         "): " + verdict);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker);
  for (std::thread &thread : threads) thread.join();
  std::sort(faults.begin(), faults.end());
  for (size_t i = 0; i < faults.size() && i < 20; ++i) ADD_FAILURE() << job.name << ": " << faults[i];
  EXPECT_EQ(faults.size(), 0u) << job.name << ", " << calls << " calls";
  RecordProperty("calls", static_cast<int>(calls));
}

TEST_P(FaultInjection, WritesCutShortByTheFileSizeLimit) {
  const Job &job = kJobs[GetParam()];
  if (job.outputs.empty()) GTEST_SKIP() << "writes no file";
  Outcome good = run_job(job, -1, 0);
  ASSERT_EQ(good.result.status, 0);
  size_t largest = 0;
  for (const std::string &output : job.outputs) largest = std::max(largest, good.files[output.substr(5)].size());
  for (size_t limit = 0; limit < largest; limit += limit < 8192 ? 64 : 4096) {
    Outcome run = run_job(job, -1, 0, static_cast<int>(limit));
    std::string verdict = judge(job, good, run, EFBIG);
    EXPECT_EQ(verdict, "") << job.name << ", file size limit " << limit;
    EXPECT_NE(run.result.status, 0) << job.name << ", file size limit " << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, FaultInjection, ::testing::Range(0, static_cast<int>(std::size(kJobs))),
                         [](const ::testing::TestParamInfo<int> &info) {
                           std::string name = kJobs[info.param].name;
                           for (char &c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace
