// Bringing files into the data directory from a browser: the upload form's multipart
// POST writes peak-list files and runs into a directory under the data directory, and a
// small request makes a new directory there for them.
//
// Each file is written under a temporary name beside its final one and gets its name
// only when the whole request has arrived and every check has passed, so a request that
// fails (a bad name, a file over the limit, a body cut short, a name already taken)
// leaves nothing under a final name, and nothing at all once its temporaries are
// removed. Every path is confined to the data directory like every other job's.
#pragma once

// Default limits, in bytes; SCANBINDER_UPLOAD_LIMIT and SCANBINDER_UPLOAD_FILE_LIMIT
// (set by the shipped server configurations) replace them.
constexpr long long UPLOAD_REQUEST_LIMIT = 512LL * 1024 * 1024;
constexpr long long UPLOAD_FILE_LIMIT = 256LL * 1024 * 1024;
// Files of one request: each is held open until the request is complete.
constexpr int UPLOAD_MOST_FILES = 200;

// 1 when the CGI request is an upload (a body of Content-Type multipart/form-data).
int is_upload_request();

// The CGI upload: fields uploadDir (an existing directory in the data directory; must
// come before the files) and replace (1: a file may take the place of one of the same
// name), then the files (parts with a file name; an empty one is skipped). A name must
// end in .pkl, .dta, .mic, .mgf, .mzXML or .mzML and hold no '/', '\', "..", control
// byte or markup character (< > & " '), nor start with '.'. Answers JSON naming the
// files written. Fatal, with the status: 400 for a bad name or body (cut short
// included), 403 outside the data directory, 404 for a directory that is not there, 409
// for a name taken without replace, 411 without a length, 413 over a limit. Returns 0.
int run_upload_job();

// Makes directory (one level; its parent must exist) in the data directory when it does
// not exist; answers JSON saying whether it was made. Returns 0.
int run_make_directory_job(const char *directory);
