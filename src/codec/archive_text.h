// A file's own bytes kept inside a condensed run: zlib-compressed and Base64-encoded as
// one text, "zlib:LENGTH:BASE64" (LENGTH the bytes before compression), the content of a
// scan's <comment> element, which the schema allows after the peaks and other readers
// pass over.
#pragma once

#include <cstddef>
#include <string>

// The text that holds the length bytes. A failed compression or allocation ends the run
// through the fatal path.
std::string archiveTextOf(const unsigned char *bytes, size_t length);

// The bytes a text made by archiveTextOf holds, in *bytes. False, with *bytes empty,
// when the text is not of that form or its stream is damaged (its length or its bytes
// do not come out as stated).
bool bytesOfArchiveText(const char *text, size_t text_length, std::string *bytes);
