// Expansion of a condensed run into PKL files (225 peaks per scan), against the cost of
// only creating, writing and closing the same files, with the parts of the job timed on
// their own: reading the scans (from the file stream and through the read window the job
// uses), formatting the text (printf and the exact formatter), writing each file under a
// temporary name and renaming it, and digesting it (reading it back, and from memory).
//
// Usage: expand_bench [scans ...]   (default: 10000 20000)
// The progress lines go to a log file beside the run, unbuffered as in the CGI setting.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/sha1.h"
#include "driver/jobs.h"
#include "runs/mzxml/read/peaks_reader.h"
#include "runs/mzxml/read/scan_header.h"
#include "runs/mzxml/read/scan_index.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/mzxml/write/peak_encoder.h"
#include "runs/mzxml/write/scan_writer.h"
#include "params/query.h"
#include "params/run_parameters.h"
#include "peaklist/pkl_text.h"
#include "support/gen.h"
#include "support/read_window.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

FILE *report = stdout;

struct Run {
  std::vector<std::vector<PeakPair>> spectra;
  std::vector<std::vector<PeakPair>> as_read;  // the peaks come back as 32-bit floats
  std::vector<std::string> names;
};

Run make_run(long count) {
  std::mt19937 random(42);
  Run run;
  run.spectra.resize(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    double mz = 100.0;
    for (int k = 0; k < 225; ++k) {
      mz += 0.01 * static_cast<double>(1 + random() % 700);
      run.spectra[static_cast<size_t>(i)].push_back({mz, 0.1 * static_cast<double>(random() % 100000)});
    }
    run.names.push_back("run7." + std::to_string(1000 + i) + "." + std::to_string(1000 + i) + ".2.pkl");
    std::vector<PeakPair> &as_read = run.as_read.emplace_back();
    for (const auto &p : run.spectra[static_cast<size_t>(i)])
      as_read.push_back({static_cast<float>(p.mz), static_cast<float>(p.intensity)});
  }
  return run;
}

void write_run(const Run &run, const std::string &path, const std::string &data) {
  auto count = static_cast<int32_t>(run.spectra.size());
  std::vector<const char *> ids;
  for (const auto &n : run.names) ids.push_back(n.c_str());
  char digest[] = "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
  FILE *stream = openMZXMLfileForWriting(count, path.c_str());
  writeMZXMLrunHeader(stream, count, 60.0, 120.0, "RAWData", data.c_str(), data.c_str(), schemaRevision);
  writeMZXMLdataProcessing(stream, 0, 0, 0, 0, 0, "conversion", "convertSpectra", "0.9");
  for (int32_t i = 0; i < count; ++i) {
    const auto &peaks = run.spectra[static_cast<size_t>(i)];
    PeaksRecord *record = newPeaksRecord(peaks.data(), static_cast<int32_t>(peaks.size()));
    ScanRecord scan{.peaksCount = 225, .num = i + 1, .msLevel = 2, .retentionTime = -60.0, .collisionEnergy = -1.0,
                    .basePeakMz = peaks[7].mz, .basePeakIntensity = peaks[7].intensity, .totIonCurrent = 123456.7};
    PrecursorRecord precursor{785.1235, 0, 2, 5000.0};
    ParentFileRecord origin{1, digest, ids[static_cast<size_t>(i)]};
    writeMZXMLscan(stream, &scan, record, &precursor, &origin, 1, schemaRevision, MZXML_ATTRIBUTES_PEAK_LIST);
    freePeaksRecord(record);
  }
  writeMZXMLfooter(stream, path.c_str(), ids.data(), count);
  closeMZXMLfileForWriting(stream, "bench");
}

std::string fresh_dir(const std::string &base, const char *name) {
  std::string dir = base + "/" + name;
  std::string command = "rm -rf '" + dir + "' && mkdir '" + dir + "'";
  if (system(command.c_str()) != 0) exit(1);
  return dir + "/";
}

