// Every step of writing an expansion's output file can fail. A name already taken gets a
// temporary file (made, opened as a stream, flushed, closed) renamed
// over it; a name not yet taken gets a nameless file (written, linked in under the name,
// closed). Each step, failed in turn at the run's second file, ends the run with the
// step's message and status 1, leaves no temporary file, keeps the earlier file of that
// name as it was (or no file at all under a name not taken before), and keeps the first
// file the run completed. The run is on one thread, so that "the second file" is the
// second to begin; failures on several threads are the parallel tests' part.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/jobs.h"
#include "driver/startup.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"
#include "params/query.h"
#include "support/gen.h"
#include "support/pipeline.h"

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

enum Step { kCreate, kFdopen, kFflush, kFclose, kRename, kWrite, kLinkat, kClose };

struct StepCase {
  const char *name;
  Step step;
  int error_number;
  const char *message;  // %s: the final name of the file that failed
  bool earlier_file;    // the failing file's name is taken before the run
};

// The step to fail and on which of the run's output files (1-based).
Step failing_step;
int failing_errno = 0;
int failing_output = 2;
int outputs_begun = 0;
bool nameless_files = true;  // false: the file system refuses nameless files
std::set<FILE *> output_streams;
std::set<int> nameless_fds;
GenSyscalls real;

bool fails_now(Step step) { return failing_step == step && outputs_begun == failing_output; }

// Each output file begins by looking for the earlier file of its name (O_PATH), or, in a
// directory the job found empty, with its nameless file (O_TMPFILE); its temporary file
// is made with O_CREAT | O_EXCL.
bool looked_for_earlier = false;
int fake_openat(int directory, const char *name, int flags, mode_t mode) {
  bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
  if ((flags & O_PATH) != 0) {
    ++outputs_begun;
    looked_for_earlier = true;
  } else if (nameless) {
    if (!looked_for_earlier) ++outputs_begun;
    looked_for_earlier = false;
  }
  if (nameless && !nameless_files) {
    errno = EOPNOTSUPP;
    return -1;
  }
  if ((flags & O_EXCL) != 0 && fails_now(kCreate)) {
    errno = failing_errno;
    return -1;
  }
  int fd = real.openat_fn(directory, name, flags, mode);
  if (nameless && fd >= 0) nameless_fds.insert(fd);
  return fd;
}

ssize_t fake_write(int fd, const void *bytes, size_t count) {
  if (nameless_fds.count(fd) != 0 && fails_now(kWrite)) {
    errno = failing_errno;
    return -1;
  }
  return real.write_fn(fd, bytes, count);
}

int fake_linkat(int from_directory, const char *from, int to_directory, const char *to, int flags) {
  if (fails_now(kLinkat)) {
    errno = failing_errno;
    return -1;
  }
  return real.linkat_fn(from_directory, from, to_directory, to, flags);
}

