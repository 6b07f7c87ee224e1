// The compression engine of the condensing, chosen on the command line or in the request:
// zlib asked for by name writes the default bytes; libdeflate writes a run that checks,
// expands and answers the viewer as the zlib run does; what cannot be done is refused
// before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <zlib.h>

#include "codec/base64.h"
#include "codec/deflate.h"
#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

class DeflateEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                              "' --run run3 --spectra 5 --peaks 40 --seed 3",
                          &out),
              0)
        << out;
    install_.write("gen/run.raw", "raw data of run 3");
  }

  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  RunResult condense(const std::vector<std::string> &options, const std::string &output) const {
    std::vector<std::string> args{"condense", "--config=" + install_.config_dir(), "--data", "gen/run.raw", "-o",
                                  output};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("gen/run3");
    return verb(args);
  }

  // Every PKL file the run expands into, by name.
  std::vector<std::pair<std::string, std::string>> expanded(const std::string &run, const std::string &dir) const {
    RunResult r = verb({"expand", run, "-d", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &entry : fs::directory_iterator(install_.at(dir)))
      files.emplace_back(entry.path().filename(), read_file(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
  }

  ScratchInstall install_;
};

TEST_F(DeflateEngineTest, ZlibByNameAtItsDefaultLevelWritesTheDefaultBytes) {
  ASSERT_EQ(condense({}, "gen/default.mzXML").status, 0);
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--deflate", "zlib"}, {"--deflate-level=6"}, {"--deflate=zlib", "--deflate-level", "6"}}) {
    RunResult r = condense(options, "gen/named.mzXML");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(install_.at("gen/named.mzXML")) == read_file(install_.at("gen/default.mzXML")))
        << options[0];
  }
  // Another level is another stream of the same peaks.
  ASSERT_EQ(condense({"--deflate-level", "1"}, "gen/fast.mzXML").status, 0);
  EXPECT_FALSE(read_file(install_.at("gen/fast.mzXML")) == read_file(install_.at("gen/default.mzXML")));
  EXPECT_EQ(expanded("gen/fast.mzXML", "gen/fast"), expanded("gen/default.mzXML", "gen/default"));
}

TEST_F(DeflateEngineTest, ALibdeflateRunChecksExpandsAndAnswersAsTheZlibRun) {
  if (!deflateEngineAvailable(DeflateEngine::libdeflate)) GTEST_SKIP() << "built without libdeflate";
  ASSERT_EQ(condense({}, "gen/zlib.mzXML").status, 0);
  for (const char *level : {"6", "1", "12"}) {
    RunResult r = condense({"--deflate", "libdeflate", "--deflate-level", level}, "gen/fast.mzXML");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "gen/fast.mzXML: 5 scans\n");
    EXPECT_FALSE(read_file(install_.at("gen/fast.mzXML")) == read_file(install_.at("gen/zlib.mzXML")));
    // check compares the scans with the files of the directory named after the run:
    // the expansion of the level before is not what the scans came from.
    fs::remove_all(install_.at("gen/fast"));
    RunResult check = verb({"check", "gen/fast.mzXML"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(expanded("gen/fast.mzXML", "gen/fast"), expanded("gen/zlib.mzXML", "gen/zlib")) << level;
  }
  // The request's parameters write the verb's bytes.
  RunResult job = run_cgi_request(
      install_, condense_request("queryAllPkl=1", "gen/run3/", "gen/", "cgi.mzXML", "gen/run.raw")
                    .add("deflate", "libdeflate")
                    .add("deflateLevel", "12"));
  ASSERT_EQ(job.status, 0) << job.out.substr(0, 2000);
  EXPECT_TRUE(read_file(install_.at("gen/cgi.mzXML")) == read_file(install_.at("gen/fast.mzXML")));
}

// The bytes each Base64 text between open and close in the file inflates to, in order.
std::vector<std::string> inflated_texts(const std::string &file, const std::string &open, const std::string &close) {
  std::vector<std::string> all;
  for (size_t at = file.find(open); at != std::string::npos; at = file.find(open, at)) {
    size_t start = file.find('>', at) + 1;
    size_t end = file.find(close, start);
    std::string text = file.substr(start, end - start);
    std::vector<unsigned char> stream(text.size());
    stream.resize(b64DecodeBounded(stream.data(), stream.size(), text.data(), text.size()));
    std::string raw(1 << 16, '\0');
    uLongf length = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef *>(raw.data()), &length, stream.data(), static_cast<uLong>(stream.size())),
              Z_OK);
    raw.resize(length);
    all.push_back(raw);
    at = end;
  }
  return all;
}

