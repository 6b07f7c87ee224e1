// MGF files condensed end to end through the built program: files that msconvert and
// OpenMS wrote, read back by OpenMS from the run as it reads them from the file; the
// spectra found by their titles; and every way a file can break the format ending the
// run with one line naming the file and the line, with nothing under the run's name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness/install_test.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

float as_float(double value) { return static_cast<float>(value); }

class MgfCondenseTest : public ScratchInstallTest {};

// OpenMS reads the run's spectra as it reads the MGF file's: the same precursors,
// charges, retention times and peaks, as 32-bit floats.
TEST_F(MgfCondenseTest, OpenMSReadsTheRunAsItReadsTheFile) {
  std::string out;
  if (run_command("command -v FileConverter", &out) != 0) GTEST_SKIP() << "OpenMS FileConverter is not installed";
  for (const char *fixture : {"ix.mgf", "msconvert_default.mzXML.mgf", "openms_FileConverter.mzML.mgf"}) {
    SCOPED_TRACE(fixture);
    std::string dir = std::string("d") + std::to_string(fixture[0] == 'i' ? 1 : fixture[0] == 'm' ? 2 : 3);
    install_.write(dir + "/run/run.mgf", read_file(data_path(std::string("interop/") + fixture)));
    RunResult condensed = verb({"condense", config(), dir + "/run"});
    ASSERT_EQ(condensed.status, 0) << condensed.err;
    EXPECT_EQ(condensed.out, dir + "/run.mzXML: 6 scans\n");
    EXPECT_EQ(condensed.err, "");
    RunResult checked = verb({"check", dir + "/run.mzXML"});
    EXPECT_EQ(checked.out, dir + "/run.mzXML: ok (sha1, 6 scans, 6 + 6 index entries, 1 PKL files compared)\n");

    // The same spectra condensed into mzML carry the same values, retention times too.
    ASSERT_EQ(verb({"condense", config(), dir + "/run", "-o", dir + "/run.mzML"}).status, 0);
    std::string base = install_.at(dir);
    ASSERT_EQ(run_command("FileConverter -in '" + base + "/run/run.mgf' -out '" + base + "/file.mgf'", &out), 0) << out;
    for (const char *format : {"mzXML", "mzML"}) {
      SCOPED_TRACE(format);
      ASSERT_EQ(run_command("FileConverter -in '" + base + "/run." + format + "' -out '" + base + "/run.mgf'", &out), 0)
          << out;
      std::vector<MgfSpectrum> file = parse_mgf(read_file(base + "/file.mgf"));
      std::vector<MgfSpectrum> run = parse_mgf(read_file(base + "/run.mgf"));
      ASSERT_EQ(run.size(), file.size());
      for (size_t k = 0; k < file.size(); ++k) {
        SCOPED_TRACE(file[k].title);
        EXPECT_EQ(as_float(run[k].precursorMz), as_float(file[k].precursorMz));
        EXPECT_EQ(run[k].charge, file[k].charge);
        EXPECT_NEAR(run[k].retentionTime, file[k].retentionTime, 0.005);
        ASSERT_EQ(run[k].peaks.size(), file[k].peaks.size());
        for (size_t p = 0; p < file[k].peaks.size(); ++p) {
          EXPECT_EQ(as_float(run[k].peaks[p].first), as_float(file[k].peaks[p].first)) << run[k].peak_texts[p];
          EXPECT_EQ(as_float(run[k].peaks[p].second), as_float(file[k].peaks[p].second)) << run[k].peak_texts[p];
        }
      }
    }
  }
}

