// The spectrum viewer's answer, end to end through the program in the CGI setting: from
// the PKL file while it exists, and from the run's condensed mzXML file once it is gone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/condensed_run.h"

namespace {

namespace fs = std::filesystem;

// In the CGI setting these lines are the answer's header block; after progress lines
// they stay in the page as text.
const std::string kHead = "HTTP/1.0 200 OK\nContent-type: text/plain\n\n";
const std::string kViewerHeader = "Status: 200 OK\nContent-type: text/plain\n\n";

// The example spectrum: parent 500.25, 1234.6, charge 2; peaks (100, 10), (200.126, 20.04).
const std::string kExamplePkl = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n";
const std::string kExampleBody = "500.2500\t1235\t2\n100.00\t10.0\n200.13\t20.0";

std::string answer(int source, const std::string &body) {
  return "filenameFontColor\t" + std::to_string(source) + "\n" + body;
}

RunResult view(const ScratchInstall &install, const std::string &name, const std::string &lcmode = "0") {
  return run_cgi_request(install, viewer_request(name, lcmode));
}

std::string pkl_lines(const std::string &name) {
  return "\n<BR>Retreiving scan from pkl file\n<BR>Requested  filename: " + name;
}

// The monoisotopic hydrogen mass of the shipped configuration, as its text gives it.
double shipped_hydrogen_mass() {
  std::string config = read_file(source_path("config/msparams_lith/vrconfig.xml"));
  size_t element = config.find("<element symbol=\"H\"");
  EXPECT_NE(element, std::string::npos);
  if (element == std::string::npos) return 0;
  size_t mass = config.find("mass=\"", element);
  return strtod(config.c_str() + mass + 6, nullptr);
}

TEST(ViewerFromPkl, TheExampleByteForByte) {
  ScratchInstall install;
  install.write("D/run7/run7.1002.1002.2.pkl", kExamplePkl);
  RunResult r = view(install, "D/run7/run7.1002.1002.2.pkl");
  EXPECT_EQ(r.out, answer(3, kExampleBody));
  EXPECT_EQ(r.header, kViewerHeader);
  EXPECT_EQ(r.status, 0);
  // Any LCMode but 0 puts the progress lines first, then a pre tag.
  for (const char *lcmode : {"1", "-1", "7"}) {
    RunResult verbose = view(install, "D/run7/run7.1002.1002.2.pkl", lcmode);
    EXPECT_EQ(verbose.out, pkl_lines("D/run7/run7.1002.1002.2.pkl") + "\n<pre>" + kHead + answer(3, kExampleBody))
        << lcmode;
    EXPECT_EQ(verbose.status, 0);
  }
  // Not a number reads as 0.
  EXPECT_EQ(view(install, "D/run7/run7.1002.1002.2.pkl", "x").out, answer(3, kExampleBody));
  // An absolute name works the same.
  EXPECT_EQ(view(install, install.at("D/run7/run7.1002.1002.2.pkl")).out, answer(3, kExampleBody));
}

TEST(ViewerFromPkl, Dialects) {
  ScratchInstall install;
  double H = shipped_hydrogen_mass();
  ASSERT_NEAR(H, 1.00782503223, 1e-9);
  struct Case {
    const char *name;
    std::string text;
    std::string body;
  } cases[] = {
      // M+H 1000.0 at charge 2 is m/z (1000.0 + proton) / 2; a DTA parent has no intensity.
      {"D/r/r.1.1.2.dta", "1000.0\t2\n100\t10\n200.126\t20.04\n",
       format("%0.4f", (1000.0 + H - 0.000548579909) / 2) + "\t0\t2\n100.00\t10.0\n200.13\t20.0"},
      // Three columns: the fragment charges are read but not shown.
      {"D/r/r.1.1.2.mic", "500.25\t2\n100\t10\t1\n200.126\t20.04\t2\n",
       "500.2500\t0\t2\n100.00\t10.0\n200.13\t20.0"},
      // Descending input comes back ascending; CR LF line ends; a charge 0 is taken as 2.
      {"D/r/r.2.2.2.pkl", "785.1235\t5000\t0\r\n200.50\t2.1\r\n100.00\t1.0\r\n",
       "785.1235\t5000\t2\n100.00\t1.0\n200.50\t2.1"},
      // A PKL charge of -1 is shown as 1.
      {"D/r/r.3.3.1.pkl", "400.5\t77\t-1\n150\t3\n", "400.5000\t77\t1\n150.00\t3.0"},
      // An m/z of 0 ends the list.
      {"D/r/r.4.4.2.pkl", "600\t1\t2\n100\t1\n0\t5\n300\t9\n", "600.0000\t1\t2\n100.00\t1.0"},
  };
  for (const auto &c : cases) {
    install.write(c.name, c.text);
    RunResult r = view(install, c.name);
    EXPECT_EQ(r.out, answer(3, c.body)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    RunResult verbose = view(install, c.name, "1");
    EXPECT_EQ(verbose.out, pkl_lines(c.name) + "\n<pre>" + kHead + answer(3, c.body)) << c.name;
    EXPECT_EQ(verbose.status, 0) << c.name;
  }
}

TEST(ViewerFromPkl, NoPeaksWritesNothing) {
  ScratchInstall install;
  for (const char *text : {"500.25\t1234.6\t2\n", "500.25\t1234.6\t2", "", "\n\n", "0\t0\t0\n0\t5\n"}) {
    install.write("D/run7/run7.5.5.2.pkl", text);
    RunResult r = view(install, "D/run7/run7.5.5.2.pkl");
    EXPECT_EQ(r.out, "") << text;
    EXPECT_EQ(r.status, 0) << text;
    RunResult verbose = view(install, "D/run7/run7.5.5.2.pkl", "1");
    EXPECT_EQ(verbose.out, pkl_lines("D/run7/run7.5.5.2.pkl")) << text;
    EXPECT_EQ(verbose.status, 0) << text;
  }
}

TEST(ViewerFromPkl, UnreadableFileIsAnErrorPage) {
  ScratchInstall install;
  // A socket exists, but no one can open it, root included.
  install.mkdir("D");
  std::string socket_path = install.at("D/sock.pkl");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
  RunResult r = view(install, "D/sock.pkl");
  EXPECT_EQ(r.out, kErrorPageHead +
                       "File open (fopen) failure.\n<BR>Function name: get_file_info.\n<BR>"
                       "Filename = D/sock.pkl.\n<BR>System error message: No such device or address.\n<BR>"
                       "</BODY>");
  EXPECT_EQ(r.status, 1);
  close(fd);

  // A directory opens but cannot be read.
  install.mkdir("D/dir.pkl");
  RunResult dir = view(install, "D/dir.pkl");
  EXPECT_EQ(dir.out, kErrorPageHead +
                         "File read (fread) failure.\n<BR>Function name: get_file_info.\n<BR>"
                         "Filename = D/dir.pkl.\n<BR>System error message: Is a directory.\n<BR>"
                         "</BODY>");
  EXPECT_EQ(dir.status, 1);
}

TEST(ViewerFromPkl, ProgressLinesEscapeTheName) {
  ScratchInstall install;
  std::string name = "D/a&b/x<y>\"z\".1.1.2.pkl";
  install.write(name, kExamplePkl);
  RunResult r = view(install, name, "1");
  // The answer itself is plain text and keeps nothing to escape.
  EXPECT_EQ(r.out, pkl_lines("D/a&amp;b/x&lt;y&gt;&quot;z&quot;.1.1.2.pkl") + "\n<pre>" + kHead + answer(3, kExampleBody));
}

TEST(ViewerNeitherFile, NamesBothFiles) {
  ScratchInstall install;
  RunResult r = view(install, "D/run8/run8.1.1.2.pkl");
  EXPECT_EQ(r.out, "\n<BR>Niether of the files exist:\n<BR>D/run8/run8.1.1.2.pkl\n<BR>D/run8.mzXML");
  EXPECT_EQ(r.status, 1);

  RunResult verbose = view(install, "D/<b>/<b>.1.pkl", "1");
  EXPECT_EQ(verbose.out,
            "\n<BR>Retreiving scan from mzXML file\n<BR>Requested  filename: D/&lt;b&gt;/&lt;b&gt;.1.pkl"
            "\n<BR>spectrumFilename: &lt;b&gt;.1.pkl\n<BR>baseRunName: &lt;b&gt;\n<BR>basePath: D/"
            "\n<BR>XMLfilePath: D/&lt;b&gt;.mzXML"
            "\n<BR>Niether of the files exist:\n<BR>D/&lt;b&gt;/&lt;b&gt;.1.pkl\n<BR>D/&lt;b&gt;.mzXML");
  EXPECT_EQ(verbose.status, 1);
}

// ---- From the condensed run ------------------------------------------------------

struct Pkl {
  std::string name;
  std::string text;
};

// A run7 whose values print the same from doubles and from single-precision floats.
std::vector<Pkl> run7_files() {
  return {
      {"run7.1001.1001.1.pkl", "400.5\t100\t1\n110.5\t1.5\n120.25\t2.5\n"},
      {"run7.1002.1002.2.pkl", kExamplePkl},
      {"run7.1003.1003.3.pkl", "600.1250\t99\t3\n130\t3\n1500.75\t12345.5\n1999.5\t0.5\n"},
  };
}

class ViewerFromMzXML : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = install_.write("D/run7.raw", "raw data of run 7");
    for (const auto &f : run7_files()) install_.write("D/run7/" + f.name, f.text);
  }

