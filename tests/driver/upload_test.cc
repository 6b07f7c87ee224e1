// Bringing files in through the web: the upload form's multipart POST, end to end through
// the program in the CGI setting. Files appear under their final names only when the
// whole request has arrived and passed; every bad request names its fault with its HTTP
// status and leaves nothing under a final name, no temporary file, nothing outside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kJson = "Content-type: application/json\n\n";
const std::string kBoundary = "----scanBinderTestBoundary7MA4YWxkTrZu0gW";

struct Part {
  std::string name;
  std::string bytes;
  std::string filename;  // a file part when not empty (or when file is set)
  bool file = false;
};

Part field(const std::string &name, const std::string &value) { return {name, value, "", false}; }
Part file(const std::string &filename, const std::string &bytes) { return {"file", bytes, filename, true}; }

// The body as a browser sends it.
std::string multipart(const std::vector<Part> &parts) {
  std::string body;
  for (const Part &part : parts) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (part.file) body += "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + part.bytes + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

const std::string kPklA = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n";
const std::string kPklB = "785.12346\t5000.4\t0\n90\t1\n";

std::string status_page(const std::string &status, const std::string &message) {
  return "Status: " + status + "\nContent-type: text/html\n\n" + error_page(message + "\n<BR>");
}

// ROOT/data is the data directory with data/up/ to upload into; ROOT/outside lies beside it.
class Upload : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/up");
    install_.mkdir("outside");
    fs::create_symlink("../outside", install_.at("data/away"));
  }

  RunResult post(const std::string &body, std::map<std::string, std::string> env = {},
                 const std::string *sent = nullptr) const {
    Invocation invocation = cgi_invocation(install_, CgiRequest(body, true));
    invocation.env["SCANBINDER_DATA_ROOT"] = install_.at("data");
    invocation.env["REQUEST_METHOD"] = "POST";
    invocation.env["CONTENT_TYPE"] = "multipart/form-data; boundary=" + kBoundary;
    if (sent != nullptr) invocation.stdin_text = *sent;
    for (const auto &[name, value] : env) {
      if (value.empty())
        invocation.env.erase(name);
      else
        invocation.env[name] = value;
    }
    return run_program(invocation);
  }
  RunResult get(const std::string &query) const {
    Invocation invocation = cgi_invocation(install_, CgiRequest("sifterMode=Scan-Binder&" + query));
    invocation.env["SCANBINDER_DATA_ROOT"] = install_.at("data");
    return run_program(invocation);
  }
  std::vector<std::string> everything() const { return list_files(install_.path()); }

  ScratchInstall install_;
};

