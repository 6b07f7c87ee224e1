#include "driver/verbs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>

#include "codec/escape.h"
#include "driver/check.h"
#include "driver/condense.h"
#include "driver/jobs.h"
#include "driver/run_folder.h"
#include "driver/startup.h"
#include "driver/viewer_usi.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/read/scan_recovery.h"
#include "params/run_parameters.h"
#include "support/answer_output.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/name_list.h"
#include "support/output_dir.h"
#include "support/paths.h"
#include "support/pipeline.h"
#include "support/progress.h"

namespace {

const char *const kContext = "Function: run_verbs";

struct VerbInfo {
  const char *name;
  Verb verb;
  const char *summary;  // one line
  const char *example;
  const char *usage;
  const char *details;  // what it does and its own options, one or more lines
};

const VerbInfo kVerbs[] = {
    {"condense", Verb::condense, "condense PKL files into one indexed mzXML run",
     "scanBinder condense data/run7",
     "scanBinder condense [-o OUT.mzXML] [--data RUNFILE] (DIR | --list FILE | PKL...)",
     "Condenses peak-list files (PKL, DTA, MIC; MGF, one scan per spectrum) into one indexed\n"
     "mzXML run, one scan per file, with each file's name and SHA-1 in its scan. A directory\n"
     "gives its *.pkl, *.dta, *.mic and *.mgf files in natural order (run7.2.2.2.pkl before\n"
     "run7.10.10.2.pkl); a list file names one file per line, found beside the list; files\n"
     "named one by one are taken in the order given and must share a directory. A file\n"
     "whose extension is none of dta, mic and mgf is read as PKL.\n"
     "\n"
     "  -o OUT.mzXML     the run to write (default: the files' directory's name + .mzXML\n"
     "                   beside that directory, where the viewer looks for it)\n"
     "  -o OUT.mzML      the run as indexed mzML 1.1 instead\n"
     "  --format mzML    indexed mzML under the default name (.mzML); mzXML is the default\n"
     "  --data RUNFILE   the raw data file named and digested as the run's parent file\n"
     "                   (default: the first PKL file)\n"
     "  --list FILE      condense the files FILE lists\n"
     "  --deflate ENGINE compress the peaks with zlib (the default) or libdeflate, about\n"
     "                   three times as fast, the same size, in other bytes\n"
     "  --deflate-level N  the engine's level: zlib 0 to 9, libdeflate 0 to 12 (default 6)\n"
     "  --archive        also keep each file's own bytes, compressed, in its scans, so that\n"
     "                   expand gives every file back byte for byte\n"},
    {"expand", Verb::expand, "expand a run into one PKL file per scan",
     "scanBinder expand data/run7.mzXML -d restored/",
     "scanBinder expand RUN.mzXML [-d DIR] [--exact] [--replace]",
     "Writes each scan of a condensed run as the file it came from, in that file's layout\n"
     "(PKL, DTA, MIC; the spectra of an MGF file into that MGF file). A file already in\n"
     "the directory with the same bytes is left as it is; one with other bytes stops the\n"
     "job before anything is written, unless --replace is given. A run of another writer\n"
     "(mzXML or mzML): each MS2 scan as RUN.SCAN.SCAN.CHARGE.pkl, survey scans skipped.\n"
     "\n"
     "  -d DIR     the directory to write into, made when missing (default: RUN.expanded/\n"
     "             beside the run, never the directory the PKL files came from)\n"
     "  --replace  write over files that hold other bytes\n"
     "  --exact    write every stored value as the shortest text that reads back to it,\n"
     "             so condensing the files again stores the same peaks and precursors\n"
     "             (default: the PKL layout's four and two decimals)\n"
     "  --to mgf   write the whole run (mzXML or mzML) as one MGF file, RUN.mgf, in scan\n"
     "             order (default directory: the run's own)\n"},
    {"view", Verb::view, "print a spectrum as the viewer gets it, from its PKL file or its run",
     "scanBinder view data/run7/run7.1002.1002.2.pkl",
     "scanBinder view PATH\n"
     "       scanBinder view USI\n"
     "         [--peptide PROFORMA [--tolerance 0.02Da|10ppm] [--ions by] [--losses] [--fragments]]\n"
     "         [--usi] [--collections DIR]",
     "Prints the viewer's answer for the PKL file PATH: read from the file, or, when it is\n"
     "gone, from the scan that came from it in the run DIR/../RUN.mzXML. A USI\n"
     "(mzspec:COLLECTION:RUN:scan:N, index:N or nativeId:ID, optionally :PEPTIDE/CHARGE)\n"
     "names a spectrum of the run RUN.mzXML or RUN.mzML in the directory COLLECTION.\n"
     "\n"
     "  --peptide PROFORMA  label each peak with the peptide's fragment in mzPAF (a third\n"
     "                      column), then say how much of the spectrum it explains\n"
     "  --tolerance T       the fragment tolerance, in Da or ppm (default: 0.02Da)\n"
     "  --ions SERIES       the ion series, any of abcxyz (default: by)\n"
     "  --losses            also the ions less H2O, NH3, and H3PO4 from phosphates\n"
     "  --fragments         also list every fragment ion, matched or not\n"
     "  --usi               print the spectrum's USI (when it lies in a collection)\n"
     "  --collections DIR   the directory holding the collections (default:\n"
     "                      SCANBINDER_COLLECTIONS, else SCANBINDER_DATA_ROOT, else the\n"
     "                      working directory)\n"},
    {"check", Verb::check, "verify a run: digest, both indexes, every scan's peaks, its PKL files",
     "scanBinder check data/run7.mzXML",
     "scanBinder check RUN.mzXML",
     "Verifies an indexed run: the file's own SHA-1, every offset of both indexes, the\n"
     "peaks of every scan, and, when the PKL files lie in the directory named after the\n"
     "run, each scan's digest against its file; an mzML run (RUN.mzML), its fileChecksum,\n"
     "its index, every spectrum's peaks and its peak lists alike. One line per problem,\n"
     "then a summary; exit status 0 only when everything holds.\n"},
    {"browse", Verb::browse, "look into a run scan by scan at the console",
     "scanBinder browse data/run7.mzXML",
     "scanBinder browse RUN.mzXML",
     "The interactive browser, as \"scanBinder RUN.mzXML\" starts it.\n"},
};

const char *const kCommonOptions =
    "Options for every verb:\n"
    "  --config DIR   the chemistry configuration (vrconfig.xml, usermod.txt); default:\n"
    "                 msparams_lith/ beside the program's lithbin/ directory\n"
    "  --progress     draw the progress bar even when standard error is not a terminal\n"
    "  --quiet        no progress bar\n"
    "  --threads N    worker threads for the jobs that use them\n"
    "  --help         this text; scanBinder VERB --help for one verb\n"
    "  --version      the program's version\n";

const VerbInfo *find_verb(const char *name) {
  for (const VerbInfo &info : kVerbs)
    if (strcmp(info.name, name) == 0) return &info;
  return nullptr;
}

const VerbInfo *info_of(Verb verb) {
  for (const VerbInfo &info : kVerbs)
    if (info.verb == verb) return &info;
  return nullptr;
}

std::string see_help(Verb verb) {
  const VerbInfo *info = info_of(verb);
  return info == nullptr ? " (see scanBinder --help)"
                         : std::string(" (see scanBinder ") + info->name + " --help)";
}

// Options that take a value.
bool takes_value(const std::string &option) {
  return option == "-o" || option == "--output" || option == "--data" || option == "--list" ||
         option == "--format" || option == "-d" || option == "--dir" || option == "--config" || option == "--threads" ||
         option == "--peptide" || option == "--tolerance" || option == "--ions" || option == "--collections" ||
         option == "--to" || option == "--deflate" || option == "--deflate-level";
}

// Which verbs an option belongs to; the common ones belong to all.
bool option_fits(const std::string &option, Verb verb) {
  if (option == "-o" || option == "--output" || option == "--data" || option == "--list" || option == "--format" ||
      option == "--deflate" || option == "--deflate-level")
    return verb == Verb::condense;
  if (option == "-d" || option == "--dir" || option == "--exact" || option == "--replace" || option == "--to")
    return verb == Verb::expand;
  if (option == "--archive") return verb == Verb::condense;
  if (option == "--peptide" || option == "--tolerance" || option == "--ions" || option == "--losses" ||
      option == "--usi" || option == "--fragments" || option == "--collections")
    return verb == Verb::view;
  return true;
}

bool parse_threads(const char *text, int *threads) {
  char *end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1024) return false;
  *threads = static_cast<int>(value);
  return true;
}

