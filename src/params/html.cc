#include "params/html.h"

#include <climits>
#include <cstring>

#include "support/gen.h"

namespace {

FILE *html_stream = nullptr;  // null: standard output

void write_page_header(FILE *stream, const char *title) {
  bool titled = title != nullptr && title[0] != '\0';
  fprintf(stream, "\n<html>");
  fprintf(stream, "\n<head>");
  if (titled)
    fprintf(stream, "\n<title>%s - Korvane Verolith</title>", title);
  else
    fprintf(stream, "\n<title>Korvane Verolith</title>");
  fprintf(stream, "\n<link rel=%s href=%s type=%s  %s>", "\"stylesheet\"",
          "\"/lithhtml/kvlforms.css\"", "\"text/css\"", "/");
  fprintf(stream, "\n<link rel=%s href=%s type=%s  media=%s %s>", "\"stylesheet\"",
          "\"/lithhtml/kvlsumprint.css\"", "\"text/css\"", "\"print\"", "/");
  fprintf(stream, "\n</head>");
  fprintf(stream, "\n<body Id=%s >", "\"ResRev\"");
  if (titled) fprintf(stream, "\n<h2 align=\"center\" >%s</h2><hr />", title);
}

// The lines are written straight from the text, without a working copy: the error page
// must not need memory, since it is also the page that reports running out of it.
void write_message(FILE *stream, const char *text) {
  if (text == nullptr) return;
  const char *line = text;
  while (*line != '\0') {
    const char *end = strchr(line, '\n');
    size_t length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
    if (length > 0) {
      for (size_t done = 0; done < length;) {
        int part = static_cast<int>(length - done > INT_MAX ? INT_MAX : length - done);
        fprintf(stream, "%.*s", part, line + done);
        done += static_cast<size_t>(part);
      }
      fprintf(stream, "\n<BR>");
    }
    line = end != nullptr ? end + 1 : line + length;
  }
}

void write_error_page(FILE *stream, const char *text) {
  write_page_header(stream, "Error Message");
  write_message(stream, text);
  fprintf(stream, "</BODY>");
}

}  // namespace

FILE *get_logStream() { return stdout; }

FILE *get_htmlStream() { return html_stream != nullptr ? html_stream : stdout; }

void set_htmlStream(FILE *stream) { html_stream = stream; }

void html_page_header(const char *title) { write_page_header(get_htmlStream(), title); }

void html_message(const char *text) { write_message(get_htmlStream(), text); }

void html_error_page(const char *text) {
  FILE *stream = get_htmlStream();
  write_error_page(stream, text);
  // The run ends with status 1 either way; a page file that could not take the page
  // must not leave the reader without the reason.
  if (stream != stdout && (gen_syscalls.fflush_fn(stream) != 0 || ferror(stream) != 0))
    write_error_page(stdout, text);
}

void html_set_error_handlers() {
  gen_set_error_handlers(nullptr, html_error_page, html_message);
  gen_set_value_filter(html_text_escaped);
}
