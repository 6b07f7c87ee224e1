#include "runs/mzml/mzml_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/counted_reads.h"
#include "harness/program_runner.h"
#include "runs/mzml/mzml_reader.h"
#include "support/gen.h"

namespace {

struct Source {
  std::string tag;  // the sourceFile start tag as written
};

// An indexed mzML run of one spectrum per entry of ids (spectrum k made from the
// sourceFile its id names), the sourceFile tags given as written, a shared parameter
// group between the file description and the run, and an index of the spectra, after a
// chromatogram index when asked.
std::string run_text(const std::vector<std::string> &source_tags, const std::vector<std::string> &ids,
                     bool chromatogram_index_first = false) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<indexedmzML xmlns=\"http://psi.hupo.org/ms/mzml\">\n"
      "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n<fileDescription>\n<sourceFileList count=\"" +
      std::to_string(source_tags.size()) + "\">\n";
  for (const std::string &tag : source_tags) text += "  " + tag + "\n  </sourceFile>\n";
  text +=
      "</sourceFileList>\n</fileDescription>\n"
      "<referenceableParamGroupList count=\"1\"><referenceableParamGroup id=\"G\">\n"
      "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"2\"/>\n"
      "</referenceableParamGroup></referenceableParamGroupList>\n"
      "<run id=\"r\">\n<spectrumList count=\"" + std::to_string(ids.size()) + "\">\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < ids.size(); ++k) {
    text += "  ";
    offsets.push_back(text.size());
    text += "<spectrum index=\"" + std::to_string(k) + "\" id=\"" + ids[k] + "\" defaultArrayLength=\"0\">\n"
            "<referenceableParamGroupRef ref=\"G\"/>\n" +
            // A spectrum of a file of many is known by its title.
            (ids[k].rfind("index=", 0) == 0 ? "<cvParam cvRef=\"MS\" accession=\"MS:1000796\" name=\"spectrum title\" value=\"t&amp;" +
                                                   std::to_string(k) + "\"/>\n"
                                             : std::string()) +
            "<precursorList count=\"1\"><precursor><selectedIonList count=\"1\"><selectedIon>\n"
            "<cvParam cvRef=\"MS\" accession=\"MS:1000744\" name=\"selected ion m/z\" value=\"" +
            std::to_string(400 + k) + ".5\"/>\n"
            "</selectedIon></selectedIonList></precursor></precursorList>\n</spectrum>\n";
  }
  text += "</spectrumList>\n</run>\n</mzML>\n";
  size_t index_list = text.size();
  text += "<indexList count=\"" + std::string(chromatogram_index_first ? "2" : "1") + "\">\n";
  if (chromatogram_index_first) text += "<index name=\"chromatogram\">\n<offset idRef=\"file=F2\">7</offset>\n</index>\n";
  text += "<index name=\"spectrum\">\n";
  for (size_t k = 0; k < ids.size(); ++k)
    text += "<offset idRef=\"" + ids[k] + "\">" + std::to_string(offsets[k]) + "</offset>\n";
  text += "</index>\n</indexList>\n<indexListOffset>" + std::to_string(index_list) + "</indexListOffset>\n"
          "<fileChecksum>0</fileChecksum>\n</indexedmzML>\n";
  return text;
}

std::string tag(const std::string &id, const std::string &name, const std::string &location = "d/") {
  return "<sourceFile id=\"" + id + "\" name=\"" + name + "\" location=\"" + location + "\">";
}

// The lookup by parts and the whole-file reading agree on every name, at every part
// size: the position, and the entry's offset and id. A name no sourceFile has may be a
// spectrum's title.
TEST(MzmlLookup, FindsWhatReadingTheWholeFileFinds) {
  struct Case {
    const char *what;
    std::vector<std::string> sources;
    std::vector<std::string> ids;
    std::vector<std::string> names;  // looked up
    bool chromatogram_index_first = false;
  } cases[] = {
      {"a name and the names it starts or ends",
       {tag("F1", "1.pkl"), tag("F2", "11.pkl"), tag("F3", "a1.pkl")},
       {"file=F1", "file=F2", "file=F3"},
       {"1.pkl", "11.pkl", "a1.pkl", "pkl", "1.pk", ""}},
      {"ids that start other ids", {tag("F11", "b.pkl"), tag("F1", "a.pkl")}, {"file=F11", "file=F1"},
       {"a.pkl", "b.pkl"}},
      {"a name only in another file's location", {tag("F1", "x.pkl", "y.pkl/"), tag("F2", "y.pkl")},
       {"file=F1", "file=F2"}, {"y.pkl", "x.pkl"}},
      {"references in names and ids",
       {tag("F1", "a&amp;b.pkl"), tag("F&#x32;", "c&lt;d&quot;.pkl"), tag("F3", "&#xE9;t&#233;.pkl")},
       {"file=F1", "file=F2", "file=F3"},
       {"a&b.pkl", "c<d\".pkl", "\xC3\xA9t\xC3\xA9.pkl", "a&amp;b.pkl"}},
      {"a first file of the name without an entry, and a second one",
       {tag("F0", "run.raw"), tag("F1", "run.raw"), tag("F2", "z.pkl")},
       {"file=F1", "file=F2"}, {"run.raw", "z.pkl"}},
      {"a file with no spectrum", {tag("F1", "a.pkl"), tag("F2", "b.pkl")}, {"file=F1"}, {"b.pkl", "a.pkl"}},
      {"attributes in another order and quotes",
       {"<sourceFile location='d/' name='q.pkl' id='F1'>", "<sourceFile\n id = \"F2\"\n name = \"r.pkl\" >"},
       {"file=F1", "file=F2"}, {"q.pkl", "r.pkl"}},
      {"spectra of a file of many, known by their titles", {tag("F1", "a.pkl"), tag("F2", "m.mgf")},
       {"file=F1", "index=1", "index=2"}, {"t&2", "t&1", "a.pkl", "t&0", "m.mgf", "t"}},
      {"a chromatogram index before the spectrum index", {tag("F1", "a.pkl"), tag("F2", "b.pkl")},
       {"file=F1", "file=F2"}, {"b.pkl", "a.pkl"}, true},
  };
  ScratchDir scratch;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = scratch.write("run.mzML", run_text(c.sources, c.ids, c.chromatogram_index_first));
    MzmlFile *whole = openMzmlFile(path.c_str());
    ASSERT_TRUE(whole->index_used);
    for (const std::string &name : c.names) {
      SCOPED_TRACE(name);
      int expected = findMzmlSpectrumOfSourceFile(whole, name.c_str());
      if (expected < 0) expected = findMzmlSpectrumByTitle(whole, name.c_str());
      for (size_t part : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20}) {
        SCOPED_TRACE(part);
        MzmlFile *file = openMzmlFileForLookup(path.c_str());
        int position = findMzmlSpectrumInRun(file, name.c_str(), part);
        EXPECT_EQ(position, expected);
        if (position >= 0 && expected >= 0) {
          EXPECT_EQ(file->first_position, position);
          EXPECT_EQ(file->offsets[0], whole->offsets[static_cast<size_t>(expected)]);
          EXPECT_EQ(file->ids[0], whole->ids[static_cast<size_t>(expected)]);
          ScanRecord *scan = nullptr;
          PrecursorRecord *precursor = nullptr;
          readMzmlSpectrum(file, position, &scan, &precursor, nullptr);
          EXPECT_EQ(scan->msLevel, 2);  // from the shared group
          EXPECT_EQ(precursor->precursorMz, 400.5 + position);
          freeScanRecord(scan);
          gen_free(precursor, "test");
        }
        closeMzmlFile(file);
      }
    }
    closeMzmlFile(whole);
  }
}

