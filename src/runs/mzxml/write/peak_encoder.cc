#include "runs/mzxml/write/peak_encoder.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstring>

#include "codec/base64.h"
#include "codec/deflate.h"
#include "support/gen.h"

namespace {

inline void put_float(unsigned char *out, double value) {
  float single = static_cast<float>(value);
  uint32_t bits;
  memcpy(&bits, &single, sizeof bits);
  bits = htonl(bits);
  memcpy(out, &bits, sizeof bits);
}

}  // namespace

void *massIntensityToVoidFloatForB64Encoding2007(const PeakPair *pairs, int32_t count) {
  if (count <= 0) return nullptr;
  size_t length = static_cast<size_t>(count) * 8;
  auto *block = static_cast<unsigned char *>(gen_syscalls.malloc_fn(length));
  if (block == nullptr) {
    gen_stop(1, "\n<BR>cannot allocate memory in function massIntensityToVoidFloatForB64Encoding2007");
  }
  for (int32_t i = 0; i < count; ++i) {
    put_float(block + 8 * static_cast<size_t>(i), pairs[i].mz);
    put_float(block + 8 * static_cast<size_t>(i) + 4, pairs[i].intensity);
  }
  return block;
}

char *compressAndEncodePeaks(const PeakPair *pairs, int32_t count, int32_t *compressedLength) {
  const char *context = "compressAndEncodePeaks";
  if (count <= 0) return gen_copy_string("AAAAAAAAAAA=", context);

  auto *block = static_cast<unsigned char *>(massIntensityToVoidFloatForB64Encoding2007(pairs, count));
  size_t raw_length = static_cast<size_t>(count) * 8;
  // Room for the worst case, so the stream never runs out of output space.
  size_t room = deflateRoom(raw_length);
  auto *compressed = static_cast<unsigned char *>(gen_syscalls.malloc_fn(room));
  if (compressed == nullptr) {
    gen_stop(1, "Error allocating memory for peaks compression\n");
  }

  size_t compressed_length = deflateBlock(block, raw_length, compressed, room, context);
  if (compressed_length > static_cast<size_t>(INT32_MAX))
    gen_fatal_message("Peaks compression gives %lu bytes, more than a peaks element can hold.\nFunction: compressAndEncodePeaks\n",
                      static_cast<unsigned long>(compressed_length));

  size_t text_room = 4 * ((compressed_length + 2) / 3) + 1;
  char *text = static_cast<char *>(gen_alloc(text_room, context));
  size_t text_length = b64Encode(text, compressed, compressed_length);
  text[text_length] = '\0';

  gen_free(block, context);
  gen_free(compressed, context);
  *compressedLength = static_cast<int32_t>(compressed_length);
  return text;
}

PeaksRecord *newPeaksRecord(const PeakPair *pairs, int32_t count) {
  const char *context = "newPeaksRecord";
  auto *record = static_cast<PeaksRecord *>(gen_alloc_zeroed(sizeof(PeaksRecord), context));
  int32_t compressed_length = 0;
  record->peaksText = compressAndEncodePeaks(pairs, count, &compressed_length);
  record->peaksCount = count;
  record->precision = 32;
  record->compressedLen = compressed_length;
  record->byteOrder = gen_copy_string("network", context);
  record->pairOrder = gen_copy_string("m/z-int", context);
  record->contentType = gen_copy_string("m/z-int", context);
  record->compressionType = gen_copy_string(compressed_length >= 1 ? "zlib" : "none", context);
  return record;
}

int freePeaksRecord(PeaksRecord *record) {
  if (record == nullptr) return 0;
  const char *context = "freePeaksRecord";
  gen_free(record->peaksText, context);
  gen_free(record->byteOrder, context);
  gen_free(record->pairOrder, context);
  gen_free(record->contentType, context);
  gen_free(record->compressionType, context);
  gen_free(record, context);
  return 0;
}

PeakPair *VerolithPeaksToSimplePeaks(const SpectrumPeak *peaks, int32_t count) {
  if (count <= 0) return nullptr;
  auto *pairs = static_cast<PeakPair *>(
      gen_alloc_zeroed(static_cast<size_t>(count) * sizeof(PeakPair), "VerolithPeaksToSimplePeaks"));
  for (int32_t i = 0; i < count; ++i) pairs[i] = PeakPair{peaks[i].mz, peaks[i].intensity};
  return pairs;
}

SpectrumPeak *SimplePeaksToVerolithPeaks(const PeakPair *pairs, int32_t count) {
  if (count <= 0) return nullptr;
  auto *peaks = static_cast<SpectrumPeak *>(gen_alloc_zeroed(
      static_cast<size_t>(count) * sizeof(SpectrumPeak), "SimplePeaksToVerolithPeaks"));
  for (int32_t i = 0; i < count; ++i) {
    peaks[i].mz = pairs[i].mz;
    peaks[i].intensity = pairs[i].intensity;
  }
  return peaks;
}
