// Universal Spectrum Identifiers: the three index forms with and without an
// interpretation, and the refusals, above all of names that would leave a directory.
#include <gtest/gtest.h>

#include <string>

#include "annotate/usi.h"

namespace {

TEST(Usi, ReadsTheThreeFormsAndAnInterpretation) {
  struct Case {
    const char *text;
    const char *collection, *run, *type, *index;
    int64_t number;
    const char *interpretation;
  } cases[] = {
      {"mzspec:PXD000561:Adult_Frontalcortex_bRP_Elite_85_f09:scan:17555", "PXD000561",
       "Adult_Frontalcortex_bRP_Elite_85_f09", "scan", "17555", 17555, ""},
      {"mzspec:lab:run7:index:0", "lab", "run7", "index", "0", 0, ""},
      {"mzspec:lab:run7:nativeId:controllerType=0 controllerNumber=1 scan=5", "lab", "run7", "nativeId",
       "controllerType=0 controllerNumber=1 scan=5", -1, ""},
      {"mzspec:lab:run7:scan:3:EM[U:Oxidation]K/2", "lab", "run7", "scan", "3", 3, "EM[U:Oxidation]K/2"},
  };
  for (const Case &c : cases) {
    UniversalSpectrumId usi;
    ASSERT_EQ(parse_usi(c.text, &usi), "") << c.text;
    EXPECT_EQ(usi.collection, c.collection);
    EXPECT_EQ(usi.run, c.run);
    EXPECT_EQ(usi.index_type, c.type);
    EXPECT_EQ(usi.index, c.index);
    EXPECT_EQ(usi.number, c.number);
    EXPECT_EQ(usi.interpretation, c.interpretation);
    EXPECT_EQ(usi_text(usi), c.text);
  }
}

TEST(Usi, RefusesMalformedIdentifiersAndNamesOutsideTheCollection) {
  struct Case {
    const char *text;
    const char *reason;
  } cases[] = {
      {"PXD1:run:scan:1", "a USI begins with mzspec:"},
      {"mzspec:", "the collection is empty"},
      {"mzspec:lab", "the USI names no run"},
      {"mzspec:..:run:scan:1", "the collection '..' names no file"},
      {"mzspec:lab:../run:scan:1", "the run '../run' holds a character a name may not hold"},
      {"mzspec:lab:a\\b:scan:1", "the run 'a\\b' holds a character a name may not hold"},
      {"mzspec:lab:.:scan:1", "the run '.' names no file"},
      {"mzspec:lab:run", "the USI names no index type (scan, index or nativeId)"},
      {"mzspec:lab:run:spectrum:1", "the index type must be scan, index or nativeId, not 'spectrum'"},
      {"mzspec:lab:run:scan", "the USI names no scan"},
      {"mzspec:lab:run:scan:", "the scan is empty"},
      {"mzspec:lab:run:scan:12a", "the scan '12a' is not a whole number"},
      {"mzspec:lab:run:scan:-1", "the scan '-1' is not a whole number"},
      {"mzspec:lab:run:index:99999999999", "the index '99999999999' is too large"},
      {"mzspec:lab:run:scan:1:", "the interpretation after the last ':' is empty"},
      {"mzspec:lab:run:scan:1:PEPTIDE", "the interpretation 'PEPTIDE' gives no charge (as PEPTIDE/2)"},
  };
  for (const Case &c : cases) {
    UniversalSpectrumId usi;
    EXPECT_EQ(parse_usi(c.text, &usi), c.reason) << c.text;
  }
}

}  // namespace
