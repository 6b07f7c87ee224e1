#include "peaklist/mgf.h"

#include <cerrno>
#include <cstring>
#include <strings.h>

#include "codec/number_text.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

const char *const kIndexContext = "Function: indexMgfFile";
const char *const kParseContext = "Function: parseMgfBlock";

[[noreturn]] void refuse(const char *path, int64_t line, const char *what, const char *context) {
  gen_fatal_message("Can not read MGF: %s.\n%s\nFilename = %s, line %lld.\n", what, context, gen_message_value(path),
                    static_cast<long long>(line));
}

// A value quoted in a message: its first characters only, whatever its length.
std::string quoted(const char *begin, const char *end) {
  size_t length = static_cast<size_t>(end - begin);
  std::string text(begin, length > 40 ? 40 : length);
  if (length > 40) text += "...";
  return gen_message_value(text.c_str());
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// [begin, end) without the blanks around it.
void trim(const char **begin, const char **end) {
  while (*begin < *end && is_blank(**begin)) ++*begin;
  while (*end > *begin && is_blank((*end)[-1])) --*end;
}

bool is_comment(const char *begin, const char *end) {
  return begin < end && (*begin == '#' || *begin == ';' || *begin == '!' || *begin == '/');
}

bool equals_word(const char *begin, const char *end, const char *word) {
  size_t length = strlen(word);
  return static_cast<size_t>(end - begin) == length && strncasecmp(begin, word, length) == 0;
}

// The line is BEGIN IONS or END IONS, blanks between the words as written.
bool is_ions_line(const char *begin, const char *end, const char *first) {
  size_t length = strlen(first);
  if (static_cast<size_t>(end - begin) < length || strncasecmp(begin, first, length) != 0) return false;
  const char *p = begin + length;
  if (p == end || !is_blank(*p)) return false;
  while (p < end && is_blank(*p)) ++p;
  return equals_word(p, end, "IONS");
}

// The value after "KEY=" when the line starts with key (any case), else null.
const char *value_of(const char *begin, const char *end, const char *key) {
  size_t length = strlen(key);
  if (static_cast<size_t>(end - begin) <= length || strncasecmp(begin, key, length) != 0 || begin[length] != '=')
    return nullptr;
  return begin + length + 1;
}

// One finite decimal number within a float's range at *p (blanks before it skipped);
// *p moves past it. False when there is none there.
bool take_number(const char **p, const char *end, double *value, bool range = false) {
  while (*p < end && is_blank(**p)) ++*p;
  if (*p == end) return false;
  const char *stop = nullptr;
  double read = read_decimal_span(*p, end, &stop, DecimalForms::kPlainDecimal);
  if (stop == *p || peakListValueIsRefused(*p, stop, read)) return false;
  // A number runs to a blank or the end; "12abc" is text.
  if (stop < end && !is_blank(*stop) && *stop != ',' && !(range && *stop == '-')) return false;
  *value = read;
  *p = stop;
  return true;
}

bool only_blanks(const char *p, const char *end) {
  while (p < end && is_blank(*p)) ++p;
  return p == end;
}

// One charge: "2+", "3-", "2", "+2", "-3"; 0 is no charge.
bool take_charge(const char **p, const char *end, int32_t *charge) {
  const char *q = *p;
  int sign = 1;
  if (q < end && (*q == '+' || *q == '-')) sign = *q++ == '-' ? -1 : 1;
  const char *digits = q;
  int64_t value = 0;
  while (q < end && *q >= '0' && *q <= '9' && value < 1000) value = value * 10 + (*q++ - '0');
  if (q == digits || value == 0 || value >= 1000) return false;
  if (digits == *p && q < end && (*q == '+' || *q == '-')) sign = *q++ == '-' ? -1 : 1;
  *charge = static_cast<int32_t>(sign * value);
  *p = q;
  return true;
}

// CHARGE=2+, CHARGE=2+ and 3+, CHARGE=2+,3+: the first to the parent, the rest kept.
bool read_charges(const char *p, const char *end, PeakListSpectrum *spectrum, int32_t *first) {
  int count = 0;
  for (;;) {
    while (p < end && (is_blank(*p) || *p == ',')) ++p;
    if (p == end) break;
    if (count > 0 && end - p >= 3 && strncasecmp(p, "and", 3) == 0 && (end - p == 3 || is_blank(p[3]))) {
      p += 3;
      continue;
    }
    int32_t charge = 0;
    if (!take_charge(&p, end, &charge)) return false;
    if (p < end && !is_blank(*p) && *p != ',') return false;
    if (count == 0) {
      *first = charge;
    } else if (spectrum->otherChargeCount < static_cast<int32_t>(sizeof spectrum->otherCharges / sizeof(int32_t))) {
      spectrum->otherCharges[spectrum->otherChargeCount++] = charge;
    }
    ++count;
  }
  return count > 0;
}

double protonated(int32_t charge, double mz, double proton) {
  return static_cast<double>(charge) * mz - static_cast<double>(int64_t{charge} - 1) * proton;
}

}  // namespace

