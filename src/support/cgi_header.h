// The CGI header block (RFC 3875) of the program's answer in the CGI setting.
//
// A web server reads a header block up to its blank line before it passes anything on;
// the program's pages and answers are written by many modules, so the block is written
// once, here, right before the first byte of the answer reaches standard output:
//   a page                         "Content-type: text/html\n\n"
//   a failure reported first       "Status: 400 Bad Request\n" (or 403, 404, 500, after
//                                  gen_failure_status), then the page's two lines
//   the viewer's answer            "Status: 200 OK\nContent-type: text/plain\n\n"
//   the viewer without a spectrum  "Status: 404 Not Found\n\n" and no body
// Once any byte has been written the status stays 200, whatever follows. Outside the CGI
// setting (the console) nothing here writes anything.
#pragma once

// The CGI setting: from now on the first byte written to standard output is preceded by
// the header block. Call once, before anything is written.
void cgi_header_enable();

// 1 in the CGI setting before anything was written: the viewer's header block is
// written, and the caller leaves out the status and content lines it writes elsewhere.
// 0 otherwise, and nothing is written.
int cgi_header_viewer_answer();

// In the CGI setting before anything was written: the header block of an answer with no
// body ("Status: 404 Not Found\n\n"). Nothing otherwise.
void cgi_header_no_answer();

// 1 once the header block has been written (always 0 outside the CGI setting).
int cgi_header_written();
