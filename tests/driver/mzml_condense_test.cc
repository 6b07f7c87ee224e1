// Condensing into indexed mzML end to end through the built program: the document byte
// for byte, its index, digests and peaks read back without the program, the same bytes
// at any thread count and from the verb as from the request, and the file as other
// programs' validators and readers see it (xmllint with the PSI schemas, OpenMS's
// SemanticValidator and FileConverter, ProteoWizard msconvert).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>
#include <zlib.h>

#include "harness/cgi_request.h"
#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"

namespace {

// Each text is a parent line of m/z, intensity and charge, then one line per peak. b.pkl gives
// charge 0, which the program's report shows as 2, and c.pkl lists its higher m/z first, so
// neither default charge nor peak order goes untested.
const char *const kA = "500.25\t1234.6\t2\n100.0\t10\n200.126\t60.5\n300.5\t50\n";
const char *const kB = "785.12346\t5000.4\t0\n150.0\t5\n";
const char *const kC = "1201.33333\t77\t3\n1999.98765\t0.25\n123.456789\t99999.5\n";

// Gathers six bits per character and emits a byte once eight are held. For "TWFu", T is 19 and W
// is 22, so bits is 19 * 64 + 22 = 1238 with 12 bits held; shifting right by 4 gives 77, the
// letter M, and 4 bits stay for the next byte. The text must hold only alphabet characters and
// padding, with no line breaks.
std::string base64_decode(const std::string &text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    // Bits already emitted are not cleared; they move up and out of the 32-bit word, and the mask
    // below keeps them out of the next byte.
    bits = (bits << 6) | static_cast<uint32_t>(alphabet.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return bytes;
}

// The little-endian 32-bit floats of a zlib-compressed Base64 array.
std::vector<float> floats_of(const std::string &text, size_t count) {
  // The count comes from the PKL source, not from the document, so an array of another length
  // shows up as a failed status or a wrong length. The bytes are copied into floats as they stand,
  // which needs a little-endian host.
  std::string packed = base64_decode(text);
  std::vector<float> values(count);
  uLongf length = static_cast<uLongf>(count * 4);
  // The extra byte keeps the buffer non-empty even for a count of 0. It is not offered to
  // uncompress, whose limit is count * 4, so a stream with more data than that does not return
  // Z_OK.
  std::string raw(length + 1, '\0');
  int status = uncompress(reinterpret_cast<Bytef *>(raw.data()), &length,
                          reinterpret_cast<const Bytef *>(packed.data()), static_cast<uLong>(packed.size()));
  // These are EXPECTs because ASSERT needs a function returning void. The copy after a failure
  // still stays in bounds, since raw holds at least count * 4 bytes, zero-filled at the start.
  EXPECT_EQ(status, Z_OK);
  EXPECT_EQ(length, count * 4);
  memcpy(values.data(), raw.data(), count * 4);
  return values;
}

// The document writes its digests in lower case, so the helper's digest is brought to that form
// before comparing. The cast to unsigned char is needed because tolower is undefined for negative
// char values.
std::string sha1_lower(const std::string &path) {
  std::string digest = sha1sum(path);
  for (char &c : digest) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return digest;
}

// The document stores 32-bit floats while the PKL texts parse to doubles. 200.126 has no exact
// form in either type, so the expected value must be narrowed the same way before an exact
// comparison can hold.
float as_float(double value) { return static_cast<float>(value); }

// Each test gets its own install with a raw data file and three PKL files. condense() goes through
// the CGI request and verb() through the command line; output() reads only data/run.mzML, the name
// condense() asks for.
class MzmlCondenseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.mkdir("data/pkl");
    install_.write("data/run.raw", "raw data of the run\n");
    install_.write("data/pkl/a.pkl", kA);
    install_.write("data/pkl/b.pkl", kB);
    install_.write("data/pkl/c.pkl", kC);
  }

  // The names are form-encoded, with %0D%0A (a CRLF) between them. The default order c, a, b is
  // deliberately not alphabetical: the tests expect the spectra in the order of the request, which
  // sorting would break.
  RunResult condense(const std::string &data_file = "data/run.raw", const std::string &names = "c.pkl%0D%0Aa.pkl%0D%0Ab.pkl") const {
    return run_cgi_request(install_,
                           condense_request("queryFiles=" + names, "data/pkl/", "data/", "run.mzML", data_file));
  }