std::string check_inputs(const VerbCommand &c) {
  std::string see = see_help(c.verb);
  const VerbInfo *info = info_of(c.verb);
  switch (c.verb) {
    case Verb::none:
      return "no verb given" + see;
    case Verb::condense:
      if (c.list_file != nullptr && !c.inputs.empty())
        return "condense takes a directory, --list FILE or PKL files, not more than one of them" + see;
      if (c.list_file == nullptr && c.inputs.empty())
        return "condense needs a directory, --list FILE or PKL files" + see;
      if (c.format != nullptr && strcmp(c.format, "mzXML") != 0 && strcmp(c.format, "mzML") != 0)
        return std::string("--format is mzXML or mzML, not ") + c.format;
      if (c.output != nullptr && strcmp(gen_extension_from_filename(c.output), "mzXML") != 0 &&
          strcmp(gen_extension_from_filename(c.output), "mzML") != 0)
        return std::string("the output name must end with .mzXML or .mzML: ") + c.output;
      if (c.output != nullptr && c.format != nullptr && strcmp(gen_extension_from_filename(c.output), c.format) != 0)
        return std::string("the output name ") + c.output + " does not end with ." + c.format;
      return "";
    default:
      if (c.inputs.size() != 1)
        return std::string(info->name) + (c.inputs.empty() ? " needs " : " takes one ") +
               (c.verb == Verb::view ? "PATH" : "RUN.mzXML") + see;
      return "";
  }
}

}  // namespace

