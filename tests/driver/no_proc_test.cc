// A system without /proc (a chroot, a container that does not mount it): the parallel
// expansion's workers read the run through the descriptor they share, never reopening it
// through /proc/self/fd, and its files are named without linking through /proc.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "harness/program_runner.h"

namespace {

std::map<std::string, std::string> files_of(const std::string &dir) {
  std::map<std::string, std::string> files;
  for (const std::string &name : list_files(dir)) files[name] = read_file(dir + "/" + name);
  return files;
}

TEST(ExpandWithoutProc, SevenThreadsWriteWhatOneThreadWrites) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' runtime reads /proc itself";
#endif
  ScratchDir dir;
  dir.write("run.mzXML", read_file(data_path("samples/tpp_amztpp_test_pwiz2.mzXML")));
  Invocation one;
  one.cwd = dir.path();
  one.args = {"expand", "run.mzXML", "-d", "one", "--threads", "1"};
  RunResult plain = run_program(one);
  ASSERT_EQ(plain.status, 0) << plain.err;

  // A mount namespace of our own, with an empty file system over /proc.
  Invocation hidden;
  hidden.cwd = dir.path();
  hidden.exe = "/usr/bin/unshare";
  hidden.argv0 = "unshare";
  hidden.args = {"-rm", "/bin/sh", "-c", "/bin/mount -t tmpfs none /proc || exit 77; exec \"$0\" \"$@\"",
                 SCANBINDER_EXE, "expand", "run.mzXML", "-d", "seven", "--threads", "7"};
  RunResult without = run_program(hidden);
  if (without.status == 77 || (without.status != 0 && without.err.find("unshare") != std::string::npos))
    GTEST_SKIP() << "no mount namespace here: " << without.err;
  ASSERT_EQ(without.status, 0) << without.err;
  EXPECT_EQ(without.out, "seven/" + plain.out.substr(std::string("one/").size()));
  std::map<std::string, std::string> expected = files_of(dir.at("one"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(files_of(dir.at("seven")), expected);
}

}  // namespace
