// Condensing and expansion on several threads, end to end through the built program: the
// same bytes and pages at every thread count, and a failure deep in a run reported as the
// single thread reports it, with nothing left behind; mzXML and mzML runs alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSpectra = 240;
constexpr int kMiddle = 119;  // the file (0-based) that fails in the middle of the run

class ParallelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data");
    install_.write("data/run.raw", "raw data of the run\n");
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("data") +
                              "' --run run7 --spectra " + std::to_string(kSpectra) + " --peaks 60 --seed 3",
                          &out),
              0)
        << out;
    std::istringstream list(read_file(install_.at("data/run7.list")));
    for (std::string name; std::getline(list, name);)
      if (!name.empty()) names_.push_back(name);
    ASSERT_EQ(static_cast<int>(names_.size()), kSpectra);
  }

  RunResult at_threads(const CgiRequest &request, int threads) const {
    Invocation invocation = cgi_invocation(install_, request);
    invocation.env["SCANBINDER_THREADS"] = std::to_string(threads);
    return run_program(invocation);
  }

  CgiRequest condense(const std::string &data_file = "data/run.raw", const std::string &log_dir = "data/",
                      const std::string &output = "run.mzXML") const {
    return condense_request("queryFilesListFile=data/run7.list", "data/run7/", log_dir, output, data_file);
  }

  // Every file of dir (made empty first) as name and bytes, after expanding run into it.
  RunResult expand_into(const std::string &run, const std::string &dir, int threads) const {
    return at_threads(expand_request(run, dir), threads);
  }

  std::vector<std::pair<std::string, std::string>> contents(const std::string &dir) const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string &name : list_files(install_.at(dir))) files.emplace_back(name, read_file(install_.at(dir + "/" + name)));
    return files;
  }

  void empty_dir(const std::string &dir) const {
    fs::remove_all(install_.at(dir));
    install_.mkdir(dir);
  }

  std::string pkl_path(int index) const { return install_.at("data/run7/" + names_[static_cast<size_t>(index)]); }

  ScratchInstall install_;
  std::vector<std::string> names_;
};

TEST_F(ParallelTest, OneTwoAndSevenThreadsGiveTheSameFilesAndPages) {
  RunResult single = at_threads(condense(), 1);
  ASSERT_EQ(single.status, 0) << single.out;
  std::string run = read_file(install_.at("data/run.mzXML"));
  ASSERT_NE(single.out.find("numSpectraMSMS: 240"), std::string::npos);

  empty_dir("out");
  RunResult expanded = expand_into("data/run.mzXML", "out/", 1);
  ASSERT_EQ(expanded.status, 0) << expanded.out;
  auto files = contents("out");
  ASSERT_EQ(static_cast<int>(files.size()), kSpectra);

  for (int threads : {2, 7}) {
    RunResult r = at_threads(condense(), threads);
    EXPECT_EQ(r.status, 0) << threads;
    EXPECT_EQ(r.out, single.out) << threads;
    EXPECT_EQ(read_file(install_.at("data/run.mzXML")), run) << threads;

    // Into an empty directory, and again over the files that run left.
    empty_dir("out");
    for (const char *when : {"fresh", "over existing files"}) {
      RunResult e = expand_into("data/run.mzXML", "out/", threads);
      EXPECT_EQ(e.status, 0) << threads << " " << when;
      EXPECT_EQ(e.out, expanded.out) << threads << " " << when;
      EXPECT_EQ(contents("out"), files) << threads << " " << when;
    }
  }
}

