#include "runs/mzml/mzml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/sha1.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "support/output_dir.h"

namespace {

const char *const kRight[2] = {"0123456789abcdef0123456789abcdef01234567", "89ABCDEF0123456789ABCDEF0123456789ABCDEF"};
const char *const kStale = "ffffffffffffffffffffffffffffffffffffffff";

class MzmlWriterTest : public FatalTest {
 protected:
  // A document of two source files and two spectra, the header given header[k] for file
  // k (null: written without), then each file's digest set as read (null: none set).
  // Returns the document's bytes.
  std::string write_run(const char *const header[2], const char *const read[2]) {
    OutputDir *directory = output_dir_open((scratch_.path() + "/").c_str(), "test");
    FILE *stream = openMzmlFileForWriting(2, 2, directory, "run.mzML");
    MzmlSourceFile files[2] = {
        {"SF1", "a.pkl", ".", mzmlFileFormatOf("a.pkl"), MZML_SINGLE_PEAK_LIST_NATIVE_ID, header[0]},
        {"SF2", "b.pkl", ".", mzmlFileFormatOf("b.pkl"), MZML_SINGLE_PEAK_LIST_NATIVE_ID, header[1]},
    };
    writeMzmlHeader(stream, files, 2, "scanBinder", "1.0", "run");
    PeakPair pairs[2] = {{100.5, 7}, {200.25, 9}};
    for (int k = 0; k < 2; ++k) {
      ScanRecord scan{};
      scan.msLevel = 2;
      scan.peaksCount = 2;
      scan.centroided = 1;
      scan.retentionTime = -1;
      PrecursorRecord precursor{500.5, 0, 2, 0};
      std::string id = "file=SF" + std::to_string(k + 1);
      MzmlSpectrumHead head{k, id.c_str(), files[k].id};
      writeMzmlSpectrum(stream, &head, &scan, &precursor, pairs);
      if (read[k] != nullptr) setMzmlSourceFileDigest(k, read[k]);
    }
    writeMzmlFooter(stream);
    closeMzmlFileForWriting(stream, "test");
    output_dir_close(directory);
    return read_file(scratch_.at("run.mzML"));
  }

  ScratchDir scratch_;
};

// The file's own digest, as the indexed schema defines it, is that of every byte before
// it; each source file carries the digest of what was read of it, in lower case.
void expect_document_holds(const std::string &document) {
  const std::string open = "<fileChecksum>";
  size_t at = document.rfind(open);
  ASSERT_NE(at, std::string::npos);
  at += open.size();
  char digest[SHA1_TEXT_LENGTH + 1];
  sha1TextOfBytes(reinterpret_cast<const unsigned char *>(document.data()), at, digest);
  std::string lower(digest);
  for (char &c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(document.substr(at, SHA1_TEXT_LENGTH), lower);
  EXPECT_NE(document.find("value=\"0123456789abcdef0123456789abcdef01234567\""), std::string::npos);
  EXPECT_NE(document.find("value=\"89abcdef0123456789abcdef0123456789abcdef\""), std::string::npos);
  EXPECT_EQ(document.find(kStale), std::string::npos);
}

// However the header was given its digests (all known ahead and digested as written,
// one left to be set, one known ahead but changed since), the document is the same.
TEST_F(MzmlWriterTest, TheDocumentCarriesTheDigestsAsReadHoweverTheHeaderGotThem) {
  const char *const none[2] = {nullptr, nullptr};
  std::string reference = write_run(kRight, none);
  expect_document_holds(reference);
  struct Case {
    const char *name;
    const char *header[2];
    const char *read[2];
  } cases[] = {
      {"known ahead and read alike", {kRight[0], kRight[1]}, {kRight[0], kRight[1]}},
      {"none ahead", {nullptr, nullptr}, {kRight[0], kRight[1]}},
      {"one ahead, one not", {kRight[0], nullptr}, {nullptr, kRight[1]}},
      {"one changed since", {kRight[0], kStale}, {kRight[0], kRight[1]}},
      {"both changed since", {kStale, kStale}, {kRight[0], kRight[1]}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string document = write_run(c.header, c.read);
    expect_document_holds(document);
    EXPECT_EQ(document, reference);
  }
}

TEST_F(MzmlWriterTest, AFileWrittenWithoutItsDigestThatNeverGetsOneEndsTheRun) {
  const char *const header[2] = {kRight[0], nullptr};
  const char *const read[2] = {kRight[0], nullptr};
  EXPECT_EQ(expect_fatal([&] { write_run(header, read); }), 1);
  EXPECT_EQ(message_, "Source file 2 has no digest to write.\nFunction: writeMzmlFooter\n");
  EXPECT_FALSE(file_exists(scratch_.at("run.mzML")));
}

}  // namespace
