#include <cstring>
#include <string>

#include "codec/deflate.h"
#include "driver/check.h"
#include "driver/jobs.h"
#include "driver/listing.h"
#include "driver/run_folder.h"
#include "driver/startup.h"
#include "driver/upload.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "sibling/picker.h"
#include "support/cgi_header.h"
#include "support/data_root.h"
#include "support/gen.h"
#include "support/name_list.h"
#include "support/output_dir.h"
#include "support/progress.h"
#include "support/paths.h"
#include "support/progress.h"

namespace {

// Every name the condensing reads or writes, checked before its first line is written.
void require_condense_paths(const NameList &files, const char *query_dir, const char *output_name,
                            const char *data_file) {
  data_root_require(query_dir);
  for (size_t i = 0; i < files.size(); ++i) data_root_require_joined(query_dir, files[i]);
  data_root_require(get_logFileDir());
  data_root_require_joined(get_logFileDir(), output_name);
  data_root_require(data_file);
}

// The compression the request asks for, refused before anything is written.
DeflateSettings deflate_request() {
  DeflateSettings settings;
  std::string problem;
  if (!deflateSettingsFor(get_deflate(), get_deflateLevel(), &settings, &problem)) {
    gen_set_failure_status(400);
    gen_fatal_message("The request cannot be condensed: %s.\nFunction: main\n", gen_message_value(problem.c_str()));
  }
  return settings;
}

int run_job(int argc, char **argv) {
  initaliseSifter("scanBinder", argc, argv);
  FILE *log = get_logStream();
  // The web pages' own requests come first: they read, and never write.
  if (get_listDir()[0] != '\0') return run_listing_job(get_listDir(), get_listOffset());
  if (get_scanTable()[0] != '\0') return run_scan_table_job(get_scanTable(), get_listOffset());
  if (get_checkRun()[0] != '\0') return run_check_request(get_checkRun());
  if (get_makeDir()[0] != '\0') return run_make_directory_job(get_makeDir());
  // A web form cannot list the server's folders: it may ask for every PKL file of one.
  NameList names;
  if (get_queryAllPkl() != 0 && get_numQueryFiles() == 0) {
    data_root_require(get_queryDir());
    names = peak_list_names_of_directory(get_queryDir(), "Function: main");
  } else {
    for (int i = 0; i < get_numQueryFiles(); ++i) names.add(get_queryFiles()[i], "Function: main");
  }
  int query_file_count = static_cast<int>(names.size());

  if (query_file_count != 0) {
    char *output_name = get_outputFilename();
    const char *suffix = gen_extension_from_filename(output_name);
    bool condensing = query_file_count > 0 && (strcmp(suffix, "mzXML") == 0 || strcmp(suffix, "mzML") == 0);
    // A form's empty data-file field is no data file: the run names its first PKL file,
    // as the condense verb does without --data.
    std::string data_file = get_sifterDataFilename();
    if (data_file.empty()) data_file = std::string(get_queryDir()) + names[0];
    CondenseJob job;
    if (condensing) {
      require_condense_paths(names, get_queryDir(), output_name, data_file.c_str());
      job.deflate = deflate_request();
    }
    fprintf(log, "\n<BR>LC run out file suffix: %s", html_text_escaped(suffix));
    if (condensing) {
      fprintf(log, "\n<P>Converting from PKL to %s", suffix);
      fprintf(log, "\n<BR>NumQueryFiles: %d Query directory: %s", query_file_count,
              html_text_escaped(get_queryDir()));
      fprintf(log, "\n<BR>ouput filename: %s", html_text_escaped(output_name));
      job.source_dir = get_queryDir();
      job.names = &names;
      job.data_file = data_file.c_str();
      job.output_dir = get_logFileDir();
      job.output = output_dir_open(get_logFileDir(), "Function: main");
      job.output_name = output_name;
      job.format = strcmp(suffix, "mzML") == 0 ? RunFormat::mzML : RunFormat::mzXML;
      job.archive = get_archive() != 0;
      job.log = log;
      job.progress = get_progress();
      condense_run(&job);
      output_dir_close(job.output);
    }
    gen_free(output_name, "Function: main");
    return 0;
  }

  const char *input_name = get_sifterDataFilename();
  const char *run_suffix = gen_extension_from_filename(input_name);
  if (strcmp(run_suffix, "mzXML") == 0 || strcmp(run_suffix, "mzML") == 0) {
    data_root_require(input_name);
    data_root_require(get_logFileDir());
    if (strcmp(get_expandTo(), "mgf") == 0) {
      // One MGF file named after the run, in the output directory.
      std::string mgf = std::string(get_logFileDir()) + expand_mgf_name(input_name);
      fprintf(log, "\n<BR>Converting from %s to MGF", run_suffix);
      fprintf(log, "\n<BR>LC run filename: %s", html_text_escaped(input_name));
      fprintf(log, "\n<BR>ouput file: %s", html_text_escaped(mgf.c_str()));
      ExpandJob job;
      job.run = input_name;
      job.output_dir = get_logFileDir();
      job.log = log;
      job.progress = get_progress();
      expand_run_to_mgf(&job);
      return 0;
    }
    fprintf(log, "\n<BR>Converting from %s to PKL", run_suffix);
    fprintf(log, "\n<BR>LC run filename: %s", html_text_escaped(input_name));
    fprintf(log, "\n<BR>ouput directory: %s", html_text_escaped(get_logFileDir()));
    expand_mzXML_to_pkl(input_name);
    return 0;
  }
  ViewerJob viewer;
  viewer.pkl_name = input_name;
  viewer.usi = get_usi();
  viewer.verbose = get_LCMode() != 0;
  viewer.show_usi = get_showUsi() != 0;
  viewer.annotation = ViewerAnnotationRequest{get_peptide(), get_tolerance(), get_ions(), get_losses() != 0,
                                              get_fragmentTable() != 0};
  return run_viewer_job(viewer);
}

}  // namespace

int run_cgi(int argc, char **argv) {
  cgi_header_enable();
  // An upload's body is its files, not request entries: it has a start of its own.
  if (argc < 2 && is_upload_request()) return run_upload_job();
  int status = run_job(argc, argv);
  // The page file of the peak-picking mode must have taken everything written to it.
  if (status == 0) closePickerOutputFile();
  return status;
}