TEST_F(Upload, FilesTakeTheirNamesWhenTheRequestIsComplete) {
  const std::string run = read_file(source_path("tests/golden/condense/three_scans.mzXML"));
  RunResult r = post(multipart({field("uploadDir", "data/up"), file("run8.1.1.2.pkl", kPklA),
                                file("run8.2.2.0.pkl", kPklB), file("run8.mzXML", run)}));
  EXPECT_EQ(r.raw, kJson + "{\"directory\":\"data/up/\",\"files\":[\n"
                           "{\"name\":\"run8.1.1.2.pkl\",\"size\":" + std::to_string(kPklA.size()) +
                           ",\"replaced\":false},\n"
                           "{\"name\":\"run8.2.2.0.pkl\",\"size\":" + std::to_string(kPklB.size()) +
                           ",\"replaced\":false},\n"
                           "{\"name\":\"run8.mzXML\",\"size\":" + std::to_string(run.size()) + ",\"replaced\":false}\n"
                           "]}\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(list_files(install_.at("data/up")),
            (std::vector<std::string>{"run8.1.1.2.pkl", "run8.2.2.0.pkl", "run8.mzXML"}));
  EXPECT_EQ(read_file(install_.at("data/up/run8.1.1.2.pkl")), kPklA);
  EXPECT_EQ(read_file(install_.at("data/up/run8.2.2.0.pkl")), kPklB);
  EXPECT_EQ(read_file(install_.at("data/up/run8.mzXML")), run);

  // A name taken is refused without replace, before anything is written...
  RunResult again = post(multipart({field("uploadDir", "data/up/"), file("run8.1.1.2.pkl", kPklB)}));
  EXPECT_EQ(again.raw, status_page("409 Conflict", "Upload refused: data/up/run8.1.1.2.pkl exists (send replace=1 to "
                                                   "replace it)."));
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(read_file(install_.at("data/up/run8.1.1.2.pkl")), kPklA);

  // ...and replaced when asked.
  RunResult replaced = post(multipart({field("uploadDir", "data/up/"), field("replace", "1"),
                                       file("run8.1.1.2.pkl", kPklB), file("", "")}));
  EXPECT_EQ(replaced.raw, kJson + "{\"directory\":\"data/up/\",\"files\":[\n{\"name\":\"run8.1.1.2.pkl\",\"size\":" +
                              std::to_string(kPklB.size()) + ",\"replaced\":true}\n]}\n");
  EXPECT_EQ(read_file(install_.at("data/up/run8.1.1.2.pkl")), kPklB);
  EXPECT_EQ(list_files(install_.at("data/up")),
            (std::vector<std::string>{"run8.1.1.2.pkl", "run8.2.2.0.pkl", "run8.mzXML"}));
}

