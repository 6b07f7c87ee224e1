// PKL, DTA and MIC peak lists, read from a file as the condensing job and the viewer read
// them. The first byte chooses the dialect (the file's extension); the rest is the file.
#include <cmath>
#include <string>

#include "fuzz_harness.h"
#include "peaklist/peak_list.h"
#include "support/gen.h"
#include "targets.h"

namespace {

double fixed_hydrogen(const char *) { return 1.00782503223; }

const char *const kNames[] = {"input.pkl", "input.dta", "input.mic", "input.pklc",
                              "input.dtaC", "input.txt", "input", "input.c"};

}  // namespace

void fuzz_peak_list(const uint8_t *data, size_t size) {
  if (size == 0) return;
  const char *name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
  std::string path = fuzz_write_file(name, data + 1, size - 1);
  auto body = [&] {
    PeakListSpectrum spectrum{};
    SpectrumPeak *parent = nullptr;
    SpectrumPeak *peaks =
        readPeaksFromMSMSfile(path.c_str(), &parent, &spectrum, "H", fixed_hydrogen);
    fuzz_check(spectrum.count >= 0, "negative peak count");
    fuzz_check(parent != nullptr, "no parent peak");
    for (int32_t i = 1; i < spectrum.count; ++i)
      fuzz_check(!(peaks[i - 1].mz > peaks[i].mz), "peaks not ascending by m/z");
    double total = totalSpectrumIntensity(peaks, spectrum.count);
    (void)total;
    gen_free(peaks, "fuzz");
    gen_free(parent, "fuzz");
  };
  fuzz_guarded(body, nullptr);
}