  // Condenses D/run7 into D/run7.mzXML and moves the PKL files away.
  void condense(const std::vector<std::string> &names) {
    condense_pkl_files(install_.at("D/run7.mzXML"), install_.at("D/run7"), names, data_);
    bytes_ = read_file(install_.at("D/run7.mzXML"));
    fs::rename(install_.at("D/run7"), install_.at("D/run7.moved"));
  }
  void condense() {
    std::vector<std::string> names;
    for (const auto &f : run7_files()) names.push_back(f.name);
    condense(names);
  }

  std::string rewrite(const std::string &bytes) { return install_.write("D/run7.mzXML", bytes); }

  size_t scan_offset(int num) const { return bytes_.find("\t<scan num=\"" + std::to_string(num) + "\""); }

  std::string mzxml_lines(const std::string &request, const std::string &spectrum, const std::string &run,
                          const std::string &base) const {
    return "\n<BR>Retreiving scan from mzXML file\n<BR>Requested  filename: " + request +
           "\n<BR>spectrumFilename: " + spectrum + "\n<BR>baseRunName: " + run + "\n<BR>basePath: " + base +
           "\n<BR>XMLfilePath: " + base + run + ".mzXML";
  }
  std::string lookup_lines(const std::string &bytes, const std::string &name, long long offset) const {
    return "\n<BR>file_size (bytes): " + std::to_string(bytes.size()) +
           "\n<br>parentFileName Offset found at " +
           std::to_string(bytes.rfind("<index name=\"parentFileName\">")) + "\n<br>scan: " + name +
           " Offset found at " + std::to_string(offset);
  }

