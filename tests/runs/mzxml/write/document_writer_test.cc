#include "runs/mzxml/write/document_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "codec/sha1.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "runs/mzxml/write/index_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "support/gen.h"

namespace {

template <typename Write>
std::string written(Write write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  write(stream);
  fclose(stream);
  std::string text(buffer, size);
  free(buffer);
  return text;
}

const std::string kAbcDigest = "A9993E364706816ABA3E25717850C26C9CD0D89D";

std::string header_3_0(const std::string &file_name, const std::string &times) {
  return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
         "\n<mzXML"
         "\n xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.0\""
         "\n xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         "\n xsi:schemaLocation=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.0 "
         "http://sashimi.sourceforge.net/schema_revision/mzXML_3.0/mzXML_3.0.xsd\">"
         "\n<msRun"
         "\n\tscanCount =\"3\"" +
         times + "\n\t<parentFile fileName=\"" + file_name + "\"" +
         "\n\t\tfileType =\"RAWData\""
         "\n\t\tfileSha1 =\"" +
         kAbcDigest + "\"/>";
}

TEST(WriteMZXMLrunHeader, Revision30) {
  ScratchDir dir;
  std::string data = dir.write("run7.raw", "abc");
  std::string text = written([&](FILE *stream) {
    EXPECT_EQ(writeMZXMLrunHeader(stream, 3, 60.0, 120.0, "RAWData", data.c_str(), data.c_str(), schemaRevision), 0);
  });
  EXPECT_EQ(text, header_3_0(data, "\n\tstartTime =\"PT1.00S\"\n\tendTime =\"PT2.00S\">"));
}

TEST(WriteMZXMLrunHeader, Revision21NamesThe21Schema) {
  ScratchDir dir;
  std::string data = dir.write("run7.raw", "abc");
  std::string text = written([&](FILE *stream) {
    writeMZXMLrunHeader(stream, 3, 0.0, 1.0, "RAWData", "run7.raw", data.c_str(), 2.1);
  });
  EXPECT_EQ(text.substr(0, text.find("\n<msRun")),
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
            "\n<mzXML"
            "\n xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_2.1\""
            "\n xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
            "\n xsi:schemaLocation=\"http://sashimi.sourceforge.net/schema_revision/mzXML_2.1 "
            "http://sashimi.sourceforge.net/schema_revision/mzXML_2.1/mzXML_2.1.xsd\">");
  EXPECT_NE(text.find("\n\tstartTime =\"PT0.00S\"\n\tendTime =\"PT0.02S\">"), std::string::npos);
  // Anything from 3.0 on is written as 3.0.
  std::string later = written([&](FILE *stream) {
    writeMZXMLrunHeader(stream, 3, 0.0, 1.0, "RAWData", "run7.raw", data.c_str(), 3.2);
  });
  EXPECT_NE(later.find("mzXML_3.0/mzXML_3.0.xsd"), std::string::npos);
}

TEST(WriteMZXMLrunHeader, FileNameIsEscaped) {
  ScratchDir dir;
  std::string data = dir.write("run7.raw", "abc");
  std::string text = written([&](FILE *stream) {
    writeMZXMLrunHeader(stream, 3, 60.0, 120.0, "RAWData", "R&D <7> \"a\" 'b'.raw", data.c_str(), schemaRevision);
  });
  EXPECT_EQ(text, header_3_0("R&amp;D &lt;7&gt; &quot;a&quot; &apos;b&apos;.raw",
                             "\n\tstartTime =\"PT1.00S\"\n\tendTime =\"PT2.00S\">"));
}

TEST(WriteMZXMLdataProcessing, AttributesOnlyWhenAboveZero) {
  const std::string software =
      "\n\t\t<software type=\"conversion\"\n\t\t\tname=\"convertSpectra\"\n\t\t\tversion=\"0.9\"/>";
  struct Case {
    double cutoff;
    int32_t centroided, deisotoped, deconvoluted, spot;
    std::string start_tag;
  } cases[] = {
      {0.0, 0, 0, 0, 0, "\n\t<dataProcessing>"},
      {5.0, 1, 0, 0, 0, "\n\t<dataProcessing intensityCutoff = \"5.000000\" centroided = \"1\">"},
      {-1.0, -1, 0, 0, 0, "\n\t<dataProcessing>"},
      {0.5, 2, 3, 4, 5,
       "\n\t<dataProcessing intensityCutoff = \"0.500000\" centroided = \"1\" deisotoped = \"1\" "
       "chargeDeconvoluted = \"1\" spotIntegration = \"1\">"},
      {0.0, 0, 1, 0, 1, "\n\t<dataProcessing deisotoped = \"1\" spotIntegration = \"1\">"},
  };
  for (const auto &c : cases) {
    std::string text = written([&](FILE *stream) {
      EXPECT_EQ(writeMZXMLdataProcessing(stream, c.cutoff, c.centroided, c.deisotoped, c.deconvoluted,
                                         c.spot, "conversion", "convertSpectra", "0.9"),
                0);
    });
    EXPECT_EQ(text, c.start_tag + software + "\n\t</dataProcessing>");
  }
}

TEST(WriteMZXMLsoftware, ThreeLines) {
  EXPECT_EQ(written([](FILE *stream) { EXPECT_EQ(writeMZXMLsoftware(stream, "processing", "a&b", "1.0"), 0); }),
            "\n\t\t<software type=\"processing\"\n\t\t\tname=\"a&amp;b\"\n\t\t\tversion=\"1.0\"/>");
}

// The whole document of a run without scans: the header, both (empty) indexes, their
// offsets and the digest of the bytes before it.
TEST(WriteMZXMLfooter, DocumentWithoutScans) {
  ScratchDir dir;
  std::string data = dir.write("run7.raw", "abc");
  std::string path = dir.at("empty.mzXML");
  FILE *stream = openMZXMLfileForWriting(0, path.c_str());
  writeMZXMLrunHeader(stream, 0, 60.0, 120.0, "RAWData", "run7.raw", data.c_str(), schemaRevision);
  writeMZXMLdataProcessing(stream, 0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  int64_t before_footer = measureMZXMLfileOffset(stream);
  EXPECT_EQ(writeMZXMLfooter(stream, path.c_str(), nullptr, 0), 0);
  // Nothing under the final name until the document is closed.
  EXPECT_FALSE(file_exists(path));
  EXPECT_EQ(closeMZXMLfileForWriting(stream, "Function: test"), 0);

  std::string bytes = read_file(path);
  int64_t parent_index = before_footer + 10;
  int64_t scan_index = parent_index + 39;
  std::string tail = "\n</msRun>"
                     "\n<index name=\"parentFileName\">"
                     "\n</index>"
                     "\n<index name=\"scan\">"
                     "\n</index>"
                     "\n<indexOffset>" + std::to_string(scan_index) + "</indexOffset>"
                     "\n<indexOffset name=\"parentFileName\">" + std::to_string(parent_index) +
                     "</indexOffset>"
                     "\n<sha1>";
  ASSERT_EQ(bytes.substr(static_cast<size_t>(before_footer), tail.size()), tail);
  EXPECT_EQ(bytes.substr(static_cast<size_t>(parent_index), 30), "<index name=\"parentFileName\">\n");
  EXPECT_EQ(bytes.substr(static_cast<size_t>(scan_index), 20), "<index name=\"scan\">\n");
  size_t digest_at = static_cast<size_t>(before_footer) + tail.size();
  std::string prefix = dir.write("prefix.bin", bytes.substr(0, digest_at));
  char *expected = sha1OfFile(prefix.c_str());
  EXPECT_EQ(bytes.substr(digest_at), std::string(expected) + "</sha1>\n</mzXML>\n");
  gen_free(expected, "test");
  EXPECT_EQ(list_files(dir.path()), (std::vector<std::string>{"empty.mzXML", "prefix.bin", "run7.raw"}));
}

TEST(WriteMZXMLindex, OffsetsAreSixtyFourBit) {
  ScratchDir dir;
  std::string path = dir.at("big.mzXML");
  FILE *stream = openMZXMLfileForWriting(2, path.c_str());
  recordMZXMLscanOffset(1, INT64_C(5000000000));
  recordMZXMLscanOffset(2, INT64_C(9000000000));
  // Outside the table: nothing recorded, nothing overwritten.
  recordMZXMLscanOffset(0, 1);
  recordMZXMLscanOffset(3, 1);
  const char *ids[] = {"a.pkl", "b.pkl"};
  writeMZXMLindex(stream, ids, 2);
  closeMZXMLfileForWriting(stream, "Function: test");
  std::string index =
      "\n<index name=\"parentFileName\">"
      "\n\t<offset id=\"a.pkl\">5000000000</offset>"
      "\n\t<offset id=\"b.pkl\">9000000000</offset>"
      "\n</index>"
      "\n<index name=\"scan\">"
      "\n\t<offset id=\"1\">5000000000</offset>"
      "\n\t<offset id=\"2\">9000000000</offset>"
      "\n</index>";
  EXPECT_EQ(read_file(path), index + "\n<indexOffset>" + std::to_string(index.find("<index name=\"scan\">")) +
                                 "</indexOffset>\n<indexOffset name=\"parentFileName\">1</indexOffset>");
}

class DocumentWriterFailureTest : public FatalTest {
 protected:
  // An earlier good file of the same name, which a failed run must leave as it was.
  void SetUp() override {
    FatalTest::SetUp();
    data_ = dir_.write("run7.raw", "abc");
    path_ = dir_.write("run.mzXML", "the earlier run");
  }

  void expect_earlier_file_intact() {
    EXPECT_EQ(read_file(path_), "the earlier run");
    EXPECT_EQ(list_files(dir_.path()), (std::vector<std::string>{"run.mzXML", "run7.raw"}));
  }

  // Header, data processing and count scans of 225 peaks, then the footer and the close.
  void write_run(int32_t count) {
    FILE *stream = openMZXMLfileForWriting(count, path_.c_str());
    writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data_.c_str(), data_.c_str(), schemaRevision);
    writeMZXMLdataProcessing(stream, 0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
    std::vector<PeakPair> pairs(225);
    std::vector<std::string> names;
    for (int32_t k = 1; k <= count; ++k) {
      for (size_t i = 0; i < pairs.size(); ++i) pairs[i] = PeakPair{100.0 + i * 7.31 + k, (i * 7919 + k) % 1000 * 1.5};
      PeaksRecord *peaks = newPeaksRecord(pairs.data(), 225);
      ScanRecord scan{.peaksCount = 225, .num = k, .msLevel = 2};
      PrecursorRecord precursor{500.0 + k, 0, 2, 1000.0};
      names.push_back("s" + std::to_string(k) + ".pkl");
      char id[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
      ParentFileRecord origin{1, id, names.back().c_str()};
      writeMZXMLscan(stream, &scan, peaks, &precursor, &origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
      freePeaksRecord(peaks);
    }
    std::vector<const char *> ids;
    for (auto &n : names) ids.push_back(n.c_str());
    writeMZXMLfooter(stream, path_.c_str(), ids.data(), count);
    closeMZXMLfileForWriting(stream, "Function: condense_pkl_to_mzXML");
  }

  ScratchDir dir_;
  std::string data_;
  std::string path_;
};

TEST_F(DocumentWriterFailureTest, AGoodRunReplacesTheEarlierFile) {
  write_run(3);
  EXPECT_EQ(read_file(path_).substr(0, 5), "<?xml");
  EXPECT_EQ(list_files(dir_.path()), (std::vector<std::string>{"run.mzXML", "run7.raw"}));
}

TEST_F(DocumentWriterFailureTest, ADataFileThatCannotBeDigestedLeavesNothingBehind) {
  data_ = dir_.at("missing.raw");
  EXPECT_EQ(expect_fatal([&] { write_run(3); }), -1);
  EXPECT_EQ(out_, "\n<BR>Sha1 calculation unable to open file: " + data_);
  expect_earlier_file_intact();
}

TEST_F(DocumentWriterFailureTest, AFullDiskEndsTheRunAndKeepsTheEarlierFile) {
  // The file size limit stands in for a full disk: writes beyond it fail with EFBIG.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = saved;
  limited.rlim_cur = 100000;
  auto previous = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  int status = expect_fatal([&] { write_run(300); });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "File write (fflush) failure.\nFunction: writeMZXMLfooter\nFilename = " + path_ +
                          ".\n\nSystem error message: File too large.\n");
  expect_earlier_file_intact();
}

bool fail_flushes = false;
int failing_fflush(FILE *stream) {
  int result = fflush(stream);
  if (!fail_flushes) return result;
  errno = ENOSPC;
  return EOF;
}

TEST_F(DocumentWriterFailureTest, AFailedLastFlushEndsTheRunAndKeepsTheEarlierFile) {
  gen_syscalls.fflush_fn = failing_fflush;
  fail_flushes = false;
  int status = expect_fatal([&] {
    FILE *stream = openMZXMLfileForWriting(0, path_.c_str());
    writeMZXMLrunHeader(stream, 0, 60.0, 120.0, "RAWData", data_.c_str(), data_.c_str(), schemaRevision);
    writeMZXMLfooter(stream, path_.c_str(), nullptr, 0);
    fail_flushes = true;
    closeMZXMLfileForWriting(stream, "Function: condense_pkl_to_mzXML");
  });
  fail_flushes = false;
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "File close (fclose) failure.\nFunction: condense_pkl_to_mzXML\nFilename = " + path_ +
                          ".\n\nSystem error message: No space left on device.\n");
  expect_earlier_file_intact();
}

TEST_F(DocumentWriterFailureTest, ADocumentNeverClosedNeverAppears) {
  FILE *stream = openMZXMLfileForWriting(1, path_.c_str());
  writeMZXMLrunHeader(stream, 1, 60.0, 120.0, "RAWData", data_.c_str(), data_.c_str(), schemaRevision);
  std::string other = dir_.at("other.mzXML");
  stream = openMZXMLfileForWriting(0, other.c_str());
  writeMZXMLfooter(stream, other.c_str(), nullptr, 0);
  closeMZXMLfileForWriting(stream, "Function: test");
  EXPECT_EQ(read_file(path_), "the earlier run");
  EXPECT_EQ(list_files(dir_.path()), (std::vector<std::string>{"other.mzXML", "run.mzXML", "run7.raw"}));
}

TEST_F(DocumentWriterFailureTest, AnOutputDirectoryThatDoesNotExist) {
  std::string path = dir_.at("no/such/dir/run.mzXML");
  EXPECT_EQ(expect_fatal([&] { openMZXMLfileForWriting(3, path.c_str()); }), 1);
  EXPECT_EQ(message_, "File open (fopen) failure.\nFunction: openMZXMLfileForWriting\nFilename = " + path +
                          ".\n\nSystem error message: No such file or directory.\n");
}

TEST_F(DocumentWriterFailureTest, AnIndexOfAScanNeverWrittenIsRefused) {
  int status = expect_fatal([&] {
    FILE *stream = openMZXMLfileForWriting(3, path_.c_str());
    recordMZXMLscanOffset(1, 100);
    recordMZXMLscanOffset(3, 300);
    const char *ids[] = {"a", "b", "c"};
    writeMZXMLfooter(stream, path_.c_str(), ids, 3);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(message_, "Scan 2 was not written before the index.\nFunction: writeMZXMLindex\n");
  expect_earlier_file_intact();
}

}  // namespace
