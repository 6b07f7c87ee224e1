#include "driver/check_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "codec/sha1.h"
#include "peaklist/mgf.h"
#include "support/confined_open.h"
#include "support/data_root.h"
#include "support/directory.h"
#include "support/gen.h"

namespace {

const char *const kContext = "Function: run_check_job";

// sha1OfFile for a peak list named by a run, read beneath the data directory when one is
// set, where a link swapped in after the checks in compare cannot lead out of it; null
// when it does.
char *confined_sha1(const char *path) {
  if (data_root() == nullptr) return sha1OfFile(path);
  int fd = confined_open(path, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  std::string bytes;
  char block[65536];
  for (int64_t got; (got = gen_read_descriptor(fd, block, sizeof block)) != 0;) {
    if (got > 0) {
      bytes.append(block, static_cast<size_t>(got));
      continue;
    }
    if (errno == EINTR) continue;
    // A failing disk is not the end of the file: a digest of part of it would be reported
    // as the file's own.
    int error_number = errno;
    gen_close_descriptor(fd);
    gen_fatal_system_message(error_number, "File read (fread) failure.\n%s\nFilename = %s.\n", kContext,
                             gen_message_value(path));
  }
  gen_close_descriptor(fd);
  return sha1OfBytes(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

}  // namespace

void CheckReport::problem(const char *format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  printf("%s: %s\n", name_, line);
  ++problems_;
}

void PeakListsBeside::compare(CheckReport *report, const char *noun, int number, const char *name, const char *sha1) {
  bool plain_name = name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
                    strpbrk(name, "/\\") == nullptr;
  if (directory_.empty() || !plain_name) return;
  std::string path = directory_ + name;
  if (!gen_file_exists(path.c_str())) return;
  if (!data_root_allows(path.c_str())) {
    report->problem("%s %d: %s leads outside the data directory", noun, number, path.c_str());
    return;
  }
  if (gen_is_directory(path.c_str())) return;
  if (gen_access(path.c_str(), R_OK) != 0) {
    report->problem("%s %d: cannot read %s: %s", noun, number, path.c_str(), strerror(errno));
    return;
  }
  // A file of many spectra (MGF) is digested once for all of them; a file of one is
  // digested for its scan and forgotten, so that a run of a million files holds no million
  // digests.
  bool shared = isMgfFileName(name);
  auto known = shared ? digests_.find(path) : digests_.end();
  std::string one_digest;
  if (known == digests_.end()) {
    char *digest = confined_sha1(path.c_str());
    if (digest == nullptr) {
      report->problem("%s %d: %s leads outside the data directory", noun, number, path.c_str());
      return;
    }
    if (shared) known = digests_.emplace(path, digest).first;
    else one_digest = digest;
    gen_free(digest, kContext);
    ++compared_;
  }
  const std::string &digest = shared ? known->second : one_digest;
  if (strcasecmp(digest.c_str(), sha1) != 0)
    report->problem("%s %d: %s has SHA-1 %s, the %s was made from %s", noun, number, path.c_str(), digest.c_str(),
                    noun, sha1);
}
