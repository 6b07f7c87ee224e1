// What the checks of runs share: the problem lines they print, and the comparison of the
// peak-list files beside a run with the SHA-1 its scans carry.
#pragma once

#include <map>
#include <string>
#include <utility>

// One line on standard output for each problem, "RUN: TEXT", counted.
struct CheckReport {
  explicit CheckReport(const char *name) : name_(name) {}
  void problem(const char *format, ...) __attribute__((format(printf, 2, 3)));
  int problems() const { return problems_; }

  const char *name_;  // the run, as named to the check; must outlive the report
  int problems_ = 0;
};

// The peak-list files in the directory named after a run (RUN/ beside RUN.mzXML): the
// file a scan was made from is digested (a file of many spectra, MGF, once for all of
// them; the digest of a file of one is not kept) and its SHA-1 compared with the one the
// scan carries. Under a data directory a
// file is read beneath it, and one that leads out of it is reported, never read.
class PeakListsBeside {
 public:
  // directory: ending in '/', or "" when the run has none beside it.
  explicit PeakListsBeside(std::string directory) : directory_(std::move(directory)) {}
  bool present() const { return !directory_.empty(); }
  // The files digested so far.
  int compared() const { return compared_; }

  // The file name, as a scan names it, against sha1, the digest the scan carries; noun and
  // number name the scan in the problem lines ("scan 3: ... the scan was made from ...").
  // A name that is not a plain file name (empty, ".", "..", with a separator), one that
  // is not beside the run, or a directory is passed over; so is everything without a
  // directory.
  void compare(CheckReport *report, const char *noun, int number, const char *name, const char *sha1);

 private:
  std::string directory_;
  int compared_ = 0;
  std::map<std::string, std::string> digests_;  // of the MGF files, by path
};