// Scans that give the same file name: the later scan's file is the one left, at every
// thread count, whether the two are in flight together (neighbours) or far apart, into an
// empty directory and over the files already there.
TEST_F(ParallelTest, ScansOfOneNameLeaveTheLaterFileAtEveryThreadCount) {
  ASSERT_EQ(at_threads(condense(), 1).status, 0);
  std::string run = read_file(install_.at("data/run.mzXML"));
  // Names of one length (run7.1NNN.1NNN.C.pkl): the edit keeps every offset of the index.
  auto name_at = [&](int index) {
    size_t scan = run.find("<scan num=\"" + std::to_string(index + 1) + "\"");
    return run.find("parentFileName=\"", scan) + 16;
  };
  for (auto [from, to] : {std::pair{0, 1}, std::pair{4, 200}, std::pair{kMiddle, kMiddle + 3}}) {
    const std::string &name = names_[static_cast<size_t>(from)];
    ASSERT_EQ(name.size(), names_[static_cast<size_t>(to)].size());
    run.replace(name_at(to), name.size(), name);
  }
  install_.write("data/same.mzXML", run);

  empty_dir("out");
  RunResult single = expand_into("data/same.mzXML", "out/", 1);
  ASSERT_EQ(single.status, 0) << single.out;
  auto files = contents("out");
  ASSERT_EQ(static_cast<int>(files.size()), kSpectra - 3);
  for (int threads : {2, 7}) {
    empty_dir("out");
    for (const char *when : {"fresh", "over existing files"}) {
      RunResult r = expand_into("data/same.mzXML", "out/", threads);
      EXPECT_EQ(r.status, 0) << threads << " " << when;
      EXPECT_EQ(r.out, single.out) << threads << " " << when;
      EXPECT_EQ(contents("out"), files) << threads << " " << when;
    }
  }
}

// A file that cannot be condensed, early, in the middle or last of the run, or an output
// that cannot be made: at seven threads the page and status of the single thread, the
// earlier output intact and nothing else left in the directory.
TEST_F(ParallelTest, ACondensingFailureGivesTheSinglePageAndLeavesNothing) {
  struct Case {
    const char *what;
    std::function<void()> damage;
    std::function<void()> repair;
    CgiRequest request;
  };
  std::string middle = pkl_path(kMiddle), last = pkl_path(kSpectra - 1), first = pkl_path(0);
  std::string middle_text = read_file(middle), last_text = read_file(last), first_text = read_file(first);
  auto restore = [&](const std::string &path, const std::string &text) {
    return [this, path, text] {
      fs::remove_all(path);
      install_.write(path.substr(install_.path().size() + 1), text);
    };
  };
  Case cases[] = {
      {"missing file in the middle", [&] { fs::remove(middle); }, restore(middle, middle_text), condense()},
      {"empty file in the middle", [&] { install_.write("data/run7/" + names_[kMiddle], ""); },
       restore(middle, middle_text), condense()},
      {"directory in the middle", [&] { fs::remove(middle); fs::create_directory(middle); },
       restore(middle, middle_text), condense()},
      {"text that is no peak list, last", [&] { install_.write("data/run7/" + names_[kSpectra - 1], "no\npeaks\n"); },
       restore(last, last_text), condense()},
      {"missing first file", [&] { fs::remove(first); }, restore(first, first_text), condense()},
      {"data file that cannot be digested", [] {}, [] {}, condense("data/nowhere.raw")},
      {"output directory that does not exist", [] {}, [] {}, condense("data/run.raw", "data/none/")},
  };
  for (Case &c : cases) {
    c.damage();
    install_.write("data/run.mzXML", "an earlier run\n");
    std::vector<std::string> before = list_files(install_.at("data"));
    std::vector<std::string> run_before = list_files(install_.at("data/run7"));
    RunResult single = at_threads(c.request, 1);
    EXPECT_NE(single.status, 0) << c.what;
    for (int threads : {7, 2}) {
      RunResult r = at_threads(c.request, threads);
      EXPECT_EQ(r.status, single.status) << c.what << " at " << threads;
      EXPECT_EQ(r.out, single.out) << c.what << " at " << threads;
      EXPECT_EQ(read_file(install_.at("data/run.mzXML")), "an earlier run\n") << c.what;
      EXPECT_EQ(list_files(install_.at("data")), before) << c.what;
      EXPECT_EQ(list_files(install_.at("data/run7")), run_before) << c.what;
    }
    // The progress lines of the files read never come before the failure.
    EXPECT_EQ(single.out.find("\n<BR>0 "), std::string::npos) << c.what;
    c.repair();
  }
}

