#include "runs/scan_records.h"

#include "support/gen.h"

ScanRecord *newScanRecord(int32_t num, int32_t msLevel, int32_t peaksCount, char *polarity,
                          char *scanType, int32_t centroided, int32_t deisotoped,
                          int32_t chargeDeconvoluted, double retentionTime,
                          double collisionEnergy, double startMz, double endMz, double lowMz,
                          double highMz, double basePeakMz, double basePeakIntensity,
                          double totIonCurrent, int32_t scanEvent, int32_t scanEventTrigger,
                          char *msMassAnalyzer) {
  auto *record =
      static_cast<ScanRecord *>(gen_alloc_zeroed(sizeof(ScanRecord), "Function: newScanRecord"));
  record->peaksCount = peaksCount;
  record->num = num;
  record->msLevel = msLevel;
  record->centroided = centroided;
  record->deisotoped = deisotoped;
  record->chargeDeconvoluted = chargeDeconvoluted;
  record->scanEvent = scanEvent;
  record->scanEventTrigger = scanEventTrigger;
  record->retentionTime = retentionTime;
  record->collisionEnergy = collisionEnergy;
  record->startMz = startMz;
  record->endMz = endMz;
  record->lowMz = lowMz;
  record->highMz = highMz;
  record->basePeakMz = basePeakMz;
  record->basePeakIntensity = basePeakIntensity;
  record->totIonCurrent = totIonCurrent;
  record->polarity = polarity;
  record->scanType = scanType;
  record->msMassAnalyzer = msMassAnalyzer;
  return record;
}

int freeScanRecord(ScanRecord *record) {
  if (record == nullptr) return 0;
  gen_free(record->polarity, "Function: freeScanRecord");
  gen_free(record->scanType, "Function: freeScanRecord");
  gen_free(record->msMassAnalyzer, "Function: freeScanRecord");
  gen_free(record, "Function: freeScanRecord");
  return 0;
}

PrecursorRecord *newPrecursorRecord(double precursorMz, int32_t precursorScanNum,
                                    int32_t precursorCharge, double precursorIntensity) {
  auto *record = static_cast<PrecursorRecord *>(
      gen_alloc_zeroed(sizeof(PrecursorRecord), "Function: newPrecursorRecord"));
  record->precursorMz = precursorMz;
  record->precursorScanNum = precursorScanNum;
  record->precursorCharge = precursorCharge;
  record->precursorIntensity = precursorIntensity;
  return record;
}

ParentFileRecord *newParentFileRecord(int32_t num, char *parentFileID, const char *parentFileName) {
  auto *record = static_cast<ParentFileRecord *>(
      gen_alloc_zeroed(sizeof(ParentFileRecord), "Function: newParentFileRecord"));
  record->num = num;
  record->parentFileID = parentFileID;
  record->parentFileName = parentFileName;
  return record;
}

int freeParentFileRecords(ParentFileRecord *records, int count) {
  if (records == nullptr) return 0;
  for (int i = 0; i < count; ++i) gen_free(records[i].parentFileID, "Function: freeParentFileRecords");
  gen_free(records, "Function: freeParentFileRecords");
  return 0;
}

int printPeakPairs(FILE *stream, const PeakPair *pairs, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    fprintf(stream, "%c%0.2f\t%0.1f", '\n', pairs[i].mz, pairs[i].intensity);
  return 0;
}
