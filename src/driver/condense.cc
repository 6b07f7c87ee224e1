#include "driver/condense.h"

#include <cstring>

#include "chemistry/elements.h"
#include "codec/escape.h"
#include "driver/jobs.h"
#include "mzxml/write/document_writer.h"
#include "mzxml/write/peak_encoder.h"
#include "mzxml/write/scan_writer.h"
#include "params/html.h"
#include "params/run_parameters.h"
#include "support/gen.h"
#include "support/progress.h"

namespace {

// directory followed directly by name, in a new buffer.
char *join_path(const char *directory, const char *name, const char *context) {
  size_t directory_length = strlen(directory);
  size_t name_length = strlen(name);
  char *path = static_cast<char *>(gen_alloc(directory_length + name_length + 1, context));
  memcpy(path, directory, directory_length);
  memcpy(path + directory_length, name, name_length + 1);
  return path;
}

// Everything the scan needs from the peaks, taken while they are at hand as doubles; the
// peaks themselves are kept in the single precision they are written in.
void reduce_peaks(CondensedSpectrum *spectrum, const SpectrumPeak *peaks, int32_t count) {
  spectrum->count = count;
  if (count <= 0) return;
  spectrum->lowestMz = peaks[0].mz;
  spectrum->highestMz = peaks[count - 1].mz;
  spectrum->lastIntensity = peaks[count - 1].intensity;
  // The base peak is the most intense; among equals the first in m/z order.
  int32_t base = 0;
  for (int32_t i = 1; i < count; ++i)
    if (compareSpectrumPeaksByIntensity(&peaks[i], &peaks[base]) < 0) base = i;
  spectrum->basePeakMz = peaks[base].mz;
  spectrum->basePeakIntensity = peaks[base].intensity;
  spectrum->totIonCurrent = totalSpectrumIntensity(peaks, count);

  auto *pairs = static_cast<float *>(
      gen_alloc(static_cast<size_t>(count) * 2 * sizeof(float), "readInSpectra"));
  for (int32_t i = 0; i < count; ++i) {
    pairs[2 * i] = static_cast<float>(peaks[i].mz);
    pairs[2 * i + 1] = static_cast<float>(peaks[i].intensity);
  }
  spectrum->peaks = pairs;
}

}  // namespace

CondensedSpectrum *readInSpectra(char **queryFiles, int count, int *numSpectra,
                                 const char *queryDir) {
  const char *context = "readInSpectra";
  ProgressReporter *progress = get_progress();
  progress->phase("read");
  auto *spectra = static_cast<CondensedSpectrum *>(
      gen_alloc_zeroed(static_cast<size_t>(count > 0 ? count : 0) * sizeof(CondensedSpectrum), context));
  for (int i = 0; i < count; ++i) {
    CondensedSpectrum *spectrum = &spectra[i];
    char *path = join_path(queryDir, queryFiles[i], context);

    // One read of the file serves both its digest and its peaks.
    int64_t line_feeds = 0;
    int64_t length = 0;
    char *text = get_file_info(path, '\n', 1, 0, &line_feeds, &length);
    sha1TextOfBytes(reinterpret_cast<const unsigned char *>(text), static_cast<size_t>(length),
                    spectrum->digest);

    PeakListSpectrum read{};
    SpectrumPeak *parent = nullptr;
    read.peaks = readPeaksFromMSMStext(path, text, length, line_feeds, &parent, &read,
                                       hydrogenSymbol, massFunction);
    read.parent = parent;
    gen_free(text, context);
    spectrum->chargeAssumed = get_chargeAssumedFlag();
    spectrum->msLevel = 2;
    spectrum->name = queryFiles[i];
    spectrum->parent = *parent;
    // A file without a parent line, or whose parent line holds no precursor, is no
    // spectrum; condensing it would invent a precursor at m/z 0 that no search can use and
    // that the expansion job refuses.
    if (!(parent->mz > 0.0))
      gen_fatal_message("No precursor m/z above 0 in the parent line of the peak-list file.\n%s\nFilename = %s.\n",
                        context, gen_message_value(path));
    reduce_peaks(spectrum, read.peaks, read.count);
    gen_free(read.peaks, context);
    gen_free(read.parent, context);
    gen_free(path, context);
    progress->report(i + 1, count);
  }
  progress->finish();
  *numSpectra = count;
  return spectra;
}

int freeCondensedSpectra(CondensedSpectrum *spectra, int count) {
  if (spectra == nullptr) return 0;
  for (int i = 0; i < count; ++i) gen_free(spectra[i].peaks, "freeCondensedSpectra");
  gen_free(spectra, "freeCondensedSpectra");
  return 0;
}