int fake_close(int fd) {
  bool nameless = nameless_fds.erase(fd) != 0;
  int result = real.close_fn(fd);
  if (nameless && fails_now(kClose)) {
    errno = failing_errno;
    return -1;
  }
  return result;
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

int fake_renameat(int from_directory, const char *from, int to_directory, const char *to) {
  if (fails_now(kRename)) {
    errno = failing_errno;
    return -1;
  }
  return real.renameat_fn(from_directory, from, to_directory, to);
}

void install_fakes() {
  real = gen_syscalls;
  outputs_begun = 0;
  gen_syscalls.openat_fn = fake_openat;
  gen_syscalls.write_fn = fake_write;
  gen_syscalls.linkat_fn = fake_linkat;
  gen_syscalls.close_fn = fake_close;
  gen_syscalls.fdopen_fn = fake_fdopen;
  gen_syscalls.fflush_fn = fake_fflush;
  gen_syscalls.fclose_fn = fake_fclose;
  gen_syscalls.renameat_fn = fake_renameat;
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
    pipeline_set_threads(1);
    output_streams.clear();
    nameless_fds.clear();
    nameless_files = true;
    failing_step = kCreate;
    failing_output = 0;
    run_ = scratch_.at("run.mzXML");
    std::string data_file = scratch_.write("run.raw", "raw data of the run\n");
    write_condensed_run(run_, data_file,
                        {{"a.pkl", 500.25, 2, 1234.6, {{100.0f, 10.0f}, {200.125f, 20.0f}}},
                         {"b.pkl", 785.125, 3, 5000.5, {{150.0f, 5.0f}}}});
  }
  void TearDown() override {
    gen_syscalls = real;
    pipeline_set_threads(0);
    FatalTest::TearDown();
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

  // The run's files, expanded with every step working.
  std::map<std::string, std::string> clean_expansion() {
    std::string clean_dir = scratch_.mkdir("clean") + "/";
    StdoutCapture quiet;
    expand_into(clean_dir);
    quiet.finish();
    return {{"a.pkl", read_file(clean_dir + "a.pkl")}, {"b.pkl", read_file(clean_dir + "b.pkl")}};
  }

  ScratchDir scratch_;
  std::string run_;
};

TEST_P(OutputFileFailureTest, EndsWithTheStepsMessageAndLeavesEveryEarlierFile) {
  const StepCase &c = GetParam();
  [[maybe_unused]] RunLifetimeAllocations kept;
  real = gen_syscalls;
  std::string first = clean_expansion()["a.pkl"];

  std::string dir = scratch_.mkdir("out") + "/";
  if (c.earlier_file) scratch_.write("out/b.pkl", "an earlier b.pkl\n");

  install_fakes();
  failing_step = c.step;
  failing_errno = c.error_number;
  failing_output = 2;
  int status = expect_fatal([&] { expand_into(dir); });
  gen_syscalls = real;

  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, formatted(c.message, dir + "b.pkl") + "\nSystem error message: " + strerror(c.error_number) +
                          ".\n");
  EXPECT_EQ(outputs_begun, 2);
  // The first file is complete, the second kept its earlier bytes (or never appeared), and
  // nothing else is left.
  if (c.earlier_file) {
    EXPECT_EQ(list_files(scratch_.at("out")), (std::vector<std::string>{"a.pkl", "b.pkl"}));
    EXPECT_EQ(read_file(dir + "b.pkl"), "an earlier b.pkl\n");
  } else if (c.step == kClose) {
    // The close comes after the link: the file is whole under its name, and the run still
    // says the close failed.
    EXPECT_EQ(list_files(scratch_.at("out")), (std::vector<std::string>{"a.pkl", "b.pkl"}));
  } else {
    EXPECT_EQ(list_files(scratch_.at("out")), (std::vector<std::string>{"a.pkl"}));
  }
  EXPECT_EQ(read_file(dir + "a.pkl"), first);
}

const char *const kOpen = "File open (fopen) failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";
const char *const kWriteMessage = "File write (fwrite) failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";
const char *const kCloseMessage = "File close (fclose) failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";
const char *const kRenameMessage = "File rename failure.\nFunction: expand_mzXML_to_pkl\nFilename = %s.\n";

INSTANTIATE_TEST_SUITE_P(EveryStep, OutputFileFailureTest,
                         ::testing::Values(StepCase{"create", kCreate, ENOSPC, kOpen, true},
                                           StepCase{"fdopen", kFdopen, ENOMEM, kOpen, true},
                                           StepCase{"fflush", kFflush, ENOSPC, kCloseMessage, true},
                                           StepCase{"fclose", kFclose, EIO, kCloseMessage, true},
                                           StepCase{"rename", kRename, EACCES, kRenameMessage, true},
                                           StepCase{"nameless_write", kWrite, ENOSPC, kWriteMessage, false},
                                           StepCase{"nameless_linkat", kLinkat, EACCES, kRenameMessage, false},
                                           StepCase{"nameless_close", kClose, EIO, kCloseMessage, false}),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return std::string(info.param.name); });

// A file system without nameless files: every file goes the named way, with the same bytes.
TEST_F(OutputFileFailureTest, WithoutNamelessFilesEveryFileIsRenamedIntoPlace) {
  [[maybe_unused]] RunLifetimeAllocations kept;
  real = gen_syscalls;
  std::map<std::string, std::string> clean = clean_expansion();
  std::string dir = scratch_.mkdir("out") + "/";
  install_fakes();
  nameless_files = false;
  StdoutCapture quiet;
  expand_into(dir);
  quiet.finish();
  gen_syscalls = real;
  EXPECT_EQ(list_files(scratch_.at("out")), (std::vector<std::string>{"a.pkl", "b.pkl"}));
  EXPECT_EQ(read_file(dir + "a.pkl"), clean["a.pkl"]);
  EXPECT_EQ(read_file(dir + "b.pkl"), clean["b.pkl"]);
}

}  // namespace
