// The web pages' read-only answers, end to end through the program in the CGI setting:
// a directory's listing and a run's scan table as exact JSON, paged, confined to the
// data directory (a link out shown as such and never followed), and the check of a run
// as a request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"

namespace {

namespace fs = std::filesystem;

const std::string kJson = "Content-type: application/json\n\n";
const std::string kText = "Status: 200 OK\nContent-type: text/plain\n\n";
const std::string kForbidden = "Status: 403 Forbidden\nContent-type: text/html\n\n";
const std::string kNotFound = "Status: 404 Not Found\nContent-type: text/html\n\n";

// 2026-01-02T03:04:05Z
constexpr time_t kStamp = 1767323045;

std::string golden_run() { return read_file(source_path("tests/golden/condense/three_scans.mzXML")); }

// ROOT/data is the data directory; ROOT/outside lies beside it.
class Listing : public ::testing::Test {
 protected:
  RunResult get(const std::string &query) const {
    Invocation invocation = cgi_invocation(install_, CgiRequest("sifterMode=Scan-Binder&" + query));
    invocation.env["SCANBINDER_DATA_ROOT"] = install_.at("data");
    return run_program(invocation);
  }
  std::string write(const std::string &relative, const std::string &bytes) const {
    std::string path = install_.write(relative, bytes);
    stamp(relative);
    return path;
  }
  // Every entry's modification time fixed, so the answer's bytes are known.
  void stamp(const std::string &relative) const {
    struct timespec times[2] = {{kStamp, 0}, {kStamp, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, install_.at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
  }
  std::string outside_page(const std::string &name) const {
    return kForbidden + error_page("Path outside the data directory: " + name + "\n<BR>");
  }

  ScratchInstall install_;
};

TEST_F(Listing, EveryKindOfEntryInNaturalOrder) {
  for (const char *name : {"run7.10.10.2.pkl", "run7.2.2.2.pkl", "run7.1.1.2.pkl"})
    write(std::string("data/run7/") + name, "500.25\t1234.6\t2\n100\t10\n");
  write("data/run7/notes.txt", "x");
  write("data/dtas/a.dta", "1000.5 2\n100 10\n");
  write("data/dtas/b.dta", "1000.5 2\n100 10\n");
  write("data/dtas/c.pkl", "500 1 2\n");
  install_.mkdir("data/empty");
  write("data/run7.mzXML", golden_run());
  std::string cut = golden_run();
  write("data/cut.mzXML", cut.substr(0, cut.size() - 600));
  write("data/tiny.mzML", read_file(data_path("samples/pyteomics_tiny.pwiz.1.1.mzML")));
  write("data/noindex.mzML", read_file(data_path("interop/msconvert_noindex.mzML")));
  write("data/run7.list", "run7.1.1.2.pkl\n");
  write("data/spectra.mgf", "BEGIN IONS\nEND IONS\n");
  write("data/.scanBinder-1-abcdef", "a temporary is never shown");
  write("outside/secret.pkl", "777.7777\t4242\t2\n");
  fs::create_symlink("../outside", install_.at("data/away"));
  fs::create_symlink("run7.mzXML", install_.at("data/same.mzXML"));
  fs::create_symlink("nothing-here", install_.at("data/dangling"));
  ASSERT_EQ(mkfifo(install_.at("data/pipe").c_str(), 0600), 0);
  for (const char *name : {"data/run7", "data/dtas", "data/empty", "data/away", "data/same.mzXML", "data/dangling",
                           "data/pipe"})
    stamp(name);

  RunResult r = get("listDir=data/");
  EXPECT_EQ(r.raw, kJson + "{\"directory\":\"data/\",\"parent\":null,\"total\":13,\"offset\":0,\"count\":13,"
                           "\"next\":null,\"entries\":[\n"
                           "{\"name\":\"away\",\"type\":\"link\",\"kind\":\"outside\"},\n"
                           "{\"name\":\"cut.mzXML\",\"type\":\"file\",\"kind\":\"mzXML\",\"size\":" +
                               std::to_string(cut.size() - 600) + ",\"scans\":null,\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"dangling\",\"type\":\"link\",\"kind\":\"outside\"},\n"
                           "{\"name\":\"dtas\",\"type\":\"directory\",\"kind\":\"dta-folder\",\"files\":2,"
                           "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"empty\",\"type\":\"directory\",\"kind\":\"folder\",\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"noindex.mzML\",\"type\":\"file\",\"kind\":\"mzML\",\"size\":" +
                               std::to_string(fs::file_size(install_.at("data/noindex.mzML"))) +
                               ",\"scans\":null,\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"pipe\",\"type\":\"other\",\"kind\":\"other\",\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"run7\",\"type\":\"directory\",\"kind\":\"pkl-folder\",\"files\":3,"
                           "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"run7.list\",\"type\":\"file\",\"kind\":\"other\",\"size\":15,"
                           "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"run7.mzXML\",\"type\":\"file\",\"kind\":\"mzXML\",\"size\":" +
                               std::to_string(golden_run().size()) + ",\"scans\":3,\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"same.mzXML\",\"link\":true,\"type\":\"file\",\"kind\":\"mzXML\",\"size\":" +
                               std::to_string(golden_run().size()) + ",\"scans\":3,\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"spectra.mgf\",\"type\":\"file\",\"kind\":\"mgf\",\"size\":20,"
                           "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                           "{\"name\":\"tiny.mzML\",\"type\":\"file\",\"kind\":\"mzML\",\"size\":" +
                               std::to_string(fs::file_size(install_.at("data/tiny.mzML"))) +
                               ",\"scans\":4,\"mtime\":\"2026-01-02T03:04:05Z\"}\n"
                           "]}\n");
  EXPECT_EQ(r.status, 0);
  // What lies outside is never named.
  EXPECT_EQ(r.raw.find("secret"), std::string::npos);
  EXPECT_EQ(r.raw.find("../outside"), std::string::npos);

  RunResult run7 = get("listDir=data/run7");
  EXPECT_EQ(run7.raw, kJson + "{\"directory\":\"data/run7/\",\"parent\":\"data/\",\"total\":4,\"offset\":0,"
                              "\"count\":4,\"next\":null,\"entries\":[\n"
                              "{\"name\":\"notes.txt\",\"type\":\"file\",\"kind\":\"other\",\"size\":1,"
                              "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                              "{\"name\":\"run7.1.1.2.pkl\",\"type\":\"file\",\"kind\":\"pkl\",\"size\":23,"
                              "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                              "{\"name\":\"run7.2.2.2.pkl\",\"type\":\"file\",\"kind\":\"pkl\",\"size\":23,"
                              "\"mtime\":\"2026-01-02T03:04:05Z\"},\n"
                              "{\"name\":\"run7.10.10.2.pkl\",\"type\":\"file\",\"kind\":\"pkl\",\"size\":23,"
                              "\"mtime\":\"2026-01-02T03:04:05Z\"}\n"
                              "]}\n");
}

TEST_F(Listing, NamesAreEscapedAsJsonText) {
  install_.mkdir("data/odd");
  // Markup, quotes, a backslash, a control byte, UTF-8 and a Latin-1 byte that is no UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>\"quoted\"<i>.pkl", "<b>\\\"quoted\\\"<i>.pkl"},
      {"back\\slash.pkl", "back\\\\slash.pkl"},
      {"tab\there\x01.pkl", "tab\\there\\u0001.pkl"},
      {"caf\xc3\xa9.pkl", "caf\xc3\xa9.pkl"},
      {"caf\xe9.pkl", "caf\\u00E9.pkl"},
  };
  for (const auto &[name, escaped] : cases) write("data/odd/" + name, "1\n");
  RunResult r = get("listDir=data/odd/");
  EXPECT_EQ(r.status, 0);
  for (const auto &[name, escaped] : cases)
    EXPECT_NE(r.out.find("{\"name\":\"" + escaped + "\",\"type\":\"file\",\"kind\":\"pkl\""), std::string::npos)
        << escaped << "\n" << r.out;
}

TEST_F(Listing, PagedPastAThousandEntries) {
  install_.mkdir("data/many");
  for (int i = 1; i <= 2500; ++i) {
    int fd = open(install_.at("data/many/s." + std::to_string(i) + ".pkl").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  struct Page {
    std::string offset;
    std::string head;
    std::string first, last;
  };
  const std::vector<Page> pages = {
      {"", "\"total\":2500,\"offset\":0,\"count\":1000,\"next\":1000", "s.1.pkl", "s.1000.pkl"},
      {"1000", "\"total\":2500,\"offset\":1000,\"count\":1000,\"next\":2000", "s.1001.pkl", "s.2000.pkl"},
      {"2000", "\"total\":2500,\"offset\":2000,\"count\":500,\"next\":null", "s.2001.pkl", "s.2500.pkl"},
      {"9999", "\"total\":2500,\"offset\":2500,\"count\":0,\"next\":null", "", ""},
      {"-5", "\"total\":2500,\"offset\":0,\"count\":1000,\"next\":1000", "s.1.pkl", "s.1000.pkl"},
  };
  for (const Page &page : pages) {
    RunResult r = get("listDir=data/many/" + (page.offset.empty() ? "" : "&listOffset=" + page.offset));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("{\"directory\":\"data/many/\",\"parent\":\"data/\"," + page.head + ",\"entries\":[\n"))
        << r.out.substr(0, 200);
    std::vector<std::string> names;
    for (size_t at = r.out.find("{\"name\":\""); at != std::string::npos; at = r.out.find("{\"name\":\"", at + 1))
      names.push_back(r.out.substr(at + 9, r.out.find('"', at + 9) - at - 9));
    if (page.first.empty()) {
      EXPECT_TRUE(names.empty());
      EXPECT_TRUE(r.out.ends_with("\"entries\":[\n]}\n")) << r.out;
      continue;
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), page.first);
    EXPECT_EQ(names.back(), page.last);
  }
}

TEST_F(Listing, RefusedOrMissingDirectories) {
  write("outside/secret.pkl", "777.7777\t4242\t2\n");
  write("data/run7.mzXML", golden_run());
  fs::create_symlink("../outside", install_.at("data/away"));
  struct Case {
    std::string query;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"listDir=data/../outside/", outside_page("data/../outside/")},
      {"listDir=data/away", outside_page("data/away/")},
      {"listDir=/", outside_page("/")},
      {"listDir=data/%3Cgone%3E/", kNotFound + error_page("Cannot read the directory data/&lt;gone&gt;/.\n<BR>"
                                                          "Function: run_listing_job\n<BR>System error message: "
                                                          "No such file or directory.\n<BR>")},
      {"listDir=data/run7.mzXML", kNotFound + error_page("Cannot read the directory data/run7.mzXML/.\n<BR>"
                                                         "Function: run_listing_job\n<BR>System error message: "
                                                         "Not a directory.\n<BR>")},
      {"scanTable=data/away/secret.mzXML", outside_page("data/away/secret.mzXML")},
      {"scanTable=data/gone.mzXML", kNotFound + error_page("File open (fopen) failure.\n<BR>Function: "
                                                           "run_scan_table_job\n<BR>Filename = data/gone.mzXML.\n<BR>"
                                                           "System error message: No such file or directory.\n<BR>")},
      {"checkRun=data/away/secret.mzXML", outside_page("data/away/secret.mzXML")},
  };
  for (const Case &c : cases) {
    RunResult r = get(c.query);
    EXPECT_EQ(r.raw, c.raw) << c.query;
    EXPECT_EQ(r.status, 1) << c.query;
    EXPECT_EQ(r.raw.find("secret"), c.query.find("secret") == std::string::npos ? std::string::npos
                                                                                 : r.raw.find("secret")) << c.query;
  }
}

TEST_F(Listing, ScanTableOfACondensedRunAndOfAnMzmlRun) {
  write("data/run7.mzXML", golden_run());
  RunResult r = get("scanTable=data/run7.mzXML");
  EXPECT_EQ(r.raw, kJson + "{\"run\":\"data/run7.mzXML\",\"format\":\"mzXML\",\"index\":\"used\",\"total\":3,"
                           "\"offset\":0,\"count\":3,\"next\":null,\"scans\":[\n"
                           "{\"scan\":1,\"num\":1,\"msLevel\":2,\"precursorMz\":1201.3333,\"charge\":3,\"peaks\":2,"
                           "\"file\":\"c.pkl\"},\n"
                           "{\"scan\":2,\"num\":2,\"msLevel\":2,\"precursorMz\":500.2500,\"charge\":2,\"peaks\":3,"
                           "\"file\":\"a.pkl\"},\n"
                           "{\"scan\":3,\"num\":3,\"msLevel\":2,\"precursorMz\":785.1235,\"charge\":0,\"peaks\":1,"
                           "\"file\":\"b.pkl\"}\n"
                           "]}\n");
  EXPECT_EQ(r.status, 0);

  RunResult second = get("scanTable=data/run7.mzXML&listOffset=2");
  EXPECT_TRUE(second.out.starts_with("{\"run\":\"data/run7.mzXML\",\"format\":\"mzXML\",\"index\":\"used\",\"total\":3,"
                                     "\"offset\":2,\"count\":1,\"next\":null,\"scans\":[\n{\"scan\":3,"))
      << second.out;

  // Without a usable index the scans are found by reading the file.
  std::string run = golden_run();
  write("data/cut.mzXML", run.substr(0, run.find("<index")));
  RunResult cut = get("scanTable=data/cut.mzXML");
  EXPECT_TRUE(cut.out.starts_with("{\"run\":\"data/cut.mzXML\",\"format\":\"mzXML\",\"index\":\"recovered\","
                                  "\"total\":3,\"offset\":0,\"count\":3,\"next\":null,\"scans\":[\n"
                                  "{\"scan\":1,\"num\":1,\"msLevel\":2,\"precursorMz\":1201.3333,"))
      << cut.raw;

  write("data/tiny.mzML", read_file(data_path("samples/pyteomics_tiny.pwiz.1.1.mzML")));
  RunResult mzml = get("scanTable=data/tiny.mzML");
  EXPECT_TRUE(mzml.raw.starts_with(kJson + "{\"run\":\"data/tiny.mzML\",\"format\":\"mzML\",\"index\":\"used\","
                                           "\"total\":4,\"offset\":0,\"count\":4,\"next\":null,\"scans\":[\n"))
      << mzml.raw;
  EXPECT_EQ(mzml.status, 0);
}

TEST_F(Listing, ADamagedRunEndsWithTheReadersLineOnAnErrorPage) {
  std::string run = read_file(data_path("interop/msconvert_noindex.mzML"));
  size_t second = run.find("<spectrum index=\"1\"");
  size_t at = run.find("</precursorList>", second);
  ASSERT_NE(at, std::string::npos);
  write("data/bad.mzML", run.replace(at, 16, "</precursor>"));
  RunResult r = get("scanTable=data/bad.mzML");
  EXPECT_TRUE(r.raw.starts_with("Status: 500 Internal Server Error\nContent-type: text/html\n\n" + kErrorPageHead))
      << r.raw;
  EXPECT_NE(r.raw.find("Can not parse mzML file data/bad.mzML: spectrum 2 of the file"), std::string::npos) << r.raw;
  EXPECT_EQ(r.raw.find("{\"run\""), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

TEST_F(Listing, CheckOfARunAsARequest) {
  write("data/run7.mzXML", golden_run());
  RunResult ok = get("checkRun=data/run7.mzXML");
  EXPECT_EQ(ok.raw, kText + "data/run7.mzXML: ok (sha1, 3 scans, 3 + 3 index entries)\n");
  EXPECT_EQ(ok.status, 0);

  // A PKL file beside the run that leads outside is named as such, never read.
  write("outside/c.pkl", "777.7777\t4242\t2\n");
  install_.mkdir("data/run7");
  fs::create_symlink("../../outside/c.pkl", install_.at("data/run7/c.pkl"));
  RunResult linked = get("checkRun=data/run7.mzXML");
  EXPECT_EQ(linked.raw, kText + "data/run7.mzXML: scan 1: data/run7/c.pkl leads outside the data directory\n"
                                "data/run7.mzXML: 1 problem (3 scans read, 0 PKL files compared)\n");
  EXPECT_EQ(linked.status, 0);

  RunResult missing = get("checkRun=data/gone.mzXML");
  EXPECT_TRUE(missing.raw.starts_with(kNotFound)) << missing.raw;
  EXPECT_EQ(missing.status, 1);

  // The same for an mzML run, whose first spectrum was made from c.pkl too.
  write("data/run7.mzML", read_file(source_path("tests/golden/condense/three_scans.mzML")));
  RunResult mzml = get("checkRun=data/run7.mzML");
  EXPECT_EQ(mzml.raw, kText + "data/run7.mzML: spectrum 1: data/run7/c.pkl leads outside the data directory\n"
                              "data/run7.mzML: 1 problem (3 spectra read, 0 PKL files compared)\n");
  EXPECT_EQ(mzml.status, 0);
}

}  // namespace

namespace {

// A form's empty optional field is no value: a condense with an empty data-file field runs
// as with its first PKL file named, as the condense verb does without --data.
TEST_F(Listing, ACondenseWithAnEmptyDataFileNamesItsFirstPklFile) {
  for (const char *name : {"run7.2.2.2.pkl", "run7.10.10.2.pkl"})
    write(std::string("data/run7/") + name, "500.25\t1234.6\t2\n100\t10\n");
  const std::string request = "queryDir=data/run7/&queryAllPkl=1&logFileDir=data/&output_filename=";
  RunResult empty = get(request + "empty.mzXML&sifterDataFilename=");
  RunResult named = get(request + "named.mzXML&sifterDataFilename=data/run7/run7.2.2.2.pkl");
  EXPECT_EQ(empty.status, 0) << empty.raw;
  auto without_name = [](std::string page, const std::string &name) {
    for (size_t at = page.find(name); at != std::string::npos; at = page.find(name)) page.replace(at, name.size(), "RUN");
    return page;
  };
  EXPECT_EQ(without_name(empty.raw, "empty.mzXML"), without_name(named.raw, "named.mzXML"));
  EXPECT_EQ(read_file(install_.at("data/empty.mzXML")), read_file(install_.at("data/named.mzXML")));
}

}  // namespace