  std::string output() const { return read_file(install_.at("data/run.mzML")); }

  // The working directory is the install, so the relative paths in args resolve there, and the
  // install's own configuration is added as the last argument.
  RunResult verb(std::vector<std::string> args) const {
    Invocation invocation;
    invocation.args = std::move(args);
    invocation.args.push_back("--config=" + install_.config_dir());
    invocation.cwd = install_.path();
    return run_program(invocation);
  }

  ScratchInstall install_;
};

TEST_F(MzmlCondenseTest, DocumentAsWritten) {
  RunResult r = condense();
  ASSERT_EQ(r.status, 0) << r.out;
  // Each scan line holds the index, file name, peak count, precursor m/z, charge, and then the m/z
  // and intensity of the peak with the highest m/z. For c.pkl that is its first peak line,
  // 1999.98765 with 0.25; for a.pkl it is the last, 300.5 with 50.
  EXPECT_EQ(r.out,
            "\n<BR>LC run out file suffix: mzML\n<P>Converting from PKL to mzML\n<BR>NumQueryFiles: 3 Query "
            "directory: data/pkl/\n<BR>ouput filename: run.mzML<BR>numSpectraMSMS: 3 directory: data/pkl/"
            "\n<BR>0 c.pkl 2 1201.33333 3 1999.987650 0.250000"
            "\n<BR>1 a.pkl 3 500.25000 2 300.500000 50.000000"
            "\n<BR>2 b.pkl 1 785.12346 2 150.000000 5.000000");
  EXPECT_EQ(compare_golden("condense/three_scans.mzML", output()), "");
}

// Every offset, both digests kinds and every peak, read without the program.
TEST_F(MzmlCondenseTest, IndexDigestsAndPeaksHold) {
  RunResult r = condense();
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bytes = output();

  std::smatch m;
  ASSERT_TRUE(std::regex_search(bytes, m, std::regex("<indexListOffset>([0-9]+)</indexListOffset>")));
  size_t list = std::stoul(m[1]);
  // The offset must point at the very first byte of the tag; 21 is the length of the text
  // compared.
  EXPECT_EQ(bytes.compare(list, 21, "<indexList count=\"1\">"), 0);

  const std::string sources[] = {"c.pkl", "a.pkl", "b.pkl"};
  const char *const texts[] = {kC, kA, kB};
  std::regex offset("<offset idRef=\"([^\"]+)\">([0-9]+)</offset>");
  size_t k = 0;
  // The search starts at the index list, so only index entries are matched, and k follows the
  // order in which the request named the files.
  for (auto it = std::sregex_iterator(bytes.begin() + static_cast<long>(list), bytes.end(), offset);
       it != std::sregex_iterator(); ++it, ++k) {
    // This stops the test before a fourth entry could read past the end of sources and texts.
    ASSERT_LT(k, 3u);
    SCOPED_TRACE(sources[k]);
    // Spectrum indexes count from 0 but file ids from 1, because F0 belongs to the data file. The
    // first entry is therefore index="0" with id="file=F1".
    std::string id = "file=F" + std::to_string(k + 1);
    EXPECT_EQ((*it)[1], id);
    size_t at = std::stoul((*it)[2]);
    std::string start = "<spectrum index=\"" + std::to_string(k) + "\" id=\"" + id + "\"";
    EXPECT_EQ(bytes.compare(at, start.size(), start), 0);

    // The sourceFile the spectrum names is the file's, with the file's digest.
    std::string source = "<sourceFile id=\"F" + std::to_string(k + 1) + "\" name=\"" + sources[k] +
                         "\" location=\"data/pkl/\">";
    size_t found = bytes.find(source);
    ASSERT_NE(found, std::string::npos);
    // Searching from the entry's own start keeps a digest in an earlier sourceFile from satisfying
    // the check.
    EXPECT_NE(bytes.find("name=\"SHA-1\" value=\"" + sha1_lower(install_.at("data/pkl/" + sources[k])) + "\"", found),
              std::string::npos);

    PklSource pkl = parse_pkl(texts[k]);
    size_t end = bytes.find("</spectrum>", at);
    std::string spectrum = bytes.substr(at, end - at);
    std::regex binary("<binary>([^<]*)</binary>");
    std::vector<std::string> arrays;
    // Within a spectrum the m/z array comes first and the intensity array second; the comparison
    // below relies on that order.
    for (auto b = std::sregex_iterator(spectrum.begin(), spectrum.end(), binary); b != std::sregex_iterator(); ++b)
      arrays.push_back((*b)[1]);
    ASSERT_EQ(arrays.size(), 2u);
    std::vector<float> mz = floats_of(arrays[0], pkl.peaks.size());
    std::vector<float> intensity = floats_of(arrays[1], pkl.peaks.size());
    for (size_t p = 0; p < pkl.peaks.size(); ++p) {
      EXPECT_EQ(mz[p], as_float(pkl.peaks[p].first));
      EXPECT_EQ(intensity[p], as_float(pkl.peaks[p].second));
    }
  }
  // The loop body checks nothing when no entry matches, so too few entries are caught only here.
  EXPECT_EQ(k, 3u);

  // The data file comes first, named and digested.
  size_t data = bytes.find("<sourceFile id=\"F0\" name=\"run.raw\" location=\"data/\">");
  ASSERT_NE(data, std::string::npos);
  EXPECT_LT(data, bytes.find("<sourceFile id=\"F1\""));
  EXPECT_NE(bytes.find("value=\"" + sha1_lower(install_.at("data/run.raw")) + "\"", data), std::string::npos);

  // The digest covers all bytes up to and including the opening fileChecksum tag, which is 14
  // characters long. The prefix is written to a file of its own so that sha1sum can hash it, and
  // comparing the whole remainder also proves that nothing follows the closing tags.
  size_t checksum = bytes.rfind("<fileChecksum>") + 14;
  std::string prefix = install_.write("prefix.bin", bytes.substr(0, checksum));
  EXPECT_EQ(bytes.substr(checksum), sha1_lower(prefix) + "</fileChecksum>\n</indexedmzML>\n");
}

