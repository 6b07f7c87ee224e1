// The verbs' command line, in process: what is taken for the verbs at all, what each
// form parses into, every usage error's line, and the plain line of a page's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/verbs.h"

namespace {

struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "scanBinder");
    for (std::string &w : words_) pointers_.push_back(w.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char **argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char *> pointers_;
};

TEST(VerbCommandLine, OnlyVerbsAndOptionsLeaveTheOldSettings) {
  struct Case {
    std::vector<std::string> words;
    bool verbs;
  } cases[] = {
      {{}, false},                       // CGI
      {{"run.mzXML"}, false},            // the browser
      {{"-odd.mzXML"}, false},           // still an mzXML name
      {{"mzXML"}, false},                // a bare name is its own extension
      {{"run.txt"}, false},              // the console's usage message
      {{"condence"}, true},              // a word that is no verb: the verbs' usage error
      {{"data/run7"}, false},            // a path: the console's usage message
      {{"mzML"}, false},                 // the mzML browser's bare name
      {{"condense"}, true},
      {{"check", "run.mzXML"}, true},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version"}, true},
      {{"--config", "c", "view", "x.pkl"}, true},
  };
  for (Case &c : cases) {
    Argv a(c.words);
    EXPECT_EQ(is_verb_command_line(a.argc(), a.argv()), c.verbs) << (c.words.empty() ? "" : c.words[0]);
  }
}

