// Expanding an mzXML run into PKL files, end to end through the built program in the CGI
// setting: the files written, their bytes, the progress lines and where the job stops.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "support/gen.h"

namespace {

const char *const kId = "0123456789ABCDEF0123456789ABCDEF01234567";

struct Scan {
  std::string name;  // parentFileName
  int32_t ms_level;
  double precursor_mz;
  double precursor_intensity;
  int32_t charge;
  std::vector<PeakPair> peaks;
};

// A run as the condensing job writes it: peak-list attributes, one scanOrigin per scan.
void write_run(const std::string &path, const std::string &data_file, const std::vector<Scan> &scans) {
  auto count = static_cast<int32_t>(scans.size());
  FILE *stream = openMZXMLfileForWriting(count, path.c_str());
  writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data_file.c_str(), data_file.c_str(), schemaRevision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  std::vector<const char *> ids;
  for (int32_t i = 0; i < count; ++i) {
    const Scan &s = scans[static_cast<size_t>(i)];
    auto peak_count = static_cast<int32_t>(s.peaks.size());
    PeaksRecord *peaks = newPeaksRecord(s.peaks.data(), peak_count);
    ScanRecord *scan = newScanRecord(i + 1, s.ms_level, peak_count, nullptr, nullptr, 1, 0, 0, -1.0, -1.0, 0, 0,
                                     0, 0, 0, 0, 0, -1, -1, nullptr);
    PrecursorRecord *precursor = newPrecursorRecord(s.precursor_mz, 0, s.charge, s.precursor_intensity);
    ParentFileRecord *origin = newParentFileRecord(1, gen_copy_string(kId, "test"), s.name.c_str());
    writeMZXMLscan(stream, scan, peaks, precursor, origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
    freePeaksRecord(peaks);
    freeScanRecord(scan);
    gen_free(precursor, "test");
    freeParentFileRecords(origin, 1);
    ids.push_back(s.name.c_str());
  }
  writeMZXMLfooter(stream, path.c_str(), ids.data(), count);
  closeMZXMLfileForWriting(stream, "Function: test");
}

std::vector<PeakPair> many_peaks(int count) {
  std::vector<PeakPair> peaks;
  for (int i = 0; i < count; ++i) peaks.push_back({150.0 + i * 3.17, (i * 37) % 101 + 0.5});
  return peaks;
}

class ExpandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    out_dir_ = install_.mkdir("out");
    data_file_ = install_.write("run7.raw", "raw data of run 7");
  }

  // Writes run.mzXML into the installation and expands it.
  RunResult expand(const std::vector<Scan> &scans, int file_size_limit = -1) {
    write_run(install_.at("run.mzXML"), data_file_, scans);
    return expand_named("run.mzXML", file_size_limit);
  }

  RunResult expand_named(const std::string &run, int file_size_limit = -1) {
    CgiRequest request = expand_request(run, "out/");
    request.file_size_limit = file_size_limit;
    return run_cgi_request(install_, request);
  }

  // Everything the run writes before its first scan: the dispatch lines, then the
  // index reader's.
  std::string opening_lines(int scans) const {
    std::string bytes = read_file(install_.at("run.mzXML"));
    size_t at = bytes.rfind("<indexOffset>");
    std::string offset = bytes.substr(at + 13, bytes.find('<', at + 13) - at - 13);
    return "\n<BR>Converting from mzXML to PKL\n<BR>LC run filename: run.mzXML\n<BR>ouput directory: out/"
           "\n<BR>file_size (bytes): " + std::to_string(bytes.size()) +
           "\n<br><indexOffset> Offset found at " + offset +
           "\n<BR>Reading the scan index....\n Done. Found " + std::to_string(scans) + " scans\n";
  }

  ScratchInstall install_;
  std::string out_dir_, data_file_;
};

