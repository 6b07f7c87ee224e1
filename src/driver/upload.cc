#include "driver/upload.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "codec/json_text.h"
#include "driver/startup.h"
#include "params/multipart.h"
#include "support/cgi_header.h"
#include "support/data_root.h"
#include "support/confined_open.h"
#include "support/directory.h"
#include "support/gen.h"
#include "support/output_dir.h"

namespace {

const char *const kContext = "Function: run_upload_job";
constexpr size_t kLargestField = 4096;

const char *const kUploadSuffixes[] = {".pkl", ".dta", ".mic", ".mgf", ".mzXML", ".mzML"};

[[noreturn]] void refuse(int status, const char *format, const char *value) {
  gen_set_failure_status(status);
  gen_fatal_message(format, gen_message_value(value));
}

// A limit from the environment in bytes, or fallback when the variable is not set.
long long limit_from(const char *variable, long long fallback) {
  const char *text = gen_environment_lookup(variable);
  if (text == nullptr) return fallback;
  char *end = nullptr;
  errno = 0;
  long long value = strtoll(text, &end, 10);
  if (text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 || value <= 0) {
    gen_set_failure_status(500);
    gen_fatal_message("The upload limit %s=%s is not a number of bytes.\n", variable, gen_message_value(text));
  }
  return value;
}

bool allowed_name(const std::string &name) {
  if (name.empty() || name.size() > 255 || name[0] == '.' || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || strchr("/\\<>&\"'", c) != nullptr) return false;
  for (const char *suffix : kUploadSuffixes) {
    size_t length = strlen(suffix);
    if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) return true;
  }
  return false;
}

struct UploadFile {
  std::string name;
  GenOutputFile *output = nullptr;
  long long size = 0;
  bool replaced = false;
};

struct Upload {
  long long file_limit = UPLOAD_FILE_LIMIT;
  std::string directory;
  // Opened once, beneath the data directory: every check of a name and every file is
  // relative to it, whatever the directory's path leads to meanwhile.
  OutputDir *opened = nullptr;
  bool replace = false;
  std::vector<UploadFile> files;
  // The part being read: a field's value, or the file taking the bytes.
  std::string field_name;
  std::string field_value;
  UploadFile *file = nullptr;
  bool skipping = false;
};

void require_directory(Upload *upload) {
  if (upload->directory.empty()) {
    gen_set_failure_status(400);
    gen_fatal_message("Upload refused: the request names no directory (uploadDir) before its first file.\n");
  }
  if (upload->opened != nullptr) return;
  data_root_require(upload->directory.c_str());
  upload->opened = output_dir_open(upload->directory.c_str(), kContext);
  int error_number = upload->opened->open_error;
  if (error_number == EXDEV) confined_refuse(upload->directory.c_str());
  if (error_number == ENOENT || error_number == ENOTDIR)
    refuse(404, "Upload refused: the directory %s does not exist.\n", upload->directory.c_str());
  if (error_number != 0)
    gen_fatal_system_message(error_number, "Cannot open the directory %s.\n%s\n",
                             gen_message_value(upload->directory.c_str()), kContext);
}

