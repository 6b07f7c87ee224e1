#include "runs/mzxml/read/scan_lookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/viewer_extract.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/condensed_run.h"
#include "runs/mzxml/wide_run.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "support/gen.h"

namespace {

// Index lines as getLinesFromXMLfile gives them: mutable, one per entry.
struct Lines {
  explicit Lines(const std::vector<std::string> &texts) {
    for (const auto &t : texts) storage.emplace_back(t.begin(), t.end()), storage.back().push_back('\0');
    for (auto &s : storage) pointers.push_back(s.data());
  }
  char **data() { return pointers.data(); }
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<std::vector<char>> storage;
  std::vector<char *> pointers;
};

// The index's lookup as the viewer makes it: the lines read from one text, where the
// name's bytes are searched for; it must give what reading line by line gives.
int64_t find_in_index(const std::vector<std::string> &texts, const char *name) {
  std::string text;
  for (const std::string &t : texts) text += t + "\n";
  FILE *stream = fmemopen(text.data(), text.size(), "r");
  EXPECT_NE(stream, nullptr);
  ParentFileIndex index;
  readParentFileIndex(stream, static_cast<int64_t>(text.size()), 0, &index);
  int64_t offset = findScanOffsetInIndex(&index, name);
  closeParentFileIndex(&index, "test");
  // Read a part at a time, parts cutting lines anywhere: the same answer.
  for (size_t part : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
    FILE *again = fmemopen(text.data(), text.size(), "r");
    int64_t streamed = -2;
    bool held = findScanOffsetInRun(again, static_cast<int64_t>(text.size()), 0, name, &streamed, part);
    EXPECT_EQ(held, !text.empty()) << name << ", parts of " << part;
    EXPECT_EQ(streamed, offset) << name << ", parts of " << part;
    fclose(again);
  }
  return offset;
}

int64_t find(const std::vector<std::string> &texts, const char *name) {
  Lines lines(texts);
  int64_t offset = findScanOffset(lines.data(), lines.count(), name);
  EXPECT_EQ(find_in_index(texts, name), offset) << name;
  return offset;
}

const std::string kOpen = "<index name=\"parentFileName\">";
std::string entry(const std::string &id, const std::string &offset) {
  return "\t<offset id=\"" + id + "\">" + offset + "</offset>";
}

TEST(FindScanOffset, TheIdMustEqualTheNameAfterUnescaping) {
  const std::vector<std::string> index = {
      kOpen,
      entry("11.pkl", "100"),
      entry("1.pkl", "200"),
      entry("R&amp;D &lt;7&gt;.pkl", "300"),
      entry("it&apos;s &quot;x&quot;.pkl", "400"),
      entry("num&#38;&#x26;.pkl", "500"),
      entry("big.pkl", "5000000000"),
      entry("twice.pkl", "600"),
      entry("twice.pkl", "700"),
      entry("crlf.pkl", "800") + "\r",
      "\t<offset pid=\"a.pkl\" id=\"b.pkl\">900</offset>",
      entry("abcde&#x10000;", "1000"),
      entry("ab&amp;cd", "1100"),
      "</index>",
  };
  struct Case {
    const char *name;
    int64_t offset;
  } cases[] = {
      {"1.pkl", 200},  // not the entry of 11.pkl listed before it
      {"11.pkl", 100},
      {"1.pk", -1},
      {".pkl", -1},
      {"", -1},
      {"R&D <7>.pkl", 300},
      {"R&amp;D &lt;7&gt;.pkl", -1},  // the text as written is not the name
      {"it's \"x\".pkl", 400},
      {"num&&.pkl", 500},
      {"big.pkl", 5000000000},
      {"twice.pkl", 600},
      {"crlf.pkl", 800},
      {"b.pkl", 900},
      {"a.pkl", -1},  // pid is another attribute
      {"abcde", -1},  // a name that is the id cut before a four-byte character
      {"abcde\xF0\x90\x80\x80", 1000},
      {"ab&c", -1},
      {"ab&cd", 1100},
  };
  for (const auto &c : cases) EXPECT_EQ(find(index, c.name), c.offset) << c.name;
}

TEST(FindScanOffset, DamagedEntriesMatchNothing) {
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    const char *name;
    int64_t offset;
  } cases[] = {
      {"id without closing quote", {kOpen, "\t<offset id=\"b.pkl>400</offset>"}, "b.pkl", -1},
      {"id without closing quote, then the entry",
       {kOpen, "\t<offset id=\"b.pkl>400</offset>", entry("b.pkl", "500")}, "b.pkl", 500},
      {"unclosed quote does not take the next line's id",
       {kOpen, "\t<offset id=\"b.pkl", "\">600</offset>", entry("c.pkl", "700")}, "b.pkl", -1},
      {"no number", {kOpen, entry("x.pkl", "")}, "x.pkl", -1},
      {"text for a number", {kOpen, entry("x.pkl", "abc")}, "x.pkl", -1},
      {"no end of the start tag", {kOpen, "\t<offset id=\"x.pkl\""}, "x.pkl", -1},
      {"no id attribute", {kOpen, "\t<offset name=\"x.pkl\">5</offset>"}, "x.pkl", -1},
      {"the next index is not searched",
       {kOpen, entry("a.pkl", "1"), "</index>", "<index name=\"scan\">", entry("1", "2")}, "1", -1},
      {"a closing tag indented", {kOpen, "  \t</index>", entry("x.pkl", "3")}, "x.pkl", -1},
      {"no lines", {}, "x.pkl", -1},
  };
  for (const auto &c : cases) EXPECT_EQ(find(c.lines, c.name), c.offset) << c.what;
}

