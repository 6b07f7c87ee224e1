#include "runs/scan_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "support/gen.h"

namespace {

std::string printed(const PeakPair *pairs, int64_t count) {
  char *text = nullptr;
  size_t size = 0;
  FILE *stream = open_memstream(&text, &size);
  EXPECT_EQ(printPeakPairs(stream, pairs, count), 0);
  fclose(stream);
  std::string out(text, size);
  free(text);
  return out;
}

TEST(PrintPeakPairs, LineFeedBeforeEachPairNothingAfter) {
  const PeakPair pairs[] = {{100, 10}, {200.126, 20.04}};
  EXPECT_EQ(printed(pairs, 2), "\n100.00\t10.0\n200.13\t20.0");
  EXPECT_EQ(printed(pairs, 0), "");
  EXPECT_EQ(printed(nullptr, 0), "");
}

TEST(NewScanRecord, ArgumentsLandInTheirFields) {
  ScanRecord *r = newScanRecord(12, 2, 340, gen_copy_string("+", "t"), gen_copy_string("Full", "t"),
                                1, 0, 1, 1234.5, 35.0, 100.0, 2000.0, 110.5, 1990.5, 445.3, 1.2e5,
                                1.6e7, 3, 4, gen_copy_string("FTMS", "t"));
  EXPECT_EQ(r->num, 12);
  EXPECT_EQ(r->msLevel, 2);
  EXPECT_EQ(r->peaksCount, 340);
  EXPECT_STREQ(r->polarity, "+");
  EXPECT_STREQ(r->scanType, "Full");
  EXPECT_EQ(r->centroided, 1);
  EXPECT_EQ(r->deisotoped, 0);
  EXPECT_EQ(r->chargeDeconvoluted, 1);
  EXPECT_EQ(r->retentionTime, 1234.5);
  EXPECT_EQ(r->collisionEnergy, 35.0);
  EXPECT_EQ(r->startMz, 100.0);
  EXPECT_EQ(r->endMz, 2000.0);
  EXPECT_EQ(r->lowMz, 110.5);
  EXPECT_EQ(r->highMz, 1990.5);
  EXPECT_EQ(r->basePeakMz, 445.3);
  EXPECT_EQ(r->basePeakIntensity, 1.2e5);
  EXPECT_EQ(r->totIonCurrent, 1.6e7);
  EXPECT_EQ(r->scanEvent, 3);
  EXPECT_EQ(r->scanEventTrigger, 4);
  EXPECT_STREQ(r->msMassAnalyzer, "FTMS");
  EXPECT_EQ(freeScanRecord(r), 0);
}

TEST(NewPrecursorRecord, ArgumentsLandInTheirFields) {
  PrecursorRecord *p = newPrecursorRecord(785.1234, 4711, 2, 5000.0);
  EXPECT_EQ(p->precursorMz, 785.1234);
  EXPECT_EQ(p->precursorScanNum, 4711);
  EXPECT_EQ(p->precursorCharge, 2);
  EXPECT_EQ(p->precursorIntensity, 5000.0);
  gen_free(p, "t");
}

// Releases are counted through the system-call table, so what each release operation
// frees is visible.
std::set<void *> freed;
void counting_free(void *block) {
  freed.insert(block);
  free(block);
}

class Release : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = gen_syscalls;
    gen_syscalls.free_fn = counting_free;
    freed.clear();
  }
  void TearDown() override { gen_syscalls = saved_; }
  GenSyscalls saved_{};
};

TEST_F(Release, ParentFileRecordsKeepTheirNames) {
  char *name = gen_copy_string("a.pkl", "t");
  char *id = gen_copy_string("0123456789012345678901234567890123456789", "t");
  ParentFileRecord *one = newParentFileRecord(1, id, name);
  EXPECT_EQ(one->num, 1);
  EXPECT_EQ(one->parentFileID, id);
  EXPECT_EQ(one->parentFileName, name);
  EXPECT_EQ(freeParentFileRecords(one, 1), 0);
  EXPECT_EQ(freed, (std::set<void *>{one, id}));
  freed.clear();

  char *id2 = gen_copy_string("x", "t");
  ParentFileRecord *none = newParentFileRecord(2, id2, name);
  EXPECT_EQ(freeParentFileRecords(none, 0), 0);
  EXPECT_EQ(freed, (std::set<void *>{none}));
  gen_free(id2, "t");
  gen_free(name, "t");
}

TEST_F(Release, ScanRecordReleasesItsTexts) {
  char *polarity = gen_copy_string("+", "t");
  char *type = gen_copy_string("Full", "t");
  char *analyzer = gen_copy_string("TOF", "t");
  ScanRecord *r = newScanRecord(1, 1, 0, polarity, type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, -1,
                                analyzer);
  freeScanRecord(r);
  EXPECT_EQ(freed, (std::set<void *>{r, polarity, type, analyzer}));
}

}  // namespace
