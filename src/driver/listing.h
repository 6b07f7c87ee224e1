// The data directory as the web pages see it: what a directory holds, and the scans of a
// run, as read-only JSON answers, so a user can find a file without knowing its path.
//
// Every path a request names is confined to the data directory like every other job's
// (the "Path outside the data directory" page, status 403); a symbolic link inside that
// leads out of it is shown as a link and never followed, so nothing outside is named or
// described. Answers are composed whole before their first byte is written: a failure on
// the way ends with the error page and its status, never with half a JSON text.
#pragma once

// Entries of one page of an answer; a longer directory or run is paged by offset.
constexpr long long LISTING_PAGE_SIZE = 1000;

// Answers with the entries of directory (a trailing '/' is added when missing), names in
// natural order, hidden names (a leading '.', the program's own temporaries) left out,
// from entry offset on, at most LISTING_PAGE_SIZE of them. Each entry has its name, its
// type (file, directory, link, other) and kind: pkl, dta, mic, mgf, mzXML or mzML (with
// the run's scan count from its index, null without a usable index) or other for a
// file; the peak-list kind most of its files have (pkl-folder ... mgf-folder, with their
// count) or folder for a directory; outside for a link that leads out of the data
// directory (or nowhere); a link inside is described as what it leads to. A directory
// that cannot be read ends the run through the fatal path (404 when it is not there).
// Returns 0.
int run_listing_job(const char *directory, long long offset);

// Answers with one page of run's scans (an mzXML or mzML file), in the order of its index
// (or of the file, when the index cannot be used): number, MS level, precursor m/z,
// charge, peak count and the peak-list file the scan was condensed from. A file that is
// not there ends the run with status 404; a damaged scan with the reader's line on the
// error page. Returns 0.
int run_scan_table_job(const char *run, long long offset);