// Where the name's bytes stand outside the id that equals it: in a longer id, another
// attribute, a second entry on a line, an entry past the end of the index.
TEST(FindScanOffset, TheNamesBytesElsewhereAreNotItsEntry) {
  struct Case {
    const char *what;
    std::vector<std::string> lines;
    const char *name;
    int64_t offset;
  } cases[] = {
      {"inside a longer id first", {kOpen, entry("xa.pkl", "1"), entry("a.pkl.1", "2"), entry("a.pkl", "3")}, "a.pkl", 3},
      {"in another attribute first", {kOpen, "\t<offset pid=\"a.pkl\" id=\"b.pkl\">4</offset>", entry("a.pkl", "5")},
       "a.pkl", 5},
      {"second entry of a line", {kOpen, entry("b.pkl", "6") + entry("a.pkl", "7"), entry("a.pkl", "8")}, "a.pkl", 8},
      {"only as a second entry", {kOpen, entry("b.pkl", "6") + entry("a.pkl", "7")}, "a.pkl", -1},
      {"past the end of the index", {kOpen, entry("b.pkl", "1"), "</index>", entry("a.pkl", "9")}, "a.pkl", -1},
      {"an end tag inside a line is no end", {kOpen, "\t<!-- </index> -->", entry("a.pkl", "10")}, "a.pkl", 10},
      {"in the index's own start tag", {"<index name=\"a.pkl\">", entry("a.pkl", "11")}, "a.pkl", 11},
      {"a reference before the entry", {kOpen, entry("R&amp;D.pkl", "12"), entry("a.pkl", "13")}, "a.pkl", 13},
      {"a reference after the entry", {kOpen, entry("a.pkl", "14"), entry("R&amp;D.pkl", "15")}, "a.pkl", 14},
      {"a reference, then the name escaped", {kOpen, entry("R&amp;D.pkl", "16"), entry("&#97;.pkl", "17")}, "a.pkl", 17},
  };
  for (const auto &c : cases) EXPECT_EQ(find(c.lines, c.name), c.offset) << c.what;
}

PeakListSpectrum record_for(const char *name) {
  PeakListSpectrum record{};
  record.name = name;
  return record;
}

void release(PeakListSpectrum &record) {
  gen_free(record.peaks, "test");
  gen_free(record.parent, "test");
}

std::vector<CondensedSpectrum> abc() {
  return {
      {"a.pkl", 400.5, 1, 100.0, {{110.5, 1.5}, {120.25, 2.5}}},
      {"b.pkl", 500.25, 2, 1234.6, {{100, 10}, {200.126, 20.04}, {300.75, 30.5}}},
      {"c.pkl", 600.125, 3, 99.0, {{130, 3}}},
      {"empty.pkl", 700.0, 2, 5.0, {}},
  };
}