  ScratchInstall install_;
  std::string data_, bytes_;
};

TEST_F(ViewerFromMzXML, SameAnswerAsFromThePklFile) {
  std::vector<std::string> before;
  for (const auto &f : run7_files()) {
    RunResult r = view(install_, "D/run7/" + f.name);
    ASSERT_EQ(r.status, 0);
    before.push_back(r.out);
  }
  EXPECT_EQ(before[1], answer(3, kExampleBody));
  condense();
  ASSERT_FALSE(file_exists(install_.at("D/run7/run7.1002.1002.2.pkl")));
  auto files = run7_files();
  for (size_t i = 0; i < files.size(); ++i) {
    RunResult r = view(install_, "D/run7/" + files[i].name);
    std::string expected = before[i];
    expected.replace(expected.find("filenameFontColor\t3"), 19, "filenameFontColor\t2");
    EXPECT_EQ(r.out, expected) << files[i].name;
    EXPECT_EQ(r.status, 0);
  }
  // The same through an absolute name.
  EXPECT_EQ(view(install_, install_.at("D/run7/run7.1002.1002.2.pkl")).out, answer(2, kExampleBody));
}

TEST_F(ViewerFromMzXML, ProgressLinesOfEveryStep) {
  condense();
  RunResult r = view(install_, "D/run7/run7.1002.1002.2.pkl", "1");
  EXPECT_EQ(r.out, mzxml_lines("D/run7/run7.1002.1002.2.pkl", "run7.1002.1002.2.pkl", "run7", "D/") +
                       lookup_lines(bytes_, "run7.1002.1002.2.pkl", static_cast<long long>(scan_offset(2))) +
                       "\n<pre>" + kHead + answer(2, kExampleBody));
  EXPECT_EQ(r.status, 0);
}

