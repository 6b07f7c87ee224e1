// The CGI header block (RFC 3875) of the program's answer in the CGI setting, written by
// the output seam (support/answer_output.h) right before the first byte of the answer:
//   a page                         "Content-type: text/html\n\n"
//   a failure reported first       "Status: 400 Bad Request\n" (403, 404, 500: the status
//                                  the fatal path or gen_stop declared), then
//                                  "Content-type: text/html\n\n"
//   the viewer's answer            "Status: 200 OK\nContent-type: text/plain\n\n"
//   the viewer without a spectrum  "Status: 404 Not Found\n\n" and no body
//   a JSON answer                  "Content-type: application/json\n\n"
// Once any byte has been written the status stays 200, whatever follows. Outside the CGI
// setting (the console, the command-line verbs) nothing here writes anything.
#pragma once

// The CGI setting: installs the header block as the seam's header hook. Call once,
// before anything is written.
void cgi_header_enable();

// 1 in the CGI setting before anything was written: the answer is declared the viewer's
// text, whose header block carries the status and content lines, so the caller leaves out
// the ones it writes elsewhere. 0 otherwise, and nothing changes.
int cgi_header_viewer_answer();

// In the CGI setting before anything was written: the answer is declared to have no
// spectrum, so the run that ends without a byte answers "Status: 404 Not Found\n\n".
void cgi_header_no_answer();

// In the CGI setting before anything was written: the answer is declared JSON.
void cgi_header_json_answer();