// A damaged scan, or one whose name would leave the directory, in the middle of a run:
// at seven threads the page and status of the single thread, the same files written (none
// after the failing scan), an earlier file of a later scan's name intact, no temporary.
TEST_F(ParallelTest, AnExpansionFailureGivesTheSinglePageAndTheSameFiles) {
  ASSERT_EQ(at_threads(condense(), 1).status, 0);
  std::string run = read_file(install_.at("data/run.mzXML"));

  // The scan's own text, found by its number; edits keep every length, so the index
  // still points at every scan.
  auto scan_at = [&](int num) { return run.find("<scan num=\"" + std::to_string(num) + "\""); };
  size_t scan = scan_at(kMiddle + 1);
  ASSERT_NE(scan, std::string::npos);
  std::string damaged = run;
  size_t length = damaged.find("compressedLen=\"", scan) + 15;
  size_t end = damaged.find('"', length);
  char &digit = damaged[end - 1];
  digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
  install_.write("data/damaged.mzXML", damaged);

  std::string unsafe = run;
  size_t name = unsafe.find("parentFileName=\"", scan) + 16;
  unsafe[name] = '/';
  install_.write("data/unsafe.mzXML", unsafe);

  const std::string later = names_[kSpectra - 10];
  for (const char *file : {"data/damaged.mzXML", "data/unsafe.mzXML"}) {
    empty_dir("out");
    install_.write("out/" + later, "an earlier file\n");
    RunResult single = expand_into(file, "out/", 1);
    EXPECT_EQ(single.status, 1) << file << single.out.substr(single.out.size() > 300 ? single.out.size() - 300 : 0);
    auto files = contents("out");
    EXPECT_EQ(static_cast<int>(files.size()), kMiddle + 1) << file;
    for (int threads : {7, 2}) {
      empty_dir("out");
      install_.write("out/" + later, "an earlier file\n");
      RunResult r = expand_into(file, "out/", threads);
      EXPECT_EQ(r.status, single.status) << file << " at " << threads;
      EXPECT_EQ(r.out, single.out) << file << " at " << threads;
      EXPECT_EQ(contents("out"), files) << file << " at " << threads;
      EXPECT_EQ(read_file(install_.at("out/" + later)), "an earlier file\n") << file;
    }
  }
}

// An mzML run, condensed or of another writer (with survey scans to skip), expanded at
// one, two and seven threads: the same page and files, into an empty directory, over the
// files already there, and left as they are when --replace is not given.
TEST_F(ParallelTest, AnMzmlRunExpandsAlikeAtEveryThreadCount) {
  ASSERT_EQ(at_threads(condense("data/run.raw", "data/", "run.mzML"), 1).status, 0);
  install_.write("data/tiny.mzML", read_file(data_path("samples/pyteomics_tiny.pwiz.1.1.mzML")));
  for (const char *run : {"data/run.mzML", "data/tiny.mzML"}) {
    empty_dir("out");
    RunResult single = expand_into(run, "out/", 1);
    ASSERT_EQ(single.status, 0) << run << single.out.substr(0, 2000);
    auto files = contents("out");
    ASSERT_EQ(files.size(), std::string(run) == "data/run.mzML" ? size_t{kSpectra} : size_t{1}) << run;
    Invocation verb;
    verb.args = {"expand", run, "-d", "kept", "--config=" + install_.config_dir()};
    verb.cwd = install_.path();
    verb.env["SCANBINDER_THREADS"] = "1";
    empty_dir("kept");
    RunResult verb_single = run_program(verb);
    ASSERT_EQ(verb_single.status, 0) << verb_single.err;
    for (int threads : {2, 7}) {
      SCOPED_TRACE(std::string(run) + " at " + std::to_string(threads));
      empty_dir("out");
      for (const char *when : {"fresh", "over existing files"}) {
        RunResult e = expand_into(run, "out/", threads);
        EXPECT_EQ(e.status, 0) << when;
        EXPECT_EQ(e.out, single.out) << when;
        EXPECT_EQ(contents("out"), files) << when;
      }
      // The verb leaves files of the same bytes as they are, and refuses to write over
      // other bytes: it tells how many differ, naming the first, and writes nothing.
      verb.env["SCANBINDER_THREADS"] = std::to_string(threads);
      RunResult same = run_program(verb);
      EXPECT_EQ(same.status, 0) << same.err;
      EXPECT_EQ(same.err, verb_single.err);
      EXPECT_EQ(contents("kept"), files);
      std::string first = files.front().first, last = files.back().first;
      install_.write("kept/" + last, "other bytes\n");
      install_.write("kept/" + first, "other bytes\n");
      RunResult refused = run_program(verb);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "scanBinder: kept/" + first + " holds other bytes than the run gives it: " +
                                 (files.size() > 1 ? "2" : "1") + " of the files in kept/ differ. Nothing was written "
                                 "(--replace writes over them).\n");
      EXPECT_EQ(read_file(install_.at("kept/" + first)), "other bytes\n");
      install_.write("kept/" + first, files.front().second);
      install_.write("kept/" + last, files.back().second);
    }
  }
}