bool isMgfFileName(const char *name) { return strcasecmp(gen_extension_from_filename(name), "mgf") == 0; }

void indexMgfFile(const char *path, MgfFileIndex *index) {
  index->blocks.clear();
  struct stat status {};
  FILE *stream = gen_open_regular_stream(path, "rb", &status);
  if (stream == nullptr) {
    if (errno == 0) gen_fatal_not_regular_file(path, kIndexContext);
    gen_fatal_system_message(errno, "File open (fopen) failure.\n%s\nFilename = %s.\n", kIndexContext,
                             gen_message_value(path));
  }
  index->stream = stream;
  Sha1Context digest{};
  sha1Reset(&digest);

  std::string line;        // the line being assembled, from its first byte
  int64_t line_number = 1;
  int64_t line_offset = 0; // of the line being assembled
  int64_t offset = 0;      // bytes read so far
  bool in_block = false;
  MgfBlock block;
  auto end_line = [&](int64_t next_offset) {
    const char *begin = line.data();
    const char *end = begin + line.size();
    trim(&begin, &end);
    if (is_ions_line(begin, end, "BEGIN")) {
      if (in_block) refuse(path, line_number, "BEGIN IONS inside the block that began at an earlier line", kIndexContext);
      in_block = true;
      block = MgfBlock{};
      block.offset = line_offset;
      block.line = line_number;
    } else if (is_ions_line(begin, end, "END")) {
      if (!in_block) refuse(path, line_number, "END IONS outside a block", kIndexContext);
      in_block = false;
      block.length = next_offset - block.offset;
      index->blocks.push_back(std::move(block));
    } else if (in_block && block.title.empty()) {
      const char *title = value_of(begin, end, "TITLE");
      if (title != nullptr) block.title.assign(title, static_cast<size_t>(end - title));
    }
    line.clear();
    ++line_number;
    line_offset = next_offset;
  };

  static constexpr size_t kPiece = size_t{1} << 20;
  std::string piece(kPiece, '\0');
  for (;;) {
    size_t got = gen_read_stream(piece.data(), 1, kPiece, stream);
    if (got == 0) {
      if (ferror(stream) != 0)
        gen_fatal_system_message(errno, "File read (fread) failure.\n%s\nFilename = %s.\n", kIndexContext,
                                 gen_message_value(path));
      break;
    }
    sha1Update(&digest, reinterpret_cast<const unsigned char *>(piece.data()), got);
    const char *p = piece.data();
    const char *end = p + got;
    while (p < end) {
      const void *feed = memchr(p, '\n', static_cast<size_t>(end - p));
      const char *stop = feed == nullptr ? end : static_cast<const char *>(feed);
      if (static_cast<int64_t>(line.size()) + (stop - p) > kMgfLineLimit) {
        char what[96];
        snprintf(what, sizeof what, "a line longer than %lld bytes", static_cast<long long>(kMgfLineLimit));
        refuse(path, line_number, what, kIndexContext);
      }
      line.append(p, static_cast<size_t>(stop - p));
      offset += stop - p;
      p = stop;
      if (feed != nullptr) {
        ++p;
        ++offset;
        end_line(offset);
      }
    }
  }
  if (!line.empty()) end_line(offset);
  unsigned char bytes[SHA1_DIGEST_BYTES];
  sha1Finish(&digest, bytes);
  sha1DigestText(bytes, index->digest);
  index->size = offset;
  if (in_block) refuse(path, block.line, "the block that begins here has no END IONS", kIndexContext);
  if (index->blocks.empty()) refuse(path, line_number > 1 ? line_number - 1 : 1, "no BEGIN IONS block", kIndexContext);
}

