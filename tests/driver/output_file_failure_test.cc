// Every step of writing an expansion's output file can fail: making the temporary file,
// setting its permissions, opening its stream, flushing, closing, renaming it into place.
// Each one, failed in turn at the run's second file, ends the run with the step's message
// and status 1, leaves no temporary file, keeps the earlier file of that name as it was,
// and keeps the first file the run completed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "driver/jobs.h"
#include "driver/startup.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "mzxml/condensed_run.h"
#include "params/query.h"
#include "support/gen.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The job keeps its records for the run, and a fatal exit abandons it half-way, as the
// process end would in production; in-process, what it held is not a leak of the code
// under test.
struct RunLifetimeAllocations {
#if defined(__SANITIZE_ADDRESS__)
  RunLifetimeAllocations() { __lsan_disable(); }
  ~RunLifetimeAllocations() { __lsan_enable(); }
#endif
};

enum Step { kMkstemp, kFchmod, kFdopen, kFflush, kFclose, kRename };

struct StepCase {
  const char *name;
  Step step;
  int error_number;
  const char *message;  // %s: the final name of the file that failed
};

// The step to fail and on which of the run's output files (1-based).
Step failing_step;
int failing_errno = 0;
int failing_output = 2;
int outputs_begun = 0;
std::set<FILE *> output_streams;
GenSyscalls real;

// The output files are told apart from the run file by their own steps: each one begins
// with mkstemp, and only they come from fdopen.
bool fails_now(Step step) { return failing_step == step && outputs_begun == failing_output; }

int fake_mkstemp(char *name_template) {
  ++outputs_begun;
  if (fails_now(kMkstemp)) {
    errno = failing_errno;
    return -1;
  }
  return real.mkstemp_fn(name_template);
}

int fake_fchmod(int fd, mode_t mode) {
  if (fails_now(kFchmod)) {
    errno = failing_errno;
    return -1;
  }
  return real.fchmod_fn(fd, mode);
}

FILE *fake_fdopen(int fd, const char *mode) {
  if (fails_now(kFdopen)) {
    errno = failing_errno;
    return nullptr;
  }
  FILE *stream = real.fdopen_fn(fd, mode);
  output_streams.insert(stream);
  return stream;
}

int fake_fflush(FILE *stream) {
  if (output_streams.count(stream) != 0 && fails_now(kFflush)) {
    errno = failing_errno;
    return -1;
  }
  return real.fflush_fn(stream);
}

int fake_fclose(FILE *stream) {
  bool output = output_streams.erase(stream) != 0;
  int result = real.fclose_fn(stream);
  if (output && fails_now(kFclose)) {
    errno = failing_errno;
    return -1;
  }
  return result;
}

int fake_rename(const char *from, const char *to) {
  if (fails_now(kRename)) {
    errno = failing_errno;
    return -1;
  }
  return real.rename_fn(from, to);
}

std::string formatted(const char *format, const std::string &value) {
  char buffer[2048];
  snprintf(buffer, sizeof buffer, format, value.c_str());
  return buffer;
}

class OutputFileFailureTest : public FatalTest, public ::testing::WithParamInterface<StepCase> {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    outputs_begun = 0;
    output_streams.clear();
    run_ = scratch_.at("run.mzXML");
    std::string data_file = scratch_.write("run.raw", "raw data of the run\n");
    write_condensed_run(run_, data_file,
                        {{"a.pkl", 500.25, 2, 1234.6, {{100.0f, 10.0f}, {200.125f, 20.0f}}},
                         {"b.pkl", 785.125, 3, 5000.5, {{150.0f, 5.0f}}}});
  }

  // Expands the run into dir (ending in '/'), in this process.
  void expand_into(const std::string &dir) {
    std::string request = "sifterMode=Scan-Binder&sifterDataFilename=" + run_ + "&logFileDir=" + dir;
    char *text = gen_copy_string(request.c_str(), "test");
    int count = 0;
    QueryEntry *entries = parse_query_entry(text, &count);
    startup_apply_request(entries, count);
    expand_mzXML_to_pkl(run_.c_str());
  }

  ScratchDir scratch_;
  std::string run_;
};

TEST_P(OutputFileFailureTest, EndsWithTheStepsMessageAndLeavesEveryEarlierFile) {
  const StepCase &c = GetParam();
  [[maybe_unused]] RunLifetimeAllocations kept;
  std::string clean_dir = scratch_.mkdir("clean") + "/";
  StdoutCapture quiet;
  expand_into(clean_dir);
  quiet.finish();
  std::string first = read_file(clean_dir + "a.pkl");

  std::string dir = scratch_.mkdir("out") + "/";
  scratch_.write("out/b.pkl", "an earlier b.pkl\n");

  real = gen_syscalls;
  failing_step = c.step;
  failing_errno = c.error_number;
  gen_syscalls.mkstemp_fn = fake_mkstemp;
  gen_syscalls.fchmod_fn = fake_fchmod;
  gen_syscalls.fdopen_fn = fake_fdopen;
  gen_syscalls.fflush_fn = fake_fflush;
  gen_syscalls.fclose_fn = fake_fclose;
  gen_syscalls.rename_fn = fake_rename;
  int status = expect_fatal([&] { expand_into(dir); });
  gen_syscalls = real;

  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, formatted(c.message, dir + "b.pkl") + "\nSystem error message: " + strerror(c.error_number) +
                          ".\n");
  EXPECT_EQ(outputs_begun, 2);
  // The first file is complete, the second kept its earlier bytes, and nothing else is left.
  EXPECT_EQ(list_files(scratch_.at("out")), (std::vector<std::string>{"a.pkl", "b.pkl"}));
  EXPECT_EQ(read_file(dir + "a.pkl"), first);
  EXPECT_EQ(read_file(dir + "b.pkl"), "an earlier b.pkl\n");
}

const char *const kOpen = "File open (fopen) failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";
const char *const kClose = "File close (fclose) failure.\nFunction: expand_mzXML_to_pkl\n";
const char *const kRenameMessage = "File rename failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";

INSTANTIATE_TEST_SUITE_P(EveryStep, OutputFileFailureTest,
                         ::testing::Values(StepCase{"mkstemp", kMkstemp, ENOSPC, kOpen},
                                           StepCase{"fchmod", kFchmod, EPERM, kOpen},
                                           StepCase{"fdopen", kFdopen, ENOMEM, kOpen},
                                           StepCase{"fflush", kFflush, ENOSPC, kClose},
                                           StepCase{"fclose", kFclose, EIO, kClose},
                                           StepCase{"rename", kRename, EACCES, kRenameMessage}),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

}  // namespace
