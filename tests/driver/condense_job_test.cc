// The condensing job's record: everything the job reads or writes comes from it, whatever
// a request left in the parameter table, and what it did comes back in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chemistry/chemistry_fixture.h"
#include "driver/jobs.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "support/gen.h"
#include "support/name_list.h"
#include "support/progress.h"

namespace {

class CondenseJobTest : public ChemistryTest {
 protected:
  void TearDown() override {
    reset_run_parameters();
    ChemistryTest::TearDown();
  }

  // A request's values, each of which would send the job elsewhere were it read.
  void set_stray_request() {
    stray_ = {{"sifterDataFilename", scratch_.write("stray.raw", "not the run's data")},
              {"queryDir", scratch_.at("stray/")},
              {"logFileDir", scratch_.at("stray/")},
              {"output_filename", "stray.mzXML"},
              {"archive", "1"},
              {"queryFiles", "stray.pkl\n"}};
    std::vector<QueryEntry> entries;
    for (auto &[name, value] : stray_) entries.push_back({name.data(), value.data()});
    parseParameters(entries.data(), static_cast<int>(entries.size()));
  }

  std::vector<std::pair<std::string, std::string>> stray_;
};

TEST_F(CondenseJobTest, ReadsAndWritesOnlyWhatItsRecordNames) {
  install_shipped();
  ASSERT_EQ(load(), 0);
  std::string source = scratch_.mkdir("run") + "/";
  scratch_.write("run/a.pkl", "500.2500\t1000\t2\n100.5000\t10.0\n200.2500\t30.0\n");
  scratch_.write("run/b.pkl", "400.0000\t900\t3\n150.0000\t5.0\n");
  std::string out = scratch_.mkdir("out") + "/";
  set_stray_request();

  struct Case {
    const char *output_name;
    RunFormat format;
  } cases[] = {{"run.mzXML", RunFormat::mzXML}, {"run.mzML", RunFormat::mzML}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.output_name);
    NameList names;
    names.add("b.pkl", "test");
    names.add("a.pkl", "test");
    char *page = nullptr;
    size_t page_length = 0;
    FILE *log = open_memstream(&page, &page_length);
    RecordingProgress progress;
    CondenseJob job{.source_dir = source.c_str(),
                    .names = &names,
                    .output_dir = out.c_str(),
                    .output_name = c.output_name,
                    .format = c.format,
                    .threads = 1,
                    .log = log,
                    .progress = &progress};
    EXPECT_EQ(condense_run(&job), 0);
    fclose(log);
    std::string page_text(page, page_length);
    free(page);

    EXPECT_EQ(job.scans, 2);
    EXPECT_EQ(job.output, nullptr);  // the job's own, closed again
    EXPECT_EQ(page_text.rfind("<BR>numSpectraMSMS: 2 directory: " + source +
                                  "\n<BR>0 b.pkl 1 400.00000 3 150.000000 5.000000\n<BR>1 a.pkl 2 500.25000 2",
                              0),
              0u)
        << page_text;
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back(), (std::pair<int64_t, int64_t>{2, 2}));

    // The first listed file is the run's parent when the record names no data file.
    std::string run = read_file(out + c.output_name);
    EXPECT_NE(run.find(c.format == RunFormat::mzXML ? source + "b.pkl" : "name=\"b.pkl\""), std::string::npos);
    EXPECT_EQ(run.find("stray"), std::string::npos);
    EXPECT_EQ(run.find("archive"), std::string::npos);
  }
  EXPECT_FALSE(file_exists(scratch_.at("stray/stray.mzXML")));
  EXPECT_EQ(list_files(out), (std::vector<std::string>{"run.mzML", "run.mzXML"}));
}

}  // namespace
