// SHA-1 (FIPS 180-1) digests of files, as the 40-character text that mzXML files carry
// for their parent file, for each source peak list and for themselves.
//
// The rounds come from OpenSSL's libcrypto; this module fixes how a file is fed to them
// and what a file that cannot be digested does to the run.
#pragma once

#include <cstddef>
#include <cstdint>

struct evp_md_ctx_st;

// The running state of one digest. Create it zero-filled (Sha1Context context{}), then
// sha1Reset, any number of sha1Update, and sha1Finish, which releases what sha1Reset
// acquired; a context may be reset again after it was finished. A context that is reset
// must be finished.
struct Sha1Context {
  evp_md_ctx_st *digest = nullptr;  // owned between sha1Reset and sha1Finish
};

constexpr size_t SHA1_DIGEST_BYTES = 20;
constexpr size_t SHA1_TEXT_LENGTH = 40;

void sha1Reset(Sha1Context *context);
void sha1Update(Sha1Context *context, const unsigned char *bytes, size_t count);
// Writes the 20 digest bytes and clears the state.
void sha1Finish(Sha1Context *context, unsigned char digest[SHA1_DIGEST_BYTES]);

// The 20 digest bytes as the 40 upper-case hexadecimal characters every digest of the
// program is written in, followed by a NUL.
void sha1DigestText(const unsigned char digest[SHA1_DIGEST_BYTES], char text[SHA1_TEXT_LENGTH + 1]);

// The digest of the bytes the file named path holds when it is opened, as 40 upper-case
// hexadecimal characters in a new buffer (released with gen_free). Bytes added to the
// file while it is read are not digested.
//
// With a data directory set, the file is opened beneath it (support/confined_open): a
// path that leads outside ends the run with the refusal page (status 403).
//
// When the file cannot be opened, its size cannot be measured or it ends before that size
// is read, writes "\n<BR>Sha1 calculation unable to open file: PATH" to standard output
// and ends the process with status -1 (255 to the parent); no error handler runs.
char *sha1OfFile(const char *path);

// The digest of count bytes held in memory, as sha1OfFile gives it for a file holding
// exactly those bytes: in a new buffer (gen_free), or written into text.
char *sha1OfBytes(const unsigned char *bytes, size_t count);
void sha1TextOfBytes(const unsigned char *bytes, size_t count, char text[SHA1_TEXT_LENGTH + 1]);