// A run without a data file of its own begins with the first listed file.
TEST_F(MzmlCondenseTest, WithoutADataFileTheFirstListedFileComesFirst) {
  // Naming a listed file as the data file adds no F0 entry, so the list counts 3 files, where a
  // separate raw file would make it 4.
  RunResult r = condense("data/pkl/c.pkl");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bytes = output();
  EXPECT_EQ(bytes.find("id=\"F0\""), std::string::npos);
  EXPECT_NE(bytes.find("<sourceFileList count=\"3\">\n        <sourceFile id=\"F1\" name=\"c.pkl\""), std::string::npos);
}

// The request's output is the reference. The verb then has to reproduce it with 1, 7 and 3
// threads, the last time without -o, where the output name has to come from the run directory.
TEST_F(MzmlCondenseTest, VerbWritesTheRequestsBytesAtAnyThreadCount) {
  std::string out;
  ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("gen") +
                            "' --run run5 --spectra 40 --peaks 30 --seed 9",
                        &out),
            0)
      << out;
  RunResult cgi = run_cgi_request(install_, condense_request("queryFilesListFile=gen/run5.list", "gen/run5/", "gen/",
                                                             "run5.mzML", "gen/run5/run5.1000.1000.2.pkl"));
  ASSERT_EQ(cgi.status, 0) << cgi.out;
  std::string expected = read_file(install_.at("gen/run5.mzML"));
  // The request names the first file as the data file, as the verb does without --data.
  std::string list = read_file(install_.at("gen/run5.list"));
  // The byte comparison needs both ways to use the same data file, so the request's hard-coded
  // name is checked against the first line of the generated list.
  ASSERT_EQ(list.substr(0, list.find('\n')), "run5.1000.1000.2.pkl");

  const std::vector<std::string> cases[] = {
      {"condense", "--threads", "1", "gen/run5", "-o", "gen/run5.mzML"},
      {"condense", "--threads", "7", "gen/run5", "-o", "gen/run5.mzML"},
      {"condense", "--threads", "3", "--format", "mzML", "gen/run5"},
  };
  // The trace reads args[2], so each case must keep the thread count in that position.
  for (const auto &args : cases) {
    SCOPED_TRACE(args[2] + " threads");
    // Without the removal, a verb that wrote nothing would leave the previous file in place and
    // still pass.
    std::remove(install_.at("gen/run5.mzML").c_str());
    RunResult r = verb(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "gen/run5.mzML: 40 scans\n");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole documents.
    EXPECT_TRUE(read_file(install_.at("gen/run5.mzML")) == expected);
  }
}

