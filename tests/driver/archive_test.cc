// Archived runs end to end through the built program: every file's own bytes kept in its
// scans, the folder deleted, and expand giving each file back byte for byte with the
// SHA-1 its scan carries; check verifying the kept bytes; the run valid against the
// schema and read by OpenMS as the plain run is.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/install_test.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

class ArchiveTest : public ScratchInstallTest {
 protected:
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("d") +
                              "' --run r --spectra 12 --peaks 20 --seed 24",
                          &out),
              0)
        << out;
    // Bytes no layout writes back by itself: trailing zeros, CR LF, blanks, no final
    // line feed, an MGF file's own header and comments.
    install_.write("d/r/r.90.90.2.pkl", "612.50\t300.0\t2\r\n90.0\t3\r\n100.0040  0.25\r\n");
    install_.write("d/r/r.91.91.3.dta", read_file(data_path("samples/openms_DTAFile_test.dta")));
    install_.write("d/r/r.92.92.2.mic", "500.25 2\n100.5 10 1\n200.250 20.5 2");
    install_.write("d/r/r.mgf", "COM=kept as it is\n\n# a comment\n" + read_file(data_path("interop/ix.mgf")) +
                                    "\n; trailing text\n");
    for (const std::string &name : list_files(install_.at("d/r"))) originals_.emplace_back(name, read_file(install_.at("d/r/" + name)));
  }

  std::vector<std::pair<std::string, std::string>> originals_;
};

TEST_F(ArchiveTest, EveryFileComesBackByteForByteWithItsScansDigest) {
  ASSERT_GE(originals_.size(), 16u);
  RunResult condensed = verb({"condense", config(), "--archive", "d/r"});
  ASSERT_EQ(condensed.status, 0) << condensed.err;
  RunResult checked = verb({"check", "d/r.mzXML"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_NE(checked.out.find(", 16 kept files verified)\n"), std::string::npos) << checked.out;

  ASSERT_EQ(run_command("rm -r '" + install_.at("d/r") + "'", nullptr), 0);
  RunResult expanded = verb({"expand", "d/r.mzXML", "-d", "d/back"});
  ASSERT_EQ(expanded.status, 0) << expanded.err;
  std::string run = read_file(install_.at("d/r.mzXML"));
  for (const auto &[name, bytes] : originals_) {
    SCOPED_TRACE(name);
    std::string path = install_.at("d/back/" + name);
    EXPECT_EQ(read_file(path), bytes);
    // Each scan made from the file carries the digest of what came back.
    EXPECT_NE(run.find("<scanOrigin parentFileID=\"" + sha1sum(path) + "\""), std::string::npos);
  }
  EXPECT_EQ(list_files(install_.at("d/back")).size(), originals_.size());

  // The request does what the verb does.
  install_.mkdir("web");
  ASSERT_EQ(run_command("cp -r '" + install_.at("d/back") + "' '" + install_.at("d/r") + "'", nullptr), 0);
  RunResult request = run_cgi_request(install_, CgiRequest("sifterMode=Scan-Binder&queryAllPkl=1&queryDir=d/r/"
                                                           "&logFileDir=web/&output_filename=r.mzXML&archive=1"
                                                           "&sifterDataFilename=d/r/r.90.90.2.pkl"));
  ASSERT_EQ(request.status, 0) << request.out;
  EXPECT_EQ(read_file(install_.at("web/r.mzXML")), run);
}

TEST_F(ArchiveTest, ValidAndReadByOthersAsThePlainRun) {
  ASSERT_EQ(verb({"condense", config(), "--archive", "d/r", "-o", "d/kept.mzXML"}).status, 0);
  ASSERT_EQ(verb({"condense", config(), "d/r", "-o", "d/plain.mzXML"}).status, 0);
  std::string kept = read_file(install_.at("d/kept.mzXML"));
  EXPECT_NE(kept.find("</peaks>\n\t\t<nameValue name=\"archive\" value=\"zlib\"/>\n\t\t<comment>zlib:"), std::string::npos);

  // Valid but for the departures every condensed run has.
  std::string bytes = kept;
  bytes = std::regex_replace(bytes, std::regex("\n\t\t<scanOrigin [^>]*/>"), "");
  bytes = std::regex_replace(bytes, std::regex(" precursorCharge=\"0\""), "");
  bytes = std::regex_replace(bytes, std::regex("\n<index name=\"parentFileName\">[^]*?\n</index>"), "");
  bytes = std::regex_replace(bytes, std::regex("\n<indexOffset name=\"parentFileName\">[0-9]+</indexOffset>"), "");
  std::string stripped = install_.write("stripped.mzXML", bytes);
  std::string out;
  EXPECT_EQ(run_command("XML_CATALOG_FILES='" + data_path("schema/local/catalog.xml") +
                            "' xmllint --nonet --noout --schema '" + data_path("schema/local/mzXML_idx_3.0.xsd") + "' '" +
                            stripped + "'",
                        &out),
            0)
      << out;

  if (run_command("command -v FileConverter && command -v msconvert", &out) != 0)
    GTEST_SKIP() << "OpenMS FileConverter or msconvert is not installed";
  std::string d = install_.at("d");
  for (const char *run : {"kept", "plain"}) {
    ASSERT_EQ(run_command(std::string("FileConverter -in '") + d + "/" + run + ".mzXML' -out '" + d + "/" + run +
                              ".openms.mgf'",
                          &out),
              0)
        << out;
    ASSERT_EQ(run_peer_command("cd '" + d + "' && msconvert " + run + ".mzXML --mgf -o . --outfile " + run + ".pwiz.mgf", &out),
              0)
        << out;
  }
  // Both name each spectrum after its file.
  EXPECT_EQ(std::regex_replace(read_file(d + "/kept.openms.mgf"), std::regex("kept"), "plain"),
            read_file(d + "/plain.openms.mgf"));
  EXPECT_EQ(std::regex_replace(read_file(d + "/kept.pwiz.mgf"), std::regex("kept"), "plain"),
            read_file(d + "/plain.pwiz.mgf"));
}

TEST_F(ArchiveTest, CheckFindsKeptBytesThatAreNotTheFilesOwn) {
  ASSERT_EQ(verb({"condense", config(), "--archive", "d/r"}).status, 0);
  std::string run = read_file(install_.at("d/r.mzXML"));
  // A kept byte changed: the stream no longer unpacks.
  size_t comment = run.find("<comment>zlib:");
  size_t colon = run.find(':', comment + 14);
  run[colon + 12] = run[colon + 12] == 'A' ? 'B' : 'A';
  install_.write("d/r.mzXML", run);
  RunResult checked = verb({"check", "d/r.mzXML"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.out.find("d/r.mzXML: scan 1: the bytes kept of r.90.90.2.pkl are damaged\n"), std::string::npos)
      << checked.out;
  RunResult expanded = verb({"expand", "d/r.mzXML", "-d", "d/back"});
  EXPECT_EQ(expanded.status, 1);
  EXPECT_EQ(expanded.err, "scanBinder: No file written: the bytes kept for r.90.90.2.pkl are damaged\n");
}

}  // namespace
