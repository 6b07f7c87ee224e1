// A FIFO or device named where the program reads a file (the viewer's PKL file, a list
// file, a listed PKL file, the data file, the run) is refused at once with a message
// naming it; none may make the program wait. Each run has a timeout, so a regression
// fails here instead of hanging the suite.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/program_runner.h"

namespace {

constexpr int kTimeoutMs = 10000;

const std::string kPkl = "500.25\t1234.6\t2\n100\t10\n200.126\t20.04\n";

const std::string kCondenseHead =
    "\n<BR>LC run out file suffix: mzXML\n<P>Converting from PKL to mzXML\n<BR>NumQueryFiles: 1 Query "
    "directory: data/pkl/\n";

const std::string kErrorPageHead =
    "\n<html>\n<head>\n<title>Error Message - Korvane Verolith</title>"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlforms.css\" type=\"text/css\"  />"
    "\n<link rel=\"stylesheet\" href=\"/lithhtml/kvlsumprint.css\" type=\"text/css\"  media=\"print\" />"
    "\n</head>\n<body Id=\"ResRev\" >\n<h2 align=\"center\" >Error Message</h2><hr />";

class NonRegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/pkl");
    install_.write("data/pkl/a.pkl", kPkl);
    install_.write("data/run.raw", "raw data of the run\n");
    install_.write("data/list.txt", "a.pkl\n");
  }
  void fifo(const std::string &relative) const {
    ASSERT_EQ(mkfifo(install_.at(relative).c_str(), 0666), 0) << relative;
  }
  RunResult cgi(const std::string &query) const {
    Invocation invocation = install_.cgi_get(query);
    invocation.timeout_ms = kTimeoutMs;
    return run_program(invocation);
  }
  static std::string condense(const std::string &list, const std::string &data) {
    return "sifterMode=Scan-Binder&queryFilesListFile=" + list +
           "&queryDir=data/pkl/&logFileDir=data/&output_filename=run.mzXML&sifterDataFilename=" + data;
  }
  ScratchInstall install_;
};

TEST_F(NonRegularFileTest, FifosInEveryRoleAreRefusedNamingThem) {
  struct Case {
    const char *role;
    const char *fifo;  // made a FIFO before the run
    int status;
    std::string query;
    std::string out;
  };
  const Case cases[] = {
      {"the viewer's PKL file", "data/pkl/v.pkl", 1,
       "sifterMode=Scan-Binder&sifterDataFilename=data/pkl/v.pkl&LCMode=0",
       kErrorPageHead + "File open failure: not a regular file.\n<BR>Function name: get_file_info.\n"
                        "<BR>Filename = data/pkl/v.pkl.\n<BR></BODY>"},
      {"a list file", "data/fifo.list", 1, condense("data/fifo.list", "data/run.raw"),
       kErrorPageHead + "File open failure: not a regular file.\n<BR>read_parameters\n<BR>Filename = "
                        "data/fifo.list.\n<BR></BODY>"},
      {"a listed PKL file", "data/pkl/f.pkl", 1,
       "sifterMode=Scan-Binder&queryFiles=f.pkl&queryDir=data/pkl/&logFileDir=data/"
       "&output_filename=run.mzXML&sifterDataFilename=data/run.raw",
       kCondenseHead + "<BR>ouput filename: run.mzXML" + kErrorPageHead +
           "File open failure: not a regular file.\n<BR>Function name: get_file_info.\n"
           "<BR>Filename = data/pkl/f.pkl.\n<BR></BODY>"},
      {"the data file", "data/fifo.raw", 255, condense("data/list.txt", "data/fifo.raw"),
       kCondenseHead + "<BR>ouput filename: run.mzXML<BR>numSpectraMSMS: 1 directory: data/pkl/\n"
                       "<BR>Sha1 calculation unable to open file: data/fifo.raw"},
      {"the run of an expansion", "data/fifo.mzXML", 1,
       "sifterMode=Scan-Binder&sifterDataFilename=data/fifo.mzXML&logFileDir=data/",
       "\n<BR>Converting from mzXML to PKL\n<BR>LC run filename: data/fifo.mzXML\n<BR>ouput directory: "
       "data/" + kErrorPageHead + "File open failure: not a regular file.\n<BR>Function: "
       "openMZXMLfileForReading\n<BR>Filename = data/fifo.mzXML.\n<BR></BODY>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.role);
    fifo(c.fifo);
    RunResult r = cgi(c.query);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(file_exists(install_.at("data/run.mzXML")));
  }
}

TEST_F(NonRegularFileTest, ConsoleRunThatIsAFifoOrADeviceIsRefused) {
  fifo("data/fifo.mzXML");
  ASSERT_EQ(symlink("/dev/zero", install_.at("data/device.mzXML").c_str()), 0);
  for (const char *name : {"data/fifo.mzXML", "data/device.mzXML"}) {
    Invocation invocation;
    invocation.args = {name};
    invocation.cwd = install_.path();
    invocation.timeout_ms = kTimeoutMs;
    RunResult r = run_program(invocation);
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out, std::string(" Entering interactive mode\n before opening file: ") + name +
                         "\n\nERROR MESSAGE\n-------------\n\nFile open failure: not a regular file.\n"
                         "Function: openMZXMLfileForReading\nFilename = " + name + ".\n");
  }
}

}  // namespace

