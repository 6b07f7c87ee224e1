// The program's jobs, one per run: the console scan browser and the three CGI jobs.
#pragma once

#include <cstdint>

// The console setting: argv[1] names an mzXML file. Returns the exit status.
int run_console(int argc, char **argv);

// The CGI setting: no argument. Runs the start-up sequence, then the job the parameters
// choose. Returns the exit status.
int run_cgi(int argc, char **argv);

// Condenses the listed PKL files (read from query_dir followed directly by each name)
// into one indexed mzXML file, logFileDir followed by output_filename. Returns 0.
int condense_pkl_to_mzXML(char **query_files, int count, const char *query_dir);

// Expands an mzXML run into one PKL file per MS2-or-higher scan in logFileDir, named as
// driver/expand_names.h says; survey scans are skipped and counted ("\n<BR>MS1 scans
// skipped: N" after the last scan when there are any). Returns 0; a scan that cannot be
// written ends the run with status 1 after a line naming it and the reason.
int expand_mzXML_to_pkl(const char *mzxml_name);
// The same for an mzML run (indexed or not), spectrum by spectrum in file order.
int expand_mzML_to_pkl(const char *mzml_name);
// The survey scans the last expansion skipped.
int64_t expand_scans_skipped();

// Answers the spectrum viewer with the spectrum of one PKL file name, from the file or
// from its run's condensed mzXML file. Returns the exit status.
int run_viewer_job(const char *pkl_name);
// Whether the viewer's answer starts with its HTTP lines: on for the CGI setting; the
// command line turns it off and writes only the text after them.
void set_viewerHttpHeader(bool on);