// The spectra of an MGF file share its one sourceFile and are named by their place; its
// retention times become the scan start times.
TEST_F(MzmlCondenseTest, AnMgfFileIsOneSourceFileOfManySpectra) {
  // Only the first of the two spectra has a retention time, so the test covers both a time carried
  // over and a time left out.
  install_.write("data/pkl/x.mgf",
                 "BEGIN IONS\nTITLE=first\nPEPMASS=600.5 1000\nCHARGE=2+\nRTINSECONDS=30.25\n100.5 10\n200.25 20\nEND IONS\n"
                 "BEGIN IONS\nTITLE=second\nPEPMASS=700.25\nCHARGE=3+\n150.5 5\nEND IONS\n");
  RunResult r = condense("data/run.raw", "a.pkl%0D%0Ax.mgf%0D%0Ab.pkl");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string bytes = output();
  // The four entries are run.raw as F0 and the three listed files; the two MGF spectra add one
  // entry between them.
  EXPECT_NE(bytes.find("<sourceFileList count=\"4\">"), std::string::npos);
  size_t mgf = bytes.find("<sourceFile id=\"F2\" name=\"x.mgf\" location=\"data/pkl/\">");
  ASSERT_NE(mgf, std::string::npos);
  // The search begins after the MGF file's own entry closes, so a hit would mean a second entry
  // for the same file.
  EXPECT_EQ(bytes.find("name=\"x.mgf\"", bytes.find("</sourceFile>", mgf)), std::string::npos);
  EXPECT_NE(bytes.find("name=\"multiple peak list nativeID format\"", mgf), std::string::npos);
  EXPECT_NE(bytes.find("name=\"SHA-1\" value=\"" + sha1_lower(install_.at("data/pkl/x.mgf")) + "\"", mgf),
            std::string::npos);
  // PKL spectra are named by file and MGF spectra by index. File numbers count files, not spectra:
  // x.mgf supplies two spectra under F2, so b.pkl is spectrum 3 and also F3.
  const char *const spectra[] = {"<spectrum index=\"0\" id=\"file=F1\" defaultArrayLength=\"3\" sourceFileRef=\"F1\">",
                                 "<spectrum index=\"1\" id=\"index=1\" defaultArrayLength=\"2\" sourceFileRef=\"F2\">",
                                 "<spectrum index=\"2\" id=\"index=2\" defaultArrayLength=\"1\" sourceFileRef=\"F2\">",
                                 "<spectrum index=\"3\" id=\"file=F3\" defaultArrayLength=\"1\" sourceFileRef=\"F3\">"};
  for (const char *spectrum : spectra) EXPECT_NE(bytes.find(spectrum), std::string::npos) << spectrum;
  size_t second = bytes.find(spectra[1]);
  size_t time = bytes.find("name=\"scan start time\" value=\"30.25\" unitCvRef=\"UO\" unitAccession=\"UO:0000010\"", second);
  // A missing time fails here as well, since npos is larger than any position. The upper bound
  // makes sure the time belongs to the first MGF spectrum and not to a later one.
  EXPECT_LT(time, bytes.find(spectra[2]));
  // A PKL file has no time, and none is invented.
  EXPECT_EQ(bytes.find("scan start time", bytes.find(spectra[2])), std::string::npos);
  std::string out;
  EXPECT_EQ(run_command("xmllint --nonet --noout --schema '" + data_path("schema/mzml/mzML_idx_1_10.xsd") + "' '" +
                            install_.at("data/run.mzML") + "'",
                        &out),
            0)
      << out;
}