namespace {

TEST_F(NonRegularFileTest, AFifoInPlaceOfTheConfigurationIsRefused) {
  ASSERT_EQ(unlink(install_.at("msparams_lith/vrconfig.xml").c_str()), 0);
  fifo("msparams_lith/vrconfig.xml");
  RunResult r = cgi("sifterMode=Scan-Binder&sifterDataFilename=data/pkl/a.pkl&LCMode=0");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kErrorPageHead +
                       "<br><b>ERROR:</b> Failed to open msparams_lith//vrconfig.xml.\n<BR><br>&nbsp;&nbsp;XML "
                       "ErrorInfo: line#0 position 0 : cannot open the file: not a regular file\n<BR></BODY>");
}

}  // namespace

namespace {

// The verbs that read a run refuse a FIFO or a device at once, naming it: check and
// browse, of mzXML and mzML runs alike.
TEST_F(NonRegularFileTest, EveryVerbRefusesARunThatIsNoRegularFile) {
  fifo("data/fifo.mzXML");
  fifo("data/fifo.mzML");
  ASSERT_EQ(symlink("/dev/zero", install_.at("data/device.mzML").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    const char *function;
  } cases[] = {
      {{"check", "data/fifo.mzXML"}, "run_check_job"},
      {{"browse", "data/fifo.mzML"}, "openMzmlFile"},
      {{"browse", "data/device.mzML"}, "openMzmlFile"},
      {{"expand", "data/fifo.mzXML", "-d", "data/out"}, "openMZXMLfileForReading"},
  };
  for (const Case &c : cases) {
    Invocation invocation;
    invocation.args = c.args;
    invocation.cwd = install_.path();
    invocation.timeout_ms = kTimeoutMs;
    RunResult r = run_program(invocation);
    EXPECT_FALSE(r.timed_out) << c.args[1];
    EXPECT_EQ(r.status, 1) << c.args[1];
    // One line on standard error for the jobs; the console browser's message block.
    std::string line = std::string("File open failure: not a regular file. Function: ") + c.function +
                       " Filename = " + c.args[1] + ".";
    std::string block = std::string("File open failure: not a regular file.\nFunction: ") + c.function +
                        "\nFilename = " + c.args[1] + ".\n";
    bool named = r.err.find(line) != std::string::npos || r.out.find(block) != std::string::npos;
    EXPECT_TRUE(named) << c.args[0] << " " << c.args[1] << ":\n" << r.out << r.err;
  }
}

}  // namespace
