// The CGI answer as a web server receives it, end to end through the program: the header
// block before the first byte (its Status line and Content-type), the request that holds
// no entry, and the data directory that confines every path of a request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "runs/mzxml/condensed_run.h"

namespace {

namespace fs = std::filesystem;

const std::string kPage = "Content-type: text/html\n\n";
const std::string kViewerHead = "Status: 200 OK\nContent-type: text/plain\n\n";
const std::string kBadRequest = "Status: 400 Bad Request\nContent-type: text/html\n\n";
const std::string kForbidden = "Status: 403 Forbidden\nContent-type: text/html\n\n";
const std::string kNotFound = "Status: 404 Not Found\nContent-type: text/html\n\n";
const std::string kNoAnswer = "Status: 404 Not Found\n\n";
const std::string kServerError = "Status: 500 Internal Server Error\nContent-type: text/html\n\n";

// A function, not a constant: the error page's head is a constant of another file.
std::string missing_input_page() {
  return error_page(
      "Neither of the environment variables QUERY_STRING or CONTENT_LENGTH has been defined.\n<BR>"
      "Function: query.\n<BR>");
}

std::string outside_page(const std::string &escaped_name) {
  return kForbidden + error_page("Path outside the data directory: " + escaped_name + "\n<BR>");
}

const std::string kPkl = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n";
const std::string kPklAnswer = "filenameFontColor\t3\n500.2500\t1235\t2\n100.00\t10.0\n200.13\t20.0";

// ROOT/data is the data directory, with a run of three spectra (data/run7/, its list
// file, its data file) and ROOT/outside beside it.
class CgiAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char *name : {"run7.1.1.2.pkl", "run7.2.2.2.pkl", "run7.3.3.2.pkl"})
      install_.write(std::string("data/run7/") + name, kPkl);
    install_.write("data/run7.list", "run7.1.1.2.pkl\nrun7.2.2.2.pkl\nrun7.3.3.2.pkl\n");
    install_.write("data/run7.raw", "raw\n");
    install_.mkdir("data/expanded");
    install_.write("outside/secret.pkl", "777.7777\t4242\t2\n100.5\t10\n");
    install_.write("outside/secret.list", "secret.pkl\n");
    fs::create_symlink("../outside", install_.at("data/link-out"));
  }

  Invocation with_root(Invocation invocation) const {
    invocation.env["SCANBINDER_DATA_ROOT"] = install_.at("data");
    return invocation;
  }
  Invocation unconfined(const std::string &text, bool as_body = false) const {
    return cgi_invocation(install_, CgiRequest(text, as_body));
  }
  RunResult get(const std::string &query) const { return run_program(with_root(unconfined(query))); }
  RunResult post(const std::string &body) const { return run_program(with_root(unconfined(body, true))); }

  std::string run7_condense(const std::string &out = "run7.mzXML") const {
    return "sifterMode=Scan-Binder&queryFilesListFile=data/run7.list&queryDir=data/run7/&logFileDir=data/"
           "&output_filename=" + out + "&sifterDataFilename=data/run7.raw";
  }

  ScratchInstall install_;
};

TEST_F(CgiAnswer, EveryJobStartsWithItsHeaderBlock) {
  RunResult condensed = get(run7_condense());
  EXPECT_TRUE(condensed.raw.starts_with(kPage + "\n<BR>LC run out file suffix: mzXML")) << condensed.raw;
  EXPECT_EQ(condensed.status, 0);
  // The data directory changes nothing of an answer whose paths lie in it.
  EXPECT_EQ(run_program(unconfined(run7_condense())).raw, condensed.raw);

  RunResult expanded = post("sifterMode=Scan-Binder&sifterDataFilename=data/run7.mzXML&logFileDir=data/expanded/");
  EXPECT_TRUE(expanded.raw.starts_with(kPage + "\n<BR>Converting from mzXML to PKL")) << expanded.raw;
  EXPECT_EQ(expanded.status, 0);
  EXPECT_EQ(list_files(install_.at("data/expanded")),
            (std::vector<std::string>{"run7.1.1.2.pkl", "run7.2.2.2.pkl", "run7.3.3.2.pkl"}));

  RunResult viewed = get("sifterMode=Scan-Binder&sifterDataFilename=data/run7/run7.2.2.2.pkl&LCMode=0");
  EXPECT_EQ(viewed.raw, kViewerHead + kPklAnswer);
  EXPECT_EQ(viewed.status, 0);
}