// The second index names each spectrum by its title, or by the file and its place where
// the title is missing or taken; the viewer and view find them by those names.
TEST_F(MgfCondenseTest, SpectraAreFoundByTheirTitles) {
  install_.write("data/r/r.mgf",
                 "BEGIN IONS\nTITLE=r.1.1.2\nPEPMASS=500.25 100\nCHARGE=2+\n100 10\n200.126 20.04\nEND IONS\n"
                 "BEGIN IONS\nPEPMASS=600.5\nCHARGE=3+\n150 5\nEND IONS\n"
                 "BEGIN IONS\nTITLE=r.1.1.2\nPEPMASS=700\nCHARGE=2+ and 3+\n175 7\nEND IONS\n");
  RunResult condensed = verb({"condense", config(), "data/r/r.mgf", "-o", "data/r.mzXML"});
  ASSERT_EQ(condensed.status, 0) << condensed.err;
  std::string run = read_file(install_.at("data/r.mzXML"));
  for (const char *id : {"<offset id=\"r.1.1.2\">", "<offset id=\"r.mgf.2\">", "<offset id=\"r.mgf.3\">"})
    EXPECT_NE(run.find(id), std::string::npos) << id;
  EXPECT_NE(run.find("num=\"3\" parentFileName=\"r.mgf\"/>"), std::string::npos);
  EXPECT_NE(run.find("<nameValue name=\"possibleCharges\" value=\"2,3\"/>"), std::string::npos);

  // The same names find the same spectra in the run condensed into mzML, once the mzXML
  // run is gone: each spectrum's name is its spectrum title there.
  ASSERT_EQ(verb({"condense", config(), "data/r/r.mgf", "-o", "data/r.mzML"}).status, 0);
  EXPECT_NE(read_file(install_.at("data/r.mzML")).find("name=\"spectrum title\" value=\"r.mgf.2\"/>"),
            std::string::npos);
  for (bool mzml : {false, true}) {
    SCOPED_TRACE(mzml ? "mzML" : "mzXML");
    if (mzml) std::filesystem::remove(install_.at("data/r.mzXML"));
    RunResult first = verb({"view", config(), "data/r/r.1.1.2"});
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "filenameFontColor\t2\n500.2500\t100\t2\n100.00\t10.0\n200.13\t20.0");
    RunResult second = verb({"view", config(), "data/r/r.mgf.2"});
    EXPECT_EQ(second.out, "filenameFontColor\t2\n600.5000\t0\t3\n150.00\t5.0");
    RunResult third = verb({"view", config(), "data/r/r.mgf.3"});
    EXPECT_EQ(third.out, "filenameFontColor\t2\n700.0000\t0\t2\n175.00\t7.0");
    EXPECT_EQ(verb({"view", config(), "data/r/r.mgf.4"}).status, 1);
  }
}

// msconvert's mzML of an MGF file carries the same title terms: the viewer finds its
// spectra by title too.
TEST_F(MgfCondenseTest, TitlesFindSpectraInMsconvertsMzml) {
  install_.write("data/ix.mzML", read_file(data_path("interop/msconvert_default.mzML")));
  RunResult viewed = verb({"view", config(), "data/ix/ix.1001.1001.2"});
  EXPECT_EQ(viewed.status, 0) << viewed.err;
  EXPECT_EQ(viewed.out,
            "filenameFontColor\t2\n878.9041\t643379\t2\n183.61\t158.5\n393.57\t2282.4\n546.12\t3142.9\n656.74\t1627.0"
            "\n1094.41\t721.1\n1601.63\t126.4\n1681.88\t194.4\n1901.93\t799.1\n1950.38\t155.9");
  EXPECT_EQ(verb({"view", config(), "data/ix/ix.9.9.2"}).status, 1);
}

