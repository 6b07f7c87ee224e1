// A run in mzML written as one MGF file, end to end through the built program: a run this
// program condensed gives the very bytes its mzXML twin gives, a run of another writer
// its spectra as that writer's own reader exports them, a damaged run one line and no
// file, and OpenMS and msconvert read the MGF file with the run's precursors and peaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/install_test.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

float as_float(double value) { return static_cast<float>(value); }

// Titles with what XML must escape, a list of charges of which MGF keeps the first, a
// block without a title (named FILE.INDEX by the condensing job) and one without CHARGE.
const char *const kTitledMgf =
    "BEGIN IONS\nTITLE=first <&> \"one\"\nPEPMASS=500.5 120\nCHARGE=2+ and 3+\nRTINSECONDS=12.5\nSCANS=7\n"
    "100.25 3\n200.5 4 1\nEND IONS\n"
    "BEGIN IONS\nPEPMASS=600.25\n150 2\nEND IONS\n";

const char *const kPklMgf =
    "BEGIN IONS\nTITLE=a.pkl\nPEPMASS=500.25 1234.6\nCHARGE=2+\nSCANS=1\n100 10\n200.126 60.5\n300.5 50\nEND IONS\n"
    "BEGIN IONS\nTITLE=b.pkl\nPEPMASS=785.12346 5000.4\nSCANS=2\n150 5\nEND IONS\n"
    "BEGIN IONS\nTITLE=c.pkl\nPEPMASS=1201.33333 77\nCHARGE=3+\nSCANS=3\n123.45679 99999.5\n1999.9877 0.25\nEND IONS\n"
    "BEGIN IONS\nTITLE=r.2.2.2.mic\nPEPMASS=500.25\nCHARGE=2+\nSCANS=4\n100.5 10\n200.25 20.5\n300 5\nEND IONS\n";

class MgfFromMzml : public ScratchInstallTest {
 protected:
  void SetUp() override {
    install_.write("d/p/a.pkl", "500.25\t1234.6\t2\n100.0\t10\n200.126\t60.5\n300.5\t50\n");
    install_.write("d/p/b.pkl", "785.12346\t5000.4\t0\n150.0\t5\n");
    install_.write("d/p/c.pkl", "1201.33333\t77\t3\n1999.98765\t0.25\n123.456789\t99999.5\n");
    install_.write("d/p/r.2.2.2.mic", "500.25\t2\n100.5\t10\t1\n200.25\t20.5\t2\n300\t5\t1\n");
    install_.write("d/m/m.mgf", kTitledMgf);
    install_.write("d/m/n.mgf", read_file(data_path("interop/ix.mgf")));
  }

};

// A folder condensed by this program into mzXML and into mzML: the two runs give one MGF
// file, byte for byte, titles taken from the run where the spectra carry them.
TEST_F(MgfFromMzml, ACondensedRunGivesTheBytesOfItsMzxmlTwin) {
  struct Case {
    const char *folder;
    int spectra;
    const char *expected;  // null: pinned by the titles below
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"p", 4, kPklMgf, {"a.pkl", "b.pkl", "c.pkl", "r.2.2.2.mic"}},
      {"m", 8, nullptr,
       {"first <&> \"one\"", "m.mgf.2", "ix.1000.1000.2", "ix.1001.1001.2", "ix.1002.1002.3", "ix.1003.1003.1",
        "ix.1004.1004.1", "ix.1005.1005.3"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.folder);
    std::string folder = std::string("d/") + c.folder;
    std::string name = std::string(c.folder) + ".mgf";
    std::string line = ": " + std::to_string(c.spectra) + " spectra\n";
    for (const char *format : {"mzXML", "mzML"}) {
      RunResult condensed = verb({"condense", config(), folder, "-o", folder + "." + format});
      ASSERT_EQ(condensed.status, 0) << condensed.err;
      RunResult written = verb({"expand", folder + "." + format, "--to", "mgf", "-d", std::string("out-") + format});
      ASSERT_EQ(written.status, 0) << written.err;
      EXPECT_EQ(written.out, std::string("out-") + format + "/" + name + line);
      EXPECT_EQ(written.err, "");
    }
    std::string from_mzml = read_file(install_.at("out-mzML/" + name));
    EXPECT_EQ(from_mzml, read_file(install_.at("out-mzXML/" + name)));
    // The spectra of an mzML run are read on several threads, and written in its order.
    for (const char *threads : {"1", "2", "7"}) {
      SCOPED_TRACE(threads);
      std::string out = std::string("out-") + threads;
      RunResult r = verb({"expand", folder + ".mzML", "--to", "mgf", "-d", out, "--threads", threads});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(install_.at(out + "/" + name)), from_mzml);
    }
    if (c.expected != nullptr) {
      EXPECT_EQ(from_mzml, c.expected);
    }
    std::vector<std::string> titles;
    for (const MgfSpectrum &s : parse_mgf(from_mzml)) titles.push_back(s.title);
    EXPECT_EQ(titles, c.titles);
  }
  // What the MGF file keeps of the first block: its first charge, its time.
  EXPECT_EQ(read_file(install_.at("out-mzML/m.mgf"))
                .rfind("BEGIN IONS\nTITLE=first <&> \"one\"\nPEPMASS=500.5 120\nCHARGE=2+\nRTINSECONDS=12.5\nSCANS=1\n"
                       "100.25 3\n200.5 4\nEND IONS\nBEGIN IONS\nTITLE=m.mgf.2\nPEPMASS=600.25\nSCANS=2\n150 2\n"
                       "END IONS\n",
                       0),
            0u);
}