bool is_verb_command_line(int argc, char **argv) {
  if (argc < 2) return false;
  const char *first = argv[1];
  if (find_verb(first) != nullptr) return true;
  if (first[0] == '-') return strcmp(gen_extension_from_filename(first), "mzXML") != 0;
  return first[0] != '\0' && strpbrk(first, "./\\") == nullptr && strcmp(first, "mzXML") != 0 &&
         strcmp(first, "mzML") != 0;
}

bool is_started_by_hand(int argc) {
  if (argc >= 2 || isatty(0) != 1) return false;
  for (const char *name : {"GATEWAY_INTERFACE", "REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH"})
    if (gen_environment_lookup(name) != nullptr) return false;
  return true;
}

int run_verbs_usage() {
  fprintf(stderr, "%s", verb_help_text(Verb::none).c_str());
  return 2;
}

void plain_stdout_failure(int error_number) {
  get_progress()->finish();
  fprintf(stderr, "scanBinder: File write (write) failure. Filename = standard output. System error message: %s.\n",
          strerror(error_number));
  fflush(stderr);
}

std::string parse_verb_command_line(int argc, char **argv, VerbCommand *command) {
  VerbCommand &c = *command;
  bool options_end = false;
  const char *deflate_engine = nullptr;
  const char *deflate_level = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *argument = argv[i];
    if (options_end || argument[0] != '-' || strcmp(argument, "-") == 0) {
      if (c.verb == Verb::none) {
        const VerbInfo *info = find_verb(argument);
        if (info == nullptr) {
          c.unknown_verb = argument;
          return std::string("unknown verb '") + argument + "'" + see_help(Verb::none);
        }
        c.verb = info->verb;
      } else {
        c.inputs.push_back(argument);
      }
      continue;
    }
    if (strcmp(argument, "--") == 0) {
      options_end = true;
      continue;
    }
    std::string option = argument;
    const char *value = nullptr;
    size_t equals = option.find('=');
    if (option.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      value = argument + equals + 1;
      option.resize(equals);
    }
    if (option == "--help" || option == "-h") {
      c.help = true;
      continue;
    }
    if (option == "--version") {
      c.version = true;
      continue;
    }
    bool known = takes_value(option) || option == "--exact" || option == "--replace" || option == "--quiet" || option == "-q" ||
                 option == "--progress" || option == "--losses" || option == "--usi" || option == "--fragments" || option == "--archive";
    if (!known || !option_fits(option, c.verb)) {
      // An option of a verb given before the verb says which verb it is for.
      if (known && c.verb == Verb::none) return "option " + option + " belongs after its verb" + see_help(c.verb);
      return "unknown option " + option + (c.verb == Verb::none ? "" : std::string(" for ") + info_of(c.verb)->name) +
             see_help(c.verb);
    }
    if (takes_value(option)) {
      if (value == nullptr) {
        if (i + 1 >= argc) return "option " + option + " needs a value" + see_help(c.verb);
        value = argv[++i];
      }
      if (value[0] == '\0') return "option " + option + " needs a value" + see_help(c.verb);
    } else if (value != nullptr) {
      return "option " + option + " takes no value" + see_help(c.verb);
    }
    if (option == "-o" || option == "--output") c.output = value;
    else if (option == "--data") c.data_file = value;
    else if (option == "--format") c.format = value;
    else if (option == "--list") c.list_file = value;
    else if (option == "-d" || option == "--dir") c.directory = value;
    else if (option == "--config") c.config_dir = value;
    else if (option == "--exact") c.exact = true;
    else if (option == "--replace") c.replace = true;
    else if (option == "--archive") c.archive = true;
    else if (option == "--to") {
      if (strcmp(value, "mgf") != 0 && strcmp(value, "pkl") != 0)
        return std::string("--to takes mgf or pkl, not ") + value + see_help(c.verb);
      c.to = value;
    }
    else if (option == "--peptide") c.peptide = value;
    else if (option == "--tolerance") c.tolerance = value;
    else if (option == "--ions") c.ions = value;
    else if (option == "--losses") c.losses = true;
    else if (option == "--usi") c.show_usi = true;
    else if (option == "--fragments") c.fragments = true;
    else if (option == "--collections") c.collections = value;
    else if (option == "--quiet" || option == "-q") c.progress = ProgressMode::quiet;
    else if (option == "--progress") c.progress = ProgressMode::forced;
    else if (option == "--threads" && !parse_threads(value, &c.threads))
      return std::string("--threads needs a whole number from 1 to 1024, not ") + value;
    else if (option == "--deflate") deflate_engine = value;
    else if (option == "--deflate-level") deflate_level = value;
  }
  if (c.help || c.version) return "";
  std::string problem;
  if (!deflateSettingsFor(deflate_engine, deflate_level, &c.deflate, &problem)) return problem;
  return check_inputs(c);
}

