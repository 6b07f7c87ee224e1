// The condensed run reaches the disk before its name does: fsync of the file before the
// rename, of the directory after it; a failed fsync ends the run like a failed write,
// keeping an earlier file of the name and leaving no temporary file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "runs/mzxml/write/document_writer.h"
#include "support/gen.h"

namespace {

std::vector<std::string> calls;
bool fail_file_sync = false;

int recording_fsync(int fd) {
  struct stat status;
  fstat(fd, &status);
  calls.push_back(S_ISDIR(status.st_mode) ? "fsync directory" : "fsync file");
  if (fail_file_sync && !S_ISDIR(status.st_mode)) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int recording_rename(int from_directory, const char *from, int to_directory, const char *to) {
  calls.push_back("rename");
  return renameat(from_directory, from, to_directory, to);
}

class DurabilityTest : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    calls.clear();
    fail_file_sync = false;
    gen_syscalls.fsync_fn = recording_fsync;
    gen_syscalls.renameat_fn = recording_rename;
    data_ = dir_.write("run7.raw", "abc");
    path_ = dir_.write("run.mzXML", "the earlier run");
  }
  void write_empty_run() {
    FILE *stream = openMZXMLfileForWriting(0, path_.c_str());
    writeMZXMLrunHeader(stream, 0, 60.0, 120.0, "RAWData", data_.c_str(), data_.c_str(), schemaRevision);
    writeMZXMLfooter(stream, path_.c_str(), nullptr, 0);
    closeMZXMLfileForWriting(stream, "Function: condense_pkl_to_mzXML");
  }
  ScratchDir dir_;
  std::string data_, path_;
};

TEST_F(DurabilityTest, TheCondensedRunIsOnTheDiskBeforeItsNameAndItsNameAfter) {
  write_empty_run();
  EXPECT_EQ(calls, (std::vector<std::string>{"fsync file", "rename", "fsync directory"}));
  EXPECT_NE(read_file(path_), "the earlier run");
}

TEST_F(DurabilityTest, OtherOutputFilesAreNotSyncedOneByOne) {
  GenOutputFile *output = gen_open_output_file(dir_.at("a.pkl").c_str(), "test");
  fputs("1\t2\t3", output->stream);
  gen_commit_output(output, "test");
  EXPECT_EQ(calls, (std::vector<std::string>{"rename"}));
}

TEST_F(DurabilityTest, AFailedSyncEndsTheRunAndKeepsTheEarlierFile) {
  fail_file_sync = true;
  EXPECT_EQ(expect_fatal([&] { write_empty_run(); }), 1);
  EXPECT_EQ(message_, "File sync (fsync) failure.\nFunction: condense_pkl_to_mzXML\nFilename = " + path_ +
                          ".\n\nSystem error message: Input/output error.\n");
  EXPECT_EQ(read_file(path_), "the earlier run");
  EXPECT_EQ(list_files(dir_.path()), (std::vector<std::string>{"run.mzXML", "run7.raw"}));
}

}  // namespace
