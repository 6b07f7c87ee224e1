#include "sibling/sifter_tables.h"

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "chemistry/modifications.h"
#include "params/mod_lists.h"
#include "params/run_parameters.h"
#include "support/data_root.h"
#include "support/gen.h"
#include "support/paths.h"

namespace {

const char *const kContext = "Function: openSifterOutputFiles";
constexpr size_t kPathSize = 1024;

SifterOutputStreams streams;

enum class DataType { Wiff, Raw, Yep, D, Other };

DataType data_file_type(const char *data_file) {
  const char *extension = gen_extension_from_filename(data_file);
  if (strcmp(extension, "wiff") == 0) return DataType::Wiff;
  if (strcasecmp(extension, "RAW") == 0) return DataType::Raw;
  if (strcasecmp(extension, "yep") == 0) return DataType::Yep;
  if (strcasecmp(extension, "D") == 0) return DataType::D;
  return DataType::Other;
}

// Tables lie in logFileDir under their plain names; a composed path that does not fit
// would name another file, so it is refused.
void compose(char *path, const char *format, const char *a, const char *b) {
  int length = snprintf(path, kPathSize, format, a, b);
  if (length < 0 || static_cast<size_t>(length) >= kPathSize)
    gen_fatal_message("<br><b>ERROR: </b>Result table path longer than %zu characters.\n%s\n",
                      kPathSize - 1, kContext);
}

// Opens path for appending; new reports whether the file did not exist before.
FILE *open_table(const char *directory, const char *name, bool *is_new) {
  char path[kPathSize];
  compose(path, "%s%s", directory, name);
  *is_new = gen_file_exists(path) == 0;
  return gen_open_output_stream(path, "at", kContext);
}

void write_silac_columns(FILE *out, bool raw, int cycles, size_t sites) {
  if (cycles > 3)
    gen_fatal_error("<br><b>ERROR: </b>SILAC modifications with more than 3 cycles are not supported.");
  if (sites > 2)
    gen_fatal_error("<br><b>ERROR: </b>SILAC modifications with more than 2 sites are not supported.");
  fputs("\tspLHS1\tsmLHS1\tspLH2S1\tsmLH2S1", out);
  if (raw) fputs("\tspLH3S1\tsmLH3S1", out);
  if (sites == 2) {
    fputs("\tspLHS2\tsmLHS2\tspLH2S2\tsmLH2S2", out);
    if (raw) fputs("\tspLH3S2\tsmLH3S2", out);
    fputs("\tspLHS1S2\tsmLHS1S2", out);
    if (raw) fputs("\tspLH2S1S2\tsmLH2S1S2\tspLHS1_2S2\tsmLHS1_2S2", out);
  }
  if (cycles == 3) {
    fputs("\tspLMS1\tspMHS1\tsmLMS1\tsmMHS1\tspLM2S1\tspMH2S1\tsmLM2S1\tsmMH2S1", out);
    if (raw) fputs("\tspLM3S1\tspMH3S1\tsmLM3S1\tsmMH3S1", out);
    if (sites == 2) {
      fputs("\tspLMS2\tspMHS2\tsmLMS2\tsmMHS2\tspLM2S2\tspMH2S2\tsmLM2S2\tsmMH2S2", out);
      if (raw) fputs("\tspLM3S2\tspMH3S2\tsmLM3S2\tsmMH3S2", out);
      fputs("\tspLMS1S2\tspMHS1S2\tsmLMS1S2\tsmMHS1S2", out);
    }
  }
}

void write_features_header(FILE *out, DataType type) {
  const RunParameters *params = get_runParameters();
  const char *quant_name = nullptr;
  int quant_type = 0;
  int cycles = 0;
  char sites[64] = "";
  bool quant = findQuantitationModification(&quant_name, &quant_type, &cycles, sites, sizeof sites);
  bool raw = type == DataType::Raw;

  if (strcmp(params->sifterMode, "Q-Tof Sifter") == 0) {
    fputs("originalSpectrumFile\tnumPeaks\tnumOriginalPeaks\tparent_m_over_z\tparent_M_plus_H"
          "\tparent_charge\tmaxIntensity\ttotalIntensity\tnoiseMean\tnoiseStandardDeviation"
          "\tMaxToTotalIntensityRatio\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength"
          "\tmaxSequenceTag\tfixedMods",
          out);
    if (quant && quant_type == 4) fputs("\tdeqMod", out);
    printLabelIntensityHeaders(out);
    return;
  }

  if (type == DataType::Wiff) {
    fputs("originalSpectrumFile\tscanNumber\tretentionTimeMin\tnumPeaks\tnumOriginalPeaks"
          "\tnumProfilePeaks\tselected_parent_m_over_z\tparent_m_over_z\tparent_M_plus_H"
          "\tparent_charge\tcollisionEnergy\ttotalIntensity",
          out);
    fputs("\tnoiseMean\tnoiseStandardDeviation\tMaxToTotalIntensityRatio\tmaxIntensity"
          "\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength\tmaxSequenceTag",
          out);
    fputs("\tsifterCys\tsifterCterm\tsifterNterm\tfixedMods", out);
  } else {
    fputs("originalSpectrumFile\tscanNumber\tretentionTimeMin\tnumPeaks\tnumOriginalPeaks"
          "\tselected_parent_m_over_z",
          out);
    if (raw) fputs("\tacquisition_mono_parent_m_over_z\tparentChargeAcquisitionTime", out);
    fputs("\tparent_m_over_z\tparent_m_over_z_centroid\tparent_M_plus_H\tparent_charge"
          "\tnumScansAfterParent\tmaxIntensity\ttotalIntensity",
          out);
    fputs("\tnoiseMean\tnoiseStandardDeviation\tparentSignalNoise\tnoiseMeanInPreceedingMSscan", out);
    if (raw) fputs("\tnoiseStandardDeviationInPreceedingMSscan", out);
    fputs("\tMaxToTotalIntensityRatio\ttotalOriginalIntensity\tBYpairs\tmaxSequenceTagLength"
          "\tmaxSequenceTag",
          out);
    fputs("\tsifterCys\tsifterCterm\tsifterNterm\tfixedMods", out);
  }

  if (quant) {
    fputs("\tdeqMod\tdeqSite", out);
    if (quant_type == 1) {
      fputs("\tdeqLightIntensity\tdeqHeavyIntensity\tdeqLightIntensity2\tdeqHeavyIntensity2", out);
      if (raw) fputs("\tdeqLightIntensity3\tdeqHeavyIntensity3", out);
    } else if (quant_type == 2) {
      // What was written so far stays in the file if the limits stop the run.
      fflush(out);
      write_silac_columns(out, raw, cycles, strlen(sites));
    }
  }

  printLabelIntensityHeaders(out);

  switch (type) {
    case DataType::Raw:
      fputs("\ttrapFillMsec\tratioMS1intensityTriggerToApexPercent\tretentionTimeSecCentroid"
            "\tdeltaApexRetentionTimeSec\tchromatographicPeakWidthSec\tfirstXICscanNumber"
            "\tlastXICscanNumber\tprecursorAveragineChiSquared\tnumIsotopeClusterPeaks"
            "\tnumMergedScans\tscanEvent\tscanEventTrigger\tmsOrder\tms3_2ndPrecursor_mOverZ"
            "\tparentCharge_ms3_2ndPrecursor\tdissociationMethod\tcollisionEnergy"
            "\tnumDominantPeaks\th2oLossesZ1fractionalIntensity\tnumH2oLossesZ1"
            "\tnh3LossesZ1fractionalIntensity\tnumNh3LossesZ1\tpercentDissociatedIntensity",
            out);
      break;
    case DataType::Yep:
      fputs("\tmsOrder\tdissociationMethod", out);
      break;
    case DataType::D: {
      char worklist[kPathSize];
      compose(worklist, "/%s%s", params->sifterDataFilename, "/AcqData/Worklist.xml");
      if (!gen_file_exists(worklist))
        fputs("\tnumTransients\tretentionTimeSecCentroid\tcollisionEnergy"
              "\tchromatographicPeakWidthSec\tprecursorIntensity",
              out);
      break;
    }
    default:
      break;
  }
}

}  // namespace