// A damaged spectrum, or one whose name would leave the directory, in the middle of an
// mzML run: at seven and two threads the page and status of the single thread, the files
// before it whole, none after it, an earlier file of a later spectrum's name intact.
TEST_F(ParallelTest, AnMzmlExpansionFailureGivesTheSinglePageAndTheSameFiles) {
  ASSERT_EQ(at_threads(condense("data/run.raw", "data/", "run.mzML"), 1).status, 0);
  std::string run = read_file(install_.at("data/run.mzML"));
  // Edits keep every length, so the index still leads to every spectrum.
  size_t spectrum = run.find("<spectrum index=\"" + std::to_string(kMiddle) + "\"");
  ASSERT_NE(spectrum, std::string::npos);
  std::string damaged = run;
  damaged[damaged.find("<binary>", spectrum) + 10] = '*';
  install_.write("data/damaged.mzML", damaged);
  // The spectrum's file is named by its sourceFile.
  std::string unsafe = run;
  size_t name = unsafe.find("name=\"" + names_[kMiddle] + "\"");
  ASSERT_NE(name, std::string::npos);
  unsafe[name + 6] = '/';
  install_.write("data/unsafe.mzML", unsafe);

  const std::string later = names_[kSpectra - 10];
  for (const char *file : {"data/damaged.mzML", "data/unsafe.mzML"}) {
    empty_dir("out");
    install_.write("out/" + later, "an earlier file\n");
    RunResult single = expand_into(file, "out/", 1);
    EXPECT_EQ(single.status, 1) << file << single.out.substr(single.out.size() > 300 ? single.out.size() - 300 : 0);
    auto files = contents("out");
    EXPECT_EQ(static_cast<int>(files.size()), kMiddle + 1) << file;
    for (int threads : {7, 2}) {
      empty_dir("out");
      install_.write("out/" + later, "an earlier file\n");
      RunResult r = expand_into(file, "out/", threads);
      EXPECT_EQ(r.status, single.status) << file << " at " << threads;
      EXPECT_EQ(r.out, single.out) << file << " at " << threads;
      EXPECT_EQ(contents("out"), files) << file << " at " << threads;
      EXPECT_EQ(read_file(install_.at("out/" + later)), "an earlier file\n") << file;
    }
  }
}

// Two spectra of an mzML run naming one file of the same bytes: the verb says the later
// one was there already at every thread count, though on workers its file is compared
// before the earlier one has its name.
TEST_F(ParallelTest, AnMzmlRunNamingAFileTwiceSaysTheSameAtEveryThreadCount) {
  const std::string pkl = "500.25\t1234.6\t2\n100\t10\n";
  install_.write("dup/r/a.pkl", pkl);
  install_.write("dup/r/b.pkl", pkl);
  install_.write("dup/r/c.pkl", "600.25\t1234.6\t2\n100\t10\n");
  Invocation condense;
  condense.args = {"condense", "dup/r", "-o", "dup/r.mzML", "--config=" + install_.config_dir()};
  condense.cwd = install_.path();
  ASSERT_EQ(run_program(condense).status, 0);
  // Names of one length: every offset of the index holds.
  std::string run = read_file(install_.at("dup/r.mzML"));
  size_t at = run.find("name=\"b.pkl\"");
  ASSERT_NE(at, std::string::npos);
  run.replace(at, 12, "name=\"a.pkl\"");
  install_.write("dup/r.mzML", run);
  for (int threads : {1, 7}) {
    empty_dir("dup/out");
    Invocation expand;
    expand.args = {"expand", "dup/r.mzML", "-d", "dup/out", "--quiet", "--config=" + install_.config_dir()};
    expand.cwd = install_.path();
    expand.env["SCANBINDER_THREADS"] = std::to_string(threads);
    RunResult r = run_program(expand);
    EXPECT_EQ(r.status, 0) << threads << r.err;
    EXPECT_EQ(r.out, "dup/out/: 3 PKL files, 1 of them there already with the same bytes\n") << threads;
    EXPECT_EQ(list_files(install_.at("dup/out")), (std::vector<std::string>{"a.pkl", "c.pkl"})) << threads;
  }
}

}  // namespace
