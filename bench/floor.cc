// The straw-man floor the benchmarks compare the jobs with: the least a single thread must
// do for the same output, written plainly, with no checks beyond what keeps it correct.
//
//   floor condense LIST DIR OUT   each file named in LIST (one a line, under DIR): read it,
//                                 parse its numbers (strtod), SHA-1 it, pack the pairs as
//                                 network-order floats, deflate them with one reused zlib
//                                 stream, Base64 them, and print a scan of them to OUT
//   floor expand RUN DIR          every scan of RUN (found by "<scan "): Base64-decode and
//                                 inflate its peaks with one reused stream, print them as
//                                 PKL text ("%.4f\t%.0f\t%d", then "\n%.2f\t%.1f" a peak),
//                                 and write the text under a temporary name renamed to
//                                 DIR followed by the scan's parentFileName
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <openssl/sha.h>
#include <string>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string read_whole(const std::string &path) {
  std::string text;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) {
    perror(path.c_str());
    exit(1);
  }
  char block[1 << 16];
  size_t got;
  while ((got = fread(block, 1, sizeof block, file)) > 0) text.append(block, got);
  fclose(file);
  return text;
}

void base64(const unsigned char *bytes, size_t length, std::string *out) {
  out->clear();
  for (size_t i = 0; i < length; i += 3) {
    uint32_t word = bytes[i] << 16;
    if (i + 1 < length) word |= bytes[i + 1] << 8;
    if (i + 2 < length) word |= bytes[i + 2];
    out->push_back(kAlphabet[(word >> 18) & 63]);
    out->push_back(kAlphabet[(word >> 12) & 63]);
    out->push_back(i + 1 < length ? kAlphabet[(word >> 6) & 63] : '=');
    out->push_back(i + 2 < length ? kAlphabet[word & 63] : '=');
  }
}

int condense(const char *list, const char *dir, const char *out_path) {
  FILE *out = fopen(out_path, "w");
  if (out == nullptr) return 1;
  z_stream stream{};
  deflateInit(&stream, Z_DEFAULT_COMPRESSION);
  std::string names = read_whole(list), text64;
  std::vector<unsigned char> packed, compressed;
  size_t at = 0;
  int num = 0;
  while (at < names.size()) {
    size_t end = names.find('\n', at);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    std::string text = read_whole(std::string(dir) + name);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest);
    const char *p = text.c_str();
    char *next = nullptr;
    double parent = strtod(p, &next);
    double parent_intensity = strtod(next, &next);
    long charge = strtol(next, &next, 10);
    p = next;
    packed.clear();
    for (;;) {
      double mz = strtod(p, &next);
      if (next == p) break;
      double intensity = strtod(next, &next);
      p = next;
      for (double value : {mz, intensity}) {
        float single = static_cast<float>(value);
        uint32_t bits;
        memcpy(&bits, &single, 4);
        bits = htonl(bits);
        packed.insert(packed.end(), reinterpret_cast<unsigned char *>(&bits), reinterpret_cast<unsigned char *>(&bits) + 4);
      }
    }
    deflateReset(&stream);
    compressed.resize(deflateBound(&stream, packed.size()));
    stream.next_in = packed.data();
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    deflate(&stream, Z_FINISH);
    base64(compressed.data(), stream.total_out, &text64);
    fprintf(out, "\n\t<scan num=\"%d\" peaksCount=\"%zu\" sha1=\"%02X%02X\">\n\t\t<precursorMz precursorIntensity=\"%0.2f\" "
            "precursorCharge=\"%ld\">%f</precursorMz>\n\t\t<peaks compressedLen=\"%lu\">%s</peaks>\n\t</scan>",
            ++num, packed.size() / 8, digest[0], digest[1], parent_intensity, charge, parent, stream.total_out,
            text64.c_str());
  }
  deflateEnd(&stream);
  return fclose(out) == 0 ? 0 : 1;
}

int expand(const char *run_path, const char *dir) {
  std::string run = read_whole(run_path);
  z_stream stream{};
  inflateInit(&stream);
  int decode[256];
  for (int &d : decode) d = -1;
  for (int i = 0; i < 64; ++i) decode[static_cast<unsigned char>(kAlphabet[i])] = i;
  std::vector<unsigned char> compressed, packed;
  std::vector<char> text;
  size_t at = 0;
  while ((at = run.find("<scan ", at)) != std::string::npos) {
    size_t name_at = run.find("parentFileName=\"", at) + 16;
    std::string name = run.substr(name_at, run.find('"', name_at) - name_at);
    size_t precursor_at = run.find("<precursorMz", at);
    double intensity = atof(run.c_str() + run.find("precursorIntensity=\"", precursor_at) + 20);
    int charge = atoi(run.c_str() + run.find("precursorCharge=\"", precursor_at) + 17);
    double mz = atof(run.c_str() + run.find('>', precursor_at) + 1);
    size_t count = strtoul(run.c_str() + run.find("peaksCount=\"", at) + 12, nullptr, 10);
    size_t peaks_at = run.find('>', run.find("<peaks", at)) + 1;
    size_t peaks_end = run.find('<', peaks_at);
    compressed.clear();
    uint32_t word = 0;
    int held = 0;
    for (size_t i = peaks_at; i < peaks_end; ++i) {
      int d = decode[static_cast<unsigned char>(run[i])];
      if (d < 0) break;
      word = (word << 6) | static_cast<uint32_t>(d);
      held += 6;
      if (held >= 8) {
        held -= 8;
        compressed.push_back(static_cast<unsigned char>(word >> held));
      }
    }
    packed.resize(count * 8);
    inflateReset(&stream);
    stream.next_in = compressed.data();
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = packed.data();
    stream.avail_out = static_cast<uInt>(packed.size());
    inflate(&stream, Z_FINISH);
    text.resize(64 + count * 64);
    size_t length = static_cast<size_t>(snprintf(text.data(), text.size(), "%.4f\t%.0f\t%d", mz, intensity, charge));
    for (size_t i = 0; i < count; ++i) {
      float values[2];
      for (int k = 0; k < 2; ++k) {
        uint32_t bits;
        memcpy(&bits, packed.data() + 8 * i + 4 * k, 4);
        bits = ntohl(bits);
        memcpy(&values[k], &bits, 4);
      }
      length += static_cast<size_t>(snprintf(text.data() + length, text.size() - length, "\n%.2f\t%.1f", values[0], values[1]));
    }
    std::string temporary = std::string(dir) + ".floor-XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0 || write(fd, text.data(), length) != static_cast<ssize_t>(length) || close(fd) != 0 ||
        rename(temporary.c_str(), (std::string(dir) + name).c_str()) != 0) {
      perror(name.c_str());
      return 1;
    }
    at = peaks_end;
  }
  inflateEnd(&stream);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 5 && strcmp(argv[1], "condense") == 0) return condense(argv[2], argv[3], argv[4]);
  if (argc == 4 && strcmp(argv[1], "expand") == 0) return expand(argv[2], argv[3]);
  fprintf(stderr, "usage: floor condense LIST DIR OUT | floor expand RUN DIR\n");
  return 2;
}