class RetrieveSpectra : public FatalTest {
 protected:
  void SetUp() override {
    FatalTest::SetUp();
    reset_run_parameters();
    set_parameter_defaults();
    data_ = dir_.write("run.raw", "raw");
    path_ = dir_.at("run.mzXML");
    write_condensed_run(path_, data_, abc());
    bytes_ = read_file(path_);
  }

  // Looks name up quietly (or capturing the lines into out_ when verbose).
  PeakListSpectrum look_up(const std::string &path, const char *name, int verbose = 0) {
    PeakListSpectrum record = record_for(name);
    StdoutCapture capture;
    EXPECT_EQ(retrieveSpectraFromMZXMLfile(path.c_str(), verbose, "parentFileName", &record, 1), 0);
    out_ = capture.finish();
    return record;
  }

  size_t scan_offset(int num) {
    return bytes_.find("\t<scan num=\"" + std::to_string(num) + "\"");
  }

  // The file with the parentFileName entry of id given offset_text as its offset.
  std::string with_entry_offset(const std::string &id, const std::string &offset_text) {
    std::string bytes = bytes_;
    size_t index = bytes.find(kOpen);
    size_t at = bytes.find("<offset id=\"" + id + "\">", index);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    size_t start = bytes.find('>', at) + 1;
    size_t end = bytes.find("</offset>", start);
    bytes.replace(start, end - start, offset_text);
    return bytes;
  }

  ScratchDir dir_;
  std::string data_, path_, bytes_;
};

TEST_F(RetrieveSpectra, FindsTheScanOfTheName) {
  PeakListSpectrum b = look_up(path_, "b.pkl");
  ASSERT_EQ(b.count, 3);
  const double mz[] = {100, 200.126f, 300.75};
  const double intensity[] = {10, 20.04f, 30.5};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.peaks[i].mz, mz[i]);
    EXPECT_EQ(b.peaks[i].intensity, intensity[i]);
    EXPECT_EQ(b.peaks[i].mh, 0.0);
    EXPECT_EQ(b.peaks[i].tolerance, 0.0);
    EXPECT_EQ(b.peaks[i].charge, 0);
  }
  ASSERT_NE(b.parent, nullptr);
  EXPECT_EQ(b.parent->mz, 500.25);
  EXPECT_EQ(b.parent->intensity, 1234.6);
  EXPECT_EQ(b.parent->charge, 2);
  // No weight record was built here, so the hydrogen mass is 0.
  EXPECT_EQ(b.parent->mh, 1000.5);
  EXPECT_EQ(b.parent->tolerance, 0.5);
  EXPECT_EQ(out_, "");
  release(b);
}

TEST_F(RetrieveSpectra, VerboseLines) {
  PeakListSpectrum b = look_up(path_, "b.pkl", 1);
  size_t named = bytes_.rfind("<index name=\"parentFileName\">");
  EXPECT_EQ(out_, "\n<BR>file_size (bytes): " + std::to_string(bytes_.size()) +
                      "\n<br>parentFileName Offset found at " + std::to_string(named) +
                      "\n<br>scan: b.pkl Offset found at " + std::to_string(scan_offset(2)));
  release(b);
  PeakListSpectrum missing = look_up(path_, "a<b>&.pkl", 1);
  EXPECT_NE(out_.find("\n<br>scan: a&lt;b&gt;&amp;.pkl Offset found at -1"), std::string::npos) << out_;
  release(missing);
}

TEST_F(RetrieveSpectra, SeveralRecordsInOneCall) {
  PeakListSpectrum records[] = {record_for("c.pkl"), record_for("none.pkl"), record_for("empty.pkl"),
                                record_for("a.pkl")};
  StdoutCapture quiet;
  EXPECT_EQ(retrieveSpectraFromMZXMLfile(path_.c_str(), 0, "parentFileName", records, 4), 0);
  quiet.finish();
  EXPECT_EQ(records[0].count, 1);
  EXPECT_EQ(records[0].parent->charge, 3);
  // A name without a scan, and a scan without peaks: a parent, but no peaks.
  EXPECT_EQ(records[1].count, 0);
  EXPECT_EQ(records[1].peaks, nullptr);
  ASSERT_NE(records[1].parent, nullptr);
  EXPECT_EQ(records[1].parent->mz, 0.0);
  EXPECT_EQ(records[1].parent->charge, 0);
  EXPECT_EQ(records[2].count, 0);
  EXPECT_EQ(records[2].parent->mz, 700.0);
  ASSERT_EQ(records[3].count, 2);
  EXPECT_EQ(records[3].peaks[1].mz, 120.25);
  for (auto &r : records) release(r);
}

