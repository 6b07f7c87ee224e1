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