TEST_F(CgiAnswer, ViewerWithProgressLinesIsAPage) {
  RunResult r = get("sifterMode=Scan-Binder&sifterDataFilename=data/run7/run7.2.2.2.pkl&LCMode=1");
  EXPECT_EQ(r.raw, kPage + "\n<BR>Retreiving scan from pkl file\n<BR>Requested  filename: data/run7/run7.2.2.2.pkl"
                           "\n<pre>HTTP/1.0 200 OK\nContent-type: text/plain\n\n" + kPklAnswer);
  EXPECT_EQ(r.status, 0);
}

TEST_F(CgiAnswer, ViewerWithoutASpectrumAnswersNotFoundWithNoBody) {
  get(run7_condense());
  install_.write("data/run7/run7.9.9.2.pkl", "500.25\t1234.6\t2\n");  // no peaks
  for (const char *name : {"data/run7/run7.4.4.2.pkl", "data/run7/run7.9.9.2.pkl"}) {
    RunResult r = get(std::string("sifterMode=Scan-Binder&LCMode=0&sifterDataFilename=") + name);
    EXPECT_EQ(r.raw, kNoAnswer) << name;
    EXPECT_EQ(r.status, 0) << name;
  }
}

TEST_F(CgiAnswer, ViewerWithNeitherFileAnswersNotFound) {
  RunResult r = get("sifterMode=Scan-Binder&sifterDataFilename=data/gone/gone.1.1.2.pkl&LCMode=0");
  EXPECT_EQ(r.raw, kNotFound + "\n<BR>Niether of the files exist:\n<BR>data/gone/gone.1.1.2.pkl\n<BR>data/gone.mzXML");
  EXPECT_EQ(r.status, 1);
}