TEST_F(RetrieveSpectra, AFileWithoutTheIndexLeavesTheRecordAsItWas) {
  std::string other = dir_.write("other.mzXML", without_parent_file_index(bytes_));
  PeakListSpectrum b = look_up(other, "b.pkl", 1);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(b.parent, nullptr);
  EXPECT_EQ(out_, "\n<BR>file_size (bytes): " + std::to_string(read_file(other).size()) +
                      "\n<br>parentFileName Offset found at -1");
}

// However the index is damaged, the lookup gives the spectrum of b.pkl or nothing.
TEST_F(RetrieveSpectra, DamagedIndexNeverGivesAnotherScan) {
  size_t b = scan_offset(2);
  size_t b_peaks = bytes_.find("<peaks", b);
  size_t a_peaks = bytes_.find("<peaks", scan_offset(1));
  struct Case {
    const char *what;
    std::string bytes;
    bool finds_b;
  } cases[] = {
      {"as written", bytes_, true},
      {"points at scan 3", with_entry_offset("b.pkl", std::to_string(scan_offset(3))), false},
      {"points at scan 1", with_entry_offset("b.pkl", std::to_string(scan_offset(1))), false},
      {"points one byte into scan 2", with_entry_offset("b.pkl", std::to_string(b + 1)), true},
      {"points at the peaks of scan 2", with_entry_offset("b.pkl", std::to_string(b_peaks)), false},
      {"points into the peaks data of scan 1",
       with_entry_offset("b.pkl", std::to_string(a_peaks + 120)), true},
      {"points at the start of the file", with_entry_offset("b.pkl", "0"), false},
      {"points beyond the end", with_entry_offset("b.pkl", "99999999"), false},
      {"negative", with_entry_offset("b.pkl", "-5"), false},
      {"no number", with_entry_offset("b.pkl", ""), false},
      {"enormous", with_entry_offset("b.pkl", "99999999999999999999999"), false},
  };
  for (const auto &c : cases) {
    std::string path = dir_.write("damaged.mzXML", c.bytes);
    PeakListSpectrum record = look_up(path, "b.pkl");
    if (c.finds_b) {
      ASSERT_EQ(record.count, 3) << c.what;
      EXPECT_EQ(record.parent->mz, 500.25) << c.what;
      EXPECT_EQ(record.peaks[2].mz, 300.75) << c.what;
    } else {
      EXPECT_EQ(record.count, 0) << c.what;
      EXPECT_EQ(record.peaks, nullptr) << c.what;
      ASSERT_NE(record.parent, nullptr) << c.what;
      EXPECT_EQ(record.parent->mz, 0.0) << c.what;
    }
    release(record);
  }
}

// The writer puts the parentFileName index first; a file that has the scan index first
// is read to its end.
TEST_F(RetrieveSpectra, IndexesInEitherOrder) {
  size_t named = bytes_.find("<index name=\"parentFileName\">");
  size_t named_end = bytes_.find("</index>", named) + strlen("</index>");
  size_t scan = bytes_.find("<index name=\"scan\">");
  size_t scan_end = bytes_.find("</index>", scan) + strlen("</index>");
  std::string bytes = bytes_.substr(0, named);
  size_t scan_at = bytes.size();
  bytes += bytes_.substr(scan, scan_end - scan) + "\n";
  size_t named_at = bytes.size();
  bytes += bytes_.substr(named, named_end - named);
  bytes += "\n<indexOffset>" + std::to_string(scan_at) + "</indexOffset>";
  bytes += "\n<indexOffset name=\"parentFileName\">" + std::to_string(named_at) + "</indexOffset>";
  bytes += bytes_.substr(bytes_.find("\n<sha1>"));
  std::string path = dir_.write("reordered.mzXML", bytes);
  for (const char *name : {"a.pkl", "empty.pkl"}) {
    PeakListSpectrum record = look_up(path, name);
    EXPECT_EQ(record.parent->mz, std::string(name) == "a.pkl" ? 400.5 : 700.0) << name;
    release(record);
  }
}