TEST_F(MgfCondenseTest, BadFilesEndTheRunNamingTheFileAndLine) {
  struct Case {
    const char *name;
    std::string text;
    std::string err;
  } cases[] = {
      {"cut short", "BEGIN IONS\nPEPMASS=500\n100 1\nEND IONS\nBEGIN IONS\nPEPMASS=600\n100 1\n",
       "Can not read MGF: the block that begins here has no END IONS. Function: indexMgfFile Filename = d/r/r.mgf, "
       "line 5."},
      {"no PEPMASS", "BEGIN IONS\nPEPMASS=500\nEND IONS\nBEGIN IONS\nTITLE=x\n100 1\nEND IONS\n",
       "Can not read MGF: the block that begins here has no PEPMASS. Function: parseMgfBlock Filename = d/r/r.mgf, "
       "line 4."},
      {"text in a peak line", "BEGIN IONS\r\nPEPMASS=500\r\n100 1\r\n101 one\r\nEND IONS\r\n",
       "Can not read MGF: not a peak line of m/z and intensity: 101 one. Function: parseMgfBlock Filename = "
       "d/r/r.mgf, line 4."},
      {"empty", "", "Can not read MGF: no BEGIN IONS block. Function: indexMgfFile Filename = d/r/r.mgf, line 1."},
      {"one endless line", std::string((size_t{1} << 20) + 10, 'A'),
       "Can not read MGF: a line longer than 1048576 bytes. Function: indexMgfFile Filename = d/r/r.mgf, line 1."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchInstall install;
    install.write("d/r/r.mgf", c.text);
    install.write("d/r/a.pkl", "500.5\t100\t2\n100\t1\n");
    Invocation invocation;
    invocation.args = {"condense", "--config=" + install.config_dir(), "d/r"};
    invocation.cwd = install.path();
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "scanBinder: " + c.err + "\n");
    EXPECT_EQ(list_files(install.at("d")), (std::vector<std::string>{"r/a.pkl", "r/r.mgf"}));
  }
}

// The other dialects refuse what no float holds the same way, with the file and line.
TEST_F(MgfCondenseTest, PeakListValuesThatAreNoNumbersEndTheRun) {
  struct Case {
    const char *name;
    const char *text;
    const char *value;
    int line;
  } cases[] = {
      {"a.pkl", "inf\t100\t2\n100\t1\n", "inf", 1},
      {"a.dta", "1000.5\t2\n100\t1\n200\tnan\n", "nan", 3},
      {"a.mic", "500\t2\n100\t1e300\t1\n", "1e300", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchInstall install;
    install.write(std::string("d/r/") + c.name, c.text);
    Invocation invocation;
    invocation.args = {"condense", "--config=" + install.config_dir(), "d/r"};
    invocation.cwd = install.path();
    RunResult r = run_program(invocation);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("scanBinder: Value ") + c.value +
                         " is not a finite decimal number within the float range. readPeaksFromMSMSfile Filename = d/r/" +
                         c.name + ", line " + std::to_string(c.line) + ".\n");
    EXPECT_EQ(list_files(install.at("d")), std::vector<std::string>{std::string("r/") + c.name});
  }
}

// The spectra of a generated run: values that a 32-bit float holds exactly, so every
// reader and the viewer's decimals show them as written. Peaks ascend by m/z.
struct GeneratedSpectrum {
  std::string title;
  double precursorMz;
  double precursorIntensity;
  int charge;
  double retentionTime;
  std::vector<std::pair<double, double>> peaks;
};

std::vector<GeneratedSpectrum> generated_spectra(int count) {
  std::vector<GeneratedSpectrum> spectra;
  for (int i = 1; i <= count; ++i) {
    GeneratedSpectrum s;
    s.charge = 2 + i % 2;
    s.title = "big." + std::to_string(i) + "." + std::to_string(i) + "." + std::to_string(s.charge);
    s.precursorMz = 400 + 0.25 * (i % 4000);
    s.precursorIntensity = 1000 + i;
    s.retentionTime = 0.5 * i;
    for (int j = 0; j < 4; ++j) s.peaks.push_back({100 + 0.25 * ((i * 7) % 1000) + 300 * j, 0.5 * ((i * 13 + j) % 999 + 1)});
    spectra.push_back(s);
  }
  return spectra;
}