TEST_F(ExpandTest, ThreeFragmentScansBecomeThreeFiles) {
  std::vector<Scan> scans = {
      {"run7.1001.1001.2.pkl", 2, 785.12346, 5000.4, 2, {{100.004, 1.04}, {200.5, 2.06}}},
      {"run7.1002.1002.3.pkl", 2, 500.25, 1234.6, 3, {{100, 10}, {200.126, 20.04}, {310.5, 0.25}}},
      {"run7.1003.1003.1.pkl", 3, 1500.0, 0.5, 1, {{99.995, 1.25}}},
  };
  RunResult r = expand(scans);
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<std::string> names = {scans[0].name, scans[1].name, scans[2].name};
  EXPECT_EQ(list_files(out_dir_), names);
  // Peaks travel as 32-bit floats: 1.04 comes back as 1.0399999..., 0.25 and 200.5 exactly;
  // intensities 0.5 and 1.25 are ties, rounded to even as printf rounds them.
  EXPECT_EQ(read_file(out_dir_ + "/" + names[0]), "785.1235\t5000\t2\n100.00\t1.0\n200.50\t2.1");
  EXPECT_EQ(read_file(out_dir_ + "/" + names[1]), "500.2500\t1235\t3\n100.00\t10.0\n200.13\t20.0\n310.50\t0.2");
  EXPECT_EQ(read_file(out_dir_ + "/" + names[2]), "1500.0000\t0\t1\n100.00\t1.2");

  std::string expected = opening_lines(3);
  expected += std::string("\n<BR>num 1 msLevel 2 parentFileName run7.1001.1001.2.pkl parentFileID ") + kId +
              " precursorMz 785.123460 peaksCount 2"
              "\n<BR>Wrote file: out/run7.1001.1001.2.pkl peaksCount read 2 Final sha1 " +
              sha1sum(out_dir_ + "/" + names[0]) + " 200.500000  2.060000";
  expected += std::string("\n<BR>num 2 msLevel 2 parentFileName run7.1002.1002.3.pkl parentFileID ") + kId +
              " precursorMz 500.250000 peaksCount 3"
              "\n<BR>Wrote file: out/run7.1002.1002.3.pkl peaksCount read 3 Final sha1 " +
              sha1sum(out_dir_ + "/" + names[1]) + " 310.500000  0.250000";
  expected += std::string("\n<BR>num 3 msLevel 3 parentFileName run7.1003.1003.1.pkl parentFileID ") + kId +
              " precursorMz 1500.000000 peaksCount 1"
              "\n<BR>Wrote file: out/run7.1003.1003.1.pkl peaksCount read 1 Final sha1 " +
              sha1sum(out_dir_ + "/" + names[2]) + " 99.995003  1.250000";
  EXPECT_EQ(r.out, expected);
}

// A run larger than the memory window the scans are read through: every scan is still
// found, and a damaged scan far into the file is reported at its offset in the file.
TEST_F(ExpandTest, ALongRunIsReadWholeAndADamagedScanIsReportedAtItsFileOffset) {
  const int count = 700;
  std::vector<Scan> scans;
  for (int i = 0; i < count; ++i)
    scans.push_back({"run7." + std::to_string(1000 + i) + ".pkl", 2, 400.0 + i, 10.0, 2, many_peaks(225)});
  RunResult whole = expand(scans);
  ASSERT_EQ(whole.status, 0) << whole.out.substr(0, 2000);
  std::string run = read_file(install_.at("run.mzXML"));
  ASSERT_GT(run.size(), size_t{1} << 20);
  EXPECT_EQ(list_files(out_dir_).size(), static_cast<size_t>(count));
  EXPECT_EQ(read_file(out_dir_ + "/run7.1699.pkl").substr(0, 15), "1099.0000\t10\t2\n");

  // compressedLen one short in scan 600: the file keeps its size and its offsets.
  size_t scan_at = run.find("<scan num=\"600\"");
  ASSERT_NE(scan_at, std::string::npos);
  size_t length_at = run.find("compressedLen=\"", scan_at) + 15;
  size_t length_end = run.find('"', length_at);
  std::string shorter = std::to_string(std::stoi(run.substr(length_at, length_end - length_at)) - 1);
  shorter.insert(0, length_end - length_at - shorter.size(), ' ');
  run.replace(length_at, length_end - length_at, shorter);
  for (const auto &name : list_files(out_dir_)) std::remove((out_dir_ + "/" + name).c_str());
  install_.write("damaged.mzXML", run);
  RunResult damaged = expand_named("damaged.mzXML");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(list_files(out_dir_).size(), size_t{599});
  std::string tail = " peaksCount 225Can not parse mzXML: peaks data of scan at offset " +
                     std::to_string(scan_at - 1) + " is damaged or incomplete.\n";
  ASSERT_GE(damaged.out.size(), tail.size());
  EXPECT_EQ(damaged.out.substr(damaged.out.size() - tail.size()), tail);
  EXPECT_NE(damaged.out.find("\n<BR>num 600 msLevel 2 parentFileName run7.1599.pkl"), std::string::npos);
}