// The mzML run's arrays come from the same engine: other streams of the same numbers.
TEST_F(DeflateEngineTest, AnMzmlRunTakesTheEngineToo) {
  if (!deflateEngineAvailable(DeflateEngine::libdeflate)) GTEST_SKIP() << "built without libdeflate";
  ASSERT_EQ(condense({}, "gen/zlib.mzML").status, 0);
  RunResult r = condense({"--deflate", "libdeflate"}, "gen/fast.mzML");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string zlib_run = read_file(install_.at("gen/zlib.mzML"));
  std::string fast_run = read_file(install_.at("gen/fast.mzML"));
  EXPECT_FALSE(zlib_run == fast_run);
  std::vector<std::string> zlib_arrays = inflated_texts(zlib_run, "<binary>", "</binary>");
  EXPECT_EQ(zlib_arrays.size(), 10u);
  EXPECT_EQ(inflated_texts(fast_run, "<binary>", "</binary>"), zlib_arrays);
}

struct Refusal {
  std::vector<std::string> options;
  const char *request_engine;
  const char *request_level;
  const char *problem;
};

// Refusals the build decides alike, and libdeflate's, which depends on the build.
std::vector<Refusal> refusals() {
  std::vector<Refusal> cases = {
      {{"--deflate", "brotli"}, "brotli", "", "unknown compression engine 'brotli' (zlib or libdeflate)"},
      {{"--deflate", "ZLIB"}, "ZLIB", "", "unknown compression engine 'ZLIB' (zlib or libdeflate)"},
      {{"--deflate-level", "10"}, "", "10", "the compression level of zlib is a whole number from 0 to 9, not '10'"},
      {{"--deflate-level", "-1"}, "", "-1", "the compression level of zlib is a whole number from 0 to 9, not '-1'"},
      {{"--deflate-level", "6x"}, "", "6x", "the compression level of zlib is a whole number from 0 to 9, not '6x'"},
      {{"--deflate-level", "99999999999999999999"}, "", "99999999999999999999",
       "the compression level of zlib is a whole number from 0 to 9, not '99999999999999999999'"},
  };
  if (deflateEngineAvailable(DeflateEngine::libdeflate)) {
    cases.push_back({{"--deflate", "libdeflate", "--deflate-level", "13"}, "libdeflate", "13",
                     "the compression level of libdeflate is a whole number from 0 to 12, not '13'"});
  } else {
    cases.push_back({{"--deflate", "libdeflate"}, "libdeflate", "",
                     "this scanBinder was built without libdeflate, so it cannot compress with it"});
  }
  return cases;
}

TEST_F(DeflateEngineTest, WhatCannotBeDoneIsRefusedBeforeAnythingIsWritten) {
  for (const Refusal &c : refusals()) {
    RunResult r = condense(c.options, "gen/refused.mzXML");
    EXPECT_EQ(r.status, 2) << c.problem;
    EXPECT_EQ(r.err, std::string("scanBinder: ") + c.problem + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(install_.at("gen/refused.mzXML"))) << c.problem;

    CgiRequest request = condense_request("queryAllPkl=1", "gen/run3/", "gen/", "refused.mzXML", "gen/run.raw");
    if (c.request_engine[0] != '\0') request.add("deflate", c.request_engine);
    if (c.request_level[0] != '\0') request.add("deflateLevel", c.request_level);
    RunResult job = run_cgi_request(install_, request);
    EXPECT_EQ(job.status, 1) << c.problem;
    EXPECT_NE(job.header.find("Status: 400 Bad Request\n"), std::string::npos) << job.header;
    EXPECT_EQ(job.out, error_page(std::string("The request cannot be condensed: ") + c.problem +
                                  ".\n<BR>Function: main\n<BR>"));
    EXPECT_FALSE(fs::exists(install_.at("gen/refused.mzXML"))) << c.problem;
  }
}

}  // namespace