TEST_F(ViewerFromMzXML, NameTheIndexDoesNotHoldWritesNothing) {
  condense();
  RunResult r = view(install_, "D/run7/run7.9999.9999.2.pkl");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  RunResult verbose = view(install_, "D/run7/run7.9999.9999.2.pkl", "1");
  EXPECT_EQ(verbose.out, mzxml_lines("D/run7/run7.9999.9999.2.pkl", "run7.9999.9999.2.pkl", "run7", "D/") +
                             lookup_lines(bytes_, "run7.9999.9999.2.pkl", -1));
  EXPECT_EQ(verbose.status, 0);
}

TEST_F(ViewerFromMzXML, FileWithoutTheParentFileIndexWritesNothing) {
  condense();
  std::string other = without_parent_file_index(bytes_);
  rewrite(other);
  RunResult r = view(install_, "D/run7/run7.1002.1002.2.pkl");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  RunResult verbose = view(install_, "D/run7/run7.1002.1002.2.pkl", "1");
  EXPECT_EQ(verbose.out, mzxml_lines("D/run7/run7.1002.1002.2.pkl", "run7.1002.1002.2.pkl", "run7", "D/") +
                             "\n<BR>file_size (bytes): " + std::to_string(other.size()) +
                             "\n<br>parentFileName Offset found at -1");
}

TEST_F(ViewerFromMzXML, ANameWithinAnEarlierNameFindsItsOwnScan) {
  // Run "1": 11.pkl is listed before 1.pkl, and 1.pkl is part of its name.
  install_.write("D/1/11.pkl", "700.5\t70\t2\n170\t7\n");
  install_.write("D/1/1.pkl", kExamplePkl);
  condense_pkl_files(install_.at("D/1.mzXML"), install_.at("D/1"), {"11.pkl", "1.pkl"}, data_);
  fs::remove_all(install_.at("D/1"));
  EXPECT_EQ(view(install_, "D/1/1.pkl").out, answer(2, kExampleBody));
}

TEST_F(ViewerFromMzXML, ANameHoldingMarkupCharactersIsFound) {
  std::string name = "R&D.1.1.2.pkl";
  install_.write("D/R&D/" + name, kExamplePkl);
  condense_pkl_files(install_.at("D/R&D.mzXML"), install_.at("D/R&D"), {name}, data_);
  std::string bytes = read_file(install_.at("D/R&D.mzXML"));
  ASSERT_NE(bytes.find("<offset id=\"R&amp;D.1.1.2.pkl\">"), std::string::npos);
  fs::remove_all(install_.at("D/R&D"));
  EXPECT_EQ(view(install_, "D/R&D/" + name).out, answer(2, kExampleBody));
  RunResult verbose = view(install_, "D/R&D/" + name, "1");
  EXPECT_EQ(verbose.out, mzxml_lines("D/R&amp;D/R&amp;D.1.1.2.pkl", "R&amp;D.1.1.2.pkl", "R&amp;D", "D/") +
                             lookup_lines(bytes, "R&amp;D.1.1.2.pkl",
                                          static_cast<long long>(bytes.find("\t<scan num=\"1\""))) +
                             "\n<pre>" + kHead + answer(2, kExampleBody));
}

