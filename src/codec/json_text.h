// JSON text of the program's read-only answers (the data directory's listing, a run's
// scan table): strings escaped as RFC 8259 requires, appended to a text built whole
// before it is written, so a failure on the way leaves nothing half-written.
#pragma once

#include <string>

// Appends text as one JSON string, quotes included. " \ and the control bytes are
// escaped (\" \\ \n \t, others \u00XX). A name is bytes, not necessarily UTF-8: valid
// UTF-8 sequences stand as they are, and every byte of an invalid one is written as the
// character of that byte's value (\u00XX), so the answer is always valid UTF-8 and names
// in Latin-1 read as they were meant.
void json_append_string(std::string *out, const char *text);

// Appends printf-formatted text as it stands (numbers, punctuation).
void json_append_format(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