FILE *openCondensedMZXMLfile(int32_t scanCount, const char *path) {
  FILE *stream = openMZXMLfileForWriting(scanCount, path);
  const char *data_file = get_sifterDataFilename();
  writeMZXMLrunHeader(stream, scanCount, 60.0, 120.0, "RAWData", data_file, data_file, schemaRevision);
  writeMZXMLdataProcessing(stream, 0.0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  return stream;
}

int SpectrumMSMStoMZXMLscan(FILE *stream, const CondensedSpectrum *spectrum, int index) {
  const char *context = "SpectrumMSMStoMZXMLscan";
  int32_t count = spectrum->count;

  // Back to doubles for the encoder; each float converts back to itself, so the packed
  // bytes are those of the values read.
  PeakPair *pairs = nullptr;
  if (count > 0) {
    pairs = static_cast<PeakPair *>(gen_alloc(static_cast<size_t>(count) * sizeof(PeakPair), context));
    for (int32_t i = 0; i < count; ++i)
      pairs[i] = PeakPair{spectrum->peaks[2 * i], spectrum->peaks[2 * i + 1]};
  }
  PeaksRecord *peaks = newPeaksRecord(pairs, count);
  gen_free(pairs, context);

  PrecursorRecord *precursor = nullptr;
  if (spectrum->msLevel >= 2) {
    int32_t charge = spectrum->chargeAssumed > 0 ? 0 : spectrum->parent.charge;
    precursor = newPrecursorRecord(spectrum->parent.mz, 0, charge, spectrum->parent.intensity);
  }
  ParentFileRecord *origin =
      newParentFileRecord(1, gen_copy_string(spectrum->digest, context), spectrum->name);

  ScanRecord *scan = newScanRecord(
      index + 1, spectrum->msLevel, count, gen_copy_string("+", context),
      gen_copy_string("Full", context), 1, 0, 0, -1.0 * 60, -1.0, spectrum->lowestMz,
      spectrum->highestMz, spectrum->lowestMz, spectrum->highestMz, spectrum->basePeakMz,
      spectrum->basePeakIntensity, spectrum->totIonCurrent, -1, -1,
      gen_copy_string("unknown", context));

  writeMZXMLscan(stream, scan, peaks, precursor, origin, 1, schemaRevision,
                 MZXML_ATTRIBUTES_PEAK_LIST);

  freePeaksRecord(peaks);
  gen_free(precursor, context);
  freeParentFileRecords(origin, 1);
  freeScanRecord(scan);
  return 0;
}

int condense_pkl_to_mzXML(char **query_files, int count, const char *query_dir) {
  const char *context = "Function: condense_pkl_to_mzXML";
  FILE *log = get_logStream();

  int num_spectra = 0;
  CondensedSpectrum *spectra = readInSpectra(query_files, count, &num_spectra, query_dir);
  fprintf(log, "<BR>numSpectraMSMS: %d directory: %s", num_spectra, html_text_escaped(query_dir));
  if (num_spectra <= 0) {
    freeCondensedSpectra(spectra, num_spectra);
    return 0;
  }

  char *output_name = get_outputFilename();
  char *path = join_path(get_logFileDir(), output_name, context);
  gen_free(output_name, context);

  FILE *stream = openCondensedMZXMLfile(num_spectra, path);
  auto *ids = static_cast<const char **>(
      gen_alloc(static_cast<size_t>(num_spectra) * sizeof(const char *), context));
  ProgressReporter *progress = get_progress();
  progress->phase("written");
  for (int i = 0; i < num_spectra; ++i) {
    const CondensedSpectrum *spectrum = &spectra[i];
    // The last peak is the one of highest m/z; a spectrum without peaks shows 0 and 0.
    fprintf(log, "\n<BR>%d %s %d %0.5f %d %f %f", i, html_text_escaped(spectrum->name), spectrum->count,
            spectrum->parent.mz, spectrum->parent.charge, spectrum->highestMz, spectrum->lastIntensity);
    SpectrumMSMStoMZXMLscan(stream, spectrum, i);
    ids[i] = spectrum->name;
    progress->report(i + 1, num_spectra);
  }
  progress->finish();
  writeMZXMLfooter(stream, path, ids, num_spectra);
  gen_free(path, context);
  gen_free(ids, context);
  closeMZXMLfileForWriting(stream, context);
  freeCondensedSpectra(spectra, num_spectra);
  return 0;
}
