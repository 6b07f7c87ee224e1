// The viewer, its request and the view verb answering from a condensed mzML run once the
// PKL file is gone and no mzXML run is beside it: the same bytes as from the mzXML run,
// found through the sourceFile of the name and the index without reading the file whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/viewer_extract.h"
#include "harness/cgi_request.h"
#include "harness/counted_reads.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "support/gen.h"

namespace {

// gen/run5/ condensed into gen/run5.mzXML and gen/run5.mzML, then moved away; a file with
// charge 0 (assumed 2) and one without peaks among them.
class MzmlViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                              "' --run run5 --spectra 5 --peaks 12 --seed 5",
                          &out),
              0)
        << out;
    install_.write("gen/run5/run5.2.2.0.pkl", "612.5\t300\t0\n100.004\t0.25\n200.5\t3\n");
    install_.write("gen/run5/run5.3.3.2.pkl", "700.25\t400\t2\n");
    for (const char *run : {"gen/run5.mzXML", "gen/run5.mzML"}) {
      RunResult r = verb({"condense", "gen/run5", "-o", run});
      ASSERT_EQ(r.status, 0) << r.err;
    }
    for (const auto &name : list_files(install_.at("gen/run5"))) names_.push_back(name);
    ASSERT_EQ(names_.size(), 7u);
    std::rename(install_.at("gen/run5").c_str(), install_.at("gen/pkl").c_str());
  }

  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.args.push_back("--config=" + install_.config_dir());
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  ScratchInstall install_;
  std::vector<std::string> names_;
};

TEST_F(MzmlViewerTest, AnswersAsTheMzxmlRun) {
  std::vector<std::string> asked = names_;
  asked.push_back("run5.9999.9999.2.pkl");  // a name the run does not hold
  struct Answer {
    RunResult cgi, verbose, view;
  };
  auto answers = [&](const std::string &name) {
    return Answer{run_cgi_request(install_, viewer_request("gen/run5/" + name)),
                  run_cgi_request(install_, viewer_request("gen/run5/" + name, "1")),
                  verb({"view", "gen/run5/" + name})};
  };
  std::vector<Answer> from_mzxml;
  for (const auto &name : asked) from_mzxml.push_back(answers(name));
  std::rename(install_.at("gen/run5.mzXML").c_str(), install_.at("gen/aside.mzXML").c_str());
  for (size_t k = 0; k < asked.size(); ++k) {
    SCOPED_TRACE(asked[k]);
    Answer a = answers(asked[k]);
    const Answer &e = from_mzxml[k];
    EXPECT_EQ(a.cgi.status, e.cgi.status);
    EXPECT_EQ(a.cgi.header, e.cgi.header);
    EXPECT_EQ(a.cgi.out, e.cgi.out);
    EXPECT_EQ(a.view.status, e.view.status);
    EXPECT_EQ(a.view.out, e.view.out);
    EXPECT_EQ(a.view.err, e.view.err);
    // The page's progress lines name the file the answer came from; the answer after
    // them is the same.
    EXPECT_EQ(a.verbose.status, e.verbose.status);
    size_t answer_at = e.verbose.out.find("\n<pre>");
    if (answer_at != std::string::npos) {
      EXPECT_EQ(a.verbose.out.substr(a.verbose.out.find("\n<pre>")), e.verbose.out.substr(answer_at));
      EXPECT_NE(a.verbose.out.find("\n<BR>mzMLfilePath: gen/run5.mzML"), std::string::npos) << a.verbose.out;
    }
  }
  // The request's own answers: a spectrum, and none for the name the run does not hold.
  EXPECT_EQ(from_mzxml[0].cgi.header, "Status: 200 OK\nContent-type: text/plain\n\n");
  EXPECT_EQ(from_mzxml.back().cgi.header, "Status: 404 Not Found\n\n");
}