// names is the encoded file list as condense() takes it, out_after is the report expected after
// the first "run.mzML" in the output, and status is the exit status.
struct FailureCase {
  const char *what;
  std::string names;
  std::string data_file;
  std::string out_after;
  int status;
};

// The cases fail at different stages: the first two on a PKL file, with status 1, and the last
// only after both spectra have been counted, with status 255. In each one the file already at the
// output path must survive unchanged.
TEST_F(MzmlCondenseTest, FailuresLeaveTheEarlierFileAndNoOther) {
  install_.write("data/pkl/empty.pkl", "");
  FailureCase cases[] = {
      {"missing PKL file", "a.pkl%0D%0Amissing.pkl", "data/run.raw",
       error_page("File open (fopen) failure.\n<BR>Function name: get_file_info.\n<BR>Filename = "
                  "data/pkl/missing.pkl.\n<BR>System error message: No such file or directory.\n<BR>"),
       1},
      {"no spectrum", "empty.pkl%0D%0Aa.pkl", "data/run.raw",
       error_page("No precursor m/z above 0 in the parent line of the peak-list file.\n<BR>readInSpectra\n<BR>"
                  "Filename = data/pkl/empty.pkl.\n<BR>"),
       1},
      {"unreadable data file", "a.pkl%0D%0Ab.pkl", "data/nowhere.raw",
       "<BR>numSpectraMSMS: 2 directory: data/pkl/\n<BR>Sha1 calculation unable to open file: data/nowhere.raw", 255},
  };
  for (const auto &c : cases) {
    install_.write("data/run.mzML", "an earlier run\n");
    // The listing is taken with the earlier run already in place, so comparing it afterwards
    // reveals any temporary or partial file left in data.
    std::vector<std::string> before = list_files(install_.at("data"));
    RunResult r = condense(c.data_file, c.names);
    EXPECT_EQ(r.status, c.status) << c.what;
    // The text before the output name is the same opening that DocumentAsWritten checks, so the
    // comparison starts right after the name's 8 characters.
    EXPECT_EQ(r.out.substr(r.out.find("run.mzML") + 8), c.out_after) << c.what;
    EXPECT_EQ(output(), "an earlier run\n") << c.what;
    EXPECT_EQ(list_files(install_.at("data")), before) << c.what;
  }
}

// ---- Other programs' validators and readers ----------------------------------------

bool have(const char *program) {
  // The shell's own lookup decides: command -v exits with 0 only when it finds the program.
  std::string out;
  return run_command(std::string("command -v ") + program + " >/dev/null", &out) == 0;
}

// The mapping rules and vocabularies for SemanticValidator are read from here; if the mapping file
// is absent, that test is skipped.
const char *const kOpenmsShare = "/usr/share/openms";

