#include "runs/mzxml/condensed_run.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "peaklist/peak_list.h"
#include "support/gen.h"

namespace {

constexpr const char *kDigestText = "0123456789ABCDEF0123456789ABCDEF01234567";

// The shipped configuration's monoisotopic hydrogen; only M+H depends on it, and no
// M+H is written.
double hydrogen_mass(const char *) { return 1.00782503223; }

}  // namespace

void write_condensed_run(const std::string &path, const std::string &data_file,
                         const std::vector<CondensedSpectrum> &spectra) {
  auto count = static_cast<int32_t>(spectra.size());
  FILE *stream = openMZXMLfileForWriting(count, path.c_str());
  writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data_file.c_str(), data_file.c_str(),
                      schemaRevision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  std::vector<const char *> ids;
  for (int32_t i = 0; i < count; ++i) {
    const CondensedSpectrum &s = spectra[static_cast<size_t>(i)];
    auto peak_count = static_cast<int32_t>(s.peaks.size());
    double low = 0, high = 0, base_mz = 0, base_intensity = 0, total = 0;
    if (peak_count > 0) {
      low = s.peaks.front().mz;
      high = s.peaks.back().mz;
    }
    for (const auto &p : s.peaks) {
      if (p.intensity > base_intensity) base_mz = p.mz, base_intensity = p.intensity;
      total += p.intensity;
    }
    PeaksRecord *peaks = newPeaksRecord(s.peaks.data(), peak_count);
    ScanRecord *scan = newScanRecord(i + 1, 2, peak_count, gen_copy_string("+", "test"),
                                     gen_copy_string("Full", "test"), 1, 0, 0, -60.0, -1.0, low, high,
                                     low, high, base_mz, base_intensity, total, -1, -1,
                                     gen_copy_string("unknown", "test"));
    PrecursorRecord *precursor =
        newPrecursorRecord(s.precursor_mz, 0, s.precursor_charge, s.precursor_intensity);
    ParentFileRecord *origin = newParentFileRecord(1, gen_copy_string(kDigestText, "test"), s.name.c_str());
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

void condense_pkl_files(const std::string &path, const std::string &directory,
                        const std::vector<std::string> &names, const std::string &data_file) {
  std::vector<CondensedSpectrum> spectra;
  for (const auto &name : names) {
    std::string pkl = directory + "/" + name;
    PeakListSpectrum spectrum{};
    SpectrumPeak *parent = nullptr;
    SpectrumPeak *peaks = readPeaksFromMSMSfile(pkl.c_str(), &parent, &spectrum, "H", hydrogen_mass);
    CondensedSpectrum s{name, parent->mz, get_chargeAssumedFlag() > 0 ? 0 : parent->charge,
                        parent->intensity, {}};
    for (int32_t i = 0; i < spectrum.count; ++i) s.peaks.push_back({peaks[i].mz, peaks[i].intensity});
    spectra.push_back(s);
    gen_free(peaks, "test");
    gen_free(parent, "test");
  }
  write_condensed_run(path, data_file, spectra);
}

std::string without_parent_file_index(const std::string &bytes) {
  size_t named = bytes.find("\n<index name=\"parentFileName\">");
  size_t scan = bytes.find("<index name=\"scan\">");
  size_t scan_end = bytes.find("</index>", scan);
  size_t digest = bytes.find("\n<sha1>");
  EXPECT_NE(named, std::string::npos);
  EXPECT_NE(scan_end, std::string::npos);
  EXPECT_NE(digest, std::string::npos);
  if (named == std::string::npos || scan_end == std::string::npos || digest == std::string::npos) return {};
  std::string result = bytes.substr(0, named) + "\n";
  size_t scan_offset = result.size();
  result += bytes.substr(scan, scan_end + strlen("</index>") - scan);
  result += "\n<indexOffset>" + std::to_string(scan_offset) + "</indexOffset>";
  result += bytes.substr(digest);
  return result;
}
