// The records that carry one mzXML scan between the readers, the jobs and the writer.
//
// Absent values are 0 and empty texts as the readers find them; the condensing job uses
// -1 in scanEvent and scanEventTrigger for "no value", and the writer and the console
// dump leave negative ones out.
#pragma once

#include <cstdint>
#include <cstdio>

struct ScanRecord {
  int32_t peaksCount = 0;
  int32_t num = 0;
  int32_t msLevel = 0;
  int32_t centroided = 0;
  int32_t deisotoped = 0;
  int32_t chargeDeconvoluted = 0;
  int32_t scanEvent = -1;
  int32_t scanEventTrigger = -1;
  double retentionTime = 0;
  double collisionEnergy = 0;
  double startMz = 0;
  double endMz = 0;
  double lowMz = 0;
  double highMz = 0;
  double basePeakMz = 0;
  double basePeakIntensity = 0;
  double totIonCurrent = 0;
  char *polarity = nullptr;        // owned
  char *scanType = nullptr;        // owned
  char *msMassAnalyzer = nullptr;  // owned
};

struct PrecursorRecord {
  double precursorMz = 0;
  int32_t precursorScanNum = 0;
  int32_t precursorCharge = 0;
  double precursorIntensity = 0;
};

struct ParentFileRecord {
  int32_t num = 0;
  char *parentFileID = nullptr;          // owned
  const char *parentFileName = nullptr;  // borrowed: the supplier keeps and releases it
};

struct PeakPair {
  double mz;
  double intensity;
};

// The record takes ownership of the three texts (which may be null). Note the argument
// order differs from the field order.
ScanRecord *newScanRecord(int32_t num, int32_t msLevel, int32_t peaksCount, char *polarity,
                          char *scanType, int32_t centroided, int32_t deisotoped,
                          int32_t chargeDeconvoluted, double retentionTime,
                          double collisionEnergy, double startMz, double endMz, double lowMz,
                          double highMz, double basePeakMz, double basePeakIntensity,
                          double totIonCurrent, int32_t scanEvent, int32_t scanEventTrigger,
                          char *msMassAnalyzer);
// Releases the three texts and the record; returns 0.
int freeScanRecord(ScanRecord *record);

// Released with gen_free.
PrecursorRecord *newPrecursorRecord(double precursorMz, int32_t precursorScanNum,
                                    int32_t precursorCharge, double precursorIntensity);

// Takes ownership of parentFileID only.
ParentFileRecord *newParentFileRecord(int32_t num, char *parentFileID, const char *parentFileName);
// Releases parentFileID of the first count entries, then the array; never the names.
int freeParentFileRecords(ParentFileRecord *records, int count);

// "%c%0.2f\t%0.1f" with a line feed as the character, for each pair; returns 0.
int printPeakPairs(FILE *stream, const PeakPair *pairs, int64_t count);