// A run without its index (plain mzML, as other writers may leave it) has its spectra
// read for the name's: the same answers as from the indexed run.
TEST_F(MzmlViewerTest, AnUnindexedRunAnswersAsTheIndexedOne) {
  std::rename(install_.at("gen/run5.mzXML").c_str(), install_.at("gen/aside.mzXML").c_str());
  std::vector<std::string> asked = names_;
  asked.push_back("run5.9999.9999.2.pkl");
  auto answers = [&] {
    std::vector<RunResult> all;
    for (const auto &name : asked) {
      all.push_back(run_cgi_request(install_, viewer_request("gen/run5/" + name)));
      all.push_back(verb({"view", "gen/run5/" + name}));
    }
    return all;
  };
  std::vector<RunResult> indexed = answers();
  std::string run = read_file(install_.at("gen/run5.mzML"));
  size_t start = run.find("<mzML");
  size_t end = run.find("</mzML>") + 7;
  install_.write("gen/run5.mzML", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + run.substr(start, end - start) + "\n");
  std::vector<RunResult> plain = answers();
  ASSERT_EQ(plain.size(), indexed.size());
  for (size_t k = 0; k < plain.size(); ++k) {
    SCOPED_TRACE(asked[k / 2]);
    EXPECT_EQ(plain[k].status, indexed[k].status);
    EXPECT_EQ(plain[k].header, indexed[k].header);
    EXPECT_EQ(plain[k].out, indexed[k].out);
    EXPECT_EQ(plain[k].err, indexed[k].err);
  }
  EXPECT_EQ(indexed[0].header, "Status: 200 OK\nContent-type: text/plain\n\n");
}

TEST_F(MzmlViewerTest, NeitherRunGivesTheMissingFilesAnswer) {
  std::rename(install_.at("gen/run5.mzXML").c_str(), install_.at("gen/aside.mzXML").c_str());
  std::rename(install_.at("gen/run5.mzML").c_str(), install_.at("gen/aside.mzML").c_str());
  RunResult r = verb({"view", "gen/run5/" + names_[0]});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "scanBinder: Niether of the files exist: gen/run5/" + names_[0] + " gen/run5.mzXML\n");
}

// A damaged spectrum ends the answer with the reader's line naming the file and the
// spectrum.
TEST_F(MzmlViewerTest, ADamagedSpectrumEndsWithOneLine) {
  std::rename(install_.at("gen/run5.mzXML").c_str(), install_.at("gen/aside.mzXML").c_str());
  std::string run = read_file(install_.at("gen/run5.mzML"));
  size_t source = run.rfind("<sourceFile id=\"", run.find("name=\"" + names_[0] + "\""));
  std::string id = run.substr(source + 16, run.find('"', source + 16) - source - 16);
  size_t spectrum = run.find("id=\"file=" + id + "\" defaultArrayLength");
  size_t binary = run.find("<binary>", spectrum) + 8;
  run[binary + 4] = '*';
  install_.write("gen/run5.mzML", run);
  RunResult r = verb({"view", "gen/run5/" + names_[0]});
  EXPECT_EQ(r.status, 1);
  std::string index = run.substr(run.rfind("<spectrum index=\"", spectrum) + 17);
  index = index.substr(0, index.find('"'));
  std::string position = std::to_string(std::stoi(index) + 1);
  EXPECT_EQ(r.err.substr(0, r.err.find(" values expected")),
            "scanBinder: Can not parse mzML file gen/run5.mzML: spectrum " + position + " of the file (index=\"" + index +
                "\" id=\"file=" + id + "\") has broken Base64 in its m/z array (" +
                r.err.substr(r.err.find("array (") + 7, r.err.find(" values expected") - r.err.find("array (") - 7))
      << r.err;
}

class MzmlViewerReads : public CountedReads {};

// The head, the index and the one spectrum: a small part of a run of 300.
TEST_F(MzmlViewerReads, ReadsTheHeadTheIndexAndOneSpectrum) {
  ScratchInstall install;
  write_uncounted([&] {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("data") + "'",
                          &out),
              0);
    Invocation invocation;
    invocation.args = {"condense", "data/run7", "-o", "data/run7.mzML", "--config=" + install.config_dir()};
    invocation.cwd = install.path();
    ASSERT_EQ(run_program(invocation).status, 0);
  });
  std::string path = install.at("data/run7.mzML");
  int64_t size = static_cast<int64_t>(read_file(path).size());
  reset();
  PeakListSpectrum record{};
  std::string list = read_file(install.at("data/run7.list"));
  std::string name = list.substr(0, list.find('\n'));
  record.name = name.c_str();
  retrieveSpectrumFromMzmlFile(path.c_str(), 0, &record);
  EXPECT_GT(record.count, 0);
  EXPECT_LT(bytes_read(), size / 4) << size;
  reset();
  record.name = "run7.1.1.2.pkl";  // not in the run: the index alone answers
  gen_free(record.parent, "test");
  record.parent = nullptr;
  retrieveSpectrumFromMzmlFile(path.c_str(), 0, &record);
  EXPECT_LT(bytes_read(), size / 4) << size;
  gen_free(record.peaks, "test");
  gen_free(record.parent, "test");
}

}  // namespace
