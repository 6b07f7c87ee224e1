#include "runs/mzxml/write/scan_writer.h"

#include <cstring>
#include <string>

#include "codec/escape.h"
#include "codec/number_text.h"
#include "runs/mzxml/write/document_writer.h"
#include "runs/xml/text_builder.h"

namespace {

TextBuilder &add_attribute(TextBuilder &out, const char *name, const char *value) {
  return out.add("\n\t\t").add(name).add("=\"").add(xml_attribute_escaped(value)).add("\"");
}

void scan_body(std::string *text, const ScanRecord *scan, const PeaksRecord *peaks, const PrecursorRecord *precursor,
               const ParentFileRecord *parentFiles, int32_t parentFileCount, double revision, int attributeSet,
               const char *tail) {
  bool full = attributeSet != MZXML_ATTRIBUTES_HEADER_ONLY && attributeSet != MZXML_ATTRIBUTES_PEAK_LIST;
  bool header_only = attributeSet == MZXML_ATTRIBUTES_HEADER_ONLY;
  TextBuilder out(text);

  out.add("\t<scan num=\"").add_integer(static_cast<long>(scan->num)).add("\"");
  out.add("\n\t\tmsLevel=\"").add_integer(scan->msLevel).add("\"");
  out.add("\n\t\tpeaksCount=\"").add_integer(static_cast<long>(scan->peaksCount)).add("\"");
  if (full) {
    add_attribute(out, "polarity", scan->polarity);
    add_attribute(out, "scanType", scan->scanType);
    out.add("\n\t\tcentroided=\"").add_integer(scan->centroided).add("\"");
  }
  if (!header_only) {
    if (scan->retentionTime > -1.0) out.add("\n\t\tretentionTime=\"PT").add_fixed(scan->retentionTime, 2).add("S\"");
    if (scan->collisionEnergy > -1.0)
      out.add("\n\t\tcollisionEnergy=\"").add_fixed(scan->collisionEnergy, 2).add("\"");
  }
  if (full) {
    out.add("\n\t\tstartMz=\"").add_fixed(scan->startMz, 1).add("\"");
    out.add("\n\t\tendMz=\"").add_fixed(scan->endMz, 1).add("\"");
    out.add("\n\t\tlowMz=\"").add_fixed(scan->lowMz, 1).add("\"");
    out.add("\n\t\thighMz=\"").add_fixed(scan->highMz, 1).add("\"");
  }
  if (!header_only) {
    out.add("\n\t\tbasePeakMz=\"").add_fixed(scan->basePeakMz, 6).add("\"");
    out.add("\n\t\tbasePeakIntensity=\"").add_exponent(scan->basePeakIntensity).add("\"");
    out.add("\n\t\ttotIonCurrent=\"").add_exponent(scan->totIonCurrent).add("\"");
    if (scan->scanEvent >= 0) out.add("\n\t\tscanEvent=\"").add_integer(scan->scanEvent).add("\"");
    if (scan->scanEventTrigger >= 0)
      out.add("\n\t\tscanEventTrigger=\"").add_integer(scan->scanEventTrigger).add("\"");
  }
  if (full) add_attribute(out, "msMassAnalyzer", scan->msMassAnalyzer);
  out.add(">");

  for (int32_t i = 0; i < parentFileCount; ++i) {
    out.add("\n\t\t<scanOrigin parentFileID=\"").add(xml_attribute_escaped(parentFiles[i].parentFileID));
    out.add("\" num=\"").add_integer(parentFiles[i].num);
    out.add("\" parentFileName=\"").add(xml_attribute_escaped(parentFiles[i].parentFileName)).add("\"/>");
  }

  if (scan->msLevel > 1) {
    out.add("\n\t\t<precursorMz precursorIntensity=\"").add_fixed(precursor->precursorIntensity, 2);
    out.add("\" precursorCharge=\"").add_integer(precursor->precursorCharge).add("\">");
    out.add_fixed(precursor->precursorMz, 6).add("</precursorMz>");
  }

  out.add("\n\t\t<peaks precision=\"").add_integer(peaks->precision);
  out.add("\" byteOrder=\"").add(xml_attribute_escaped(peaks->byteOrder)).add("\"");
  if (revision >= 3.0) {
    out.add(" contentType=\"").add(xml_attribute_escaped(peaks->contentType));
    out.add("\" compressionType=\"").add(xml_attribute_escaped(peaks->compressionType));
    out.add("\" compressedLen=\"").add_integer(peaks->compressedLen).add("\"");
  } else {
    out.add(" pairOrder=\"").add(xml_attribute_escaped(peaks->pairOrder)).add("\"");
  }
  out.add(">").add(peaks->peaksText != nullptr ? peaks->peaksText : "(null)").add("</peaks>");
  if (tail != nullptr) out.add(tail);
  out.add("\n\t</scan>");
}

}  // namespace

int writeMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                   const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                   int32_t parentFileCount, double revision, int attributeSet) {
  printMZXML(stream, "\n");
  recordMZXMLscanOffset(scan->num, measureMZXMLfileOffset(stream));
  std::string text;
  scan_body(&text, scan, peaks, precursor, parentFiles, parentFileCount, revision, attributeSet, nullptr);
  printMZXML(stream, "%s", text.c_str());
  return 0;
}

int formatMZXMLscan(FILE *stream, const ScanRecord *scan, const PeaksRecord *peaks,
                    const PrecursorRecord *precursor, const ParentFileRecord *parentFiles,
                    int32_t parentFileCount, double revision, int attributeSet, const char *tail) {
  // Kept by the thread, so that its room is taken once.
  thread_local std::string text;
  text.clear();
  scan_body(&text, scan, peaks, precursor, parentFiles, parentFileCount, revision, attributeSet, tail);
  fwrite(text.data(), 1, text.size(), stream);
  return 0;
}