TEST_F(ExpandTest, AnExistingFileIsReplaced) {
  install_.write("out/a.pkl", "an older peak list that is longer than the new one\n");
  RunResult r = expand({{"a.pkl", 2, 400.0, 10.0, 2, {{120.0, 3.0}}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_file(out_dir_ + "/a.pkl"), "400.0000\t10\t2\n120.00\t3.0");
  EXPECT_EQ(list_files(out_dir_), std::vector<std::string>{"a.pkl"});
}

// The second scan's fate: written under its own name or a generated one, skipped as a
// survey scan, or refused with a line naming it; what came before stays.
TEST_F(ExpandTest, EachScanIsWrittenSkippedOrRefused) {
  struct Case {
    const char *what;
    Scan second;
    const char *header;  // the second scan's line
    std::string after;   // what follows it
    int status;
    std::vector<std::string> files;
  } cases[] = {
      {"survey scan", {"b.pkl", 1, 0, 0, 0, {{100, 5}, {150, 6}}},
       "\n<BR>num 2 msLevel 1 parentFileName b.pkl parentFileID %s precursorMz 0.000000 peaksCount 2",
       "\n<BR>MS1 scans skipped: 1", 0, {"a.pkl"}},
      {"no peaks", {"b.pkl", 2, 500.0, 10.0, 2, {}},
       "\n<BR>num 2 msLevel 2 parentFileName b.pkl parentFileID %s precursorMz 500.000000 peaksCount 0",
       "\n<BR>Wrote file: out/b.pkl peaksCount read 0 Final sha1 @ 0.000000  0.000000", 0, {"a.pkl", "b.pkl"}},
      {"no precursor m/z", {"b.pkl", 2, 0.0, 10.0, 2, {{100, 5}}},
       "\n<BR>num 2 msLevel 2 parentFileName b.pkl parentFileID %s precursorMz 0.000000 peaksCount 1",
       "\n<BR>No file written for scan 2: it has no precursor m/z", 1, {"a.pkl"}},
      {"one-character name", {"b", 2, 500.0, 10.0, 2, {{100, 5}}},
       "\n<BR>num 2 msLevel 2 parentFileName b parentFileID %s precursorMz 500.000000 peaksCount 1",
       "\n<BR>Wrote file: out/b peaksCount read 1 Final sha1 @ 100.000000  5.000000", 0, {"a.pkl", "b"}},
      {"name \".\"", {".", 2, 500.0, 10.0, 2, {{100, 5}}},
       "\n<BR>num 2 msLevel 2 parentFileName . parentFileID %s precursorMz 500.000000 peaksCount 1",
       "\n<BR>No file written: unsafe parentFileName .", 1, {"a.pkl"}},
      // No peak list named: the name other converters give, the charge 1 when it is 0.
      {"empty name", {"", 2, 500.0, 10.0, 0, {{100, 5}}},
       "\n<BR>num 2 msLevel 2 parentFileName  parentFileID %s precursorMz 500.000000 peaksCount 1",
       "\n<BR>Wrote file: out/run.2.2.1.pkl peaksCount read 1 Final sha1 @ 100.000000  5.000000", 0,
       {"a.pkl", "run.2.2.1.pkl"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto &name : list_files(out_dir_)) std::remove((out_dir_ + "/" + name).c_str());
    RunResult r = expand({{"a.pkl", 2, 400.0, 10.0, 2, {{120.0, 3.0}}}, c.second});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(list_files(out_dir_), c.files);
    char second[512];
    snprintf(second, sizeof second, c.header, kId);
    std::string after = c.after;
    size_t digest = after.find('@');
    if (digest != std::string::npos) after.replace(digest, 1, sha1sum(out_dir_ + "/" + c.files.back()));
    std::string first = std::string("\n<BR>num 1 msLevel 2 parentFileName a.pkl parentFileID ") + kId +
                        " precursorMz 400.000000 peaksCount 1\n<BR>Wrote file: out/a.pkl peaksCount read 1 Final sha1 " +
                        sha1sum(out_dir_ + "/a.pkl") + " 120.000000  3.000000";
    EXPECT_EQ(r.out, opening_lines(2) + first + second + after);
  }
  // A scan without peaks comes back as the peak list it was: the parent line alone.
  expand({{"a.pkl", 2, 400.0, 10.0, 2, {{120.0, 3.0}}}, {"b.pkl", 2, 500.0, 10.0, 2, {}}});
  EXPECT_EQ(read_file(out_dir_ + "/b.pkl"), "500.0000\t10\t2");
}

// Names in the file must not steer where the files go.
TEST_F(ExpandTest, ANameThatLeavesTheOutputDirectoryIsRefused) {
  install_.mkdir("out/a");
  for (std::string name : {"../x.pkl", "a/b.pkl", "a\\b.pkl", "..", "/tmp/x.pkl", "a/"}) {
    SCOPED_TRACE(name);
    RunResult r = expand({{name, 2, 500.0, 10.0, 2, {{100, 5}}}});
    EXPECT_EQ(r.status, 1);
    std::string tail = " precursorMz 500.000000 peaksCount 1\n<BR>No file written: unsafe parentFileName " + name;
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(tail.size(), r.out.size())), tail);
    EXPECT_TRUE(list_files(out_dir_).empty());
    EXPECT_FALSE(file_exists(install_.at("x.pkl")));
  }
  // Nothing outside logFileDir: the installation holds what it held.
  EXPECT_FALSE(file_exists(install_.at("lithbin/x.pkl")));
}

TEST_F(ExpandTest, ValuesFromTheFileAreEscapedInThePage) {
  RunResult r = expand({{"<b>&\"x\".pkl", 2, 500.0, 10.0, 2, {{100, 5}}}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(file_exists(out_dir_ + "/<b>&\"x\".pkl"));
  EXPECT_NE(r.out.find("parentFileName &lt;b&gt;&amp;&quot;x&quot;.pkl parentFileID"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n<BR>Wrote file: out/&lt;b&gt;&amp;&quot;x&quot;.pkl peaksCount read 1"), std::string::npos);
  EXPECT_EQ(r.out.find("<b>"), std::string::npos);

  RunResult unsafe = expand({{"<i>/x.pkl", 2, 500.0, 10.0, 2, {{100, 5}}}});
  EXPECT_EQ(unsafe.status, 1);
  EXPECT_NE(unsafe.out.find("\n<BR>No file written: unsafe parentFileName &lt;i&gt;/x.pkl"), std::string::npos);
}

// A full disk: the file being written never appears half-written under its name, an
// earlier file of that name stays as it was, and no temporary file is left behind.
TEST_F(ExpandTest, AFullDiskLeavesEarlierFilesIntact) {
  std::string old_text = "old peak list of b";
  install_.write("out/b.pkl", old_text);
  RunResult r = expand({{"a.pkl", 2, 400.0, 10.0, 2, {{120.0, 3.0}}}, {"b.pkl", 2, 500.0, 10.0, 2, many_peaks(225)}},
                       1000);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(out_dir_ + "/b.pkl"), old_text);
  EXPECT_EQ(read_file(out_dir_ + "/a.pkl"), "400.0000\t10\t2\n120.00\t3.0");
  EXPECT_EQ(list_files(out_dir_), (std::vector<std::string>{"a.pkl", "b.pkl"}));
  std::string page = kErrorPageHead + "File write (fwrite) failure.\n<BR>Function: expand_mzXML_to_pkl\n<BR>"
                                      "Filename = out/b.pkl.\n<BR>System error message: File too large.\n<BR></BODY>";
  size_t at = r.out.find("\n<BR>num 2 ");
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string second = r.out.substr(at);
  EXPECT_EQ(second.substr(second.find(" peaksCount 225") + 15), page);
}

TEST_F(ExpandTest, AnOutputDirectoryThatCannotTakeTheFileEndsTheRun) {
  CgiRequest request = expand_request("run.mzXML", "missing/");
  write_run(install_.at("run.mzXML"), data_file_, {{"a.pkl", 2, 400.0, 10.0, 2, {{120.0, 3.0}}}});
  RunResult r = run_cgi_request(install_, request);
  EXPECT_EQ(r.status, 1);
  std::string page = kErrorPageHead + "File open (fopen) failure.\n<BR>Function: expand_mzXML_to_pkl\n<BR>"
                                      "Filename = missing/a.pkl.\n<BR>System error message: No such file or "
                                      "directory.\n<BR></BODY>";
  ASSERT_GE(r.out.size(), page.size());
  EXPECT_EQ(r.out.substr(r.out.size() - page.size()), page);
  EXPECT_FALSE(file_exists(install_.at("missing")));
}

TEST_F(ExpandTest, AnOutputNameOfTheBufferSizeIsRefused) {
  // logFileDir and the name together: 1023 bytes still fit, 1024 do not.
  std::string name(200, 'n');
  name.replace(name.size() - 4, 4, ".pkl");
  for (size_t total : {1023u, 1024u}) {
    SCOPED_TRACE(total);
    // Components of at most 100 bytes, each with its separator.
    std::string dir;
    for (size_t left = total - name.size(); left > 0;) {
      size_t part = left > 100 ? (left - 100 == 1 ? 99 : 100) : left;
      dir += std::string(part - 1, static_cast<char>('a' + dir.size() % 26)) + "/";
      left -= part;
    }
    install_.mkdir(dir);
    write_run(install_.at("run.mzXML"), data_file_, {{name, 2, 400.0, 10.0, 2, {{120.0, 3.0}}}});
    RunResult r = run_cgi_request(install_, expand_request("run.mzXML", dir));
    if (total == 1023) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(read_file(install_.at(dir + name)), "400.0000\t10\t2\n120.00\t3.0");
    } else {
      EXPECT_EQ(r.status, 1);
      std::string page = kErrorPageHead + "Output file name too long (1024 bytes, at most 1023).\n<BR>"
                                          "Function: expand_mzXML_to_pkl\n<BR>Filename = " + dir + name +
                         ".\n<BR></BODY>";
      ASSERT_GE(r.out.size(), page.size());
      EXPECT_EQ(r.out.substr(r.out.size() - page.size()), page);
      EXPECT_TRUE(list_files(install_.at(dir)).empty());
    }
  }
}

TEST_F(ExpandTest, AMissingRunFileStopsBeforeAnything) {
  struct Case {
    std::string request;
    std::string shown;
  } cases[] = {
      {"gone.mzXML", "gone.mzXML"},
      {"%3Cb%3Egone.mzXML", "&lt;b&gt;gone.mzXML"},
  };
  for (const auto &c : cases) {
    RunResult r = expand_named(c.request);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\n<BR>Converting from mzXML to PKL\n<BR>LC run filename: " + c.shown +
                         "\n<BR>ouput directory: out/\n<BR>File dose not exist: " + c.shown);
    EXPECT_TRUE(list_files(out_dir_).empty());
  }
}

// Runs from other programs carry survey scans and no peak-list names: every fragment
// scan becomes RUN.SCAN.SCAN.CHARGE.pkl with the peaks its writer's own reader exports,
// every survey scan is skipped and counted, and a fragment scan without a precursor m/z
// stops the run with a line naming it.
TEST_F(ExpandTest, RunsFromOtherProgramsAreExpanded) {
  struct Case {
    const char *sample;
    int status;
    int files;
    const char *tail;  // the end of the output
  } cases[] = {
      {"bruker_compassxport_A1-0_A1.mzXML", 0, 0, "\n<BR>MS1 scans skipped: 1"},
      {"msconvert3_32bit_zlib_from_tiny.mzXML", 0, 1, "\n<BR>MS1 scans skipped: 2"},
      {"msconvert3_default_from_tiny.mzXML", 0, 1, "\n<BR>MS1 scans skipped: 2"},
      {"openms26_FileConverter_of_layout_sample.mzXML", 0, 2, " 357.249603  2210.500000"},
      // The file written before the refused scan stays.
      {"openms_dev_FileConverter_6_output.mzXML", 1, 1, "\n<BR>No file written for scan 5: it has no precursor m/z"},
      // indexOffset 0: the scans are found by reading the file, and the damage named.
      {"openms_old_OpenSwathWorkflow_2_input.mzXML", 0, 95, "\n<BR>MS1 scans skipped: 19"},
      {"pwiz1_example_tiny.pwiz.mzXML", 0, 1, "\n<BR>MS1 scans skipped: 2"},
      {"pyteomics_test_Thermo2mzXML.mzXML", 0, 1, "\n<BR>MS1 scans skipped: 1"},
      {"tpp_amztpp_test_pwiz2.mzXML", 0, 83, "\n<BR>MS1 scans skipped: 17"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.sample);
    for (const auto &name : list_files(out_dir_)) std::remove((out_dir_ + "/" + name).c_str());
    install_.write("sample.mzXML", read_file(data_path(std::string("samples/") + c.sample)));
    RunResult r = expand_named("sample.mzXML");
    EXPECT_EQ(r.status, c.status);
    std::string tail = c.tail;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    std::vector<std::string> files = list_files(out_dir_);
    EXPECT_EQ(files.size(), static_cast<size_t>(c.files));
    for (const auto &name : files) EXPECT_EQ(name.rfind("sample.", 0), 0u) << name;
  }
}

}  // namespace