std::string mgf_text(const std::vector<GeneratedSpectrum> &spectra) {
  std::string text;
  char line[160];
  for (const GeneratedSpectrum &s : spectra) {
    snprintf(line, sizeof line, "BEGIN IONS\nTITLE=%s\nPEPMASS=%.2f %.0f\nCHARGE=%d+\nRTINSECONDS=%.1f\n", s.title.c_str(),
             s.precursorMz, s.precursorIntensity, s.charge, s.retentionTime);
    text += line;
    for (const auto &[mz, intensity] : s.peaks) {
      snprintf(line, sizeof line, "%.2f %.1f\n", mz, intensity);
      text += line;
    }
    text += "END IONS\n";
  }
  return text;
}

// An MGF file of 10,000 spectra that msconvert wrote condenses into mzXML and mzML, each
// run read back by msconvert with every spectrum's values, and the viewer finds spectra
// by their titles.
TEST_F(MgfCondenseTest, TenThousandSpectraWrittenByMsconvert) {
  std::string out;
  if (run_command("command -v msconvert", &out) != 0) GTEST_SKIP() << "msconvert is not installed";
  const std::vector<GeneratedSpectrum> spectra = generated_spectra(10000);
  install_.write("gen/gen.mgf", mgf_text(spectra));
  std::string base = install_.path();
  ASSERT_EQ(run_peer_command("cd '" + base + "' && msconvert gen/gen.mgf --mgf -o data/big --outfile big.mgf", &out), 0)
      << out;
  for (const char *format : {"mzXML", "mzML"}) {
    SCOPED_TRACE(format);
    std::string run = std::string("data/big.") + format;
    RunResult condensed = verb({"condense", config(), "data/big/big.mgf", "-o", run});
    ASSERT_EQ(condensed.status, 0) << condensed.err;
    EXPECT_EQ(condensed.out, run + ": 10000 scans\n");
    ASSERT_EQ(run_peer_command("cd '" + base + "' && msconvert " + run + " --mgf -o read --outfile " + format + ".mgf", &out),
              0)
        << out;
    std::vector<MgfSpectrum> read = parse_mgf(read_file(base + "/read/" + format + ".mgf"));
    ASSERT_EQ(read.size(), spectra.size());
    for (size_t k = 0; k < spectra.size(); ++k) {
      SCOPED_TRACE(spectra[k].title);
      EXPECT_EQ(read[k].precursorMz, spectra[k].precursorMz);
      EXPECT_EQ(read[k].precursorIntensity, spectra[k].precursorIntensity);
      EXPECT_EQ(read[k].charge, spectra[k].charge);
      EXPECT_NEAR(read[k].retentionTime, spectra[k].retentionTime, 1e-6);
      ASSERT_EQ(read[k].peaks, spectra[k].peaks);
    }
  }

  // The first, a middle and the last spectrum, by title, from the mzXML run and then from
  // the mzML run alone.
  for (const char *format : {"mzXML", "mzML"}) {
    if (strcmp(format, "mzML") == 0) std::filesystem::remove(install_.at("data/big.mzXML"));
    for (size_t k : {size_t{0}, size_t{4999}, size_t{9999}}) {
      const GeneratedSpectrum &s = spectra[k];
      SCOPED_TRACE(s.title + " from the " + format + " run");
      char line[80];
      snprintf(line, sizeof line, "filenameFontColor\t2\n%.4f\t%.0f\t%d", s.precursorMz, s.precursorIntensity,
               s.charge);
      std::string expected = line;
      for (const auto &[mz, intensity] : s.peaks) {
        snprintf(line, sizeof line, "\n%.2f\t%.1f", mz, intensity);
        expected += line;
      }
      RunResult viewed = verb({"view", config(), "data/big/" + s.title});
      EXPECT_EQ(viewed.status, 0) << viewed.err;
      EXPECT_EQ(viewed.out, expected);
    }
  }
}

}  // namespace
