#include "codec/sha1.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>

#include "codec/escape.h"
#include "support/gen.h"

namespace {

constexpr size_t kBlockBytes = 8000;

// Fetched once: an implicit fetch on every initialisation costs more than digesting a
// small peak list.
const EVP_MD *sha1_method() {
  static EVP_MD *method = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (method == nullptr) gen_fatal_message("SHA-1 is not available from libcrypto.\nFunction: sha1Reset\n");
  return method;
}

[[noreturn]] void digest_failure(Sha1Context *context, const char *path) {
  EVP_MD_CTX_free(context->digest);
  context->digest = nullptr;
  // The path comes from the request or from a scan, and the line is part of an HTML page.
  gen_stop(-1, "\n<BR>Sha1 calculation unable to open file: %s", html_text_escaped(path));
}

int64_t read_some(int fd, unsigned char *buffer, size_t count) {
  for (;;) {
    ssize_t got = gen_syscalls.read_fn(fd, buffer, count);
    if (got >= 0 || errno != EINTR) return got;
  }
}

char *finish_as_text(Sha1Context *context, const char *caller) {
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Finish(context, digest);
  char *text = static_cast<char *>(gen_alloc(SHA1_TEXT_LENGTH + 1, caller));
  sha1DigestText(digest, text);
  return text;
}

}  // namespace

void sha1Reset(Sha1Context *context) {
  if (context->digest == nullptr) context->digest = EVP_MD_CTX_new();
  if (context->digest == nullptr || EVP_DigestInit_ex(context->digest, sha1_method(), nullptr) != 1)
    gen_fatal_message("SHA-1 digest could not be started.\nFunction: sha1Reset\n");
}

void sha1Update(Sha1Context *context, const unsigned char *bytes, size_t count) {
  if (count == 0) return;
  if (EVP_DigestUpdate(context->digest, bytes, count) != 1)
    gen_fatal_message("SHA-1 digest could not be updated.\nFunction: sha1Update\n");
}

void sha1Finish(Sha1Context *context, unsigned char digest[SHA1_DIGEST_BYTES]) {
  unsigned int length = 0;
  int ok = EVP_DigestFinal_ex(context->digest, digest, &length);
  // Freeing the state clears it; nothing of the message stays behind in the context.
  EVP_MD_CTX_free(context->digest);
  context->digest = nullptr;
  if (ok != 1 || length != SHA1_DIGEST_BYTES)
    gen_fatal_message("SHA-1 digest could not be finished.\nFunction: sha1Finish\n");
}

void sha1DigestText(const unsigned char digest[SHA1_DIGEST_BYTES], char text[SHA1_TEXT_LENGTH + 1]) {
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < SHA1_DIGEST_BYTES; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  text[SHA1_TEXT_LENGTH] = '\0';
}

char *sha1OfFile(const char *path) {
  Sha1Context context{};
  sha1Reset(&context);

  if (path == nullptr) digest_failure(&context, path);
  struct stat status;
  // Never waits on a FIFO or device named as the file: anything but a regular file is
  // refused like a file that cannot be opened. Opened beneath the data directory: the
  // name was checked before, but a link swapped in since must not make the digest that
  // of a file outside it.
  int fd = gen_open_input_file(path, &status);
  if (fd < 0) digest_failure(&context, path);

  // The size is fixed here: whatever is appended while the file is read stays out.
  off_t end = lseek(fd, 0, SEEK_END);
  int64_t remaining = end < 0 ? -1 : static_cast<int64_t>(end);
  if (remaining < 0 || lseek(fd, 0, SEEK_SET) != 0) {
    gen_syscalls.close_fn(fd);
    digest_failure(&context, path);
  }

  unsigned char buffer[kBlockBytes];
  while (remaining > 0) {
    size_t want = remaining < static_cast<int64_t>(kBlockBytes) ? static_cast<size_t>(remaining)
                                                                : kBlockBytes;
    int64_t got = read_some(fd, buffer, want);
    if (got <= 0) {
      gen_syscalls.close_fn(fd);
      digest_failure(&context, path);
    }
    sha1Update(&context, buffer, static_cast<size_t>(got));
    remaining -= got;
  }
  gen_syscalls.close_fn(fd);

  return finish_as_text(&context, "Function: sha1OfFile");
}

void sha1TextOfBytes(const unsigned char *bytes, size_t count, char text[SHA1_TEXT_LENGTH + 1]) {
  Sha1Context context{};
  sha1Reset(&context);
  sha1Update(&context, bytes, count);
  unsigned char digest[SHA1_DIGEST_BYTES];
  sha1Finish(&context, digest);
  sha1DigestText(digest, text);
}

char *sha1OfBytes(const unsigned char *bytes, size_t count) {
  char *text = static_cast<char *>(gen_alloc(SHA1_TEXT_LENGTH + 1, "Function: sha1OfBytes"));
  sha1TextOfBytes(bytes, count, text);
  return text;
}