TEST(VerbCommandLine, EachFormParsesIntoItsCommand) {
  {
    Argv a({"condense", "-o", "out.mzXML", "--data", "r.raw", "dir", "--quiet", "--config=cfg"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    EXPECT_EQ(c.verb, Verb::condense);
    EXPECT_STREQ(c.output, "out.mzXML");
    EXPECT_STREQ(c.data_file, "r.raw");
    EXPECT_STREQ(c.config_dir, "cfg");
    EXPECT_EQ(c.progress, ProgressMode::quiet);
    ASSERT_EQ(c.inputs.size(), 1u);
    EXPECT_STREQ(c.inputs[0], "dir");
  }
  {
    Argv a({"condense", "dir", "--format=mzML"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    EXPECT_STREQ(c.format, "mzML");
    EXPECT_EQ(c.output, nullptr);
  }
  {
    Argv a({"condense", "dir", "-o", "run.mzML", "--format", "mzML"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    EXPECT_STREQ(c.output, "run.mzML");
  }
  {
    Argv a({"--progress", "condense", "--list", "a.list", "--threads", "4"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    EXPECT_STREQ(c.list_file, "a.list");
    EXPECT_EQ(c.progress, ProgressMode::forced);
    EXPECT_EQ(c.threads, 4);
    EXPECT_TRUE(c.inputs.empty());
  }
  {
    Argv a({"condense", "a.pkl", "b.pkl", "--", "-c.pkl"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    ASSERT_EQ(c.inputs.size(), 3u);
    EXPECT_STREQ(c.inputs[2], "-c.pkl");
  }
  {
    Argv a({"expand", "run.mzXML", "-d", "out", "--exact"});
    VerbCommand c;
    ASSERT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "");
    EXPECT_EQ(c.verb, Verb::expand);
    EXPECT_STREQ(c.directory, "out");
    EXPECT_TRUE(c.exact);
  }
  for (const char *verb : {"view", "check", "browse"}) {
    Argv a({verb, "p"});
    VerbCommand c;
    EXPECT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "") << verb;
  }
  // Help and version need nothing else, before or after a verb.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"--help"}, {"condense", "--help"}, {"--help", "expand"}, {"--version"}, {"check", "-h"}}) {
    Argv a(words);
    VerbCommand c;
    EXPECT_EQ(parse_verb_command_line(a.argc(), a.argv(), &c), "") << words[0];
    EXPECT_TRUE(c.help || c.version);
  }
}

TEST(VerbCommandLine, UsageErrorsSayWhatIsWrongInOneLine) {
  struct Case {
    std::vector<std::string> words;
    const char *error;
  } cases[] = {
      {{"--quiet"}, "no verb given (see scanBinder --help)"},
      {{"--quiet", "frob"}, "unknown verb 'frob' (see scanBinder --help)"},
      {{"condense"}, "condense needs a directory, --list FILE or PKL files (see scanBinder condense --help)"},
      {{"condense", "--list", "a", "b.pkl"},
       "condense takes a directory, --list FILE or PKL files, not more than one of them (see scanBinder condense "
       "--help)"},
      {{"condense", "d", "-o", "out.xml"}, "the output name must end with .mzXML or .mzML: out.xml"},
      {{"condense", "d", "--format", "xml"}, "--format is mzXML or mzML, not xml"},
      {{"condense", "d", "-o", "out.mzXML", "--format", "mzML"}, "the output name out.mzXML does not end with .mzML"},
      {{"expand", "r.mzXML", "--format", "mzML"}, "unknown option --format for expand (see scanBinder expand --help)"},
      {{"condense", "d", "-o"}, "option -o needs a value (see scanBinder condense --help)"},
      {{"condense", "d", "--data="}, "option --data needs a value (see scanBinder condense --help)"},
      {{"condense", "d", "--exact"}, "unknown option --exact for condense (see scanBinder condense --help)"},
      {{"condense", "d", "--frob"}, "unknown option --frob for condense (see scanBinder condense --help)"},
      {{"-o", "x.mzXML", "condense", "d"}, "option -o belongs after its verb (see scanBinder --help)"},
      {{"--frob"}, "unknown option --frob (see scanBinder --help)"},
      {{"expand"}, "expand needs RUN.mzXML (see scanBinder expand --help)"},
      {{"expand", "a.mzXML", "b.mzXML"}, "expand takes one RUN.mzXML (see scanBinder expand --help)"},
      {{"view"}, "view needs PATH (see scanBinder view --help)"},
      {{"check", "a", "b"}, "check takes one RUN.mzXML (see scanBinder check --help)"},
      {{"browse"}, "browse needs RUN.mzXML (see scanBinder browse --help)"},
      {{"check", "r.mzXML", "--quiet=yes"}, "option --quiet takes no value (see scanBinder check --help)"},
      {{"check", "r.mzXML", "--threads", "0"}, "--threads needs a whole number from 1 to 1024, not 0"},
      {{"check", "r.mzXML", "--threads", "4x"}, "--threads needs a whole number from 1 to 1024, not 4x"},
  };
  for (Case &c : cases) {
    Argv a(c.words);
    VerbCommand command;
    EXPECT_EQ(parse_verb_command_line(a.argc(), a.argv(), &command), c.error) << c.words[0];
  }
}

TEST(VerbHelp, EveryVerbHasItsLineAndExampleAndItsOwnHelp) {
  std::string help = verb_help_text(Verb::none);
  for (const char *verb : {"condense", "expand", "view", "check", "browse"}) {
    EXPECT_NE(help.find(std::string("\n  ") + verb + " "), std::string::npos) << verb;
    EXPECT_NE(help.find(std::string("scanBinder ") + verb + " "), std::string::npos) << verb;
  }
  struct Case {
    Verb verb;
    const char *usage;
  } cases[] = {
      {Verb::condense, "Usage: scanBinder condense [-o OUT.mzXML] [--data RUNFILE] (DIR | --list FILE | PKL...)\n"},
      {Verb::expand, "Usage: scanBinder expand RUN.mzXML [-d DIR] [--exact] [--replace]\n"},
      {Verb::view, "Usage: scanBinder view PATH\n"},
      {Verb::check, "Usage: scanBinder check RUN.mzXML\n"},
      {Verb::browse, "Usage: scanBinder browse RUN.mzXML\n"},
  };
  for (const Case &c : cases) {
    std::string text = verb_help_text(c.verb);
    EXPECT_EQ(text.substr(0, strlen(c.usage)), c.usage);
    EXPECT_NE(text.find("\nExample: scanBinder "), std::string::npos) << c.usage;
  }
}

TEST(PlainMessageLine, DropsThePageMarkupAndKeepsTheValues) {
  struct Case {
    const char *page_text;
    const char *line;
  } cases[] = {
      {"File open (fopen) failure.\nFunction: readInSpectra\nFilename = a&lt;b&gt;&amp;.pkl.\nSystem error message: "
       "No such file or directory.\n",
       "File open (fopen) failure. Function: readInSpectra Filename = a<b>&.pkl. System error message: No such "
       "file or directory."},
      {"<br><b>ERROR:</b> Failed to open x//vrconfig.xml.\n<br>&nbsp;&nbsp;XML ErrorInfo: line#3 position 4 : "
       "bad\n",
       "ERROR: Failed to open x//vrconfig.xml. XML ErrorInfo: line#3 position 4 : bad"},
      {"\n<BR>No file written peaksCount read 0", "No file written peaksCount read 0"},
      {"a &quot;b&quot; &#39;c&#39; &unknown; 1 < 2", "a \"b\" 'c' &unknown; 1 < 2"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(plain_message_line(c.page_text), c.line);
}

}  // namespace