void closeMgfFileIndex(MgfFileIndex *index, const char *context) {
  if (index->stream != nullptr) gen_close_stream(index->stream, context);
  index->stream = nullptr;
  index->blocks.clear();
}

void readMgfBlock(FILE *stream, const char *path, const MgfBlock &block, std::string *bytes) {
  bytes->resize(static_cast<size_t>(block.length));
  if (fseeko(stream, static_cast<off_t>(block.offset), SEEK_SET) != 0 ||
      gen_read_stream(bytes->data(), 1, bytes->size(), stream) != bytes->size())
    gen_fatal_system_message(ferror(stream) != 0 ? errno : 0,
                             "File read (fread) failure: the file changed while it was read.\n%s\nFilename = %s.\n",
                             kParseContext, gen_message_value(path));
}

void parseMgfBlock(const char *path, const char *text, size_t length, int64_t first_line, double proton,
                   PeakListSpectrum *spectrum) {
  std::vector<SpectrumPeak> peaks;
  bool have_mass = false;
  bool have_charge = false;
  double mz = 0, intensity = 0;
  int32_t charge = 0;
  int64_t line_number = first_line;
  const char *p = text;
  const char *text_end = text + length;
  for (; p < text_end; ++line_number) {
    const void *feed = memchr(p, '\n', static_cast<size_t>(text_end - p));
    const char *begin = p;
    const char *end = feed == nullptr ? text_end : static_cast<const char *>(feed);
    p = feed == nullptr ? text_end : end + 1;
    trim(&begin, &end);
    if (begin == end || is_comment(begin, end) || is_ions_line(begin, end, "BEGIN")) continue;
    if (is_ions_line(begin, end, "END")) break;
    if (*begin >= '0' && *begin <= '9') {
      // m/z, intensity and an optional charge; a number of other forms is text.
      SpectrumPeak peak{};
      const char *q = begin;
      if (!take_number(&q, end, &peak.mz) || !take_number(&q, end, &peak.intensity))
        refuse(path, line_number, ("not a peak line of m/z and intensity: " + quoted(begin, end)).c_str(), kParseContext);
      peak.charge = 1;
      while (q < end && is_blank(*q)) ++q;
      if (q < end && (!take_charge(&q, end, &peak.charge) || !only_blanks(q, end)))
        refuse(path, line_number, ("not a peak line of m/z and intensity: " + quoted(begin, end)).c_str(), kParseContext);
      peak.mh = peak.charge == 1 ? peak.mz : protonated(peak.charge, peak.mz, proton);
      peaks.push_back(peak);
      continue;
    }
    const char *value = nullptr;
    if ((value = value_of(begin, end, "PEPMASS")) != nullptr) {
      const char *q = value;
      intensity = 0;
      if (!take_number(&q, end, &mz) || (!only_blanks(q, end) && !take_number(&q, end, &intensity)) ||
          !only_blanks(q, end) || !(mz > 0))
        refuse(path, line_number, ("PEPMASS is not an m/z above 0 and an optional intensity: " + quoted(begin, end)).c_str(),
               kParseContext);
      have_mass = true;
    } else if ((value = value_of(begin, end, "CHARGE")) != nullptr) {
      spectrum->otherChargeCount = 0;
      if (!read_charges(value, end, spectrum, &charge))
        refuse(path, line_number, ("CHARGE is not a list of charges: " + quoted(begin, end)).c_str(), kParseContext);
      have_charge = true;
    } else if ((value = value_of(begin, end, "RTINSECONDS")) != nullptr) {
      const char *q = value;
      double seconds = 0, last = 0;
      bool ok = take_number(&q, end, &seconds, true);
      // A range "a-b" gives the time of its start.
      if (ok && q < end && *q == '-') {
        ++q;
        ok = take_number(&q, end, &last);
      }
      if (!ok || !only_blanks(q, end))
        refuse(path, line_number, ("RTINSECONDS is not a number of seconds: " + quoted(begin, end)).c_str(), kParseContext);
      spectrum->retentionTime = seconds;
    } else if ((value = value_of(begin, end, "SCANS")) != nullptr) {
      const char *stop = nullptr;
      int64_t scan = read_integer_span(value, end, &stop);
      // A range or list of scans gives its first.
      if (stop == value || scan > INT32_MAX || (stop < end && *stop != '-' && *stop != ',' && !is_blank(*stop)))
        refuse(path, line_number, ("SCANS is not a scan number: " + quoted(begin, end)).c_str(), kParseContext);
      // Some writers say "no scan number" with -1.
      spectrum->scanNumber = scan < 0 ? -1 : static_cast<int32_t>(scan);
    } else if ((value = value_of(begin, end, "TITLE")) != nullptr) {
      if (spectrum->title == nullptr) {
        size_t title_length = static_cast<size_t>(end - value);
        spectrum->title = static_cast<char *>(gen_alloc(title_length + 1, kParseContext));
        memcpy(spectrum->title, value, title_length);
        spectrum->title[title_length] = '\0';
      }
    } else if (memchr(begin, '=', static_cast<size_t>(end - begin)) == nullptr) {
      refuse(path, line_number, ("neither a peak line nor KEY=value: " + quoted(begin, end)).c_str(), kParseContext);
    }
  }
  if (!have_mass) refuse(path, first_line, "the block that begins here has no PEPMASS", kParseContext);

  auto *parent = static_cast<SpectrumPeak *>(gen_alloc_zeroed(sizeof(SpectrumPeak), kParseContext));
  parent->mz = mz;
  parent->intensity = intensity;
  spectrum->chargeAssumed = have_charge ? 0 : 1;
  parent->charge = have_charge ? charge : 2;
  parent->mh = protonated(parent->charge, mz, proton);
  spectrum->parent = parent;
  spectrum->msLevel = 2;

  spectrum->count = static_cast<int32_t>(peaks.size());
  spectrum->peaks = static_cast<SpectrumPeak *>(gen_alloc(peaks.size() * sizeof(SpectrumPeak), kParseContext));
  if (!peaks.empty()) {
    memcpy(spectrum->peaks, peaks.data(), peaks.size() * sizeof(SpectrumPeak));
    bool sorted = true;
    for (size_t i = 1; i < peaks.size() && sorted; ++i) sorted = !(peaks[i - 1].mz > peaks[i].mz);
    if (!sorted) gen_sort(spectrum->peaks, peaks.size(), sizeof(SpectrumPeak), compareSpectrumPeaksByMz);
  }
}

