// The program's jobs, one per run: the console scan browser and the three CGI jobs.
#pragma once

// The console setting: argv[1] names an mzXML file. Returns the exit status.
int run_console(int argc, char **argv);

// The CGI setting: no argument. Runs the start-up sequence, then the job the parameters
// choose. Returns the exit status.
int run_cgi(int argc, char **argv);

// Condenses the listed PKL files (read from query_dir followed directly by each name)
// into one indexed mzXML file, logFileDir followed by output_filename. Returns 0.
int condense_pkl_to_mzXML(char **query_files, int count, const char *query_dir);

// Expands an mzXML run into one PKL file per scan in logFileDir. Returns 0; a scan that
// cannot be written ends the run with status 1.
int expand_mzXML_to_pkl(const char *mzxml_name);

// Expands an mzXML run into one MGF file at mgf_path: every MS/MS scan with a precursor,
// in scan order, with TITLE (the spectrum's own name, else its parent file's), PEPMASS,
// CHARGE, RTINSECONDS where the scan has one, and SCANS (the scan's number). The file
// appears only once complete. Returns the number of spectra written; a run without any
// ends through the fatal path, with no file written.
int expand_mzXML_to_mgf(const char *mzxml_name, const char *mgf_path);

// Answers the spectrum viewer with the spectrum of one PKL file name, from the file or
// from its run's condensed mzXML file. Returns the exit status.
int run_viewer_job(const char *pkl_name);
// Whether the viewer's answer starts with its HTTP lines: on for the CGI setting; the
// command line turns it off and writes only the text after them.
void set_viewerHttpHeader(bool on);