TEST_F(ViewerFromMzXML, DamagedFilesGiveNothingOrAnExactError) {
  condense();
  size_t index = bytes_.find("<index name=\"parentFileName\">");
  size_t entry = bytes_.find("<offset id=\"run7.1002.1002.2.pkl\">", index);
  size_t entry_number = bytes_.find('>', entry) + 1;
  size_t entry_end = bytes_.find("</offset>", entry_number);
  auto with_offset = [&](const std::string &text) {
    std::string b = bytes_;
    b.replace(entry_number, entry_end - entry_number, text);
    return b;
  };
  std::string named_line = "<indexOffset name=\"parentFileName\">";
  size_t index_number = bytes_.rfind(named_line) + named_line.size();
  auto with_index_offset = [&](const std::string &text) {
    std::string b = bytes_;
    b.replace(index_number, b.find('<', index_number) - index_number, text);
    return b;
  };
  std::string unclosed = bytes_;
  unclosed.erase(entry + strlen("<offset id=\"run7.1002.1002.2.pkl"), 1);
  std::string swapped = bytes_;
  size_t other = swapped.find("<offset id=\"run7.1003.1003.3.pkl\">", index);
  swapped.replace(entry + 12, 20, "run7.1003.1003.3.pkl");
  swapped.replace(other + 12, 20, "run7.1002.1002.2.pkl");
  std::string damaged_peaks = bytes_;
  size_t length = damaged_peaks.find("compressedLen=\"", scan_offset(2)) + strlen("compressedLen=\"");
  damaged_peaks.replace(length, damaged_peaks.find('"', length) - length, "5");

  const std::string nothing;
  const std::string right = answer(2, kExampleBody);
  struct Case {
    const char *what;
    std::string bytes;
    std::string out;
    int status;
  } cases[] = {
      {"entry points at another scan", with_offset(std::to_string(scan_offset(3))), nothing, 0},
      {"entry points at the previous scan", with_offset(std::to_string(scan_offset(1))), nothing, 0},
      {"entry points into the scan's peaks", with_offset(std::to_string(bytes_.find("<peaks", scan_offset(2)))),
       nothing, 0},
      {"entry points beyond the end", with_offset("123456789"), nothing, 0},
      {"entry points before the start", with_offset("-3"), nothing, 0},
      {"entry holds no number", with_offset(""), nothing, 0},
      {"ids of two entries swapped", swapped, nothing, 0},
      {"id without closing quote", unclosed, nothing, 0},
      {"index offset beyond the end", with_index_offset("99999999"), nothing, 0},
      {"index offset into the scan index", with_index_offset(std::to_string(bytes_.find("<index name=\"scan\">"))),
       nothing, 0},
      {"index offset negative", with_index_offset("-1"), nothing, 0},
      {"tail cut before the index offsets", bytes_.substr(0, bytes_.rfind("\n<indexOffset")), nothing, 0},
      {"tail cut inside the index", bytes_.substr(0, entry + 10), nothing, 0},
      {"tail cut inside the scans", bytes_.substr(0, scan_offset(3) + 40), nothing, 0},
      {"only the end tag cut", bytes_.substr(0, bytes_.size() - 9), right, 0},
      {"compressedLen of the scan damaged", damaged_peaks,
       "Can not parse mzXML: peaks data of scan at offset " + std::to_string(scan_offset(2)) +
           " is damaged or incomplete.\n",
       1},
  };
  for (const auto &c : cases) {
    rewrite(c.bytes);
    RunResult r = view(install_, "D/run7/run7.1002.1002.2.pkl");
    EXPECT_FALSE(r.signaled) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  // The other scans are still found through an index damaged at one entry.
  rewrite(unclosed);
  EXPECT_NE(view(install_, "D/run7/run7.1003.1003.3.pkl").out, "");
}

TEST_F(ViewerFromMzXML, RunFileThatIsADirectoryIsAnErrorPage) {
  fs::rename(install_.at("D/run7"), install_.at("D/run7.moved"));
  install_.mkdir("D/run7.mzXML");
  RunResult r = view(install_, "D/run7/run7.1002.1002.2.pkl");
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.out.substr(0, kErrorPageHead.size()), kErrorPageHead);
  EXPECT_NE(r.out.find("File read (fread) failure.\n<BR>Function: openMZXMLfileForReading\n<BR>"
                       "Filename = D/run7.mzXML.\n<BR>System error message: Is a directory.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
}

// The answer from the condensed scan of a PKL file of that text: peaks read through
// single precision, as the mzXML file stores them, and the parent charge as the file
// gives it, 0 for an assumed one (the PKL answer shows 2).
std::string answer_through_floats(const std::string &text) {
  double mz = 0, intensity = 0;
  int charge = 0, used = 0;
  EXPECT_EQ(sscanf(text.c_str(), "%lf %lf %d%n", &mz, &intensity, &charge, &used), 3);
  char parent[128];
  snprintf(parent, sizeof parent, "%0.4f\t%.0f\t%d", mz, intensity, charge);
  std::string body = parent;
  const char *p = text.c_str() + used;
  double peak_mz, peak_intensity;
  int n;
  while (sscanf(p, "%lf %lf%n", &peak_mz, &peak_intensity, &n) == 2) {
    body += format("\n%.2f\t%.1f", static_cast<float>(peak_mz), static_cast<float>(peak_intensity));
    p += n;
  }
  return answer(2, body);
}

// A generated run, condensed: every answer is the one the PKL file gave, read through
// single-precision floats (as the mzXML file stores peaks) and with an assumed parent
// charge shown as 0, as the condensed scan records it.
TEST(ViewerFromGeneratedRun, EveryScanAnswersAsItsPklFile) {
  ScratchInstall install;
  std::string command = "python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("D") +
                        "' --run run7 --spectra 25 --peaks 60 --seed 11 >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  std::vector<std::string> names;
  {
    std::string list = read_file(install.at("D/run7.list"));
    size_t start = 0, end;
    while ((end = list.find('\n', start)) != std::string::npos) {
      names.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  ASSERT_EQ(names.size(), 25u);
  std::vector<std::string> from_pkl, expected;
  int assumed = 0;
  for (const auto &name : names) {
    RunResult r = view(install, "D/run7/" + name);
    ASSERT_EQ(r.status, 0);
    from_pkl.push_back(r.out);
    std::string text = read_file(install.at("D/run7/" + name));
    if (text.find("\t0\n") < text.find('\n')) ++assumed;
    expected.push_back(answer_through_floats(text));
  }
  ASSERT_GT(assumed, 0);  // the seed gives some, so that case is covered too
  condense_pkl_files(install.at("D/run7.mzXML"), install.at("D/run7"), names, install.write("D/run7.raw", "raw"));
  fs::remove_all(install.at("D/run7"));
  int same_as_pkl = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    RunResult r = view(install, "D/run7/" + names[i]);
    EXPECT_EQ(r.out, expected[i]) << names[i];
    EXPECT_EQ(r.status, 0);
    std::string pkl = from_pkl[i];
    pkl.replace(pkl.find("filenameFontColor\t3"), 19, "filenameFontColor\t2");
    if (r.out == pkl) ++same_as_pkl;
  }
  // Only assumed charges and the rare float rounding at a printed digit tell them apart.
  EXPECT_GE(same_as_pkl, static_cast<int>(names.size()) - assumed - 3);
}

// The run condensed by the program itself, as a lab would.
TEST(ViewerFromGeneratedRun, CondensedByTheProgram) {
  ScratchInstall install;
  std::string command = "python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install.at("D") +
                        "' --run run7 --spectra 12 --peaks 40 --seed 5 >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  install.write("D/run7.raw", "raw data of run 7");
  std::vector<std::string> names;
  std::string list = read_file(install.at("D/run7.list"));
  for (size_t start = 0, end; (end = list.find('\n', start)) != std::string::npos; start = end + 1)
    names.push_back(list.substr(start, end - start));
  std::vector<std::string> texts;
  for (const auto &name : names) texts.push_back(read_file(install.at("D/run7/" + name)));

  RunResult condensed = run_cgi_request(
      install, condense_request("queryFilesListFile=D/run7.list", "D/run7/", "D/", "run7.mzXML", "D/run7.raw"));
  ASSERT_EQ(condensed.status, 0) << condensed.out;
  ASSERT_TRUE(file_exists(install.at("D/run7.mzXML"))) << condensed.out;
  fs::rename(install.at("D/run7"), install.at("D/run7.moved"));

  for (size_t i = 0; i < names.size(); ++i) {
    RunResult r = view(install, "D/run7/" + names[i]);
    EXPECT_EQ(r.out, answer_through_floats(texts[i])) << names[i];
    EXPECT_EQ(r.status, 0);
  }
}

}  // namespace
