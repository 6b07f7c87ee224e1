// Lines of any length in the mzXML readers, end to end through the built program: long
// (and escaping-lengthened) PKL file names round trip through condensing, expansion and
// the viewer, and a scan start tag written on one line is read whole. A reader that saw
// lines in pieces again would lose the values behind the cut.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "codec/base64.h"
#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

// Values a float holds exactly and no format rounds, so the PKL file written by the
// expansion and the viewer's answer can be given in full.
const std::string kPkl = "500.25\t1234\t2\n100.5\t10.5\n200.25\t20.5\n";
const std::string kBody = "500.2500\t1234\t2\n100.50\t10.5\n200.25\t20.5";
// The answer after its CGI header block ("Status: 200 OK", text/plain).
const std::string kViewerHead = "filenameFontColor\t2\n";

class LongNames : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.write("data/run.raw", "raw data of the run\n");
    install_.mkdir("out");
  }

  // Condenses the PKL files names (in data/pkl/) into data/<run>.mzXML.
  RunResult condense(const std::vector<std::string> &names, const std::string &run) {
    std::string list;
    for (const auto &name : names) {
      install_.write("data/pkl/" + name, kPkl);
      list += (list.empty() ? "" : "%0D%0A") + url_encoded(name);
    }
    return run_program(install_.cgi_get("sifterMode=Scan-Binder&queryFiles=" + list +
                                        "&queryDir=data/pkl/&logFileDir=data/&output_filename=" +
                                        url_encoded(run) + ".mzXML&sifterDataFilename=data/run.raw"));
  }

  RunResult expand(const std::string &run) {
    return run_program(install_.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=" +
                                        url_encoded("data/" + run + ".mzXML") + "&logFileDir=out/"));
  }

  RunResult view(const std::string &name) {
    return run_program(install_.cgi_get("sifterMode=Scan-Binder&LCMode=0&sifterDataFilename=" +
                                        url_encoded("data/pkl/" + name)));
  }

  // Condenses, expands and views (with the PKL files gone) names of one run.
  void round_trip(const std::vector<std::string> &names, const std::string &run) {
    RunResult condensed = condense(names, run);
    ASSERT_EQ(condensed.status, 0) << condensed.out;
    RunResult expanded = expand(run);
    EXPECT_EQ(expanded.status, 0) << expanded.out;
    for (const auto &name : names) {
      ASSERT_TRUE(file_exists(install_.at("out/" + name))) << name << "\n" << expanded.out;
      EXPECT_EQ(read_file(install_.at("out/" + name)), kBody) << name;
      std::remove(install_.at("data/pkl/" + name).c_str());
      RunResult viewed = view(name);
      EXPECT_EQ(viewed.out, kViewerHead + kBody) << name;
      EXPECT_EQ(viewed.header, "Status: 200 OK\nContent-type: text/plain\n\n") << name;
      EXPECT_EQ(viewed.status, 0) << name;
    }
  }

  ScratchInstall install_;
};

// Its escaped scanOrigin line is some 500 characters long.
TEST_F(LongNames, AmpersandsThatEscapingLengthens) {
  std::string name = "x" + std::string(82, '&') + ".pkl";
  round_trip({name}, "x" + std::string(82, '&'));
}

// Up to the file system's 255 bytes a name, however its escaping lengthens it.
TEST_F(LongNames, UpToTheFileSystemsLimit) {
  std::vector<std::string> names;
  for (char c : {'x', '&', '<', '"', '\''}) {
    for (size_t length : {200u, 255u}) {
      std::string name = "run7." + std::string(length - 9, c) + ".pkl";
      names.push_back(name);
    }
  }
  names.push_back("run7." + std::string(60, '&') + std::string(60, 'a') + std::string(60, '>') +
                  std::string(66, '"') + ".pkl");
  round_trip(names, "run7");
}

// A run whose one scan start tag stands on a single line, as other writers write it,
// with peaksCount at the given character of that line.
std::string one_line_run(size_t peaks_count_at, int peaks, std::string *pkl_expected) {
  std::vector<unsigned char> bytes;
  std::string expected = "785.1234\t5000\t2";
  for (int i = 0; i < peaks; ++i) {
    float pair[2] = {100.5f + 10 * i, 1000.25f + i};
    for (float value : pair) {
      uint32_t word;
      memcpy(&word, &value, 4);
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(word >> shift));
    }
    expected += format("\n%.2f\t%.1f", pair[0], pair[1]);
  }
  *pkl_expected = expected;
  std::string text(bytes.size() * 4 / 3 + 8, '\0');
  text.resize(b64Encode(text.data(), bytes.data(), bytes.size()));

  std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                     "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.0\">\n"
                     "  <msRun scanCount=\"1\">\n";
  std::string tag_start = "    <scan num=\"1\" msLevel=\"2\" centroided=\"1\" polarity=\"+\" "
                          "retentionTime=\"PT12.5S\" filterLine=\"";
  std::string count = "peaksCount=\"" + std::to_string(peaks) + "\"";
  // The filter line pads the tag so that peaksCount's digits begin at peaks_count_at.
  size_t before = tag_start.size() + 2;  // the closing quote and a blank
  size_t pad = peaks_count_at - before - std::string("peaksCount=\"").size();
  std::string tag = tag_start + std::string(pad, 'F') + "\" " + count +
                    " lowMz=\"100.5\" highMz=\"230.5\" basePeakMz=\"230.5\" basePeakIntensity=\"1013.25\" "
                    "totIonCurrent=\"13000\" collisionEnergy=\"35\">\n";
  std::string scan = tag +
                     "      <scanOrigin parentFileID=\"0123456789ABCDEF0123456789ABCDEF01234567\" num=\"1\" "
                     "parentFileName=\"one.line.pkl\"/>\n"
                     "      <precursorMz precursorIntensity=\"5000\" precursorCharge=\"2\">785.1234</precursorMz>\n"
                     "      <peaks precision=\"32\" byteOrder=\"network\" contentType=\"m/z-int\" "
                     "compressionType=\"none\" compressedLen=\"0\">" + text + "</peaks>\n"
                     "    </scan>\n";
  std::string run = head;
  size_t scan_offset = run.size();
  run += scan + "  </msRun>\n";
  size_t index_offset = run.size();
  run += "  <index name=\"scan\">\n    <offset id=\"1\">" + std::to_string(scan_offset) +
         "</offset>\n  </index>\n  <indexOffset>" + std::to_string(index_offset) + "</indexOffset>\n</mzXML>\n";
  return run;
}

TEST(OneLineStartTag, EveryPeakExpandsWherevertheCountFalls) {
  // 510: the count's first digit is the 511th character, its second the 512th.
  for (size_t at : {200u, 509u, 510u, 511u, 1000u, 5000u}) {
    ScratchInstall install;
    install.mkdir("out");
    std::string expected;
    install.write("run.mzXML", one_line_run(at, 14, &expected));
    RunResult r = run_program(
        install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=run.mzXML&logFileDir=out/"));
    EXPECT_EQ(r.status, 0) << at << "\n" << r.out;
    EXPECT_NE(r.out.find("peaksCount 14\n<BR>Wrote file: out/one.line.pkl peaksCount read 14"),
              std::string::npos)
        << at << "\n" << r.out;
    ASSERT_TRUE(file_exists(install.at("out/one.line.pkl"))) << at;
    EXPECT_EQ(read_file(install.at("out/one.line.pkl")), expected) << at;
  }
}

}  // namespace
