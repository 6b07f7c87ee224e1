// The run's request: name/value entries read from the CGI environment (QUERY_STRING, or
// a body of CONTENT_LENGTH bytes on standard input) or from a parameter file, and the
// line splitter used for list values and list files.
//
// Entries, their texts and the entry arrays are allocated once and never released: the
// run's text parameters point into the entries for the rest of the process. Every text
// is a zero-terminated byte string; a request byte 0 ends the text it stands in.
#pragma once

#include <cstdio>

struct QueryEntry {
  char *name;   // owned by the entry, never null
  char *value;  // owned by the entry; null (absent) only in the parameter-file form
};

// The CGI form. QUERY_STRING when it is defined and not empty (the request method is
// not consulted), else CONTENT_LENGTH bytes of standard input; fatal (failure status 400)
// when neither variable is defined and not empty, or when the request holds no entry
// with a name (an empty body, separators alone). *count receives the number of entries;
// the array is null when there are none.
QueryEntry *query(int *count);

// The parameter-file form: one entry per line feed in the file (a last line without
// one is not read). The name is the line's first token delimited by blanks and tabs;
// the value is the rest of the line after the single blank or tab that ends the name,
// %xx-decoded ('+' stays), and absent when it reads "(null)". A line without a value
// gives the empty value; a blank line an entry with empty name and value. Fatal when the
// file cannot be read. The array is null when count is 0.
QueryEntry *load_parameters(const char *file, int *count);

// Cuts text into entries at the separator ('&', or ';' when a ';' comes before every
// '&'), decodes '+' and %xx in each entry, then splits it at its first '='. text is
// consumed (left empty). The array is null when there are no entries.
QueryEntry *parse_query_entry(char *text, int *count);

// A new text of the bytes read from stream, at most length of them (fewer when the
// stream ends first; none for a length of 0 or less). Released with gen_free.
char *read_query_string(long long length, FILE *stream);

// A new text of the characters of text before its first stop character (all of text
// when there is none); text itself is shifted in place to what follows that stop
// character (empty when there was none). Released with gen_free.
char *makeword(char *text, char stop);

// In place: every '+' becomes a blank.
void decode_plus_signs(char *text);

// In place: every '%' and the two characters after it become one byte, 16 x d(first) +
// d(second) modulo 256, with d(x) = x - '0' below 'A' and (x & ~0x20) - 55 from 'A' on;
// the characters are not checked to be hexadecimal digits. A '%' with fewer than two
// characters after it is kept as it stands.
void decode_hex_escapes(char *text);

// The non-blank lines of text, in order: text is cut in place at its line feeds, one
// final carriage return of each line is dropped, and lines that are then empty or blank
// are skipped; nothing else is trimmed. The lines point into text, which must outlive
// them. The array (owned by the caller, never released in this program) is null when no
// line is kept.
char **get_post_query_string_array(char *text, int *count);
