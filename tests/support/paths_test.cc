#include "support/paths.h"

#include <gtest/gtest.h>

#include <string>

#include "support/gen.h"

namespace {

struct PathCase {
  const char *in;
  const char *out;
};

TEST(Paths, FilenameFromPath) {
  PathCase cases[] = {{"a/b/c.pkl", "c.pkl"}, {"a\\b\\c.pkl", "c.pkl"}, {"a/b\\c.pkl", "c.pkl"},
                      {"c.pkl", "c.pkl"},     {"a/", ""},               {"a\\", ""}};
  for (const auto &c : cases) EXPECT_STREQ(gen_filename_from_path(c.in), c.out) << c.in;
}

TEST(Paths, ExtensionFromFilename) {
  PathCase cases[] = {{"x.mzXML", "mzXML"}, {"mzXML", "mzXML"}, {"x.", ""},
                      {".pkl", "pkl"},      {"", ""},           {"dir.old/file", "old/file"},
                      {"run.MZXML", "MZXML"}};
  for (const auto &c : cases) EXPECT_STREQ(gen_extension_from_filename(c.in), c.out) << c.in;
}

template <typename Fn>
void check_copies(Fn fn, std::initializer_list<PathCase> cases) {
  for (const auto &c : cases) {
    char *result = fn(c.in);
    EXPECT_STREQ(result, c.out) << c.in;
    gen_free(result, "test");
  }
}

TEST(Paths, PathFromFilename) {
  check_copies(gen_path_from_filename, {{"D:/data/run1/run1.2.pkl", "D:/data/run1/"},
                                        {"D:\\data\\run1\\run1.2.pkl", "D:\\data\\run1\\"},
                                        {"run1.2.pkl", "run1.2.pkl"},
                                        {"a/", "a/"}});
}

TEST(Paths, RemoveLastDirectory) {
  check_copies(gen_remove_last_directory_from_path, {{"D:/data/run1/", "D:/data/"},
                                                     {"D:\\data\\run1\\", "D:\\data\\"},
                                                     {"D:/data/run1", "D:/"},
                                                     {"a/", "a/"},
                                                     {"abc", "abc"},
                                                     {"", ""}});
}

TEST(Paths, FilePrefix) {
  check_copies(gen_file_prefix_from_filename,
               {{"run1.1234.1234.2.pkl", "run1"}, {"run1", "run1"}, {".hidden", ""}, {"", ""}});
}

}  // namespace
