// A whole document written by the writers, read back by independent means: byte
// positions, the program's own index reader, xmllint and a Python reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "codec/sha1.h"
#include "harness/fatal_capture.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "support/gen.h"

namespace {

struct Spectrum {
  std::string name;
  double precursor_mz;
  int32_t charge;
  double precursor_intensity;
  std::vector<PeakPair> peaks;
};

// The scans the condensing job writes: peak-list attributes, revision 3.0, MS level 2.
void write_document(const std::string &path, const std::string &data_file,
                    const std::vector<Spectrum> &spectra, double revision = schemaRevision) {
  auto count = static_cast<int32_t>(spectra.size());
  FILE *stream = openMZXMLfileForWriting(count, path.c_str());
  writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data_file.c_str(), data_file.c_str(), revision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  std::vector<const char *> ids;
  for (int32_t i = 0; i < count; ++i) {
    const Spectrum &s = spectra[static_cast<size_t>(i)];
    auto peak_count = static_cast<int32_t>(s.peaks.size());
    double base_mz = 0, base_intensity = 0, total = 0;
    for (const auto &p : s.peaks) {
      if (p.intensity > base_intensity) base_mz = p.mz, base_intensity = p.intensity;
      total += p.intensity;
    }
    PeaksRecord *peaks = newPeaksRecord(s.peaks.data(), peak_count);
    ScanRecord *scan = newScanRecord(i + 1, 2, peak_count, gen_copy_string("+", "test"),
                                     gen_copy_string("Full", "test"), 1, 0, 0, -60.0, -1.0, 0, 0, 0, 0,
                                     base_mz, base_intensity, total, -1, -1, gen_copy_string("unknown", "test"));
    PrecursorRecord *precursor = newPrecursorRecord(s.precursor_mz, 0, s.charge, s.precursor_intensity);
    ParentFileRecord *origin =
        newParentFileRecord(1, gen_copy_string("0123456789ABCDEF0123456789ABCDEF01234567", "test"), s.name.c_str());
    writeMZXMLscan(stream, scan, peaks, precursor, origin, 1, revision, MZXML_ATTRIBUTES_PEAK_LIST);
    freePeaksRecord(peaks);
    freeScanRecord(scan);
    gen_free(precursor, "test");
    freeParentFileRecords(origin, 1);
    ids.push_back(s.name.c_str());
  }
  writeMZXMLfooter(stream, path.c_str(), ids.data(), count);
  closeMZXMLfileForWriting(stream, "Function: test");
}

std::vector<Spectrum> three_spectra() {
  std::vector<PeakPair> many;
  for (int i = 0; i < 225; ++i) many.push_back({150.0 + i * 3.17, (i * 37) % 101 + 0.5});
  return {
      {"run7.1002.1002.2.pkl", 500.25, 2, 1234.6, {{100, 10}, {200.126, 20.04}}},
      // Names that would break the document unescaped.
      {"R&D <run7>.1003.pkl", 785.12346, 0, 5000.4, many},
      {"it's \"x\".pkl", 0.0, 1, 0.0, {}},
  };
}

class MzXMLDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.write("run7.raw", "raw data of run 7");
    path_ = dir_.at("run7.mzXML");
    write_document(path_, data_, three_spectra());
    bytes_ = read_file(path_);
  }
  ScratchDir dir_;
  std::string data_, path_, bytes_;
};

