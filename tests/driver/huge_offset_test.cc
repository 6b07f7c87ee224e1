// An index offset near 2^63 is checked against the file's size before anything is read
// there, so it is the damaged entry it is and nothing more: the viewer, the expansion and
// the console browser answer exactly as for an entry just beyond the end of the file,
// instead of failing at the end with "File close (fclose) failure".
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "harness/program_runner.h"

namespace {

const std::string kHuge = "9223372036854775000";

std::string golden() { return read_file(source_path("tests/golden/condense/three_scans.mzXML")); }

// The run with the entry of the given index text (from) holding offset instead; when the
// entry lies in the parentFileName index, the scan index after it moves, and its
// indexOffset with it.
std::string with_entry(const std::string &from, const std::string &offset, bool parent_file_index) {
  std::string run = golden();
  size_t at = run.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  std::string to = from.substr(0, from.find('>') + 1) + offset + "</offset>";
  run.replace(at, from.size(), to);
  if (parent_file_index) {
    std::string index_line = "<indexOffset>2239</indexOffset>";
    at = run.find(index_line);
    EXPECT_NE(at, std::string::npos);
    run.replace(at, index_line.size(),
                "<indexOffset>" + std::to_string(2239 + to.size() - from.size()) + "</indexOffset>");
  }
  return run;
}

// The same answer but for the file's size line, which differs with the offset's length.
std::string without_size_line(std::string out) {
  size_t at = out.find("file_size (bytes): ");
  if (at != std::string::npos) out.erase(at, out.find('\n', at) - at);
  return out;
}

// On ext4 a seek that far fails at once and the offset was always harmless; on tmpfs it
// succeeds and the read after it fails, which is where the fault showed. The scratch
// directories of these tests lie on tmpfs where the machine has one.
class OnTmpfs {
 public:
  OnTmpfs() {
    const char *old = getenv("TMPDIR");
    if (old != nullptr) saved_ = old, had_ = true;
    if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  }
  ~OnTmpfs() {
    if (had_) setenv("TMPDIR", saved_.c_str(), 1);
    else unsetenv("TMPDIR");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

// Just beyond the end, and near 2^63.
const std::string kBeyond = "99999999";

TEST(HugeOffsets, TheViewerTakesTheEntryAsDamaged) {
  OnTmpfs tmpfs;
  for (const std::string &offset : {kBeyond, kHuge}) {
    SCOPED_TRACE(offset);
    ScratchInstall install;
    std::string run = with_entry("<offset id=\"c.pkl\">616</offset>", offset, true);
    install.write("data/c.mzXML", run);
    RunResult r = run_program(install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/q/c.pkl&LCMode=0"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    // The other scans are still found (a.pkl is looked up in data/a.mzXML).
    install.write("data/a.mzXML", run);
    RunResult other = run_program(install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/q/a.pkl&LCMode=0"));
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(other.out.substr(0, 20), "filenameFontColor\t2\n") << other.out;
  }
}

TEST(HugeOffsets, TheExpansionAndTheBrowserAnswerAsForAnyOffsetBeyondTheEnd) {
  OnTmpfs tmpfs;
  RunResult expansion[2], browser[2];
  int i = 0;
  for (const std::string &offset : {kBeyond, kHuge}) {
    ScratchInstall install;
    install.write("data/run.mzXML", with_entry("<offset id=\"1\">616</offset>", offset, false));
    install.mkdir("data/out");
    expansion[i] = run_program(
        install.cgi_get("sifterMode=Scan-Binder&sifterDataFilename=data/run.mzXML&logFileDir=data/out/"));
    Invocation invocation;
    invocation.args = {"data/run.mzXML"};
    invocation.cwd = install.path();
    invocation.stdin_text = "1\n2\n";
    browser[i] = run_program(invocation);
    ++i;
  }
  EXPECT_EQ(without_size_line(expansion[1].out), without_size_line(expansion[0].out));
  EXPECT_EQ(expansion[1].status, expansion[0].status);
  EXPECT_EQ(without_size_line(browser[1].out), without_size_line(browser[0].out));
  EXPECT_EQ(browser[1].status, browser[0].status);
  EXPECT_EQ(browser[1].status, 0);
  // Scan 2 is shown as ever.
  EXPECT_NE(browser[1].out.find("\t\tprecursorMz\t"), std::string::npos) << browser[1].out;
}

}  // namespace
