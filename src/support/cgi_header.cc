#include "support/cgi_header.h"

#include <cstdio>

#include "support/answer_output.h"

namespace {

bool enabled = false;
char header[128];

const char *reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    default: return "Internal Server Error";
  }
}

const char *header_block(const AnswerStart *start) {
  if (start->empty) {
    // Nothing to send but a status: the viewer's "no spectrum", or a run that failed
    // before it wrote anything. A run that succeeded with nothing to say (its page went
    // to a file) is an empty page.
    int status = start->code != 0 ? start->code : start->exit_status != 0 ? 500 : 0;
    if (status == 0) return "Content-type: text/html\n\n";
    snprintf(header, sizeof header, "Status: %d %s\n\n", status, reason_phrase(status));
    return header;
  }
  switch (start->kind) {
    case ANSWER_PLAIN_TEXT:
      return "Status: 200 OK\nContent-type: text/plain\n\n";
    case ANSWER_JSON:
      return "Content-type: application/json\n\n";
    case ANSWER_ERROR_PAGE: {
      int status = start->code != 0 ? start->code : 500;
      snprintf(header, sizeof header, "Status: %d %s\nContent-type: text/html\n\n", status,
               reason_phrase(status));
      return header;
    }
    case ANSWER_UNDECLARED:
    case ANSWER_HTML_PAGE:
      break;
  }
  return "Content-type: text/html\n\n";
}

}  // namespace

void cgi_header_enable() {
  enabled = true;
  answer_set_header_hook(header_block);
}

int cgi_header_viewer_answer() {
  if (!enabled || answer_started()) return 0;
  answer_declare(ANSWER_PLAIN_TEXT, 0);
  return 1;
}

void cgi_header_no_answer() {
  if (!enabled || answer_started()) return;
  answer_declare(ANSWER_PLAIN_TEXT, 404);
}

void cgi_header_json_answer() {
  if (!enabled || answer_started()) return;
  answer_declare(ANSWER_JSON, 0);
}
