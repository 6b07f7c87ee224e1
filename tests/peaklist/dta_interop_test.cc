// The precursor of a DTA file, as this reader and OpenMS read it: both convert M+H to m/z
// with the proton's mass, so they agree far below any instrument's accuracy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "harness/program_runner.h"
#include "harness/text_helpers.h"
#include "harness/writer_readings.h"
#include "peaklist/peak_list.h"
#include "support/gen.h"

namespace {

// The shipped configuration's monoisotopic hydrogen.
double shipped_hydrogen(const char *) { return 1.00782503223; }

TEST(DtaPrecursor, EqualsOpenMSsReadingWithinAMicroDalton) {
  std::string out;
  if (run_command("command -v FileConverter", &out) != 0) GTEST_SKIP() << "OpenMS FileConverter is not installed";
  ScratchDir dir;
  for (const char *sample : {"openms_DTAFile_test.dta", "openms_FileInfo_1_input.dta"}) {
    SCOPED_TRACE(sample);
    std::string path = dir.write(sample, read_file(data_path(std::string("samples/") + sample)));
    std::string mgf = path + ".mgf";
    ASSERT_EQ(run_command("FileConverter -in '" + path + "' -out '" + mgf + "'", &out), 0) << out;
    std::vector<MgfSpectrum> theirs = parse_mgf(read_file(mgf));
    ASSERT_EQ(theirs.size(), 1u);

    PeakListSpectrum spectrum{};
    SpectrumPeak *parent = nullptr;
    SpectrumPeak *peaks = readPeaksFromMSMSfile(path.c_str(), &parent, &spectrum, "H", shipped_hydrogen);
    EXPECT_NEAR(parent->mz, theirs[0].precursorMz, 1e-6);
    EXPECT_EQ(spectrum.count, static_cast<int32_t>(theirs[0].peaks.size()));
    gen_free(peaks, "test");
    gen_free(parent, "test");
  }
}

}  // namespace
