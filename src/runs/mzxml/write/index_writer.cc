#include "runs/mzxml/write/index_writer.h"

#include "codec/escape.h"
#include "runs/mzxml/write/document_writer.h"
#include "support/gen.h"
#include "support/name_list.h"

namespace {

int64_t offset_of_scan(int32_t num) {
  int64_t offset = recordedMZXMLscanOffset(num);
  if (offset < 0)
    gen_fatal_message("Scan %d was not written before the index.\nFunction: writeMZXMLindex\n",
                      static_cast<int>(num));
  return offset;
}

}  // namespace

namespace {

template <typename IdOf>
int write_index(FILE *stream, IdOf id_of, int32_t scanCount) {
  printMZXML(stream, "\n");
  int64_t parent_index = measureMZXMLfileOffset(stream);
  printMZXML(stream, "<index name=\"parentFileName\">");
  for (int32_t k = 1; k <= scanCount; ++k) {
    printMZXML(stream, "\n\t<offset id=\"%s\">%lld</offset>", xml_attribute_escaped(id_of(k - 1)),
               static_cast<long long>(offset_of_scan(k)));
  }
  printMZXML(stream, "\n</index>");

  printMZXML(stream, "\n");
  int64_t scan_index = measureMZXMLfileOffset(stream);
  printMZXML(stream, "<index name=\"scan\">");
  for (int32_t k = 1; k <= scanCount; ++k)
    printMZXML(stream, "\n\t<offset id=\"%d\">%lld</offset>", static_cast<int>(k),
               static_cast<long long>(offset_of_scan(k)));
  printMZXML(stream, "\n</index>");

  printMZXML(stream, "\n<indexOffset>%lld</indexOffset>", static_cast<long long>(scan_index));
  printMZXML(stream, "\n<indexOffset name=\"parentFileName\">%lld</indexOffset>",
             static_cast<long long>(parent_index));
  return 0;
}

}  // namespace

int writeMZXMLindex(FILE *stream, const char *const *indexIds, int32_t scanCount) {
  return write_index(stream, [indexIds](int32_t k) { return indexIds[k]; }, scanCount);
}

int writeMZXMLindex(FILE *stream, const NameList &indexIds, int32_t scanCount) {
  return write_index(stream, [&indexIds](int32_t k) { return indexIds[static_cast<size_t>(k)]; }, scanCount);
}