// Runs of other writers, indexed or not, 32- or 64-bit, compressed or not, with survey
// scans, times in minutes and titles kept as a term or as OpenMS's userParam: every
// MS/MS spectrum as the writer's own reader exports it, the same bytes for the same
// spectra however they are encoded.
TEST_F(MgfFromMzml, RunsOfOtherWritersAsTheirOwnReadersExportThem) {
  struct Case {
    const char *file;     // of tests/data/interop/, or of tests/data/samples/ under samples/
    const char *twin;     // another encoding of the same spectra, giving the same bytes
    const char *first;    // the file's first block, through its SCANS line
    bool writer_titles;   // the writer's export carries the run's titles (else its own)
  };
  const Case cases[] = {
      {"msconvert_default.mzML", "msconvert_noindex.mzML",
       "BEGIN IONS\nTITLE=ix.1000.1000.2\nPEPMASS=633.3059 6848\nCHARGE=2+\nRTINSECONDS=30.2\nSCANS=1\n", true},
      {"msconvert_64bit_zlib.mzML", "msconvert_default.mzML",
       "BEGIN IONS\nTITLE=ix.1000.1000.2\nPEPMASS=633.3059 6848\nCHARGE=2+\nRTINSECONDS=30.2\nSCANS=1\n", true},
      {"msconvert_32bit_zlib.mzML", nullptr,
       "BEGIN IONS\nTITLE=ix.1000.1000.2\nPEPMASS=633.3059 6848\nCHARGE=2+\nRTINSECONDS=30.2\nSCANS=1\n", true},
      {"openms_FileConverter.mzML", nullptr,
       "BEGIN IONS\nTITLE=ix.1000.1000.2_index=0\nPEPMASS=633.3059 6848\nCHARGE=2+\nRTINSECONDS=30.2\nSCANS=1\n", true},
      {"samples/pyteomics_tiny.pwiz.1.1.mzML", nullptr,
       "BEGIN IONS\nTITLE=scan 20\nPEPMASS=445.34 120053\nCHARGE=2+\nRTINSECONDS=359.43\nSCANS=20\n", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    std::string file = c.file;
    bool sample = file.rfind("samples/", 0) == 0;
    std::string base = sample ? file.substr(8) : file;
    std::string stem = base.substr(0, base.rfind('.'));
    std::string source = sample ? data_path(file) : data_path("interop/" + file);
    install_.write("in/" + base, read_file(source));
    std::vector<MgfSpectrum> theirs =
        parse_mgf(read_file(sample ? data_path("interop/samples/" + base + ".mgf") : source + ".mgf"));
    RunResult r = verb({"expand", "in/" + base, "--to", "mgf", "-d", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "out/" + stem + ".mgf: " + std::to_string(theirs.size()) + " spectra\n");
    std::string ours_text = read_file(install_.at("out/" + stem + ".mgf"));
    EXPECT_EQ(ours_text.rfind(c.first, 0), 0u) << ours_text.substr(0, 200);
    std::vector<MgfSpectrum> ours = parse_mgf(ours_text);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t k = 0; k < ours.size(); ++k) {
      SCOPED_TRACE(ours[k].title);
      if (c.writer_titles) {
        EXPECT_EQ(ours[k].title, theirs[k].title);
      }
      EXPECT_EQ(as_float(ours[k].precursorMz), as_float(theirs[k].precursorMz));
      // OpenMS's export leaves the precursor's intensity out.
      if (theirs[k].precursorIntensity > 0) {
        EXPECT_EQ(as_float(ours[k].precursorIntensity), as_float(theirs[k].precursorIntensity));
      }
      EXPECT_EQ(ours[k].charge, theirs[k].charge);
      EXPECT_NEAR(ours[k].retentionTime, theirs[k].retentionTime, 1e-9 * theirs[k].retentionTime);
      ASSERT_EQ(ours[k].peaks.size(), theirs[k].peaks.size());
      for (size_t p = 0; p < ours[k].peaks.size(); ++p) {
        EXPECT_EQ(as_float(ours[k].peaks[p].first), as_float(theirs[k].peaks[p].first)) << theirs[k].peak_texts[p];
        EXPECT_EQ(as_float(ours[k].peaks[p].second), as_float(theirs[k].peaks[p].second)) << theirs[k].peak_texts[p];
      }
    }
    if (c.twin != nullptr) {
      std::string twin = c.twin;
      std::string twin_stem = twin.substr(0, twin.rfind('.'));
      install_.write("in/" + twin, read_file(data_path("interop/" + twin)));
      RunResult t = verb({"expand", "in/" + twin, "--to", "mgf", "-d", "twin"});
      ASSERT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(read_file(install_.at("twin/" + twin_stem + ".mgf")), ours_text);
    }
  }
}

// The request writes what the verb writes, through the job's directory, and gives the
// digest of the bytes written; a name taken is the user's until --replace.
TEST_F(MgfFromMzml, TheRequestAndTheVerbWriteOneFileAndReplaceNothingUnasked) {
  ASSERT_EQ(verb({"condense", config(), "d/m", "-o", "d/m.mzML"}).status, 0);
  RunResult written = verb({"expand", "d/m.mzML", "--to", "mgf"});
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "d/m.mgf: 8 spectra\n");
  std::string mgf = read_file(install_.at("d/m.mgf"));

  install_.mkdir("web");
  RunResult request = run_cgi_request(
      install_, CgiRequest("sifterMode=Scan-Binder&sifterDataFilename=d/m.mzML&logFileDir=web/&expandTo=mgf"));
  ASSERT_EQ(request.status, 0) << request.out;
  EXPECT_EQ(read_file(install_.at("web/m.mgf")), mgf);
  EXPECT_EQ(request.out,
            "\n<BR>Converting from mzML to MGF\n<BR>LC run filename: d/m.mzML\n<BR>ouput file: web/m.mgf"
            "\n<BR>Wrote file: web/m.mgf spectra 8 Final sha1 " +
                sha1sum(install_.at("web/m.mgf")));

  install_.write("d/m.mgf", "the user's own\n");
  RunResult refused = verb({"expand", "d/m.mzML", "--to", "mgf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "scanBinder: d/m.mgf exists; nothing was written (--replace writes over it).\n");
  EXPECT_EQ(read_file(install_.at("d/m.mgf")), "the user's own\n");
  RunResult replaced = verb({"expand", "d/m.mzML", "--to", "mgf", "--replace"});
  ASSERT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(read_file(install_.at("d/m.mgf")), mgf);
}

// A run that cannot be read whole ends with one line naming the file and the spectrum
// (one without any spectrum, naming the file), status 1, and leaves nothing in the
// directory: no MGF file, no temporary.
TEST_F(MgfFromMzml, ADamagedRunEndsWithOneLineAndNoFile) {
  ASSERT_EQ(verb({"condense", config(), "d/p", "-o", "d/p.mzML"}).status, 0);
  const std::string run = read_file(install_.at("d/p.mzML"));
  auto binary_of = [&](const char *id) { return run.find("<binary>", run.find(id)) + 8; };
  struct Case {
    const char *name;
    std::string bytes;
    std::string line;  // after "Can not parse mzML file bad/p.mzML: " unless it starts with "No "
  };
  const Case cases[] = {
      {"no spectrum at all", "not an mzML file\n", "No MS/MS spectrum with a precursor in bad/p.mzML: no MGF file written."},
      {"broken Base64", run.substr(0, binary_of("id=\"file=F2\"")) + "!!" + run.substr(binary_of("id=\"file=F2\"") + 2),
       "spectrum 2 of the file (index=\"1\" id=\"file=F2\") has broken Base64 in its m/z array (1 values "
       "expected)."},
      {"cut short", run.substr(0, run.find("id=\"file=F3\"") + 200),
       "spectrum 3 of the file (index=\"2\" id=\"file=F3\") is cut short: the file ends inside it."},
      {"not well-formed",
       run.substr(0, run.find("</scanList>", run.find("id=\"file=F4\""))) + "</scanLis>" +
           run.substr(run.find("</scanList>", run.find("id=\"file=F4\"")) + 11),
       "spectrum 4 of the file (index=\"3\" id=\"file=F4\") is not well-formed XML (Opening and ending tag mismatch: "
       "scanList line 10 and scanLis)."},
  };
  install_.mkdir("bad");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    install_.write("bad/p.mzML", c.bytes);
    std::string message = c.line.rfind("No ", 0) == 0 ? c.line : "Can not parse mzML file bad/p.mzML: " + c.line;
    // A spectrum read on a worker fails in its turn, as on the single thread.
    for (const char *threads : {"1", "7"}) {
      SCOPED_TRACE(threads);
      RunResult r = verb({"expand", "bad/p.mzML", "--to", "mgf", "--threads", threads});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "scanBinder: " + message + "\n");
      EXPECT_EQ(list_files(install_.at("bad")), std::vector<std::string>{"p.mzML"});
    }

    RunResult request = run_cgi_request(
        install_, CgiRequest("sifterMode=Scan-Binder&sifterDataFilename=bad/p.mzML&logFileDir=bad/&expandTo=mgf"));
    EXPECT_EQ(request.status, 1);
    EXPECT_NE(request.out.find(message), std::string::npos) << request.out;
    EXPECT_EQ(list_files(install_.at("bad")), std::vector<std::string>{"p.mzML"});
  }
}

