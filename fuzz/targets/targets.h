// The fuzz targets: one per reader of the program, each taking one input as the bytes of
// the file or request it reads. The same functions run under libFuzzer (fuzz/) and in the
// test suite, which feeds them every saved finding (tests/data/fuzz-regressions/<name>/).
// A target returns normally for every input the program handles as designed (an ordinary
// result or a stop with its message) and aborts, or trips a sanitizer, on a finding.
#pragma once

#include <cstddef>
#include <cstdint>

void fuzz_base64(const uint8_t *data, size_t size);
void fuzz_peak_list(const uint8_t *data, size_t size);
void fuzz_request(const uint8_t *data, size_t size);
void fuzz_list_file(const uint8_t *data, size_t size);
void fuzz_vrconfig(const uint8_t *data, size_t size);
void fuzz_formula(const uint8_t *data, size_t size);
void fuzz_usermod(const uint8_t *data, size_t size);
void fuzz_pkl_number(const uint8_t *data, size_t size);
void fuzz_mzxml_index(const uint8_t *data, size_t size);
void fuzz_mzxml_scan_header(const uint8_t *data, size_t size);
void fuzz_mzxml_peaks(const uint8_t *data, size_t size);
void fuzz_mzxml_lookup(const uint8_t *data, size_t size);
void fuzz_mzml(const uint8_t *data, size_t size);
void fuzz_multipart(const uint8_t *data, size_t size);
void fuzz_annotation(const uint8_t *data, size_t size);
void fuzz_mgf(const uint8_t *data, size_t size);

struct FuzzTarget {
  const char *name;  // the directory name of its corpus, dictionary and regressions
  void (*run)(const uint8_t *data, size_t size);
};

// Every target, in a fixed order; fuzz_target_count entries.
extern const FuzzTarget fuzz_targets[];
extern const size_t fuzz_target_count;