// The demo run of 300 spectra condensed into mzML, and its PKL files as read without the
// program.
class MzmlPeersTest : public ::testing::Test {
 protected:
  // names_ and sources_ are filled in the order of run7.list, while the verb is given the
  // directory. The tests pair sources_[k] with spectrum k, so the two orders must agree.
  void SetUp() override {
    std::string out;
    ASSERT_EQ(run_command("python3 '" + source_path("scripts/generate_pkl_run.py") + "' '" + install_.at("data") + "'",
                          &out),
              0)
        << out;
    Invocation invocation;
    invocation.args = {"condense", "data/run7", "-o", "data/run7.mzML", "--config=" + install_.config_dir()};
    invocation.cwd = install_.path();
    RunResult r = run_program(invocation);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out, "data/run7.mzML: 300 scans\n");
    run_ = install_.at("data/run7.mzML");
    std::string list = read_file(install_.at("data/run7.list"));
    for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
      names_.push_back(list.substr(at, end - at));
      sources_.push_back(parse_pkl(read_file(install_.at("data/run7/" + names_.back()))));
    }
    ASSERT_EQ(sources_.size(), 300u);
  }

  // The mzML element alone, for the validators whose rules start at /mzML.
  std::string mzml_element() const {
    // The cut drops the index, the file checksum and the original XML declaration, so a new
    // declaration is put in front. The added 7 is the length of the closing tag, and the path of
    // the new file is returned.
    std::string bytes = read_file(run_);
    size_t start = bytes.find("<mzML ");
    size_t end = bytes.find("</mzML>") + 7;
    return install_.write("data/element.mzML", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" +
                                                   bytes.substr(start, end - start) + "\n");
  }

  // How many of the exported spectra hold the PKL file's precursor and its peaks as
  // 32-bit floats, in list order; the first difference is reported.
  //
  // OpenMS 2.6 prints an intensity of five digits or more in its MGF export with seven
  // significant digits ("6.718421e04" for the float 67184.203125), one short of what a
  // float needs: such a text is taken as equal within that precision, and the float
  // itself is compared bit for bit through OpenMS's own mzML below.
  size_t equal_spectra(const std::vector<MgfSpectrum> &mgf) const {
    // Only as many spectra as both lists hold are compared, so callers must check the size of mgf
    // themselves; otherwise surplus spectra would go unnoticed.
    size_t equal = 0;
    for (size_t k = 0; k < mgf.size() && k < sources_.size(); ++k) {
      const PklSource &s = sources_[k];
      const MgfSpectrum &e = mgf[k];
      bool same = as_float(e.precursorMz) == as_float(s.mz) && e.charge == s.charge &&
                  e.peaks.size() == s.peaks.size();
      // Equal peak counts are established first, so p is valid in both lists, and the loop stops
      // at the first difference. The tolerance applies only to intensities printed with an
      // exponent: 6.718421e04 is 67184.21, which is 0.006875 away from 67184.203125 and within the
      // allowed 0.067 or so.
      for (size_t p = 0; same && p < s.peaks.size(); ++p)
        same = as_float(e.peaks[p].first) == as_float(s.peaks[p].first) &&
               (as_float(e.peaks[p].second) == as_float(s.peaks[p].second) ||
                (e.peak_texts[p].find("e0") != std::string::npos &&
                 std::fabs(e.peaks[p].second - as_float(s.peaks[p].second)) <= 1e-6 * e.peaks[p].second));
      // equal matches k only while every earlier spectrum has agreed. If spectra 0 to 4 agree and
      // 5 differs, equal is 5 and the failure is reported; from then on equal stays behind k and
      // later differences are only left uncounted.
      if (same) ++equal;
      else if (equal == k) ADD_FAILURE() << names_[k] << ": " << e.title << " " << e.precursorMz << " " << e.charge;
    }
    return equal;
  }

  ScratchInstall install_;
  std::string run_;
  std::vector<std::string> names_;
  std::vector<PklSource> sources_;
};