TEST_F(Upload, BadRequestsWriteNothing) {
  const std::string good = multipart({field("uploadDir", "data/up/"), file("a.pkl", kPklA)});
  struct Case {
    const char *what;
    std::string body;
    std::string raw;
    std::map<std::string, std::string> env = {};
    std::string sent = "";  // what arrives of the body, when not all of it
  };
  const std::vector<Case> cases = {
      {"a name with a slash", multipart({field("uploadDir", "data/up/"), file("sub/a.pkl", kPklA)}),
       status_page("400 Bad Request", "Upload refused: the file name sub/a.pkl is not allowed (a peak-list file or "
                                      "run: .pkl, .dta, .mic, .mgf, .mzXML or .mzML, without '/', '\\', '..', control "
                                      "characters or markup, not starting with '.').")},
      {"a name with ..", multipart({field("uploadDir", "data/up/"), file("..a.pkl", kPklA)}), ""},
      {"a backslash", multipart({field("uploadDir", "data/up/"), file("..\\a.pkl", kPklA)}), ""},
      {"a NUL", multipart({field("uploadDir", "data/up/"), file(std::string("a\0b.pkl", 7), kPklA)}), ""},
      {"markup", multipart({field("uploadDir", "data/up/"), file("<img src=x onerror=alert(1)>.pkl", kPklA)}),
       status_page("400 Bad Request", "Upload refused: the file name &lt;img src=x onerror=alert(1)&gt;.pkl is not "
                                      "allowed (a peak-list file or run: .pkl, .dta, .mic, .mgf, .mzXML or .mzML, "
                                      "without '/', '\\', '..', control characters or markup, not starting with '.').")},
      {"a hidden name", multipart({field("uploadDir", "data/up/"), file(".scanBinder-1-abcdef.pkl", kPklA)}), ""},
      {"not a peak list", multipart({field("uploadDir", "data/up/"), file("notes.txt", "x")}), ""},
      {"the same name twice", multipart({field("uploadDir", "data/up/"), file("a.pkl", kPklA), file("a.pkl", kPklB)}),
       status_page("400 Bad Request", "Upload refused: a.pkl is sent twice.")},
      // A good file before a bad one is not written either.
      {"a good file, then a bad one", multipart({field("uploadDir", "data/up/"), file("a.pkl", kPklA),
                                                 file("b/../../x.pkl", kPklB)}), ""},
      {"no directory", multipart({file("a.pkl", kPklA)}),
       status_page("400 Bad Request", "Upload refused: the request names no directory (uploadDir) before its first "
                                      "file.")},
      {"the directory after the files", multipart({file("", ""), field("uploadDir", "data/up/"), file("a.pkl", kPklA),
                                                   field("uploadDir", "data/")}),
       status_page("400 Bad Request", "Upload refused: the directory (uploadDir) comes after the first file.")},
      {"no file", multipart({field("uploadDir", "data/up/"), file("", "")}),
       status_page("400 Bad Request", "Upload refused: the request holds no file.")},
      {"outside the data directory", multipart({field("uploadDir", "data/../outside/"), file("a.pkl", kPklA)}),
       status_page("403 Forbidden", "Path outside the data directory: data/../outside/")},
      {"through a link out", multipart({field("uploadDir", "data/away/"), file("a.pkl", kPklA)}),
       status_page("403 Forbidden", "Path outside the data directory: data/away/")},
      {"a directory that is not there", multipart({field("uploadDir", "data/none/"), file("a.pkl", kPklA)}),
       status_page("404 Not Found", "Upload refused: the directory data/none/ does not exist.")},
      {"a file over the limit", good,
       status_page("413 Payload Too Large", "Upload refused: a.pkl is larger than the limit of 20 bytes a file."),
       {{"SCANBINDER_UPLOAD_FILE_LIMIT", "20"}}},
      {"a request over the limit", good,
       status_page("413 Payload Too Large", "Upload refused: the request of " + std::to_string(good.size()) +
                                                " bytes is larger than the limit of 100 bytes."),
       {{"SCANBINDER_UPLOAD_LIMIT", "100"}}},
      {"cut short by the client", good,
       status_page("400 Bad Request", "Upload cut short: the request ended after 150 bytes without its closing "
                                      "boundary."),
       {}, good.substr(0, 150)},
      {"cut short in the last boundary", good, "", {}, good.substr(0, good.size() - 4)},
      {"no length", good,
       status_page("411 Length Required", "Upload refused: the request does not say its length (CONTENT_LENGTH)."),
       {{"CONTENT_LENGTH", ""}}},
      {"no boundary", good,
       status_page("400 Bad Request", "Upload refused: the request is not multipart/form-data with a boundary."),
       {{"CONTENT_TYPE", "multipart/form-data"}}},
      {"another boundary", good,
       status_page("400 Bad Request", "Upload refused: the request's body does not start with its boundary."),
       {{"CONTENT_TYPE", "multipart/form-data; boundary=\"other\""}}},
  };
  const std::vector<std::string> before = everything();
  for (const Case &c : cases) {
    RunResult r = post(c.body, c.env, c.sent.empty() ? nullptr : &c.sent);
    if (!c.raw.empty()) {
      EXPECT_EQ(r.raw, c.raw) << c.what;
    }
    EXPECT_TRUE(r.raw.starts_with("Status: 4")) << c.what << "\n" << r.raw;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(everything(), before) << c.what;
  }
}

TEST_F(Upload, ANewDirectoryForAnUpload) {
  RunResult made = get("makeDir=data/run9");
  EXPECT_EQ(made.raw, kJson + "{\"directory\":\"data/run9/\",\"made\":true}\n");
  EXPECT_TRUE(fs::is_directory(install_.at("data/run9")));
  RunResult again = get("makeDir=data/run9/");
  EXPECT_EQ(again.raw, kJson + "{\"directory\":\"data/run9/\",\"made\":false}\n");
  RunResult outside = get("makeDir=data/away/new/");
  EXPECT_EQ(outside.raw, status_page("403 Forbidden", "Path outside the data directory: data/away/new/"));
  EXPECT_FALSE(fs::exists(install_.at("outside/new")));
  RunResult deep = get("makeDir=data/a/b/");
  EXPECT_TRUE(deep.raw.starts_with("Status: 404 Not Found\n")) << deep.raw;
  EXPECT_FALSE(fs::exists(install_.at("data/a")));
}

}  // namespace
