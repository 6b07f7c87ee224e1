// The console setting, end to end through the built program.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "harness/program_runner.h"

namespace {

// An indexed file whose three scans and index are laid out as the writer lays them out;
// eol is the line end, extra is appended after the scan index.
std::string indexed_file(const std::string &eol, bool with_parent_index, int64_t *index_at) {
  // The text is built strictly from front to back, so its size at any moment is the offset of
  // whatever is added next. The offsets in both indexes are recorded that way and remain right for
  // either line end.
  std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + eol + "<mzXML>" + eol +
                     "<msRun scanCount=\"3\">";
  std::vector<size_t> scans;
  for (int k = 1; k <= 3; ++k) {
    text += eol;
    // Taken after the line end has been added, so the offset is that of the tab in front of
    // "<scan".
    scans.push_back(text.size());
    text += "\t<scan num=\"" + std::to_string(k) + "\"" + eol + "\t\tmsLevel=\"2\">" + eol + "\t</scan>";
  }
  text += eol + "</msRun>";
  size_t parent_at = 0;
  if (with_parent_index) {
    text += eol;
    parent_at = text.size();
    text += "<index name=\"parentFileName\">";
    for (int k = 1; k <= 3; ++k)
      text += eol + "\t<offset id=\"f" + std::to_string(k) + ".pkl\">" + std::to_string(scans[k - 1]) + "</offset>";
    text += eol + "</index>";
  }
  text += eol;
  *index_at = static_cast<int64_t>(text.size());
  text += "<index name=\"scan\">";
  for (int k = 1; k <= 3; ++k)
    text += eol + "\t<offset id=\"" + std::to_string(k) + "\">" + std::to_string(scans[k - 1]) + "</offset>";
  text += eol + "</index>";
  text += eol + "<indexOffset>" + std::to_string(*index_at) + "</indexOffset>";
  if (with_parent_index)
    text += eol + "<indexOffset name=\"parentFileName\">" + std::to_string(parent_at) + "</indexOffset>";
  text += eol + "<sha1>0000000000000000000000000000000000000000</sha1>" + eol + "</mzXML>" + eol;
  return text;
}

// What the browser writes before its first prompt: the index listing between the lines
// naming the file.
std::string opening(const std::string &name, size_t size, int64_t offset, int scans) {
  // An offset of -1 is what the browser reports when no indexOffset was found. A negative scan
  // count leaves out the lines about reading the index, for files whose index cannot be used.
  std::string out = " Entering interactive mode\n before opening file: " + name +
                    "\n\n<BR>file_size (bytes): " + std::to_string(size) +
                    "\n<br><indexOffset> Offset found at " + std::to_string(offset);
  if (scans >= 0) out += "\n<BR>Reading the scan index....\n Done. Found " + std::to_string(scans) + " scans\n";
  return out + " opened file: " + name + "\n";
}

std::string prompt(int scans) {
  return "\nEnter a scan number (1-" + std::to_string(scans) + ") or 'q' to quit: ";
}

// The whole run when standard input gives no reply: one prompt, then the end of input
// quits.
std::string listing(const std::string &name, size_t size, int64_t offset, int scans) {
  return opening(name, size, offset, scans) + prompt(scans < 0 ? 0 : scans) + "\nQuit.\n";
}

// No standard input text is set, so the browser meets the end of input at its first prompt and
// quits.
RunResult run_console(const ScratchDir &dir, std::vector<std::string> args) {
  Invocation invocation;
  invocation.args = std::move(args);
  invocation.cwd = dir.path();
  return run_program(invocation);
}

TEST(Console, UsageForOtherExtensions) {
  ScratchDir dir;
  // The extension must match mzXML exactly, including case, and an empty one is refused as well.
  for (const char *name : {"run.MZXML", "run.txt", "run.mzxml", "run."}) {
    RunResult r = run_console(dir, {name});
    EXPECT_EQ(r.out, " USAGE:  scanBinder somefile.mzXML scan#\n\n") << name;
    EXPECT_EQ(r.status, 1);
  }
}

TEST(Console, UsageNamesArgvZero) {
  ScratchDir dir;
  Invocation invocation;
  invocation.argv0 = "/opt/lith/lithbin/scanBinder";
  invocation.args = {"x.raw"};
  invocation.cwd = dir.path();
  RunResult r = run_program(invocation);
  EXPECT_EQ(r.out, " USAGE:  /opt/lith/lithbin/scanBinder somefile.mzXML scan#\n\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Console, BareNameIsTakenAsMzXML) {
  ScratchDir dir;
  // A name without a dot is compared as a whole, so this passes the extension check and fails only
  // because the file is absent. The further arguments change nothing in the output.
  RunResult r = run_console(dir, {"mzXML", "7", "extra"});
  EXPECT_EQ(r.out, " Entering interactive mode\n before opening file: mzXML\n\n<BR>File dose not exist: mzXML");
  EXPECT_EQ(r.status, 1);
}

TEST(Console, IndexListingOfWellFormedFiles) {
  struct Case {
    const char *name;
    std::string eol;
    bool parent_index;
  } cases[] = {{"lf", "\n", false}, {"parent-index", "\n", true}, {"crlf", "\r\n", true}};
  for (const auto &c : cases) {
    ScratchDir dir;
    int64_t index_at = 0;
    std::string bytes = indexed_file(c.eol, c.parent_index, &index_at);
    dir.write("run.mzXML", bytes);
    RunResult r = run_console(dir, {"run.mzXML"});
    EXPECT_EQ(r.out, listing("run.mzXML", bytes.size(), index_at, 3)) << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// A file whose scan index cannot be used is read once for its scans, which one line says.
TEST(Console, DamagedIndexesAreReplacedByReadingTheFile) {
  int64_t index_at = 0;
  std::string good = indexed_file("\n", false, &index_at);
  std::string garbage;
  // A fixed formula gives the same bytes on every run. As 7919 is odd, 256 steps pass through all
  // byte values, zeros and line feeds included.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
  // The scan index itself is still in the file, but nothing says where it starts, so the three
  // scans have to be found by reading.
  std::string no_offset = good.substr(0, good.find("<indexOffset>")) + "</mzXML>\n";
  std::string past_end = good;
  // The leading '>' makes the match start at the beginning of the number, and the + 1 covers it in
  // the replaced length. The new offset lies far beyond the few hundred bytes of the file.
  past_end.replace(past_end.find(">" + std::to_string(index_at) + "</indexOffset>"),
                   std::to_string(index_at).size() + 1, ">99999999");
  struct Case {
    const char *name;
    std::string bytes;
    int64_t offset;
    int found;
  } cases[] = {
      {"empty", "", -1, 0},
      {"no indexOffset", no_offset, -1, 3},
      {"offset past end", past_end, 99999999, 3},
      {"garbage", garbage, -1, 0},
      {"offset zero", "<indexOffset>0</indexOffset>\n", 0, 0},
      {"negative offset", "<indexOffset>-40</indexOffset>\n", -40, 0},
  };
  for (const auto &c : cases) {
    ScratchDir dir;
    dir.write("run.mzXML", c.bytes);
    RunResult r = run_console(dir, {"run.mzXML"});
    std::string lines = opening("run.mzXML", c.bytes.size(), c.offset, -1);
    // The notice belongs between the reported offset and the line saying that the file is open,
    // where a usable index would have been listed.
    lines.insert(lines.find(" opened file:"),
                 "\nNo usable scan index: " + std::to_string(c.found) + " scans found by reading the file.\n");
    EXPECT_EQ(r.out, lines + prompt(c.found) + "\nQuit.\n") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_FALSE(r.signaled) << c.name;
  }
}

TEST(Console, ShortFileIsSearchedWhole) {
  ScratchDir dir;
  int64_t index_at = 0;
  std::string bytes = indexed_file("\n", false, &index_at);
  // The file must be shorter than the 512 bytes searched at the end of longer files; if it grew
  // past that, this test would no longer cover the short case.
  ASSERT_LT(bytes.size(), 512u);
  dir.write("short.mzXML", bytes);
  RunResult r = run_console(dir, {"short.mzXML"});
  EXPECT_EQ(r.out, listing("short.mzXML", bytes.size(), index_at, 3));
}

TEST(Console, IndexOffsetFoundInTheLast512BytesOfALongFile) {
  ScratchDir dir;
  int64_t index_at = 0;
  std::string bytes = indexed_file("\n", true, &index_at);
  // Padding before the index moves it, so rebuild with the offset shifted accordingly.
  std::string padding = "<!--" + std::string(5000, '-') + "-->\n";
  // The padding goes in behind the scans, so their offsets stay valid and only the two index
  // offsets have to move, each by 5008 bytes.
  size_t insert_at = bytes.find("</msRun>");
  bytes.insert(insert_at, padding);
  // Replaces the number between the tag's '>' and the next '<' with one increased by the padding.
  // The number may gain a digit without harm, because the indexes it points to lie before it in
  // the file.
  auto shift = [&](const std::string &tag) {
    size_t at = bytes.find(tag);
    size_t start = bytes.find('>', at) + 1;
    size_t end = bytes.find('<', start);
    int64_t value = std::stoll(bytes.substr(start, end - start)) + static_cast<int64_t>(padding.size());
    bytes.replace(start, end - start, std::to_string(value));
    return value;
  };
  int64_t moved = shift("<indexOffset>");
  shift("<indexOffset name=");
  dir.write("long.mzXML", bytes);
  RunResult r = run_console(dir, {"long.mzXML"});
  EXPECT_EQ(r.out, listing("long.mzXML", bytes.size(), moved, 3));
}

TEST(Console, UnreadableFileEndsWithTheErrorBlock) {
  ScratchDir dir;
  // A directory passes the extension check and can be opened, so the failure comes from the first
  // read. The console gets the error as plain text and no prompt follows.
  dir.mkdir("dir.mzXML");
  RunResult r = run_console(dir, {"dir.mzXML"});
  // Said when the file is opened, with its name and the system's reason.
  EXPECT_EQ(r.out, " Entering interactive mode\n before opening file: dir.mzXML\n"
                   "\nERROR MESSAGE\n-------------\n\nFile read (fread) failure.\n"
                   "Function: openMZXMLfileForReading\nFilename = dir.mzXML.\n"
                   "\nSystem error message: Is a directory.\n");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