void freeMgfSpectrum(PeakListSpectrum *spectrum) {
  gen_free(spectrum->peaks, kParseContext);
  gen_free(spectrum->parent, kParseContext);
  gen_free(spectrum->title, kParseContext);
  *spectrum = PeakListSpectrum{};
}

void formatMgfBlock(PklText *text, const MgfBlockHead &head, const PeakPair *pairs, int64_t count) {
  text->length = 0;
  appendPklText(text, "BEGIN IONS\nTITLE=", 17);
  std::string title = head.title != nullptr ? head.title : "";
  for (char &c : title)
    if (c == '\n' || c == '\r') c = ' ';
  appendPklText(text, title.data(), title.size());
  appendPklText(text, "\nPEPMASS=", 9);
  appendPklNumber(text, head.precursorMz, -1);
  if (head.precursorIntensity > 0) {
    appendPklText(text, " ", 1);
    appendPklNumber(text, head.precursorIntensity, -1);
  }
  if (head.charge != 0) {
    appendPklText(text, "\nCHARGE=", 8);
    appendPklInteger(text, head.charge < 0 ? -int64_t{head.charge} : head.charge);
    appendPklText(text, head.charge < 0 ? "-" : "+", 1);
  }
  if (head.retentionTime >= 0) {
    appendPklText(text, "\nRTINSECONDS=", 13);
    appendPklNumber(text, head.retentionTime, -1);
  }
  if (head.scanNumber > 0) {
    appendPklText(text, "\nSCANS=", 7);
    appendPklInteger(text, head.scanNumber);
  }
  appendPklText(text, "\n", 1);
  for (int64_t i = 0; i < count; ++i) {
    appendPklNumber(text, pairs[i].mz, -1);
    appendPklText(text, " ", 1);
    appendPklNumber(text, pairs[i].intensity, -1);
    appendPklText(text, "\n", 1);
  }
  appendPklText(text, "END IONS\n", 9);
}