void set_output_directory(const std::string &dir) {
  static std::vector<QueryEntry> entries;  // the parameters keep pointers into them
  entries.push_back({gen_copy_string("logFileDir", "bench"), gen_copy_string(dir.c_str(), "bench")});
  parseParameters(&entries.back(), 1);
}

// The PKL texts of the whole run, as the job would format them (for the baselines).
std::vector<std::string> texts_of(const Run &run) {
  std::vector<std::string> texts;
  PklText text{};
  for (const auto &peaks : run.as_read) {
    formatPklText(&text, 785.1235, 5000.0, 2, peaks.data(), static_cast<int64_t>(peaks.size()));
    texts.emplace_back(text.bytes, text.length);
  }
  freePklText(&text);
  return texts;
}

struct Timings {
  double expand = 1e9, write_plain = 1e9, write_renamed = 1e9, digest = 1e9, digest_memory = 1e9, read = 1e9,
         read_window = 1e9, printf_text = 1e9, exact_text = 1e9;
};

void time_once(const Run &run, const std::vector<std::string> &texts, const std::string &base,
               const std::string &mzxml, Timings *best) {
  size_t n = run.names.size();

  // Only creating, writing and closing each file under its own name.
  std::string plain = fresh_dir(base, "plain");
  sync();
  auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    FILE *file = fopen((plain + run.names[i]).c_str(), "w");
    fwrite(texts[i].data(), 1, texts[i].size(), file);
    if (fclose(file) != 0) exit(1);
  }
  best->write_plain = std::min(best->write_plain, seconds_since(start));

  // The same through a temporary name, renamed when complete.
  std::string renamed = fresh_dir(base, "renamed");
  sync();
  start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    GenOutputFile *output = gen_open_output_file((renamed + run.names[i]).c_str(), "bench");
    setvbuf(output->stream, nullptr, _IONBF, 0);
    fwrite(texts[i].data(), 1, texts[i].size(), output->stream);
    gen_commit_output(output, "bench");
  }
  best->write_renamed = std::min(best->write_renamed, seconds_since(start));

  start = Clock::now();
  for (size_t i = 0; i < n; ++i) gen_free(sha1OfFile((renamed + run.names[i]).c_str()), "bench");
  best->digest = std::min(best->digest, seconds_since(start));
  start = Clock::now();
  for (size_t i = 0; i < n; ++i)
    gen_free(sha1OfBytes(reinterpret_cast<const unsigned char *>(texts[i].data()), texts[i].size()), "bench");
  best->digest_memory = std::min(best->digest_memory, seconds_since(start));

  // Reading every scan's header and peaks, from the file stream and through the window.
  for (bool through_window : {false, true}) {
    start = Clock::now();
    int count = 0;
    int64_t *offsets = nullptr;
    FILE *file = openMZXMLscanIndex(mzxml.c_str(), &count, &offsets);
    FILE *stream = through_window ? gen_open_read_window(file, 1 << 20, "bench") : file;
    for (int k = 1; k <= count; ++k) {
      ScanRecord *scan;
      PrecursorRecord *precursor;
      ParentFileRecord *parent;
      readScanHeaderMZXMLfile(stream, offsets[k], &scan, &precursor, &parent);
      PeakPair *pairs = nullptr;
      readPeaksMZXMLfile(stream, offsets[k], &pairs, scan->peaksCount);
      gen_free(pairs, "bench");
      gen_free(precursor, "bench");
      gen_free(const_cast<char *>(parent->parentFileName), "bench");
      freeParentFileRecords(parent, 1);
      freeScanRecord(scan);
    }
    gen_free(offsets, "bench");
    if (through_window) gen_close_stream(stream, "bench");
    gen_close_stream(file, "bench");
    double &slot = through_window ? best->read_window : best->read;
    slot = std::min(slot, seconds_since(start));
  }

  // Formatting alone, of the values as the job reads them.
  std::vector<char> sink(1 << 16);
  start = Clock::now();
  size_t bytes = 0;
  for (const auto &peaks : run.as_read) {
    size_t at = static_cast<size_t>(snprintf(sink.data(), sink.size(), "%0.4f\t%.0f\t%d", 785.1235, 5000.0, 2));
    for (const auto &p : peaks)
      at += static_cast<size_t>(snprintf(sink.data() + at, sink.size() - at, "\n%.2f\t%.1f", p.mz, p.intensity));
    bytes += at;
  }
  best->printf_text = std::min(best->printf_text, seconds_since(start));
  PklText text{};
  start = Clock::now();
  for (const auto &peaks : run.as_read) {
    formatPklText(&text, 785.1235, 5000.0, 2, peaks.data(), static_cast<int64_t>(peaks.size()));
    bytes += text.length;
  }
  best->exact_text = std::min(best->exact_text, seconds_since(start));
  freePklText(&text);
  if (bytes == 0) exit(1);

  // The job itself, into a fresh directory.
  std::string out = fresh_dir(base, "out");
  set_output_directory(out);
  sync();
  start = Clock::now();
  expand_mzXML_to_pkl(mzxml.c_str());
  best->expand = std::min(best->expand, seconds_since(start));
}