TEST_F(MzXMLDocumentTest, EveryOffsetLandsWhereItSays) {
  std::vector<int64_t> by_name = offsets_listed(bytes_, "<index name=\"parentFileName\">");
  std::vector<int64_t> by_num = offsets_listed(bytes_, "<index name=\"scan\">");
  ASSERT_EQ(by_num.size(), 3u);
  EXPECT_EQ(by_name, by_num);
  for (size_t k = 0; k < by_num.size(); ++k) {
    std::string expected = "\t<scan num=\"" + std::to_string(k + 1) + "\"";
    EXPECT_EQ(bytes_.substr(static_cast<size_t>(by_num[k]), expected.size()), expected);
    EXPECT_EQ(bytes_[static_cast<size_t>(by_num[k]) - 1], '\n');
  }
  int64_t scan_index = index_offset(bytes_, "\n<indexOffset>");
  int64_t name_index = index_offset(bytes_, "\n<indexOffset name=\"parentFileName\">");
  EXPECT_EQ(bytes_.substr(static_cast<size_t>(scan_index), 19), "<index name=\"scan\">");
  EXPECT_EQ(bytes_.substr(static_cast<size_t>(name_index), 29), "<index name=\"parentFileName\">");
  // Both within the last 512 bytes, the plain one first.
  size_t plain = bytes_.rfind("\n<indexOffset>");
  size_t named = bytes_.rfind("\n<indexOffset name=");
  EXPECT_LT(plain, named);
  EXPECT_GE(plain, bytes_.size() - 512);
  EXPECT_NE(bytes_.find("\n\t<offset id=\"R&amp;D &lt;run7&gt;.1003.pkl\">"), std::string::npos);
  EXPECT_NE(bytes_.find("\n\t<offset id=\"it&apos;s &quot;x&quot;.pkl\">"), std::string::npos);
}

TEST_F(MzXMLDocumentTest, DigestCoversEveryByteThroughTheSha1Tag) {
  size_t end = bytes_.rfind("<sha1>") + 6;
  std::string prefix = dir_.write("prefix.bin", bytes_.substr(0, end));
  char *digest = sha1OfFile(prefix.c_str());
  EXPECT_EQ(bytes_.substr(end), std::string(digest) + "</sha1>\n</mzXML>\n");
  gen_free(digest, "test");
  // The run's data file is named and digested in the header.
  char *data_digest = sha1OfFile(data_.c_str());
  EXPECT_NE(bytes_.find("\n\t<parentFile fileName=\"" + data_ + "\"\n\t\tfileType =\"RAWData\"\n\t\tfileSha1 =\"" +
                        data_digest + "\"/>"),
            std::string::npos);
  gen_free(data_digest, "test");
}

TEST_F(MzXMLDocumentTest, TheScanIndexReaderFindsTheScans) {
  StdoutCapture quiet;
  int count = 0;
  int64_t *offsets = nullptr;
  FILE *stream = openMZXMLscanIndex(path_.c_str(), &count, &offsets);
  int64_t size = 0, name_index = 0;
  FILE *named = openMZXMLfileForReading(path_.c_str(), 0, "parentFileName", &size, &name_index);
  quiet.finish();
  ASSERT_EQ(count, 3);
  std::vector<int64_t> listed = offsets_listed(bytes_, "<index name=\"scan\">");
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(offsets[k], listed[static_cast<size_t>(k - 1)]);
  EXPECT_EQ(offsets[4], -1);
  EXPECT_EQ(size, static_cast<int64_t>(bytes_.size()));
  EXPECT_EQ(name_index, index_offset(bytes_, "\n<indexOffset name=\"parentFileName\">"));
  gen_free(offsets, "test");
  gen_close_stream(stream, "test");
  gen_close_stream(named, "test");
}

TEST_F(MzXMLDocumentTest, XmllintFindsItWellFormed) {
  std::string out;
  EXPECT_EQ(run_command("xmllint --noout '" + path_ + "'", &out), 0) << out;
  EXPECT_EQ(out, "");
}

TEST_F(MzXMLDocumentTest, AnIndependentReaderAgrees) {
  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + path_ + "'", &out), 0) << out;
  EXPECT_EQ(out, "OK 3 scans\n");
}

