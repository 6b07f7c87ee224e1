// The program's jobs, one per run: the console scan browser and the three CGI jobs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "codec/deflate.h"
#include "driver/viewer_annotation.h"

class NameList;
class ProgressReporter;
struct OutputDir;

// The console setting: argv[1] names an mzXML file. Returns the exit status.
int run_console(int argc, char **argv);

// The CGI setting: no argument. Runs the start-up sequence, then the job the parameters
// choose. Returns the exit status.
int run_cgi(int argc, char **argv);

// The formats a run is written in.
enum class RunFormat { mzXML, mzML };

// Everything one condensing needs, filled by the CGI dispatch from the request and by the
// condense verb from its arguments. A new option of the job is a field here.
struct CondenseJob {
  // The peak-list files, in the run's order, each read from source_dir followed directly
  // by its name ("" or ending in '/'); borrowed, alive for the job.
  const char *source_dir = "";
  const NameList *names = nullptr;
  // Named and digested as the run's parent file; null or "": the first listed file.
  const char *data_file = nullptr;
  const char *output_dir = "";        // the run's directory as named ("" or ending in '/')
  OutputDir *output = nullptr;        // that directory, held open; null: the job opens it
  const char *output_name = nullptr;  // the run's own name in it
  RunFormat format = RunFormat::mzXML;
  bool archive = false;               // each file's own bytes kept in its scan (mzXML only)
  DeflateSettings deflate{};          // how the peaks are compressed
  int threads = 0;                    // workers; 0: pipeline_threads()
  FILE *log = nullptr;                // the answer's lines (the CGI page); null: none
  ProgressReporter *progress = nullptr;  // null: none
  // What the job did.
  int32_t scans = 0;  // scans written
};

// Condenses job->names into one indexed run, job->output_dir followed by
// job->output_name (driver/condense.h says how). With a log, the page's lines: the scan
// count and directory, then a line per scan. Returns 0; failures end the run through the
// fatal path.
int condense_run(CondenseJob *job);

// Everything one expansion needs, filled by the CGI dispatch from the request and by the
// expand verb from its arguments. A new option of the job is a field here.
struct ExpandJob {
  const char *run = nullptr;         // the mzXML or mzML run (by its extension)
  const char *output_dir = nullptr;  // the directory's name, put before each file's ("" or ending in '/')
  OutputDir *output = nullptr;       // that directory, held open; null: the job opens it
  bool exact = false;                // the peaks' shortest exact texts instead of the PKL layout's
  // false: a file that exists with other bytes than the job would write ends the job
  // before anything is written, naming the first and how many differ.
  bool replace = true;
  // A file that holds the bytes already is left as it is (the CGI job writes every one).
  bool keep_same = false;
  FILE *log = nullptr;                   // the answer's lines (the CGI page); null: none
  // A damaged scan's stop names the run too (the command line; a page says it above).
  bool name_run = false;
  ProgressReporter *progress = nullptr;  // null: none
  // An mzML run's sourceFiles are read this many at a time (openMzmlStream; 0: all at once).
  size_t mzml_source_part = 4096;
  // What the job did.
  int64_t written = 0;    // files written
  int64_t unchanged = 0;  // files that held the same bytes already, left as they were
  int64_t skipped = 0;    // survey scans (MS1), which become no file
  // The files written or left as they were, by the dialect of each (indexed by
  // PeakListDialect, peaklist/peak_list.h: PKL, DTA, MIC, MGF).
  int64_t dialect_files[4] = {};
};

// Expands job->run, an mzXML or an mzML run of any writer, into one PKL file per
// MS2-or-higher scan, named as driver/expand_names.h says; survey scans are skipped and
// counted ("\n<BR>MS1 scans skipped: N" after the last scan when there are any). Returns
// 0; a scan that cannot be written ends the run with status 1 after a line naming it and
// the reason.
int expand_run(ExpandJob *job);
// The same for an mzML run (indexed or not), spectrum by spectrum in file order;
// expand_run calls it for a name ending in ".mzML".
int expand_mzml_run(ExpandJob *job);

// expand_run with the request's values: sifterDataFilename (mzxml_name, an mzXML or mzML
// run), logFileDir, exactPeaks, the answer's stream and the process's progress.
int expand_mzXML_to_pkl(const char *mzxml_name);

// Expands job->run, an mzXML or mzML run (by its name's ending, as expand_run), into one
// MGF file named expand_mgf_name(run) in the job's output directory: every MS/MS scan
// with a precursor, in scan order, with TITLE (the spectrum's own name, else its parent
// file's, else "scan NUM"), PEPMASS, CHARGE, RTINSECONDS where
// the scan has one, and SCANS (the scan's number). The file appears only once complete;
// without job->replace a name already taken ends the job before anything is read, or at
// the end when another writer took it meanwhile ("NAME exists; nothing was written
// (--replace writes over it)."), leaving what holds it as it is. Of the job's other
// options, exact and keep_same play no part. With a log, ends with the line
// "\n<BR>Wrote file: NAME spectra N Final sha1 DIGEST". Returns the number of spectra
// written; a run without any ends through the fatal path, with no file written.
int expand_run_to_mgf(ExpandJob *job);
// The MGF file's name for a run: its file name without its extension, and ".mgf".
std::string expand_mgf_name(const char *run);

// Everything one answer of the spectrum viewer needs, filled by the CGI dispatch from the
// request and by the view verb from its arguments. A new option of the viewer is a field
// here.
struct ViewerJob {
  const char *pkl_name = nullptr;  // the PKL file, or the name its scan has in its condensed run
  const char *usi = nullptr;       // instead, a USI naming the spectrum (null or "": none)
  // Where the USI's collections are (the command line's --collections); null:
  // SCANBINDER_COLLECTIONS, else the data directory, else the working directory.
  const char *collections = nullptr;
  bool verbose = false;      // the lookup's lines (LCMode) on the page before the answer
  bool http_header = true;   // the answer starts with its HTTP lines; the command line shows only the text after them
  bool show_usi = false;     // a "usi" line naming the spectrum
  ViewerAnnotationRequest annotation;
};

// Answers the spectrum viewer with the spectrum job names: of one PKL file, from the file
// or from its run's condensed mzXML or mzML file, or of a USI. Returns the exit status.
int run_viewer_job(const ViewerJob &job);