TEST_F(CgiAnswer, FailureBeforeTheAnswerCarriesItsStatus) {
  // The list file does not exist: found out in the start-up, before any byte.
  RunResult missing = get("sifterMode=Scan-Binder&queryFilesListFile=data/none.list&queryDir=data/run7/"
                          "&logFileDir=data/&output_filename=x.mzXML&sifterDataFilename=data/run7.raw");
  EXPECT_EQ(missing.raw, kNotFound + error_page("Cannot access list file: data/none.list - Error#: 2\n<BR>"
                                                "System error message: No such file or directory.\n<BR>"));
  EXPECT_EQ(missing.status, 1);
  // A data directory that is not there is the server's fault.
  Invocation broken = unconfined(run7_condense());
  broken.env["SCANBINDER_DATA_ROOT"] = install_.at("nowhere");
  RunResult r = run_program(broken);
  EXPECT_EQ(r.raw, kServerError + error_page("The data directory SCANBINDER_DATA_ROOT=" + install_.at("nowhere") +
                                             " cannot be used\n<BR>"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(file_exists(install_.at("data/x.mzXML")));
}

TEST_F(CgiAnswer, FailureAfterTheAnswerBeganKeepsStatus200) {
  install_.write("data/run7.list", "run7.1.1.2.pkl\nrun7.8.8.2.pkl\n");
  RunResult r = get(run7_condense());
  EXPECT_TRUE(r.raw.starts_with(kPage + "\n<BR>LC run out file suffix: mzXML")) << r.raw;
  EXPECT_NE(r.raw.find(kErrorPageHead), std::string::npos) << r.raw;
  EXPECT_EQ(r.raw.find("Status:"), std::string::npos) << r.raw;
  EXPECT_EQ(r.status, 1);
}

TEST_F(CgiAnswer, RequestWithNoEntryIsTheMissingInputPage) {
  struct Case {
    const char *what;
    Invocation invocation;
  } cases[] = {
      {"empty body", unconfined("", true)},
      {"body of separators", unconfined("&&&&", true)},
      {"empty QUERY_STRING, no body", unconfined("")},
  };
  auto before = list_files(install_.path());
  for (auto &c : cases) {
    for (bool confined : {false, true}) {
      RunResult r = run_program(confined ? with_root(c.invocation) : c.invocation);
      EXPECT_EQ(r.raw, kBadRequest + missing_input_page()) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
    }
  }
  // Nothing was opened or written: no result tables in the installation directory.
  EXPECT_EQ(list_files(install_.path()), before);
}

struct OutsideCase {
  const char *what;
  std::string request;
  std::string shown;  // the name on the page, escaped
};

TEST_F(CgiAnswer, EveryPathOfARequestMustLieInTheDataDirectory) {
  std::string abs_outside = install_.at("outside");
  get(run7_condense());  // data/run7.mzXML for the expansions
  fs::copy_file(install_.at("data/run7.mzXML"), install_.at("outside/run.mzXML"));
  const std::string condense = "sifterMode=Scan-Binder&output_filename=blocked.mzXML";
  OutsideCase cases[] = {
      {"list file by ../", condense + "&queryFilesListFile=data/../outside/secret.list&queryDir=data/run7/"
                                      "&logFileDir=data/&sifterDataFilename=data/run7.raw",
       "data/../outside/secret.list"},
      {"list file by an absolute name", "sifterMode=Scan-Binder&queryFilesListFile=/etc/passwd&queryDir=/nonexistent/"
                                        "&logFileDir=data/&output_filename=x.mzXML&sifterDataFilename=data/run7.raw",
       "/etc/passwd"},
      {"list file through a link", condense + "&queryFilesListFile=data/link-out/secret.list&queryDir=data/run7/"
                                              "&logFileDir=data/&sifterDataFilename=data/run7.raw",
       "data/link-out/secret.list"},
      {"query directory", condense + "&queryFiles=secret.pkl&queryDir=" + abs_outside +
                              "/&logFileDir=data/&sifterDataFilename=data/run7.raw",
       abs_outside + "/"},
      {"listed name", condense + "&queryFiles=run7.1.1.2.pkl%0D%0A../../outside/secret.pkl&queryDir=data/run7/"
                                 "&logFileDir=data/&sifterDataFilename=data/run7.raw",
       "data/run7/../../outside/secret.pkl"},
      {"output directory", condense + "&queryFilesListFile=data/run7.list&queryDir=data/run7/"
                                      "&logFileDir=data/link-out/&sifterDataFilename=data/run7.raw",
       "data/link-out/"},
      {"output name", "sifterMode=Scan-Binder&output_filename=../outside/%3Cb%3E.mzXML&queryFilesListFile=data/run7.list"
                      "&queryDir=data/run7/&logFileDir=data/&sifterDataFilename=data/run7.raw",
       "data/../outside/&lt;b&gt;.mzXML"},
      {"data file", condense + "&queryFilesListFile=data/run7.list&queryDir=data/run7/&logFileDir=data/"
                               "&sifterDataFilename=/etc/shadow",
       "/etc/shadow"},
      {"run to expand", "sifterMode=Scan-Binder&sifterDataFilename=data/../outside/run.mzXML&logFileDir=data/expanded/",
       "data/../outside/run.mzXML"},
      {"expansion directory", "sifterMode=Scan-Binder&sifterDataFilename=data/run7.mzXML&logFileDir=" + abs_outside + "/",
       abs_outside + "/"},
      {"viewer's PKL file", "sifterMode=Scan-Binder&sifterDataFilename=data/link-out/secret.pkl&LCMode=0",
       "data/link-out/secret.pkl"},
      // A PKL file directly in the data directory has its run one directory higher.
      {"viewer's derived run", "sifterMode=Scan-Binder&sifterDataFilename=" + install_.at("data") +
                                   "/outrun.1.1.2.pkl&LCMode=0",
       install_.at("outrun.mzXML")},
      {"result tables of another mode", "sifterMode=QTOF&logFileDir=", "parentChargeCheck.txt"},
  };
  auto outside_before = list_files(install_.at("outside"));
  auto data_before = list_files(install_.at("data"));
  for (const auto &c : cases) {
    for (bool by_post : {false, true}) {
      RunResult r = by_post ? post(c.request) : get(c.request);
      EXPECT_EQ(r.raw, outside_page(c.shown)) << c.what << (by_post ? " (POST)" : " (GET)");
      EXPECT_EQ(r.status, 1) << c.what;
    }
  }
  EXPECT_EQ(list_files(install_.at("outside")), outside_before);
  EXPECT_EQ(list_files(install_.at("data")), data_before);
  EXPECT_FALSE(file_exists(install_.at("parentChargeCheck.txt")));
}

TEST_F(CgiAnswer, WithoutADataDirectoryPathsAreUsedAsTheyStand) {
  RunResult r = run_program(unconfined("sifterMode=Scan-Binder&sifterDataFilename=outside/secret.pkl&LCMode=0"));
  EXPECT_EQ(r.raw, kViewerHead + "filenameFontColor\t3\n777.7777\t4242\t2\n100.50\t10.0");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

// A form cannot list the server's folders, so a request may ask for every PKL file of its
// queryDir: the same run as the list of them in natural order, and the same checks.
TEST_F(CgiAnswer, EveryPklFileOfTheDirectoryIsTheListOfThemInNaturalOrder) {
  install_.write("data/run7/run7.10.10.2.pkl", "612.5\t300\t2\n100.004\t0.25\n");
  install_.write("data/run7/notes.txt", "not a peak list\n");
  install_.mkdir("data/run7/sub.pkl");
  install_.mkdir("data/listed");
  install_.mkdir("data/all");
  install_.mkdir("data/empty");
  const std::string tail = "&output_filename=run7.mzXML&sifterDataFilename=data/run7.raw";
  RunResult listed = get("sifterMode=Scan-Binder&queryDir=data/run7/&logFileDir=data/listed/&queryFiles=" +
                         url_encoded("run7.1.1.2.pkl\nrun7.2.2.2.pkl\nrun7.3.3.2.pkl\nrun7.10.10.2.pkl\n") + tail);
  RunResult all = get("sifterMode=Scan-Binder&queryDir=data/run7/&logFileDir=data/all/&queryAllPkl=1" + tail);
  ASSERT_EQ(listed.status, 0) << listed.raw;
  EXPECT_EQ(all.status, 0) << all.raw;
  EXPECT_EQ(all.raw, listed.raw);
  EXPECT_EQ(read_file(install_.at("data/all/run7.mzXML")), read_file(install_.at("data/listed/run7.mzXML")));

  struct Case {
    const char *query_dir;
    std::string raw;
  } cases[] = {
      {"data/empty/", kServerError + error_page("No *.pkl files in data/empty/.\n<BR>")},
      {"outside/", outside_page("outside/")},
      {"data/link-out/", outside_page("data/link-out/")},
  };
  for (const Case &c : cases) {
    RunResult r = get(std::string("sifterMode=Scan-Binder&queryAllPkl=1&logFileDir=data/&queryDir=") + c.query_dir + tail);
    EXPECT_EQ(r.status, 1) << c.query_dir;
    EXPECT_EQ(r.raw, c.raw) << c.query_dir;
  }
  EXPECT_FALSE(file_exists(install_.at("data/run7.mzXML")));
}
