#include "peaklist/mic.h"

void formatMicText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, bool exact) {
  text->length = 0;
  appendPklNumber(text, precursorMz, exact ? -1 : 4);
  appendPklText(text, "\t", 1);
  appendPklInteger(text, precursorCharge);
  appendPklText(text, "\n", 1);
  for (int64_t i = 0; i < count; ++i) {
    appendPklNumber(text, pairs[i].mz, exact ? -1 : 2);
    appendPklText(text, "\t", 1);
    appendPklNumber(text, pairs[i].intensity, exact ? -1 : 1);
    appendPklText(text, "\t1\n", 3);
  }
}

void readMicParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed) {
  parent->mz = readPeakColumnNumber(line, false);
  int32_t charge = readPeakColumnInteger(line, true);
  if (charge == 0) {
    charge = 2;
    *chargeAssumed = 1;
  }
  parent->charge = charge;
  parent->mh = protonatedMass(charge, parent->mz, proton);
}
