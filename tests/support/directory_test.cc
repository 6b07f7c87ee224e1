// Directories: listing a run's files, making and removing a directory, and the fatal
// messages when a directory cannot be read or made.
#include "support/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"

namespace {

namespace fs = std::filesystem;

class DirectoryTest : public FatalTest {
 protected:
  ScratchDir scratch_;
};

TEST_F(DirectoryTest, ListsTheRegularFilesOfASuffix) {
  scratch_.write("run/a.pkl", "1");
  scratch_.write("run/b.pkl", "2");
  scratch_.write("run/c.dta", "3");
  scratch_.write("run/pkl", "4");     // the suffix is not the whole name's end with a dot
  scratch_.mkdir("run/d.pkl");        // a directory is no peak list
  fs::create_symlink(scratch_.at("run/a.pkl"), scratch_.at("run/e.pkl"));
  fs::create_symlink(scratch_.at("run/gone"), scratch_.at("run/f.pkl"));  // dangling
  std::vector<std::string> names = gen_list_directory(scratch_.at("run").c_str(), ".pkl", "test");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.pkl", "b.pkl", "e.pkl"}));
  EXPECT_TRUE(gen_list_directory((scratch_.at("run") + "/").c_str(), ".none", "test").empty());
}

TEST_F(DirectoryTest, ADirectoryThatCannotBeReadNamesItselfAndTheReason) {
  std::string file = scratch_.write("plain.txt", "x");
  struct Case {
    std::string name;
    const char *reason;
  } cases[] = {{file, "Not a directory"}, {scratch_.at("missing"), "No such file or directory"}};
  for (const Case &c : cases) {
    EXPECT_EQ(expect_fatal([&] { gen_list_directory(c.name.c_str(), ".pkl", "Function: test"); }), 1);
    EXPECT_EQ(message_, "Cannot read the directory " + c.name + ".\nFunction: test\n\nSystem error message: " +
                            c.reason + ".\n");
  }
}

TEST_F(DirectoryTest, MakesADirectoryOnceAndRemovesItOnlyWhenEmpty) {
  std::string dir = scratch_.at("out");
  EXPECT_EQ(gen_make_directory(dir.c_str(), "test"), 1);
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(gen_make_directory(dir.c_str(), "test"), 0);
  scratch_.write("out/kept.pkl", "x");
  gen_remove_empty_directory(dir.c_str());
  EXPECT_TRUE(fs::is_directory(dir));
  fs::remove(scratch_.at("out/kept.pkl"));
  gen_remove_empty_directory(dir.c_str());
  EXPECT_FALSE(fs::exists(dir));

  std::string blocker = scratch_.write("blocker", "a file");
  EXPECT_EQ(expect_fatal([&] { gen_make_directory(blocker.c_str(), "Function: test"); }), 1);
  EXPECT_EQ(message_, "Cannot make the directory " + blocker + ".\nFunction: test\n\nSystem error message: File "
                                                               "exists.\n");
}

TEST_F(DirectoryTest, WhereTheProgramLiesAndResolvedPaths) {
  std::string program = gen_program_directory();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.back(), '/');
  EXPECT_TRUE(fs::exists(program));
  scratch_.mkdir("a/b");
  EXPECT_EQ(gen_resolved_path((scratch_.at("a/b") + "/..").c_str()), fs::canonical(scratch_.at("a")).string());
  EXPECT_EQ(gen_resolved_path("no/such/place"), "no/such/place");
}

}  // namespace