std::string verb_help_text(Verb verb) {
  const VerbInfo *info = info_of(verb);
  if (info != nullptr)
    return std::string("Usage: ") + info->usage + "\n\n" + info->details + "\nExample: " + info->example +
           "\n\n" + kCommonOptions;
  std::string text =
      "Usage: scanBinder VERB [OPTIONS] ARGUMENTS\n"
      "       scanBinder RUN.mzXML    browse a run, as the browse verb does\n"
      "       scanBinder              (no argument) answer one web request as a CGI program\n"
      "\n"
      "Verbs:\n";
  for (const VerbInfo &v : kVerbs) {
    char line[256];
    snprintf(line, sizeof line, "  %-9s %s\n  %-9s   %s\n", v.name, v.summary, "", v.example);
    text += line;
  }
  text += "\n";
  text += kCommonOptions;
  text +=
      "\nExit status: 0 done; 1 a job failed (one line on standard error); 2 a usage error.\n";
  return text;
}

std::string version_text() { return "scanBinder 1.0\n"; }

std::string plain_message_line(const char *text) {
  static const struct {
    const char *entity;
    char character;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''},
                   {"&apos;", '\''}, {"&nbsp;", ' '}};
  std::string line;
  bool blank = false;
  auto put = [&](char c) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = !line.empty();
      return;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  };
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '<') {
      const char *close = strchr(p, '>');
      if (close != nullptr) {
        // A tag stands between words; a break or paragraph separates them.
        blank = !line.empty();
        p = close;
        continue;
      }
    }
    if (*p == '&') {
      bool matched = false;
      for (const auto &e : kEntities) {
        size_t length = strlen(e.entity);
        if (strncmp(p, e.entity, length) == 0) {
          put(e.character);
          p += length - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    put(*p);
  }
  return line;
}

namespace {

// ---- The verb setting's reporting ---------------------------------------------------

// A directory this run made and may remove again when the run fails before writing
// into it.
std::string made_directory;
void remove_made_directory() {
  if (!made_directory.empty()) gen_remove_empty_directory(made_directory.c_str());
}

// Outside values come escaped into the messages (the filter below), so the markup the
// jobs' own texts carry can be dropped without touching a file name that holds '<'.
void plain_error_line(const char *final_text) {
  // A bar half drawn ends its line first, so the message stands on one of its own.
  get_progress()->finish();
  fflush(stdout);
  fprintf(stderr, "scanBinder: %s\n", plain_message_line(final_text).c_str());
  fflush(stderr);
}

// The readers' and the jobs' own stops: their line, and a directory this run made and
// left empty removed, as for a fatal error.
void plain_stop_line(const char *text) {
  remove_made_directory();
  plain_error_line(text);
}

void plain_message(const char *text) {
  std::string line = plain_message_line(text);
  if (!line.empty()) fprintf(stderr, "scanBinder: %s\n", line.c_str());
}

// Counts what the job reports while the bar (or nothing) shows it.
class CountingProgress : public ProgressReporter {
 public:
  explicit CountingProgress(ProgressReporter *shown) : shown_(shown) {}
  void report(int64_t done, int64_t total) override {
    done_ = done;
    shown_->report(done, total);
  }
  void finish() override { shown_->finish(); }
  void phase(const char *name) override { shown_->phase(name); }
  int64_t done() const { return done_; }

 private:
  ProgressReporter *shown_;
  int64_t done_ = 0;
};

std::string with_slash(std::string directory) {
  if (directory.empty()) return "./";
  if (directory.back() != '/') directory += '/';
  return directory;
}

// The directory part of a path with its '/', "" for a bare name.
std::string directory_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string name_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory's own name and the directory holding it: "data/run7/" gives "run7" in
// "data/". The name of "." or a path ending in ".." is taken from the working directory.
void split_directory(std::string directory, std::string *parent, std::string *name) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  std::string last = name_of(directory);
  if (last == "." || last == ".." || directory == "/") directory = gen_resolved_path(directory.c_str());
  *name = name_of(directory);
  *parent = directory_of(directory);
}

// The chemistry configuration the jobs that read peak lists need (the hydrogen mass),
// loaded as the CGI start-up loads it, from the given directory or from msparams_lith/
// beside the installed program's lithbin/.
void load_configuration(const VerbCommand &command) {
  static std::string directory;
  directory = command.config_dir != nullptr ? with_slash(command.config_dir)
                                            : gen_program_directory() + "../msparams_lith/";
  startup_load_chemistry(directory.c_str(), get_runParameters());
}

// A name this program reads as a peak list, whatever the case of its extension.
bool is_peak_list_name(const char *name) {
  const char *extension = gen_extension_from_filename(name);
  for (const char *dialect : {"pkl", "dta", "mic", "mgf"})
    if (strcasecmp(extension, dialect) == 0) return true;
  return false;
}

int run_condense(const VerbCommand &command, ProgressReporter *progress) {
  std::string query_dir;
  NameList names;
  if (command.list_file != nullptr) {
    query_dir = directory_of(command.list_file);
  } else if (command.inputs.size() == 1 && gen_is_directory(command.inputs[0])) {
    query_dir = with_slash(command.inputs[0]);
    names = peak_list_names_of_directory(command.inputs[0], kContext);
  } else {
    // One name that is no directory is a file, whatever its extension (one that names no
    // dialect is read as PKL); one that names nothing and no dialect was meant as the
    // run's folder.
    const char *first = command.inputs[0];
    if (command.inputs.size() == 1 && !is_peak_list_name(first) && !gen_file_exists(first))
      gen_fatal_system_message(ENOENT, "Cannot read the run directory %s.\n", gen_message_value(first));
    query_dir = directory_of(first);
    for (const char *input : command.inputs) {
      // The scans keep bare file names (the viewer finds them by name), so the files
      // are read from one directory.
      if (directory_of(input) != query_dir)
        gen_fatal_message("PKL files of one run lie in one directory: %s is not in %s.\n",
                          gen_message_value(input), gen_message_value(query_dir.empty() ? "./" : query_dir.c_str()));
      if (gen_is_directory(input)) gen_fatal_message("%s is a directory, not a PKL file.\n", gen_message_value(input));
      if (!gen_file_exists(input))
        gen_fatal_system_message(ENOENT, "Cannot read the PKL file %s.\n", gen_message_value(input));
      names.add(name_of(input).c_str(), kContext);
    }
  }
  std::string run_dir_parent, run_dir_name;
  split_directory(query_dir.empty() ? "." : query_dir, &run_dir_parent, &run_dir_name);
  std::string default_output =
      run_dir_parent + run_dir_name + "." + (command.format != nullptr ? command.format : "mzXML");
  std::string output = command.output != nullptr ? command.output : default_output;
  // The files' own bytes have their place in an mzXML scan only.
  if (command.archive && strcmp(gen_extension_from_filename(output.c_str()), "mzXML") != 0)
    gen_fatal_message("--archive keeps the files in an mzXML run, not in %s.\n", gen_message_value(output.c_str()));
  if (command.list_file != nullptr) names = names_of_list_file(command.list_file);
  if (names.empty()) gen_fatal_message("The list file %s names no PKL file.\n", gen_message_value(command.list_file));
  std::string first_file = query_dir + names[0];
  load_configuration(command);

  std::string output_dir = directory_of(output);
  std::string output_name = name_of(output);
  CondenseJob job;
  job.source_dir = query_dir.c_str();
  job.names = &names;
  job.data_file = command.data_file != nullptr ? command.data_file : first_file.c_str();
  job.output_dir = output_dir.c_str();
  job.output = output_dir_open(output_dir.c_str(), kContext);
  job.output_name = output_name.c_str();
  job.format = strcmp(gen_extension_from_filename(output.c_str()), "mzML") == 0 ? RunFormat::mzML : RunFormat::mzXML;
  job.archive = command.archive;
  job.deflate = command.deflate;
  job.threads = pipeline_threads();
  job.progress = progress;
  condense_run(&job);
  output_dir_close(job.output);
  printf("%s: %d scans\n", output.c_str(), static_cast<int>(job.scans));
  return 0;
}

// The files an expansion gave: "8 PKL files" when they are all of one dialect (or there
// are none), else "300 files (290 PKL, 10 DTA)".
std::string expanded_files_text(const ExpandJob &job) {
  static const char *const kDialectNames[] = {"PKL", "DTA", "MIC", "MGF"};
  std::string total = std::to_string(job.written + job.unchanged);
  std::string parts;
  int kinds = 0;
  int only = 0;
  for (int d = 0; d < 4; ++d) {
    if (job.dialect_files[d] == 0) continue;
    parts += std::string(kinds > 0 ? ", " : "") + std::to_string(job.dialect_files[d]) + " " + kDialectNames[d];
    ++kinds;
    only = d;
  }
  if (kinds <= 1) return total + " " + kDialectNames[only] + " files";
  return total + " files (" + parts + ")";
}

int run_expand(const VerbCommand &command, CountingProgress *progress) {
  std::string run = command.inputs[0];
  std::string directory;
  if (command.directory != nullptr) {
    directory = with_slash(command.directory);
  } else {
    // Beside the run, under a name of its own: the directory the PKL files came from
    // keeps them as they are.
    std::string name = name_of(run);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    directory = directory_of(run) + name + ".expanded/";
  }
  if (gen_is_directory(run.c_str())) gen_fatal_system_message(EISDIR, "Cannot read the run %s.\n", gen_message_value(run.c_str()));
  if (!gen_file_exists(run.c_str()))
    gen_fatal_system_message(ENOENT, "Cannot read the run %s.\n", gen_message_value(run.c_str()));
  bool mzml = strcmp(gen_extension_from_filename(run.c_str()), "mzML") == 0;
  if (!mzml) {
    // A file without an index is expanded from the scans found by reading it; one
    // without any scan would expand into nothing and say nothing of why.
    int64_t size = 0;
    int64_t index_offset = -1;
    FILE *stream = openMZXMLfileForReading(run.c_str(), 0, "<indexOffset>", &size, &index_offset);
    if (index_offset < 0) {
      int scan_count = 0;
      gen_free(findScansByReading(stream, &scan_count), kContext);
      if (scan_count == 0)
        gen_fatal_message("%s is not an mzXML run: it holds no scan.\n", gen_message_value(run.c_str()));
    }
    gen_close_stream(stream, kContext);
  }
  if (command.to != nullptr && strcmp(command.to, "mgf") == 0) {
    // One MGF file goes beside the run unless told otherwise.
    if (command.directory == nullptr) directory = directory_of(run);
    if (!directory.empty() && gen_make_directory(directory.c_str(), kContext) == 1) made_directory = directory;
    ExpandJob job;
    job.run = run.c_str();
    job.output_dir = directory.c_str();
    job.replace = command.replace;
    job.progress = progress;
    int spectra = expand_run_to_mgf(&job);
    made_directory.clear();
    printf("%s%s: %d spectra\n", directory.c_str(), expand_mgf_name(run.c_str()).c_str(), spectra);
    return 0;
  }
  if (gen_make_directory(directory.c_str(), kContext) == 1) made_directory = directory;
  ExpandJob job;
  job.run = run.c_str();
  job.output_dir = directory.c_str();
  job.exact = command.exact;
  job.replace = command.replace;
  job.keep_same = true;
  job.name_run = true;
  job.progress = progress;
  expand_run(&job);
  made_directory.clear();
  std::string files = expanded_files_text(job);
  std::string skipped =
      job.skipped > 0 ? ", " + std::to_string(job.skipped) + " MS1 scans skipped" : std::string();
  if (job.unchanged > 0)
    printf("%s: %s, %lld of them there already with the same bytes%s\n", directory.c_str(), files.c_str(),
           static_cast<long long>(job.unchanged), skipped.c_str());
  else
    printf("%s: %s%s\n", directory.c_str(), files.c_str(), skipped.c_str());
  return 0;
}

int run_view(const VerbCommand &command) {
  const char *input = command.inputs[0];
  bool usi = strncmp(input, "mzspec:", 7) == 0;
  load_configuration(command);
  ViewerJob job;
  job.pkl_name = usi ? "" : input;
  job.usi = usi ? input : nullptr;
  job.collections = command.collections;
  job.http_header = false;
  job.show_usi = command.show_usi;
  job.annotation = ViewerAnnotationRequest{command.peptide, command.tolerance, command.ions, command.losses,
                                           command.fragments};
  int status = run_viewer_job(job);
  // The viewer answers nothing for a name its run does not hold or a spectrum without
  // peaks; at the command line that is a failure worth a line.
  fflush(stdout);
  if (status == 0 && !answer_started())
    gen_fatal_message(usi ? "No spectrum for %s: the spectrum it names has no peaks.\n"
                          : "No spectrum for %s: neither its file nor its run gives one with peaks.\n",
                      gen_message_value(command.inputs[0]));
  return status;
}

}  // namespace

