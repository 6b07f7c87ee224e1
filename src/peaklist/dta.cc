#include "peaklist/dta.h"

void formatDtaText(PklText *text, double precursorMz, int32_t precursorCharge, const PeakPair *pairs,
                   int64_t count, double proton, bool exact) {
  text->length = 0;
  double first = precursorCharge == 0
                     ? precursorMz
                     : precursorCharge * precursorMz - static_cast<double>(int64_t{precursorCharge} - 1) * proton;
  appendPklNumber(text, first, exact ? -1 : 4);
  appendPklText(text, "\t", 1);
  appendPklInteger(text, precursorCharge);
  appendPklText(text, "\n", 1);
  for (int64_t i = 0; i < count; ++i) {
    appendPklNumber(text, pairs[i].mz, exact ? -1 : 2);
    appendPklText(text, "\t", 1);
    appendPklNumber(text, pairs[i].intensity, exact ? -1 : 1);
    appendPklText(text, "\n", 1);
  }
}

void readDtaParentLine(PeakColumns *line, double proton, SpectrumPeak *parent, int32_t *chargeAssumed) {
  double first = readPeakColumnNumber(line, false);
  int32_t charge = readPeakColumnInteger(line, true);
  parent->mh = first;
  if (charge == 0) {
    parent->charge = 2;
    parent->mz = first;
    parent->mh = 2 * first - proton;
    *chargeAssumed = 1;
  } else {
    parent->charge = charge;
    parent->mz = (parent->mh + static_cast<double>(int64_t{charge} - 1) * proton) / charge;
  }
}
