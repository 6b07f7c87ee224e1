// HTML page framing, break-tagged messages and the error page that every fatal error of
// a CGI run shows, with the two process-wide output streams.
//
// Escaping. Texts of the program's own (titles, message texts, the markup of fatal
// messages) are written as they stand, tags included. Every value that comes from
// outside (the request, a list file, a data file: file names, modification names) is
// escaped with html_text_escaped (codec/escape.h) where it is placed into HTML:
//   - in a progress or diagnostic line:  fprintf(get_logStream(), "\n<BR>File: %s",
//                                                html_text_escaped(name));
//   - in a fatal message: through gen_message_value (support/gen.h), which the checked
//     wrappers already apply to their file names:
//         gen_fatal_message("Cannot read %s\n", gen_message_value(name));
//     html_set_error_handlers installs html_text_escaped as that filter together with the
//     error page, so the page prints the final text unchanged, while the console
//     setting (no filter) keeps its values plain.
#pragma once

#include <cstdio>

#include "codec/escape.h"

// Progress and diagnostic lines of the jobs: standard output for the whole run.
FILE *get_logStream();
// Page framing and the error page: standard output until the picker page replaces it.
FILE *get_htmlStream();
// Null means standard output again.
void set_htmlStream(FILE *stream);

// Writes the page frame (html, head, title, the two style sheets, the body tag and, for
// a non-empty title, the heading) to htmlStream. A null title counts as empty. Writes no
// header lines for the web server and closes neither body nor document.
void html_page_header(const char *title);

// Writes each non-empty line of text to htmlStream followed by a line feed and "<BR>".
// A null text writes nothing.
void html_message(const char *text);

// The whole error page for a final error text: the frame titled "Error Message", the
// text as html_message writes it, then "</BODY>". Shaped as the error handler of
// support/gen.h. When htmlStream is a file that cannot take the page, the page is
// written to standard output as well, so the reason for the failure is not lost.
void html_error_page(const char *text);

// The CGI setting's error reporting: html_error_page as the error handler, html_message
// as the message handler (no pre-report hook), and html_text_escaped as the filter of outside
// values in fatal messages.
void html_set_error_handlers();