int run_verbs(int argc, char **argv) {
  VerbCommand command;
  std::string error = parse_verb_command_line(argc, argv, &command);
  if (!error.empty()) {
    fprintf(stderr, "scanBinder: %s\n", error.c_str());
    // A word that is no verb's name: what the verbs are.
    if (command.unknown_verb != nullptr) fprintf(stderr, "\n%s", verb_help_text(Verb::none).c_str());
    return 2;
  }
  if (command.help) {
    printf("%s", verb_help_text(command.verb).c_str());
    return 0;
  }
  if (command.version) {
    printf("%s", version_text().c_str());
    return 0;
  }
  if (command.verb == Verb::browse) {
    char *console_argv[] = {argv[0], const_cast<char *>(command.inputs[0]), nullptr};
    return run_console(2, console_argv);
  }

  gen_set_error_handlers(remove_made_directory, plain_error_line, plain_message);
  gen_set_stop_handler(plain_stop_line);
  gen_set_value_filter(html_text_escaped);
  set_parameter_defaults();
  static CountingProgress progress(install_progress(command.progress, stderr));
  set_progress(&progress);
  pipeline_set_threads(command.threads);

  switch (command.verb) {
    case Verb::condense: return run_condense(command, &progress);
    case Verb::expand: return run_expand(command, &progress);
    case Verb::view: return run_view(command);
    case Verb::check: return run_check_job(command.inputs[0]);
    default: return 2;
  }
}
