// The page file of the suite's peak-picking mode. Once it is open it is the page stream
// (params/html.h), so the page frame, messages and any later error page go into the
// file; progress lines stay on standard output.
#pragma once

// Creates or empties DIR/NAME.htm, DIR being resultsSifterDirMS when MSOrder is 1 and
// resultsSifterDir otherwise, NAME output_filename, and makes it htmlStream. Returns 0.
// Fatal when the path does not fit in 1023 characters or the file cannot be opened; that
// page still goes to standard output.
int openPickerOutputFile();

// For the end of a successful run: flushes, checks and closes the page file and makes
// standard output htmlStream again, so a page the disk could not take ends the run
// through the fatal path (its error page on standard output) instead of passing for a
// success. Does nothing while htmlStream is standard output.
void closePickerOutputFile();