TEST_F(RetrieveSpectra, SwappedIdsFindNothing) {
  std::string bytes = bytes_;
  size_t index = bytes.find(kOpen);
  size_t b = bytes.find("<offset id=\"b.pkl\"", index);
  size_t c = bytes.find("<offset id=\"c.pkl\"", index);
  bytes[b + 12] = 'c';
  bytes[c + 12] = 'b';
  std::string path = dir_.write("swapped.mzXML", bytes);
  for (const char *name : {"b.pkl", "c.pkl"}) {
    PeakListSpectrum record = look_up(path, name);
    EXPECT_EQ(record.count, 0) << name;
    release(record);
  }
  PeakListSpectrum a = look_up(path, "a.pkl");
  EXPECT_EQ(a.count, 2);
  release(a);
}

TEST_F(RetrieveSpectra, DamagedIndexOffsetFindsNothing) {
  std::string named_line = "<indexOffset name=\"parentFileName\">";
  size_t at = bytes_.rfind(named_line) + named_line.size();
  size_t end = bytes_.find('<', at);
  size_t index = bytes_.find(kOpen);
  size_t first_entry = bytes_.find("\t<offset", index);
  struct Case {
    const char *what;
    std::string value;
    bool finds_b;
  } cases[] = {
      // Every entry line lies after it, so the search still finds the right one.
      {"start of the file", "0", true},
      {"scan index", std::to_string(bytes_.find("<index name=\"scan\">")), false},
      {"beyond the end", "99999999", false},
      {"negative", "-1", false},
      {"empty", "", true},  // reads as 0
      {"middle of the first entry", std::to_string(first_entry + 5), true},
  };
  for (const auto &c : cases) {
    std::string bytes = bytes_;
    bytes.replace(at, end - at, c.value);
    std::string path = dir_.write("damaged.mzXML", bytes);
    PeakListSpectrum record = look_up(path, "b.pkl");
    EXPECT_EQ(record.count, c.finds_b ? 3 : 0) << c.what;
    release(record);
  }
}

TEST_F(RetrieveSpectra, TruncatedTailFindsNothing) {
  size_t index = bytes_.find(kOpen);
  size_t named = bytes_.rfind("\n<indexOffset name=");
  struct Case {
    size_t keep;
    bool finds_b;
  } cases[] = {
      // Losing the end tag or the digest keeps every index line.
      {bytes_.size() - 9, true},
      {bytes_.size() - 60, true},
      {named + 20, false},
      {named, false},
      {index + 40, false},
      {index, false},
      {scan_offset(3) + 10, false},
      {100, false},
  };
  for (const auto &c : cases) {
    std::string path = dir_.write("cut.mzXML", bytes_.substr(0, c.keep));
    PeakListSpectrum record = look_up(path, "b.pkl");
    EXPECT_EQ(record.count, c.finds_b ? 3 : 0) << c.keep;
    release(record);
  }
}

