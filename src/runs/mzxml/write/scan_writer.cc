#include "runs/mzxml/write/scan_writer.h"

#include "codec/escape.h"
#include "runs/mzxml/write/document_writer.h"

namespace {

// The document's printer counts its bytes; fprintf writes a scan formatted ahead, to a
// stream that is not the document, touching none of the document's state.
using Printer = int (*)(FILE *stream, const char *format, ...);

template <Printer printMZXML>
void text_attribute(FILE *stream, const char *name, const char *value) {
  printMZXML(stream, "\n\t\t%s=\"%s\"", name, xml_attribute_escaped(value));
}

template <Printer printMZXML>
int write_scan_body(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet, const char *tail) {
  bool full = attributeSet != MZXML_ATTRIBUTES_HEADER_ONLY && attributeSet != MZXML_ATTRIBUTES_PEAK_LIST;
  bool header_only = attributeSet == MZXML_ATTRIBUTES_HEADER_ONLY;

  printMZXML(stream, "\t<scan num=\"%ld\"", static_cast<long>(scan->num));
  printMZXML(stream, "\n\t\tmsLevel=\"%d\"", scan->msLevel);
  printMZXML(stream, "\n\t\tpeaksCount=\"%ld\"", static_cast<long>(scan->peaksCount));
  if (full) {
    text_attribute<printMZXML>(stream, "polarity", scan->polarity);
    text_attribute<printMZXML>(stream, "scanType", scan->scanType);
    printMZXML(stream, "\n\t\tcentroided=\"%d\"", scan->centroided);
  }
  if (!header_only) {
    if (scan->retentionTime > -1.0)
      printMZXML(stream, "\n\t\tretentionTime=\"PT%.2fS\"", scan->retentionTime);
    if (scan->collisionEnergy > -1.0)
      printMZXML(stream, "\n\t\tcollisionEnergy=\"%0.2f\"", scan->collisionEnergy);
  }
  if (full) {
    printMZXML(stream, "\n\t\tstartMz=\"%.1f\"", scan->startMz);
    printMZXML(stream, "\n\t\tendMz=\"%.1f\"", scan->endMz);
    printMZXML(stream, "\n\t\tlowMz=\"%.1f\"", scan->lowMz);
    printMZXML(stream, "\n\t\thighMz=\"%.1f\"", scan->highMz);
  }
  if (!header_only) {
    printMZXML(stream, "\n\t\tbasePeakMz=\"%f\"", scan->basePeakMz);
    printMZXML(stream, "\n\t\tbasePeakIntensity=\"%e\"", scan->basePeakIntensity);
    printMZXML(stream, "\n\t\ttotIonCurrent=\"%e\"", scan->totIonCurrent);
    if (scan->scanEvent >= 0) printMZXML(stream, "\n\t\tscanEvent=\"%d\"", scan->scanEvent);
    if (scan->scanEventTrigger >= 0)
      printMZXML(stream, "\n\t\tscanEventTrigger=\"%d\"", scan->scanEventTrigger);
  }
  if (full) text_attribute<printMZXML>(stream, "msMassAnalyzer", scan->msMassAnalyzer);
  printMZXML(stream, ">");

  for (int32_t i = 0; i < parentFileCount; ++i) {
    printMZXML(stream, "\n\t\t<scanOrigin parentFileID=\"%s\" num=\"%d\" parentFileName=\"%s\"/>",
               xml_attribute_escaped(parentFiles[i].parentFileID), parentFiles[i].num,
               xml_attribute_escaped(parentFiles[i].parentFileName));
  }

  if (scan->msLevel > 1) {
    printMZXML(stream, "\n\t\t<precursorMz precursorIntensity=\"%0.2f\" precursorCharge=\"%d\">%f</precursorMz>",
               precursor->precursorIntensity, precursor->precursorCharge, precursor->precursorMz);
  }

  printMZXML(stream, "\n\t\t<peaks precision=\"%d\" byteOrder=\"%s\"", peaks->precision,
             xml_attribute_escaped(peaks->byteOrder));
  if (revision >= 3.0) {
    printMZXML(stream, " contentType=\"%s\" compressionType=\"%s\" compressedLen=\"%d\"",
               xml_attribute_escaped(peaks->contentType),
               xml_attribute_escaped(peaks->compressionType), peaks->compressedLen);
  } else {
    printMZXML(stream, " pairOrder=\"%s\"", xml_attribute_escaped(peaks->pairOrder));
  }
  printMZXML(stream, ">%s</peaks>", peaks->peaksText);
  if (tail != nullptr) printMZXML(stream, "%s", tail);
  printMZXML(stream, "\n\t</scan>");
  return 0;
}

}  // namespace

int writeMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                   const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                   int32_t parentFileCount, double revision, int attributeSet) {
  printMZXML(stream, "\n");
  recordMZXMLscanOffset(scan->num, measureMZXMLfileOffset(stream));
  return write_scan_body<printMZXML>(stream, scan, peaks, precursor, parentFiles, parentFileCount, revision,
                                     attributeSet, nullptr);
}

int formatMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet, const char *tail) {
  return write_scan_body<fprintf>(stream, scan, peaks, precursor, parentFiles, parentFileCount, revision,
                                  attributeSet, tail);
}