int openSifterOutputFiles() {
  const RunParameters *params = get_runParameters();
  const char *directory = params->logFileDir;
  bool is_new = false;
  DataType type = data_file_type(params->sifterDataFilename);

  // Every table is checked before the first is created.
  for (const char *name : {"parentChargeCheck.txt", "sifterRejectReasons.txt", params->specFeaturesFilename})
    data_root_require_joined(directory, name);
  if (type != DataType::Raw) data_root_require_joined(directory, "runStats.txt");

  streams.chargeCheckStream = open_table(directory, "parentChargeCheck.txt", &is_new);
  if (is_new) fputs("scanNumber\tChargeAssignment", streams.chargeCheckStream);
  gen_flush_stream(streams.chargeCheckStream, kContext);

  streams.rejectStream = open_table(directory, "sifterRejectReasons.txt", &is_new);
  if (is_new) fputs("spectrumName\tnumScansAfterParent\tRejectReason", streams.rejectStream);
  gen_flush_stream(streams.rejectStream, kContext);

  streams.featuresStream = open_table(directory, params->specFeaturesFilename, &is_new);
  if (is_new) write_features_header(streams.featuresStream, type);
  gen_flush_stream(streams.featuresStream, kContext);

  streams.runStatsStream = nullptr;
  if (type != DataType::Raw) {
    streams.runStatsStream = open_table(directory, "runStats.txt", &is_new);
    gen_flush_stream(streams.runStatsStream, kContext);
  }
  return 0;
}

const SifterOutputStreams *get_sifterOutputStreams() { return &streams; }