TEST_F(RetrieveSpectra, DamagedPeaksOfTheScanAreAnExactError) {
  std::string bytes = bytes_;
  size_t at = bytes.find("compressedLen=\"", scan_offset(2)) + strlen("compressedLen=\"");
  bytes.replace(at, bytes.find('"', at) - at, "3");
  std::string path = dir_.write("damaged.mzXML", bytes);
  PeakListSpectrum record = record_for("b.pkl");
  int status = expect_fatal([&] { retrieveSpectraFromMZXMLfile(path.c_str(), 0, "parentFileName", &record, 1); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_, "Can not parse mzXML: peaks data of scan at offset " + std::to_string(scan_offset(2)) +
                      " is damaged or incomplete.\n");
}

TEST_F(RetrieveSpectra, MissingFileStops) {
  PeakListSpectrum record = record_for("b.pkl");
  std::string missing = dir_.at("missing.mzXML");
  int status = expect_fatal([&] { retrieveSpectraFromMZXMLfile(missing.c_str(), 0, "parentFileName", &record, 1); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_, "\n<BR>File dose not exist: " + missing);

  // In the CGI setting the line is HTML, and the name is escaped.
  std::string odd = dir_.at("a<b>&.mzXML");
  gen_set_value_filter(html_text_escaped);
  status = expect_fatal([&] { retrieveSpectraFromMZXMLfile(odd.c_str(), 0, "parentFileName", &record, 1); });
  gen_set_value_filter(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out_, "\n<BR>File dose not exist: " + dir_.path() + "/a&lt;b&gt;&amp;.mzXML");
}

// The lookup itself, over the run in memory: the scan's records and pairs as the readers
// give them, or nothing.
TEST_F(RetrieveSpectra, ScanOfParentFileInMemory) {
  std::string bytes = bytes_;
  FILE *stream = fmemopen(bytes.data(), bytes.size(), "r");
  ASSERT_NE(stream, nullptr);
  ParentFileIndex index;
  int64_t named = index_offset(bytes, "<indexOffset name=\"parentFileName\">");
  ASSERT_EQ(readParentFileIndex(stream, static_cast<int64_t>(bytes.size()), named, &index), 0);
  int64_t offset = findScanOffset(index.lines, index.lineCount, "b.pkl");
  EXPECT_EQ(offset, static_cast<int64_t>(scan_offset(2)));

  ScanOfParentFile found;
  ASSERT_EQ(readScanOfParentFile(index.stream, offset, "b.pkl", &found), 0);
  EXPECT_EQ(found.scan->peaksCount, 3);
  EXPECT_EQ(found.precursor->precursorMz, 500.25);
  EXPECT_EQ(found.precursor->precursorCharge, 2);
  EXPECT_STREQ(found.parentFile->parentFileName, "b.pkl");
  ASSERT_NE(found.pairs, nullptr);
  EXPECT_EQ(found.pairs[2].mz, 300.75);
  freeScanOfParentFile(&found);
  EXPECT_EQ(found.scan, nullptr);

  for (int64_t other : {static_cast<int64_t>(scan_offset(1)), int64_t{-1}, int64_t{0}}) {
    EXPECT_EQ(readScanOfParentFile(index.stream, other, "b.pkl", &found), -1) << other;
    EXPECT_EQ(found.scan, nullptr);
    EXPECT_EQ(found.pairs, nullptr);
  }
  closeParentFileIndex(&index, "test");

  FILE *again = fmemopen(bytes.data(), bytes.size(), "r");
  EXPECT_EQ(readParentFileIndex(again, static_cast<int64_t>(bytes.size()), -1, &index), -1);
  EXPECT_EQ(index.lineCount, 0);
  closeParentFileIndex(&index, "test");
}

// A run that stores 64-bit peaks gives every double as it is, none rounded to a float.
TEST_F(RetrieveSpectra, SixtyFourBitPeaksComeBackAsTheirDoubles) {
  std::vector<CondensedSpectrum> spectra = {
      {"a.pkl", 400.5, 1, 100.0, {{110.123456789012, 1.000000001}, {1234.565, 2.5}}},
      {"b.pkl", 500.25, 2, 1234.6, {{100.1, 10.3}, {200.126, 20.04}, {300.75, 30.5}}},
  };
  std::string path = dir_.at("wide.mzXML");
  write_condensed_run(path, data_, spectra);
  std::string wide = with_64bit_peaks(read_file(path), spectra);
  ASSERT_NE(wide.find("precision=\"64\""), std::string::npos);
  dir_.write("wide.mzXML", wide);
  for (const CondensedSpectrum &s : spectra) {
    SCOPED_TRACE(s.name);
    PeakListSpectrum record = look_up(path, s.name.c_str());
    ASSERT_EQ(record.count, static_cast<int32_t>(s.peaks.size()));
    for (size_t k = 0; k < s.peaks.size(); ++k) {
      EXPECT_EQ(record.peaks[k].mz, s.peaks[k].mz) << k;
      EXPECT_EQ(record.peaks[k].intensity, s.peaks[k].intensity) << k;
    }
    release(record);
  }
}

}  // namespace
