#include "driver/viewer_extract.h"

#include <gtest/gtest.h>

#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"
#include "params/run_parameters.h"
#include "support/gen.h"

namespace {

struct Extracted {
  int result;
  std::string xml_path;
  std::string out;
  PeakListSpectrum record;
};

Extracted extract(const std::string &pkl_path, int verbose) {
  Extracted e{};
  char *xml_path = nullptr;
  StdoutCapture capture;
  e.result = extractSingleScanFromMZXMLforViewer(pkl_path.c_str(), &e.record, &xml_path, verbose);
  e.out = capture.finish();
  e.xml_path = xml_path == nullptr ? "(null)" : xml_path;
  gen_free(xml_path, "test");
  return e;
}

TEST(ViewerExtract, DerivesTheRunFileFromThePklPath) {
  struct Case {
    const char *pkl;
    const char *spectrum, *run, *base, *xml;
  } cases[] = {
      {"D:/runs/run7/run7.1002.1002.2.pkl", "run7.1002.1002.2.pkl", "run7", "D:/runs/", "D:/runs/run7.mzXML"},
      // Without a separator the directory part is the whole name.
      {"a.pkl", "a.pkl", "a", "a.pkl", "a.pkla.mzXML"},
      // The run name comes from the file name alone.
      {"D:/runs/set.b/run7.5.5.2.pkl", "run7.5.5.2.pkl", "run7", "D:/runs/", "D:/runs/run7.mzXML"},
      {"D:\\runs\\run7\\run7.1.1.2.pkl", "run7.1.1.2.pkl", "run7", "D:\\runs\\", "D:\\runs\\run7.mzXML"},
      {"/srv/data/run7/run7.3.3.1.pkl", "run7.3.3.1.pkl", "run7", "/srv/data/", "/srv/data/run7.mzXML"},
      // One separator: the only directory is kept.
      {"run7/run7.3.3.1.pkl", "run7.3.3.1.pkl", "run7", "run7/", "run7/run7.mzXML"},
      {"D/run7/noextension", "noextension", "noextension", "D/", "D/noextension.mzXML"},
  };
  for (const auto &c : cases) {
    Extracted e = extract(c.pkl, 1);
    EXPECT_EQ(e.result, -1) << c.pkl;
    EXPECT_EQ(e.xml_path, c.xml) << c.pkl;
    EXPECT_EQ(e.out, std::string("\n<BR>spectrumFilename: ") + c.spectrum + "\n<BR>baseRunName: " + c.run +
                         "\n<BR>basePath: " + c.base + "\n<BR>XMLfilePath: " + c.xml)
        << c.pkl;
    EXPECT_EQ(e.record.name, nullptr);
    EXPECT_EQ(e.record.count, 0);
  }
}

TEST(ViewerExtract, QuietUnlessVerboseAndValuesEscaped) {
  Extracted quiet = extract("D/run7/run7.1.1.2.pkl", 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.xml_path, "D/run7.mzXML");
  // Any value but 0 is verbose.
  Extracted odd = extract("D/a&b/x<y>.1.pkl", -3);
  EXPECT_EQ(odd.xml_path, "D/x<y>.mzXML");
  EXPECT_EQ(odd.out,
            "\n<BR>spectrumFilename: x&lt;y&gt;.1.pkl\n<BR>baseRunName: x&lt;y&gt;"
            "\n<BR>basePath: D/\n<BR>XMLfilePath: D/x&lt;y&gt;.mzXML");
}

TEST(ViewerExtract, LooksTheNameUpInTheRunFile) {
  reset_run_parameters();
  set_parameter_defaults();
  ScratchDir dir;
  write_condensed_run(dir.at("run7.mzXML"), dir.write("run7.raw", "raw"),
                      {{"run7.1001.1001.1.pkl", 400.5, 1, 10, {{110, 1}}},
                       {"run7.1002.1002.2.pkl", 500.25, 2, 1234.6, {{100, 10}, {200.126, 20.04}}}});
  std::string pkl = dir.at("run7/run7.1002.1002.2.pkl");
  Extracted e = extract(pkl, 0);
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(e.xml_path, dir.at("run7.mzXML"));
  EXPECT_EQ(e.out, "");
  EXPECT_EQ(std::string(e.record.name), "run7.1002.1002.2.pkl");
  ASSERT_EQ(e.record.count, 2);
  EXPECT_EQ(e.record.parent->mz, 500.25);
  EXPECT_EQ(e.record.peaks[1].mz, static_cast<double>(200.126f));
  gen_free(e.record.peaks, "test");
  gen_free(e.record.parent, "test");

  Extracted missing = extract(dir.at("run7/run7.1003.1003.2.pkl"), 0);
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.record.count, 0);
  gen_free(missing.record.parent, "test");
}

}  // namespace
