#include "peaklist/parent_beacon.h"

#include <gtest/gtest.h>

#include <string>

#include "chemistry/chemistry_fixture.h"
#include "chemistry/elements.h"
#include "chemistry/weights.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "params/search_defaults.h"
#include "support/gen.h"

namespace {

class ParentBeacon : public ChemistryTest {
 protected:
  void SetUp() override {
    ChemistryTest::SetUp();
    reset_amino_acid_weights();
    reset_run_parameters();
    set_parameter_defaults();
  }
  void TearDown() override {
    reset_amino_acid_weights();
    ChemistryTest::TearDown();
  }
  void build_shipped_weights() {
    install_shipped();
    load();
    initialise_amino_acid_weights(get_nTermFormula(), get_cTermFormula(), hydrogenSymbol,
                                  get_cysModification(), get_userAminoAcidFormula(),
                                  get_massFunction());
  }
  void apply(const char *request) {
    char *text = gen_copy_string(request, "test");
    int count = 0;
    QueryEntry *entries = parse_query_entry(text, &count);
    gen_free(text, "test");
    parseParameters(entries, count);
  }
};

struct Case {
  double mz;
  double intensity;
  int32_t charge;
  int32_t hydrogens_taken;  // mh = charge * mz - hydrogens_taken * P
};
const Case kCases[] = {
    {500.25, 1234.6, 2, 1}, {785.1234, 5000, 3, 2}, {400.5, 10, 1, 0},
    // Neither 0 nor a negative charge is special.
    {300.0, 0, 0, -1}, {300.0, 0, -2, -3},
};

TEST_F(ParentBeacon, WithTheShippedHydrogenMass) {
  build_shipped_weights();
  double H = get_weightsHydrogenMass();
  EXPECT_DOUBLE_EQ(H, 1.00782503223);
  for (const auto &c : kCases) {
    SpectrumPeak *parent = makeParentBeaconPeak(c.mz, c.intensity, c.charge);
    EXPECT_EQ(parent->mz, c.mz);
    EXPECT_EQ(parent->intensity, c.intensity);
    EXPECT_EQ(parent->charge, c.charge);
    EXPECT_EQ(parent->mh, c.charge * c.mz - c.hydrogens_taken * (H - 0.000548579909)) << c.charge;
    EXPECT_EQ(parent->tolerance, 0.5);
    gen_free(parent, "test");
  }
}

TEST_F(ParentBeacon, WithoutTheWeightRecordTheHydrogenMassIsZero) {
  for (const auto &c : kCases) {
    SpectrumPeak *parent = makeParentBeaconPeak(c.mz, c.intensity, c.charge);
    EXPECT_EQ(parent->mh, c.charge * c.mz) << c.charge;
    gen_free(parent, "test");
  }
}

TEST_F(ParentBeacon, ToleranceIsTheParentToleranceParameter) {
  apply("parentTolerance=1.25");
  SpectrumPeak *parent = makeParentBeaconPeak(500.25, 1, 2);
  EXPECT_EQ(parent->tolerance, 1.25);
  gen_free(parent, "test");
}

}  // namespace