// Without an index that leads to the spectra (none, one shifted, an entry without its
// number) the spectra are read from the first: the spectrum of the name's sourceFile, or
// of the title, at the place the whole file's reading pass gives it.
TEST(MzmlLookup, WithoutAUsableIndexTheSpectraAreRead) {
  ScratchDir scratch;
  std::string text = run_text({tag("F1", "a.pkl"), tag("F2", "b.pkl"), tag("F3", "m.mgf")},
                              {"file=F1", "file=F2", "index=2"});
  std::string shifted = text;
  shifted.insert(shifted.find("<offset idRef=\"file=F1\">") + 24, "1");
  std::string no_number = text;
  size_t entry = no_number.find("<offset idRef=\"file=F2\">") + 24;
  no_number.erase(entry, no_number.find('<', entry) - entry);
  std::string unindexed = text.substr(0, text.find("<indexList"));
  struct Case {
    const char *what;
    std::string run;
  } cases[] = {{"no index", unindexed}, {"a shifted index", shifted}, {"an entry without its number", no_number}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = scratch.write("run.mzML", c.run);
    MzmlFile *whole = openMzmlFile(path.c_str());
    ASSERT_FALSE(whole->index_used);
    for (const auto &[name, expected] : {std::pair<const char *, int>{"b.pkl", 1}, {"a.pkl", 0}, {"t&2", 2}, {"c.pkl", -1}}) {
      SCOPED_TRACE(name);
      MzmlFile *file = openMzmlFileForLookup(path.c_str());
      int position = findMzmlSpectrumInRun(file, name, 64);
      ASSERT_EQ(position, expected);
      if (position >= 0) {
        EXPECT_EQ(file->offsets[0], whole->offsets[static_cast<size_t>(position)]);
        ScanRecord *scan = nullptr;
        PrecursorRecord *precursor = nullptr;
        readMzmlSpectrum(file, position, &scan, &precursor, nullptr);
        EXPECT_EQ(scan->msLevel, 2);
        EXPECT_EQ(precursor->precursorMz, 400.5 + position);
        freeScanRecord(scan);
        gen_free(precursor, "test");
      }
      closeMzmlFile(file);
    }
    closeMzmlFile(whole);
  }
}

// The part of the file the lookup reads: the tail, the index up to the entry after the
// one found, the head's first part (and the steps of the halving beyond it) and the bytes
// after the file description.
TEST_F(CountedReads, TheMzmlLookupReadsUpToTheNameAndItsEntry) {
  ScratchDir scratch;
  std::vector<std::string> sources, ids;
  for (int k = 1; k <= 2000; ++k) {
    sources.push_back(tag("F" + std::to_string(k), "run." + std::to_string(k) + ".pkl", std::string(300, 'd') + "/"));
    ids.push_back("file=F" + std::to_string(k));
  }
  std::string text = run_text(sources, ids);
  std::string path = scratch.write("run.mzML", text);
  size_t part = 4096;
  // Near the start, and far into a list in the order of a folder.
  for (const auto &[name, position] : {std::pair<const char *, int>{"run.3.pkl", 2}, {"run.1998.pkl", 1997}}) {
    SCOPED_TRACE(name);
    reset();
    MzmlFile *file = openMzmlFileForLookup(path.c_str());
    EXPECT_EQ(findMzmlSpectrumInRun(file, name, part), position);
    closeMzmlFile(file);
    EXPECT_LT(bytes_read(), static_cast<int64_t>(text.size() / 4)) << text.size();
  }
}

}  // namespace