// The file as written is checked against the indexed schema, and the extracted mzML element
// against the plain one, whose root it is.
TEST_F(MzmlPeersTest, XmllintValidatesAgainstTheIndexedAndThePlainSchema) {
  if (!have("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  std::string out;
  EXPECT_EQ(run_command("xmllint --nonet --noout --schema '" + data_path("schema/mzml/mzML_idx_1_10.xsd") + "' '" +
                            run_ + "'",
                        &out),
            0)
      << out;
  out.clear();
  EXPECT_EQ(run_command("xmllint --nonet --noout --schema '" + data_path("schema/mzml/mzML_1_10.xsd") + "' '" +
                            mzml_element() + "'",
                        &out),
            0)
      << out;
}

TEST_F(MzmlPeersTest, SemanticValidatorFindsNoError) {
  std::string share = kOpenmsShare;
  if (!have("SemanticValidator") || !file_exists(share + "/MAPPING/ms-mapping.xml"))
    GTEST_SKIP() << "OpenMS's SemanticValidator (topp, openms-common) is not installed";
  std::string out;
  run_command("SemanticValidator -in '" + mzml_element() + "' -mapping_file " + share + "/MAPPING/ms-mapping.xml -cv " +
                  share + "/CV/psi-ms.obo " + share + "/CV/unit.obo",
              &out);
  // It exits 0 whatever it finds; what it finds is on its lines.
  EXPECT_EQ(out.find("Error:"), std::string::npos) << out;
  // The line of success is required too, because a validator that failed to start would also print
  // no "Error:".
  EXPECT_NE(out.find("Congratulations, the file is valid!"), std::string::npos) << out;
}

TEST_F(MzmlPeersTest, OpenmsFileConverterExportsEveryPrecursorAndPeak) {
  if (!have("FileConverter")) GTEST_SKIP() << "OpenMS's FileConverter (topp) is not installed";
  std::string out;
  ASSERT_EQ(run_command("cd '" + install_.at("data") + "' && FileConverter -in run7.mzML -out run7.mgf -no_progress", &out),
            0)
      << out;
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(install_.at("data/run7.mgf")));
  EXPECT_EQ(mgf.size(), 300u);
  EXPECT_EQ(equal_spectra(mgf), 300u);

  // What OpenMS read, as it writes it again: its own mzML, intensities as 32-bit floats.
  out.clear();
  ASSERT_EQ(run_command("cd '" + install_.at("data") + "' && FileConverter -in run7.mzML -out again.mzML -no_progress",
                        &out),
            0)
      << out;
  std::string again = read_file(install_.at("data/again.mzML"));
  // Group 1 is the float width and group 2 the Base64 text. The pattern needs the width, then "no
  // compression", then the data, so a compressed array does not match and its spectrum is not
  // counted as equal.
  std::regex array("<cvParam[^>]*name=\"(32|64)-bit float\"[^>]*/>\\s*<cvParam[^>]*name=\"no compression\"[^>]*/>\\s*"
                   "<binary>([^<]*)</binary>");
  ASSERT_NE(again.find("MS:1000515"), std::string::npos);
  size_t k = 0, equal = 0;
  for (size_t at = again.find("<binaryDataArrayList"); at != std::string::npos && k < sources_.size();
       at = again.find("<binaryDataArrayList", at + 1), ++k) {
    std::string list = again.substr(at, again.find("</binaryDataArrayList>", at) - at);
    bool same = true;
    // The first array is compared with the m/z values and any later one with the intensities.
    // Since same starts out true, the final test for exactly two arrays is what rejects a spectrum
    // in which none matched.
    size_t which = 0;
    for (auto it = std::sregex_iterator(list.begin(), list.end(), array); it != std::sregex_iterator(); ++it, ++which) {
      std::string bytes = base64_decode((*it)[2]);
      bool wide = (*it)[1] == "64";
      const auto &peaks = sources_[k].peaks;
      // The byte count must fit the peak count and width before the copies below run, as it keeps
      // them inside the decoded bytes.
      same = same && bytes.size() == peaks.size() * (wide ? 8 : 4);
      for (size_t p = 0; same && p < peaks.size(); ++p) {
        float value;
        if (wide) {
          double d;
          memcpy(&d, bytes.data() + 8 * p, 8);
          value = static_cast<float>(d);
          // A 64-bit value must be exactly a widened float. Narrowing alone would hide digits that
          // were never in the condensed file.
          same = d == static_cast<double>(value);
        } else {
          memcpy(&value, bytes.data() + 4 * p, 4);
        }
        same = same && value == as_float(which == 0 ? peaks[p].first : peaks[p].second);
      }
    }
    if (same && which == 2) ++equal;
  }
  EXPECT_EQ(equal, 300u);
}

TEST_F(MzmlPeersTest, MsconvertExportsEveryPrecursorAndPeak) {
  if (!have("msconvert")) GTEST_SKIP() << "ProteoWizard's msconvert (libpwiz-tools) is not installed";
  std::string out;
  ASSERT_EQ(run_peer_command("cd '" + install_.at("data") + "' && msconvert run7.mzML --mgf -o . --outfile run7.mgf", &out), 0)
      << out;
  std::vector<MgfSpectrum> mgf = parse_mgf(read_file(install_.at("data/run7.mgf")));
  // equal_spectra ignores anything beyond the 300 sources, so the size is checked separately.
  EXPECT_EQ(mgf.size(), 300u);
  EXPECT_EQ(equal_spectra(mgf), 300u);
}

}  // namespace
