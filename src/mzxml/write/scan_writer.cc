#include "mzxml/write/scan_writer.h"

#include "mzxml/write/document_writer.h"

#include <cstdarg>
#include <cstring>

namespace {

// The document's own printers count its bytes; the plain ones write to a stream that is
// not the document (a scan formatted ahead), and touch none of the document's state.
struct DocumentPrinter {
  static void print(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    vprintMZXML(stream, format, args);
    va_end(args);
  }
  static void escaped(FILE *stream, const char *text) { printMZXMLescaped(stream, text); }
};

struct PlainPrinter {
  static void print(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
  }
  // As printMZXMLescaped writes it.
  static void escaped(FILE *stream, const char *text) {
    if (text == nullptr) return;
    while (*text != '\0') {
      size_t plain = strcspn(text, "&<>\"'");
      if (plain > 0) fprintf(stream, "%.*s", static_cast<int>(plain), text);
      text += plain;
      switch (*text) {
        case '&': fprintf(stream, "&amp;"); break;
        case '<': fprintf(stream, "&lt;"); break;
        case '>': fprintf(stream, "&gt;"); break;
        case '"': fprintf(stream, "&quot;"); break;
        case '\'': fprintf(stream, "&apos;"); break;
        default: return;
      }
      ++text;
    }
  }
};

template <typename P>
void text_attribute(FILE *stream, const char *name, const char *value) {
  P::print(stream, "\n\t\t%s=\"", name);
  P::escaped(stream, value);
  P::print(stream, "\"");
}

template <typename P>
int write_scan_body(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet) {
  bool full = attributeSet != MZXML_ATTRIBUTES_HEADER_ONLY && attributeSet != MZXML_ATTRIBUTES_PEAK_LIST;
  bool header_only = attributeSet == MZXML_ATTRIBUTES_HEADER_ONLY;

  P::print(stream, "\t<scan num=\"%ld\"", static_cast<long>(scan->num));
  P::print(stream, "\n\t\tmsLevel=\"%d\"", scan->msLevel);
  P::print(stream, "\n\t\tpeaksCount=\"%ld\"", static_cast<long>(scan->peaksCount));
  if (full) {
    text_attribute<P>(stream, "polarity", scan->polarity);
    text_attribute<P>(stream, "scanType", scan->scanType);
    P::print(stream, "\n\t\tcentroided=\"%d\"", scan->centroided);
  }
  if (!header_only) {
    if (scan->retentionTime > -1.0)
      P::print(stream, "\n\t\tretentionTime=\"PT%.2fS\"", scan->retentionTime);
    if (scan->collisionEnergy > -1.0)
      P::print(stream, "\n\t\tcollisionEnergy=\"%0.2f\"", scan->collisionEnergy);
  }
  if (full) {
    P::print(stream, "\n\t\tstartMz=\"%.1f\"", scan->startMz);
    P::print(stream, "\n\t\tendMz=\"%.1f\"", scan->endMz);
    P::print(stream, "\n\t\tlowMz=\"%.1f\"", scan->lowMz);
    P::print(stream, "\n\t\thighMz=\"%.1f\"", scan->highMz);
  }
  if (!header_only) {
    P::print(stream, "\n\t\tbasePeakMz=\"%f\"", scan->basePeakMz);
    P::print(stream, "\n\t\tbasePeakIntensity=\"%e\"", scan->basePeakIntensity);
    P::print(stream, "\n\t\ttotIonCurrent=\"%e\"", scan->totIonCurrent);
    if (scan->scanEvent >= 0) P::print(stream, "\n\t\tscanEvent=\"%d\"", scan->scanEvent);
    if (scan->scanEventTrigger >= 0)
      P::print(stream, "\n\t\tscanEventTrigger=\"%d\"", scan->scanEventTrigger);
  }
  if (full) text_attribute<P>(stream, "msMassAnalyzer", scan->msMassAnalyzer);
  P::print(stream, ">");

  for (int32_t i = 0; i < parentFileCount; ++i) {
    P::print(stream, "\n\t\t<scanOrigin parentFileID=\"");
    P::escaped(stream, parentFiles[i].parentFileID);
    P::print(stream, "\" num=\"%d\" parentFileName=\"", parentFiles[i].num);
    P::escaped(stream, parentFiles[i].parentFileName);
    P::print(stream, "\"/>");
  }

  if (scan->msLevel > 1) {
    P::print(stream, "\n\t\t<precursorMz precursorIntensity=\"%0.2f\" precursorCharge=\"%d\">%f</precursorMz>",
               precursor->precursorIntensity, precursor->precursorCharge, precursor->precursorMz);
  }

  P::print(stream, "\n\t\t<peaks precision=\"%d\" byteOrder=\"", peaks->precision);
  P::escaped(stream, peaks->byteOrder);
  P::print(stream, "\"");
  if (revision >= 3.0) {
    P::print(stream, " contentType=\"");
    P::escaped(stream, peaks->contentType);
    P::print(stream, "\" compressionType=\"");
    P::escaped(stream, peaks->compressionType);
    P::print(stream, "\" compressedLen=\"%d\"", peaks->compressedLen);
  } else {
    P::print(stream, " pairOrder=\"");
    P::escaped(stream, peaks->pairOrder);
    P::print(stream, "\"");
  }
  P::print(stream, ">%s</peaks>", peaks->peaksText);
  P::print(stream, "\n\t</scan>");
  return 0;
}

}  // namespace

int writeMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                   const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                   int32_t parentFileCount, double revision, int attributeSet) {
  printMZXML(stream, "\n");
  recordMZXMLscanOffset(scan->num, measureMZXMLfileOffset(stream));
  return write_scan_body<DocumentPrinter>(stream, scan, peaks, precursor, parentFiles, parentFileCount,
                                          revision, attributeSet);
}

int formatMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet) {
  return write_scan_body<PlainPrinter>(stream, scan, peaks, precursor, parentFiles, parentFileCount,
                                       revision, attributeSet);
}
