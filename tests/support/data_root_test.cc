#include "support/data_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "codec/sha1.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "support/gen.h"

namespace {

namespace fs = std::filesystem;

// ROOT/data is the data directory; ROOT/outside lies beside it.
struct Tree {
  ScratchDir dir;
  std::string root;
  Tree() {
    dir.write("data/run7/run7.1.1.2.pkl", "x");
    dir.write("data/run7.list", "x");
    dir.write("outside/secret.pkl", "x");
    dir.mkdir("data/empty");
    fs::create_symlink("../outside", dir.at("data/link-out"));
    fs::create_symlink("../outside/secret.pkl", dir.at("data/link-secret.pkl"));
    fs::create_symlink("run7", dir.at("data/link-in"));
    fs::create_symlink("../outside/missing.txt", dir.at("data/dangling-out"));
    root = fs::canonical(dir.at("data")).string();
  }
};

struct InsideCase {
  const char *path;  // relative to ROOT
  int inside;
};

TEST(DataRoot, PathsResolvedThroughTheFileSystem) {
  Tree tree;
  ASSERT_EQ(chdir(tree.dir.path().c_str()), 0);
  InsideCase cases[] = {
      {"data", 1},
      {"data/", 1},
      {"data/run7/run7.1.1.2.pkl", 1},
      {"data/run7/", 1},
      {"data/../data/run7.list", 1},
      {"data/./run7//run7.1.1.2.pkl", 1},
      {"data/link-in/run7.1.1.2.pkl", 1},     // a link that stays inside
      {"data/run7/new.mzXML", 1},             // an output not written yet
      {"data/new-dir/deeper/new.pkl", 1},     // below directories not made yet
      {"data/empty/", 1},
      {"data/run7.list/x", 1},                // not a directory: the open fails, inside
      {"", 0},                                // the working directory itself
      {".", 0},
      {"outside/secret.pkl", 0},
      {"data/../outside/secret.pkl", 0},
      {"data/../outside/new.mzXML", 0},
      {"data/link-out/secret.pkl", 0},
      {"data/link-out/", 0},
      {"data/link-out/new.mzXML", 0},
      {"data/link-secret.pkl", 0},
      {"data/dangling-out", 0},               // "w" would create the link's target
      {"data/missing/../../outside/x", 0},    // cannot be told without the missing part
      {"data/missing/..", 0},
      {"data-other/x", 0},                    // a name that only starts like the root
      {"/etc/passwd", 0},
      {"/", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(data_root_path_inside(tree.root.c_str(), c.path), c.inside) << c.path;
  // Absolute names are judged the same way.
  EXPECT_EQ(data_root_path_inside(tree.root.c_str(), (tree.dir.path() + "/data/run7.list").c_str()), 1);
  EXPECT_EQ(data_root_path_inside(tree.root.c_str(), (tree.dir.path() + "/outside/secret.pkl").c_str()), 0);
  EXPECT_EQ(data_root_path_inside("/", "/etc/passwd"), 1);
}

class DataRootRequire : public FatalTest {};

TEST_F(DataRootRequire, UnsetVariableChecksNothing) {
  unsetenv("SCANBINDER_DATA_ROOT");
  EXPECT_EQ(data_root(), nullptr);
  data_root_require("/etc/passwd");
  data_root_require_joined("../", "x");
}

TEST_F(DataRootRequire, OutsideEndsTheRunNamingThePathEscaped) {
  Tree tree;
  ASSERT_EQ(chdir(tree.dir.path().c_str()), 0);
  setenv("SCANBINDER_DATA_ROOT", (tree.dir.path() + "/data/").c_str(), 1);
  ASSERT_NE(data_root(), nullptr);
  EXPECT_EQ(std::string(data_root()), tree.root);
  data_root_require("data/run7.list");
  data_root_require_joined("data/run7/", "run7.1.1.2.pkl");
  // The name passes through the message value filter (HTML escaping in the CGI setting,
  // none here), so the page shows it escaped; the end-to-end tests see that.
  EXPECT_EQ(expect_fatal([] { data_root_require("data/../outside/<b>.pkl"); }), 1);
  EXPECT_EQ(message_, "Path outside the data directory: data/../outside/<b>.pkl");
  EXPECT_EQ(expect_fatal([] { data_root_require_joined("data/run7/", "../../outside/secret.pkl"); }), 1);
  EXPECT_NE(message_.find("Path outside the data directory: data/run7/../../outside/secret.pkl"), std::string::npos)
      << message_;
  EXPECT_EQ(gen_failure_status(), 403);
}

// A digest is of a file inside, whatever the name was when it was checked.
TEST_F(DataRootRequire, ADigestIsNeverOfAFileOutside) {
  Tree tree;
  ASSERT_EQ(chdir(tree.dir.path().c_str()), 0);
  setenv("SCANBINDER_DATA_ROOT", (tree.dir.path() + "/data/").c_str(), 1);
  char *inside = sha1OfFile("data/link-in/run7.1.1.2.pkl");
  EXPECT_EQ(std::string(inside), "11F6AD8EC52A2984ABAAFD7C3B516503785C2072");  // sha1sum of "x"
  gen_free(inside, "test");
  EXPECT_EQ(expect_fatal([] { sha1OfFile("data/link-out/secret.pkl"); }), 1);
  EXPECT_EQ(message_, "Path outside the data directory: data/link-out/secret.pkl");
  EXPECT_EQ(gen_failure_status(), 403);
}

// The root is resolved once a process; every test runs in a process of its own.
TEST_F(DataRootRequire, MissingRootIsFatal) {
  setenv("SCANBINDER_DATA_ROOT", "/nonexistent/data/root", 1);
  EXPECT_EQ(expect_fatal([] { data_root(); }), 1);
  EXPECT_EQ(message_, "The data directory SCANBINDER_DATA_ROOT=/nonexistent/data/root cannot be used");
}

TEST_F(DataRootRequire, EmptyRootIsFatal) {
  setenv("SCANBINDER_DATA_ROOT", "", 1);
  EXPECT_EQ(expect_fatal([] { data_root(); }), 1);
  EXPECT_EQ(message_, "The data directory SCANBINDER_DATA_ROOT= cannot be used");
}

TEST_F(DataRootRequire, FileAsRootIsFatal) {
  Tree tree;
  setenv("SCANBINDER_DATA_ROOT", tree.dir.at("data/run7.list").c_str(), 1);
  EXPECT_EQ(expect_fatal([] { data_root(); }), 1);
}

}  // namespace