TEST_F(MzXMLDocumentTest, TheIndependentReaderSeesFaults) {
  // Each change breaks one promise of the file and the digest is made right again, so
  // the checker must notice the change itself.
  struct Case {
    std::string from, to;
    bool last;
    std::string fault;
  } cases[] = {
      {"<indexOffset>", "<indexOffset>1", true, "indexOffset of scan index"},
      {"<indexOffset name=\"parentFileName\">", "<indexOffset name=\"parentFileName\">1", true,
       "indexOffset of parentFileName index"},
      {"<scan num=\"2\"", "<scan num=\"9\"", false, "scan index entry 2 (id 2) points at scan 9"},
      {"\n\t<offset id=\"1\">", "\n\t<offset id=\"1\">1", false, "is not at the TAB"},
      {"compressedLen=\"", "compressedLen=\"1", false, "compressedLen"},
      {"parentFileName=\"run7.", "parentFileName=\"run8.", false, "points at scan 1 from"},
  };
  for (const auto &c : cases) {
    std::string broken = bytes_;
    size_t at = c.last ? broken.rfind(c.from) : broken.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    broken.replace(at, c.from.size(), c.to);
    size_t end = broken.rfind("<sha1>") + 6;
    std::string prefix = dir_.write("prefix.bin", broken.substr(0, end));
    char *digest = sha1OfFile(prefix.c_str());
    broken.replace(end, 40, digest);
    gen_free(digest, "test");
    std::string path = dir_.write("broken.mzXML", broken);
    std::string out;
    EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" + path + "'", &out), 1)
        << c.from << " -> " << c.to << ": " << out;
    EXPECT_NE(out.find(c.fault), std::string::npos) << out;
  }
  std::string wrong_digest = bytes_;
  size_t end = wrong_digest.rfind("<sha1>") + 6;
  wrong_digest[end] = wrong_digest[end] == '0' ? '1' : '0';
  std::string out;
  EXPECT_EQ(run_command("python3 '" + source_path("tests/tools/check_mzxml.py") + "' '" +
                            dir_.write("digest.mzXML", wrong_digest) + "'",
                        &out),
            1);
  EXPECT_NE(out.find("sha1 written"), std::string::npos) << out;
}

// Where the document departs from the schema, and nowhere else: with exactly those
// points taken out the document is valid.
TEST_F(MzXMLDocumentTest, ValidAgainstTheSchemaButForItsKnownDepartures) {
  struct Revision {
    double revision;
    std::string schema;
  } revisions[] = {
      {3.0, "XML_CATALOG_FILES='" + data_path("schema/local/catalog.xml") + "' xmllint --nonet --noout --schema '" +
                data_path("schema/local/mzXML_idx_3.0.xsd") + "' "},
      {2.1, "xmllint --nonet --noout --schema '" + data_path("schema/openms/mzXML_2_1.xsd") + "' "},
  };
  for (const auto &r : revisions) {
    std::string path = dir_.at("revision.mzXML");
    write_document(path, data_, three_spectra(), r.revision);
    std::string bytes = read_file(path);

    std::string out;
    EXPECT_EQ(run_command(r.schema + "'" + path + "'", &out), 3) << out;
    for (const char *departure :
         {"attribute 'parentFileName': The attribute 'parentFileName' is not allowed",
          "of keyref", "attribute 'precursorCharge': '0' is not a valid value",
          "'run7.1002.1002.2.pkl' is not a valid value of the atomic type 'xs:positiveInteger'",
          "index': This element is not expected"}) {
      EXPECT_NE(out.find(departure), std::string::npos) << departure << "\n" << out;
    }

    // The schema's keyref from scanOrigin to the parentFile key can be met by no file (the
    // key is scoped to the parentFile element), so scanOrigin goes as a whole.
    bytes = std::regex_replace(bytes, std::regex("\n\t\t<scanOrigin [^>]*/>"), "");
    bytes = std::regex_replace(bytes, std::regex(" precursorCharge=\"0\""), "");
    bytes = std::regex_replace(bytes, std::regex("\n<index name=\"parentFileName\">[^]*?\n</index>"), "");
    bytes = std::regex_replace(bytes, std::regex("\n<indexOffset name=\"parentFileName\">[0-9]+</indexOffset>"), "");
    std::string stripped = dir_.write("stripped.mzXML", bytes);
    out.clear();
    EXPECT_EQ(run_command(r.schema + "'" + stripped + "'", &out), 0) << r.revision << "\n" << out;
  }
}

}  // namespace
