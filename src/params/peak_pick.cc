#include "params/peak_pick.h"

#include "support/gen.h"

namespace {

PeakPickParams peak_pick_params;

}  // namespace

PeakPickParams *get_PeakPickParams() {
  auto *copy = static_cast<PeakPickParams *>(gen_alloc(sizeof(PeakPickParams), "get_PeakPickParams"));
  *copy = peak_pick_params;
  return copy;
}

void set_PeakPickParams(const PeakPickParams *params) {
  char centroid = peak_pick_params.centroid;
  peak_pick_params = *params;
  peak_pick_params.centroid = centroid;
}
