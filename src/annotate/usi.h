// Universal Spectrum Identifiers (PSI USI 1.0), the names the field shares spectra by:
//
//   mzspec:COLLECTION:RUN:scan:N[:INTERPRETATION]
//   mzspec:COLLECTION:RUN:index:N[:INTERPRETATION]
//   mzspec:COLLECTION:RUN:nativeId:ID[:INTERPRETATION]
//
// where INTERPRETATION is a ProForma peptide with its charge ("VLHPLEGAVVIIFK/2"), read
// by parse_proforma. Here COLLECTION names a directory and RUN a run file in it, so both
// are refused when they could name anything else: empty, "." or "..", or holding '/',
// '\' or a control character.
#pragma once

#include <cstdint>
#include <string>

struct UniversalSpectrumId {
  std::string collection;
  std::string run;
  std::string index_type;      // "scan", "index" or "nativeId"
  std::string index;           // as written: digits for scan and index
  int64_t number = -1;         // the scan or index number; -1 for nativeId
  std::string interpretation;  // "" when none is given
};

// Reads text into *usi. Returns "" or the reason it is refused (naming the part that is
// wrong), as in "the index type must be scan, index or nativeId, not 'foo'".
std::string parse_usi(const char *text, UniversalSpectrumId *usi);

// The identifier as text, with its interpretation when it has one.
std::string usi_text(const UniversalSpectrumId &usi);
