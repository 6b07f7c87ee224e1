#include "peaklist/parent_beacon.h"

#include "chemistry/weights.h"
#include "params/run_parameters.h"
#include "support/gen.h"

SpectrumPeak *makeParentBeaconPeak(double mz, double intensity, int32_t charge) {
  auto *parent =
      static_cast<SpectrumPeak *>(gen_alloc_zeroed(sizeof(SpectrumPeak), "makeParentBeaconPeak"));
  // Without the weight record there is no hydrogen mass, and no proton either.
  double hydrogen = get_weightsHydrogenMass();
  double proton = hydrogen > 0.0 ? protonMassOf(hydrogen) : 0.0;
  parent->mz = mz;
  parent->intensity = intensity;
  parent->charge = charge;
  // In floating point throughout: a charge as low as INT32_MIN comes from the file.
  parent->mh = charge * mz - (charge - 1.0) * proton;
  parent->tolerance = get_parentTolerance();
  return parent;
}