void bench(long scans, const std::string &base) {
  Run run = make_run(scans);
  std::string data = base + "/run7.raw", mzxml = base + "/run7.mzXML";
  FILE *raw = fopen(data.c_str(), "wb");
  fputs("raw", raw);
  fclose(raw);
  write_run(run, mzxml, data);
  std::vector<std::string> texts = texts_of(run);

  Timings best;
  for (int trial = 0; trial < 3; ++trial) time_once(run, texts, base, mzxml, &best);

  auto us = [&](double seconds) { return seconds / static_cast<double>(scans) * 1e6; };
  fprintf(report, "\n%ld scans of 225 peaks (best of 3 trials):\n", scans);
  fprintf(report, "  expand_mzXML_to_pkl:                 %8.0f scans/s  %6.1f us/scan  %.3f s\n",
          scans / best.expand, us(best.expand), best.expand);
  fprintf(report, "  create, write, close only:           %8.0f files/s  %6.1f us/file  %.3f s\n",
          scans / best.write_plain, us(best.write_plain), best.write_plain);
  fprintf(report, "  ratio expansion / writing alone:     %8.2f\n", best.expand / best.write_plain);
  fprintf(report, "  ratio to writing through a temporary name and renaming: %.2f\n",
          best.expand / best.write_renamed);
  fprintf(report, "  parts: temporary name and rename     %6.1f us/file\n", us(best.write_renamed));
  fprintf(report, "         sha1OfFile                    %6.1f us/file\n", us(best.digest));
  fprintf(report, "         sha1OfBytes                   %6.1f us/file\n", us(best.digest_memory));
  fprintf(report, "         reading header and peaks      %6.1f us/scan\n", us(best.read));
  fprintf(report, "         the same through the window   %6.1f us/scan\n", us(best.read_window));
  fprintf(report, "         text with printf              %6.1f us/scan\n", us(best.printf_text));
  fprintf(report, "         text with the exact formatter %6.1f us/scan\n", us(best.exact_text));
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<long> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(atol(argv[i]));
  if (sizes.empty()) sizes = {10000, 20000};

  const char *tmp = getenv("TMPDIR");
  std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/expand_bench.XXXXXX";
  if (mkdtemp(base.data()) == nullptr) return 1;

  // The job's lines go where the CGI setting sends them, standard output, unbuffered; the
  // report keeps the original standard output.
  report = fdopen(dup(1), "w");
  setvbuf(report, nullptr, _IOLBF, 0);
  if (freopen((base + "/expand.log").c_str(), "w", stdout) == nullptr) return 1;
  gen_unbuffer_stdout();
  set_parameter_defaults();

  for (long scans : sizes) bench(scans, base);
  fclose(stdout);
  std::string command = "rm -rf '" + base + "'";
  return system(command.c_str());
}