// OpenMS and msconvert read the MGF file of an mzML run with the precursors and peaks
// they read from the run itself.
TEST_F(MgfFromMzml, PeersReadTheMgfFileAsTheRun) {
  std::string out;
  if (run_command("command -v FileConverter && command -v msconvert", &out) != 0)
    GTEST_SKIP() << "OpenMS FileConverter or msconvert is not installed";
  ASSERT_EQ(verb({"condense", config(), "d/m", "-o", "d/m.mzML"}).status, 0);
  ASSERT_EQ(verb({"expand", "d/m.mzML", "--to", "mgf", "-d", "d/ours"}).status, 0);
  std::string d = install_.at("d");
  struct Reading {
    const char *name;
    std::string of_run, of_mgf;
  };
  const Reading readings[] = {
      {"OpenMS", "FileConverter -in '" + d + "/m.mzML' -out '" + d + "/openms_run.mgf'",
       "FileConverter -in '" + d + "/ours/m.mgf' -out '" + d + "/openms_mgf.mgf'"},
      {"msconvert", "cd '" + d + "' && msconvert m.mzML --mgf -o . --outfile pwiz_run.mgf",
       "cd '" + d + "' && msconvert ours/m.mgf --mgf -o . --outfile pwiz_mgf.mgf"},
  };
  for (const Reading &reading : readings) {
    SCOPED_TRACE(reading.name);
    std::string prefix = std::string(reading.name) == "OpenMS" ? "openms" : "pwiz";
    ASSERT_EQ(run_peer_command(reading.of_run, &out), 0) << out;
    ASSERT_EQ(run_peer_command(reading.of_mgf, &out), 0) << out;
    std::vector<MgfSpectrum> run = parse_mgf(read_file(d + "/" + prefix + "_run.mgf"));
    std::vector<MgfSpectrum> mgf = parse_mgf(read_file(d + "/" + prefix + "_mgf.mgf"));
    ASSERT_EQ(mgf.size(), 8u);
    expect_same_mgf_spectra(mgf, run);
  }
}

}  // namespace
