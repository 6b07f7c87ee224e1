#include "runs/mzxml/wide_run.h"

#include <cstring>
#include <endian.h>
#include <zlib.h>

#include "codec/base64.h"

namespace {

std::string peaks_element(const std::vector<PeakPair> &peaks) {
  std::string raw;
  for (const PeakPair &p : peaks) {
    for (double value : {p.mz, p.intensity}) {
      uint64_t bits;
      memcpy(&bits, &value, sizeof bits);
      bits = htobe64(bits);
      raw.append(reinterpret_cast<const char *>(&bits), sizeof bits);
    }
  }
  uLongf length = compressBound(raw.size());
  std::string packed(length, '\0');
  compress(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(raw.data()), raw.size());
  packed.resize(length);
  std::string text(4 * ((packed.size() + 2) / 3), '\0');
  b64Encode(text.data(), reinterpret_cast<const unsigned char *>(packed.data()), packed.size());
  return "<peaks precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\" compressionType=\"zlib\" "
         "compressedLen=\"" + std::to_string(packed.size()) + "\">" + text + "</peaks>";
}

// Replaces the numbers of the entries of the index whose start tag is open, in order.
void set_entries(std::string *bytes, const std::string &open, const std::vector<size_t> &offsets) {
  size_t at = bytes->find(open);
  for (size_t offset : offsets) {
    at = bytes->find("<offset", at);
    size_t from = bytes->find('>', at) + 1;
    size_t to = bytes->find('<', from);
    bytes->replace(from, to - from, std::to_string(offset));
    at = from;
  }
}

void set_index_offset(std::string *bytes, const std::string &line, size_t value) {
  size_t at = bytes->rfind(line);
  size_t from = at + line.size();
  bytes->replace(from, bytes->find('<', from) - from, std::to_string(value));
}

}  // namespace

std::string with_64bit_peaks(const std::string &bytes, const std::vector<CondensedSpectrum> &spectra) {
  std::string out = bytes;
  size_t at = 0;
  for (const CondensedSpectrum &s : spectra) {
    at = out.find("\t<scan num=", at);
    size_t peaks = out.find("<peaks", at);
    size_t end = out.find("</peaks>", peaks) + strlen("</peaks>");
    if (!s.peaks.empty()) out.replace(peaks, end - peaks, peaks_element(s.peaks));
    at = peaks;
  }
  std::vector<size_t> scans;
  for (size_t p = out.find("\t<scan num="); p != std::string::npos; p = out.find("\t<scan num=", p + 1))
    scans.push_back(p);
  set_entries(&out, "<index name=\"parentFileName\">", scans);
  set_entries(&out, "<index name=\"scan\">", scans);
  // Both offsets first, then the lines: the numbers' lengths do not move the indexes.
  set_index_offset(&out, "<indexOffset>", out.find("<index name=\"scan\">"));
  set_index_offset(&out, "<indexOffset name=\"parentFileName\">", out.find("<index name=\"parentFileName\">"));
  return out;
}
