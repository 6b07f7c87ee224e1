// A run replaced between the look at its name and the open (condensed again while it is
// read): the size and every read come from the one opened descriptor, so the reader sees
// the new file whole. The replacement is made at the worst moment through the
// system-call table: after every look at the name, just before the open.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/scan_records.h"
#include "support/gen.h"

namespace {

std::string run_name, replacement_name;
bool replaced = false;

FILE *replace_then_open(const char *name, const char *mode) {
  if (!replaced && run_name == name) {
    replaced = true;
    rename(replacement_name.c_str(), run_name.c_str());
  }
  return fopen(name, mode);
}

// A larger run than the golden one of the same three names: 150 peaks a scan.
std::string larger_run() {
  ScratchInstall install;
  install.write("data/run.raw", "raw\n");
  std::string names;
  for (const char *name : {"c.pkl", "a.pkl", "b.pkl"}) {
    std::string text = "500.25\t1000\t2\n";
    for (int i = 0; i < 150; ++i) text += std::to_string(100 + i) + ".5\t" + std::to_string(10 + i) + "\n";
    install.write(std::string("data/pkl/") + name, text);
    names += std::string(names.empty() ? "" : "%0D%0A") + name;
  }
  RunResult r = run_program(install.cgi_get("sifterMode=Scan-Binder&queryFiles=" + names +
                                            "&queryDir=data/pkl/&logFileDir=data/&output_filename=run.mzXML"
                                            "&sifterDataFilename=data/run.raw"));
  EXPECT_EQ(r.status, 0) << r.out;
  return read_file(install.at("data/run.mzXML"));
}

class ReplacedRun : public FatalTest {};

TEST_F(ReplacedRun, TheScanIndexIsReadFromTheFileOpened) {
  ScratchDir dir;
  std::string old_bytes = read_file(source_path("tests/golden/condense/three_scans.mzXML"));
  std::string new_bytes = larger_run();
  ASSERT_GT(new_bytes.size(), old_bytes.size() + 1000);
  run_name = dir.write("run.mzXML", old_bytes);
  replacement_name = dir.write("new.mzXML", new_bytes);
  replaced = false;
  gen_syscalls.fopen_fn = replace_then_open;

  StdoutCapture progress;
  int count = 0;
  int64_t *offsets = nullptr;
  FILE *stream = openMZXMLscanIndex(run_name.c_str(), &count, &offsets);
  std::string out = progress.finish();
  ASSERT_TRUE(replaced);
  EXPECT_NE(out.find("file_size (bytes): " + std::to_string(new_bytes.size())), std::string::npos) << out;
  ASSERT_EQ(count, 3) << out;
  for (int k = 1; k <= count; ++k) {
    ASSERT_LT(offsets[k], static_cast<int64_t>(new_bytes.size()));
    EXPECT_EQ(new_bytes.compare(static_cast<size_t>(offsets[k]), 6, "\t<scan"), 0) << "scan " << k;
    ScanRecord *scan = nullptr;
    PrecursorRecord *precursor = nullptr;
    ParentFileRecord *parent = nullptr;
    readScanHeaderMZXMLfile(stream, offsets[k], &scan, &precursor, &parent);
    EXPECT_EQ(scan->peaksCount, 150) << "scan " << k;
    freeScanRecord(scan);
    gen_free(precursor, "test");
    gen_free(const_cast<char *>(parent->parentFileName), "test");
    freeParentFileRecords(parent, 1);
  }
  gen_free(offsets, "test");
  gen_close_stream(stream, "test");
}

}  // namespace