// A taken name is refused unless the request asks to replace it; a directory never is
// replaced.
bool check_free(const Upload *upload, const std::string &name) {
  struct stat status {};
  if (gen_syscalls.fstatat_fn(upload->opened->fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  std::string path = upload->directory + name;
  if (S_ISDIR(status.st_mode)) refuse(409, "Upload refused: %s is a directory.\n", path.c_str());
  if (!upload->replace)
    refuse(409, "Upload refused: %s exists (send replace=1 to replace it).\n", path.c_str());
  return true;
}

void begin_part(void *context, const MultipartPart *part) {
  auto *upload = static_cast<Upload *>(context);
  upload->file = nullptr;
  upload->skipping = false;
  upload->field_name.clear();
  upload->field_value.clear();
  if (!part->is_file) {
    upload->field_name = part->name;
    return;
  }
  // A file input left empty sends a part with an empty file name.
  if (part->filename.empty()) {
    upload->skipping = true;
    return;
  }
  require_directory(upload);
  if (!allowed_name(part->filename))
    refuse(400,
           "Upload refused: the file name %s is not allowed (a peak-list file or run: .pkl, .dta, .mic, .mgf, "
           ".mzXML or .mzML, without '/', '\\', '..', control characters or markup, not starting with '.').\n",
           part->filename.c_str());
  for (const UploadFile &earlier : upload->files)
    if (earlier.name == part->filename) refuse(400, "Upload refused: %s is sent twice.\n", part->filename.c_str());
  if (static_cast<int>(upload->files.size()) >= UPLOAD_MOST_FILES) {
    gen_set_failure_status(413);
    gen_fatal_message("Upload refused: more than %d files in one request.\n", UPLOAD_MOST_FILES);
  }
  UploadFile file;
  file.name = part->filename;
  file.replaced = check_free(upload, file.name);
  file.output = output_dir_open_file(upload->opened, file.name.c_str(), kContext);
  // An upload is often the only copy of the user's file: it reaches the disk before it
  // takes its name.
  file.output->sync_to_disk = true;
  upload->files.push_back(file);
  upload->file = &upload->files.back();
}

void part_data(void *context, const char *bytes, size_t length) {
  auto *upload = static_cast<Upload *>(context);
  if (upload->skipping) return;
  if (upload->file == nullptr) {
    upload->field_value.append(bytes, length);
    if (upload->field_value.size() > kLargestField)
      refuse(400, "Upload refused: the field %s is longer than 4096 bytes.\n", upload->field_name.c_str());
    return;
  }
  UploadFile *file = upload->file;
  file->size += static_cast<long long>(length);
  if (file->size > upload->file_limit) {
    gen_set_failure_status(413);
    gen_fatal_message("Upload refused: %s is larger than the limit of %lld bytes a file.\n",
                      gen_message_value(file->name.c_str()), upload->file_limit);
  }
  // A write error is kept by the stream and reported when it is committed.
  fwrite(bytes, 1, length, file->output->stream);
}

void end_part(void *context) {
  auto *upload = static_cast<Upload *>(context);
  if (upload->file != nullptr || upload->skipping) return;
  if (upload->field_name == "uploadDir") {
    if (!upload->files.empty()) {
      gen_set_failure_status(400);
      gen_fatal_message("Upload refused: the directory (uploadDir) comes after the first file.\n");
    }
    upload->directory = upload->field_value;
    if (!upload->directory.empty() && upload->directory.back() != '/') upload->directory += '/';
    output_dir_close(upload->opened);
    upload->opened = nullptr;
  } else if (upload->field_name == "replace") {
    upload->replace = upload->field_value == "1" || upload->field_value == "on";
  }
}

void write_json(const std::string &text) {
  cgi_header_json_answer();
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}

}  // namespace

int is_upload_request() {
  const char *type = gen_environment_lookup("CONTENT_TYPE");
  return type != nullptr && strncasecmp(type, "multipart/form-data", 19) == 0 ? 1 : 0;
}

int run_upload_job() {
  startup_report_as_html();
  startup_move_to_installation_directory();
  std::string boundary = multipart_boundary(gen_environment_lookup("CONTENT_TYPE"));
  if (boundary.empty()) {
    gen_set_failure_status(400);
    gen_fatal_message("Upload refused: the request is not multipart/form-data with a boundary.\n");
  }
  const char *length_text = gen_environment_lookup("CONTENT_LENGTH");
  if (length_text == nullptr || length_text[0] == '\0') {
    gen_set_failure_status(411);
    gen_fatal_message("Upload refused: the request does not say its length (CONTENT_LENGTH).\n");
  }
  char *end = nullptr;
  errno = 0;
  long long length = strtoll(length_text, &end, 10);
  if (length_text[0] < '0' || length_text[0] > '9' || *end != '\0' || errno != 0)
    refuse(400, "Upload refused: the request's length %s is not a number.\n", length_text);
  long long request_limit = limit_from("SCANBINDER_UPLOAD_LIMIT", UPLOAD_REQUEST_LIMIT);
  if (length > request_limit) {
    gen_set_failure_status(413);
    gen_fatal_message("Upload refused: the request of %lld bytes is larger than the limit of %lld bytes.\n", length,
                      request_limit);
  }

  Upload upload;
  upload.file_limit = limit_from("SCANBINDER_UPLOAD_FILE_LIMIT", UPLOAD_FILE_LIMIT);
  upload.files.reserve(UPLOAD_MOST_FILES);  // file points into it while a part is read
  MultipartSink sink;
  sink.context = &upload;
  sink.begin = begin_part;
  sink.data = part_data;
  sink.end = end_part;
  read_multipart_body(stdin, length, boundary, &sink);
  if (upload.files.empty()) {
    gen_set_failure_status(400);
    gen_fatal_message("Upload refused: the request holds no file.\n");
  }
  // Another request may have taken a name meanwhile; nothing is named until all are free.
  for (UploadFile &file : upload.files) file.replaced = check_free(&upload, file.name);
  for (UploadFile &file : upload.files) {
    if (file.replaced) {
      gen_commit_output(file.output, kContext);
    } else if (!gen_commit_output_unless_taken(file.output, kContext)) {
      refuse(409, "Upload refused: %s exists (send replace=1 to replace it).\n",
             (upload.directory + file.name).c_str());
    }
    file.output = nullptr;
  }
  output_dir_close(upload.opened);

  std::string out = "{\"directory\":";
  json_append_string(&out, upload.directory.c_str());
  out.append(",\"files\":[");
  for (size_t i = 0; i < upload.files.size(); ++i) {
    const UploadFile &file = upload.files[i];
    out.append(i == 0 ? "\n{\"name\":" : ",\n{\"name\":");
    json_append_string(&out, file.name.c_str());
    json_append_format(&out, ",\"size\":%lld,\"replaced\":%s}", file.size, file.replaced ? "true" : "false");
  }
  out.append("\n]}\n");
  write_json(out);
  return 0;
}

int run_make_directory_job(const char *given) {
  std::string directory = given;
  if (directory.back() != '/') directory += '/';
  data_root_require(directory.c_str());
  int made = gen_make_confined_directory(directory.c_str(), "Function: run_make_directory_job");
  std::string out = "{\"directory\":";
  json_append_string(&out, directory.c_str());
  json_append_format(&out, ",\"made\":%s}\n", made != 0 ? "true" : "false");
  write_json(out);
  return 0;
}
