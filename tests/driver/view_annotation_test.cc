// The viewer's answer annotated with a peptide, end to end through the program: view
// --peptide and the viewer request with peptide=, on the theoretical spectra of six
// peptides from their PKL files and from the run they were condensed into, spectra named
// by USI in mzXML and mzML runs, and every refusal with its one message and status.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"

namespace {

namespace fs = std::filesystem;

const std::string kViewerHeader = "Status: 200 OK\nContent-type: text/plain\n\n";

// The peptides Comet identifies in the peer test, and two with variable modifications.
struct TheoreticalPeptide {
  const char *proforma;
  const char *sequence;
  std::map<size_t, double> shifts;  // position: modification mass
};
const TheoreticalPeptide kPeptides[] = {
    {"LVNEVTEFAK", "LVNEVTEFAK", {}},
    {"YLYEIARR", "YLYEIARR", {}},
    {"HPYFYAPELLFFAK", "HPYFYAPELLFFAK", {}},
    {"AEFVEVTK", "AEFVEVTK", {}},
    {"SAM[Oxidation]PLER", "SAMPLER", {{2, 15.994915}}},
    {"EVES[Phospho]PEK", "EVESPEK", {{3, 79.966331}}},
};

double residue(char aa) {
  static const std::map<char, double> masses = {
      {'G', 57.021464}, {'A', 71.037114}, {'S', 87.032028}, {'P', 97.052764}, {'V', 99.068414},
      {'T', 101.047679}, {'L', 113.084064}, {'I', 113.084064}, {'N', 114.042927}, {'D', 115.026943},
      {'Q', 128.058578}, {'K', 128.094963}, {'E', 129.042593}, {'H', 137.058912}, {'F', 147.068414},
      {'R', 156.101111}, {'Y', 163.063329}, {'W', 186.079313}, {'M', 131.040485}};
  return masses.at(aa);
}

constexpr double kProton = 1.007276;
constexpr double kWater = 18.010565;

struct Theoretical {
  std::string pkl;
  std::map<std::string, std::string> names;  // m/z as the answer prints it: ion name
};

// b ions at intensity 500 + i, y ions at 1000 + i, and one peak nothing explains.
Theoretical theoretical(const TheoreticalPeptide &p) {
  std::string seq = p.sequence;
  std::vector<double> masses;
  for (size_t i = 0; i < seq.size(); ++i) masses.push_back(residue(seq[i]) + (p.shifts.count(i) ? p.shifts.at(i) : 0));
  double total = kWater;
  for (double m : masses) total += m;
  std::vector<std::pair<double, double>> peaks = {{333.3, 77}};
  Theoretical t;
  double b = 0;
  for (size_t i = 0; i + 1 < seq.size(); ++i) {
    b += masses[i];
    peaks.emplace_back(b + kProton, 500 + i);
    peaks.emplace_back(total - b + kProton, 1000 + i);
    t.names[format("%.2f", b + kProton)] = "b" + std::to_string(i + 1);
    t.names[format("%.2f", total - b + kProton)] = "y" + std::to_string(seq.size() - i - 1);
  }
  std::sort(peaks.begin(), peaks.end());
  t.pkl = format("%0.4f\t%.0f\t2\n", (total + 2 * kProton) / 2, 250000.0);
  for (const auto &[mz, intensity] : peaks) t.pkl += format("%.4f\t%.1f\n", mz, intensity);
  return t;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> cells(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');) out.push_back(cell);
  return out;
}

// m/z text: the names of the peak's annotations without their errors.
std::map<std::string, std::string> labels(const std::string &answer) {
  std::map<std::string, std::string> found;
  std::vector<std::string> lines = lines_of(answer);
  for (size_t i = 2; i < lines.size(); ++i) {
    std::vector<std::string> c = cells(lines[i]);
    if (c.size() != 3 || c[0].empty() || !isdigit(static_cast<unsigned char>(c[0][0]))) continue;
    std::string names;
    std::istringstream in(c[2]);
    for (std::string one; std::getline(in, one, ',');) names += (names.empty() ? "" : ",") + one.substr(0, one.find('/'));
    found[c[0]] = names;
  }
  return found;
}

class ViewAnnotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t k = 0; k < std::size(kPeptides); ++k) {
      theoretical_.push_back(theoretical(kPeptides[k]));
      install_.write(pkl(k), theoretical_[k].pkl);
    }
    RunResult r = verb({"condense", "-q", "lab/pep6"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // The PKL file of peptide k: scan k + 1 of lab/pep6.mzXML.
  static std::string pkl(size_t k) { return format("lab/pep6/pep6.%zu.%zu.2.pkl", k + 1, k + 1); }

  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.args.push_back("--config=" + install_.config_dir());
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  RunResult cgi(const std::string &query) const { return run_cgi_request(install_, CgiRequest(query)); }

  ScratchInstall install_;
  std::vector<Theoretical> theoretical_;
};

TEST_F(ViewAnnotationTest, EveryTheoreticalPeakIsLabelledFromTheFileTheRunAndTheRequest) {
  for (size_t k = 0; k < std::size(kPeptides); ++k) {
    const TheoreticalPeptide &p = kPeptides[k];
    SCOPED_TRACE(p.proforma);
    RunResult from_file = verb({"view", pkl(k), "--peptide", p.proforma});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    std::map<std::string, std::string> expected = theoretical_[k].names;
    expected["333.30"] = "?";
    EXPECT_EQ(labels(from_file.out), expected);
    size_t sites = strlen(p.sequence) - 1;
    std::string tail = format("\nb ions\t%zu of %zu\ny ions\t%zu of %zu", sites, sites, sites, sites);
    EXPECT_EQ(from_file.out.substr(from_file.out.size() - tail.size()), tail);

    std::string usi = format("mzspec:lab:pep6:scan:%zu:%s/2", k + 1, p.proforma);
    RunResult from_run = verb({"view", usi});
    ASSERT_EQ(from_run.status, 0) << from_run.err;
    EXPECT_EQ(labels(from_run.out), expected);

    RunResult request = cgi("sifterMode=Scan-Binder&LCMode=0&sifterDataFilename=" + url_encoded(pkl(k)) +
                            "&peptide=" + url_encoded(p.proforma));
    EXPECT_EQ(request.header, kViewerHeader);
    EXPECT_EQ(request.out, from_file.out);
    RunResult by_usi = cgi("sifterMode=Scan-Binder&LCMode=0&usi=" + url_encoded(usi));
    EXPECT_EQ(by_usi.header, kViewerHeader);
    EXPECT_EQ(by_usi.out, from_run.out);
  }
}

TEST_F(ViewAnnotationTest, TheAnnotatedAnswerByteForByte) {
  RunResult r = verb({"view", pkl(4), "--peptide", "SAM[Oxidation]PLER", "--tolerance", "10ppm", "--losses",
                      "--ions", "yb", "--fragments", "--usi"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(compare_golden("view/annotated_sampler.out", r.out), "");
  RunResult request = cgi("sifterMode=Scan-Binder&LCMode=0&sifterDataFilename=" + url_encoded(pkl(4)) +
                          "&peptide=SAM%5BOxidation%5DPLER&tolerance=10ppm&losses=1&ions=yb&fragmentTable=1&showUsi=1");
  EXPECT_EQ(request.header, kViewerHeader);
  EXPECT_EQ(request.out, r.out);
}

// With progress lines the answer stands inside an HTML page, so what it echoes of the
// request is escaped there.
TEST_F(ViewAnnotationTest, InsideAPageTheEchoedPeptideIsEscaped) {
  RunResult r = cgi("sifterMode=Scan-Binder&LCMode=1&sifterDataFilename=" + url_encoded(pkl(0)) +
                    "&peptide=" + url_encoded("<[Carbamidomethyl]@C>LCEK/2"));
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\npeptide\t&lt;[Carbamidomethyl]@C&gt;LCEK/2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("<[Carbamidomethyl]"), std::string::npos);
  RunResult plain = verb({"view", pkl(0), "--peptide", "<[Carbamidomethyl]@C>LCEK/2"});
  EXPECT_NE(plain.out.find("\npeptide\t<[Carbamidomethyl]@C>LCEK/2\n"), std::string::npos) << plain.out;
}

TEST_F(ViewAnnotationTest, AUsiGivesTheScanAsTheRunGivesIt) {
  // Once the PKL file is gone the viewer takes the same scan from the run.
  fs::remove(install_.at(pkl(2)));
  RunResult by_path = verb({"view", pkl(2), "--usi"});
  RunResult by_usi = verb({"view", "mzspec:lab:pep6:scan:3", "--usi"});
  RunResult by_index = verb({"view", "mzspec:lab:pep6:index:2", "--usi"});
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_NE(by_path.out.find("\nusi\tmzspec:lab:pep6:scan:3"), std::string::npos) << by_path.out;
  EXPECT_EQ(by_usi.out, by_path.out);
  EXPECT_EQ(by_index.out.substr(0, by_index.out.rfind("\nusi")), by_path.out.substr(0, by_path.out.rfind("\nusi")));
  // Without --usi the answer is the viewer's, byte for byte.
  EXPECT_EQ(verb({"view", "mzspec:lab:pep6:scan:3"}).out, verb({"view", pkl(2)}).out);
}

TEST_F(ViewAnnotationTest, ACondensedMzMLRunIsAnnotatedAsTheMzXMLRun) {
  install_.mkdir("mz");
  RunResult condensed = verb({"condense", "-q", "-o", "mz/pep6.mzML", "lab/pep6"});
  ASSERT_EQ(condensed.status, 0) << condensed.err;
  for (size_t k = 0; k < std::size(kPeptides); ++k) {
    SCOPED_TRACE(kPeptides[k].proforma);
    std::string tail = format(":pep6:scan:%zu:%s/2", k + 1, kPeptides[k].proforma);
    RunResult mzml = verb({"view", "mzspec:mz" + tail});
    ASSERT_EQ(mzml.status, 0) << mzml.err;
    std::map<std::string, std::string> expected = theoretical_[k].names;
    expected["333.30"] = "?";
    EXPECT_EQ(labels(mzml.out), expected);
    EXPECT_EQ(labels(mzml.out), labels(verb({"view", "mzspec:lab" + tail}).out));
  }
  // In the viewer's layout a gone PKL file's scan of an mzML run has its USI too.
  for (size_t k = 0; k < 2; ++k) install_.write("m2/" + pkl(k).substr(4), theoretical_[k].pkl);
  ASSERT_EQ(verb({"condense", "-q", "--format", "mzML", "m2/pep6"}).status, 0);
  fs::remove(install_.at("m2/" + pkl(1).substr(4)));
  RunResult by_path = verb({"view", "m2/" + pkl(1).substr(4), "--usi"});
  ASSERT_EQ(by_path.status, 0) << by_path.err;
  EXPECT_EQ(by_path.out.substr(by_path.out.rfind('\n')), "\nusi\tmzspec:m2:pep6:scan:2");
  EXPECT_EQ(verb({"view", "mzspec:m2:pep6:scan:2", "--usi"}).out, by_path.out);
}

TEST_F(ViewAnnotationTest, MzXMLAndMzMLRunsOfTheSameSpectraAnswerAlike) {
  install_.write("x/ix.mzXML", read_file(data_path("interop/msconvert_default.mzXML")));
  install_.write("y/ix.mzML", read_file(data_path("interop/msconvert_default.mzML")));
  for (int scan = 1; scan <= 6; ++scan) {
    SCOPED_TRACE(scan);
    RunResult mzxml = verb({"view", format("mzspec:x:ix:scan:%d", scan)});
    ASSERT_EQ(mzxml.status, 0) << mzxml.err;
    EXPECT_GT(lines_of(mzxml.out).size(), 2u) << mzxml.out;
    for (const std::string &usi : {format("mzspec:y:ix:scan:%d", scan), format("mzspec:y:ix:index:%d", scan - 1),
                                   format("mzspec:y:ix:nativeId:index=%d", scan - 1),
                                   format("mzspec:x:ix:nativeId:scan=%d", scan)}) {
      EXPECT_EQ(verb({"view", usi}).out, mzxml.out) << usi;
      RunResult request = cgi("sifterMode=Scan-Binder&LCMode=0&usi=" + url_encoded(usi));
      EXPECT_EQ(request.header, kViewerHeader) << usi;
      EXPECT_EQ(request.out, mzxml.out) << usi;
    }
  }
}

TEST_F(ViewAnnotationTest, BadInputGivesOneMessageAndItsStatus) {
  struct Case {
    std::vector<std::string> args;
    std::string request;  // the same as viewer request parameters (after sifterMode and LCMode)
    std::string line;     // on standard error, after "scanBinder: "
    int http;
  } cases[] = {
      {{pkl(0), "--peptide", "PEPJIDE"}, "sifterDataFilename=" + pkl(0) + "&peptide=PEPJIDE",
       "Cannot read the peptide PEPJIDE: ambiguous residue 'J' at character 4.", 400},
      {{pkl(0), "--peptide", "EM[Oxidation"}, "sifterDataFilename=" + pkl(0) + "&peptide=EM%5BOxidation",
       "Cannot read the peptide EM[Oxidation: the bracket opened at character 3 is not closed.", 400},
      {{pkl(0), "--peptide", "EM[<b>x</b>]K"}, "sifterDataFilename=" + pkl(0) + "&peptide=EM%5B%3Cb%3Ex%3C/b%3E%5DK",
       "Cannot read the peptide EM[<b>x</b>]K: unknown modification name '<b>x</b>' at character 4.", 400},
      {{pkl(0), "--peptide", "PEPTIDE/0"}, "sifterDataFilename=" + pkl(0) + "&peptide=PEPTIDE/0",
       "Cannot read the peptide PEPTIDE/0: charge 0 at character 9 is not a charge.", 400},
      {{pkl(0), "--peptide", "PEPTIDE", "--tolerance", "5mmu"},
       "sifterDataFilename=" + pkl(0) + "&peptide=PEPTIDE&tolerance=5mmu",
       "Cannot read the fragment tolerance 5mmu: not a positive number of Da or ppm (as 0.02Da or 10ppm).", 400},
      {{"mzspec:lab:pep6:scan"}, "usi=mzspec:lab:pep6:scan",
       "Cannot read the USI mzspec:lab:pep6:scan: the USI names no scan.", 400},
      {{"mzspec:lab:../pep6:scan:1"}, "usi=mzspec:lab:../pep6:scan:1",
       "Cannot read the USI mzspec:lab:../pep6:scan:1: the run '../pep6' holds a character a name may not hold.", 400},
      {{"mzspec:lab:pep6:scan:1:PEP<i>/2"}, "usi=mzspec:lab:pep6:scan:1:PEP%3Ci%3E/2",
       "Cannot read the peptide PEP<i>/2: ambiguity, glycans, labile and unplaced modifications are not read; '<' at "
       "character 4.",
       400},
      {{"mzspec:nolab:pep6:scan:1"}, "usi=mzspec:nolab:pep6:scan:1",
       "No spectrum for the USI mzspec:nolab:pep6:scan:1: there is no collection nolab.", 404},
      {{"mzspec:lab:pep7:scan:1"}, "usi=mzspec:lab:pep7:scan:1",
       "No spectrum for the USI mzspec:lab:pep7:scan:1: the collection lab holds no run pep7 (.mzXML or .mzML).", 404},
      {{"mzspec:lab:pep6:scan:7"}, "usi=mzspec:lab:pep6:scan:7",
       "No spectrum for the USI mzspec:lab:pep6:scan:7: the run pep6 holds no scan 7.", 404},
      {{"mzspec:lab:pep6:index:6"}, "usi=mzspec:lab:pep6:index:6",
       "No spectrum for the USI mzspec:lab:pep6:index:6: the run pep6 holds no index 6.", 404},
      {{"mzspec:lab:pep6:nativeId:<x>"}, "usi=mzspec:lab:pep6:nativeId:%3Cx%3E",
       "No spectrum for the USI mzspec:lab:pep6:nativeId:<x>: the run pep6 holds no nativeId <x>.", 404},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {"view"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = verb(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scanBinder: " + c.line + "\n");
    RunResult page = cgi("sifterMode=Scan-Binder&LCMode=0&" + c.request);
    EXPECT_EQ(page.status, 1);
    EXPECT_EQ(page.header, format("Status: %d %s\nContent-type: text/html\n\n", c.http,
                                  c.http == 400 ? "Bad Request" : "Not Found"));
    // The page shows the message with every outside value escaped.
    std::string escaped;
    for (char ch : c.line) {
      if (ch == '<') escaped += "&lt;";
      else if (ch == '>') escaped += "&gt;";
      else if (ch == '&') escaped += "&amp;";
      else if (ch == '"') escaped += "&quot;";
      else escaped += ch;
    }
    EXPECT_NE(page.out.find(escaped), std::string::npos) << page.out;
    EXPECT_EQ(page.out.find("<b>x"), std::string::npos);
    EXPECT_EQ(page.out.find("<i>"), std::string::npos);
  }
}

}  // namespace
