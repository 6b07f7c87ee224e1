#include "chemistry/xml_dom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "chemistry/config_loader.h"
#include "codec/number_text.h"
#include "support/gen.h"

struct DomDocument {
  xmlParserCtxtPtr parser;
  xmlDocPtr tree;
};

struct DomNodeList {
  int length;
  int capacity;
  DomNode **items;
};

namespace {

constexpr unsigned kOutOfMemoryCode = 0x8007000eu;
constexpr int kLoadOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

// libxml2 reports every error through one process-wide channel. While a load runs the
// first error is kept; outside a load (XPath, attribute reads) reports are dropped, so
// nothing of the library's own wording reaches standard error.
struct ErrorRecorder {
  bool recording;
  bool seen;
  DomParseError *target;
};
ErrorRecorder recorder = {false, false, nullptr};

#if LIBXML_VERSION >= 21200
void record_error(void *, const xmlError *error) {
#else
void record_error(void *, xmlErrorPtr error) {
#endif
  if (!recorder.recording || recorder.seen || error == nullptr) return;
  if (error->level < XML_ERR_ERROR) return;
  recorder.seen = true;
  DomParseError *target = recorder.target;
  target->line = error->line;
  target->position = error->int2;
  snprintf(target->reason, sizeof target->reason, "%s",
           error->message != nullptr ? error->message : "unknown error");
  size_t length = strlen(target->reason);
  while (length > 0 && (target->reason[length - 1] == '\n' || target->reason[length - 1] == '\r'))
    target->reason[--length] = '\0';
}

bool initialised = false;

xmlNodePtr as_xml(DomNode *node) { return reinterpret_cast<xmlNodePtr>(node); }
DomNode *as_dom(xmlNodePtr node) { return reinterpret_cast<DomNode *>(node); }

[[noreturn]] void library_out_of_memory(const char *operation) {
  gen_fatal_message("\n<BR>The XML library could not allocate memory (%s) while reading %s.\n",
                    operation, chemistryConfigurationPath());
}

DomNodeList *new_list() {
  return static_cast<DomNodeList *>(gen_alloc_zeroed(sizeof(DomNodeList), "dom_new_list"));
}

void append(DomNodeList *list, xmlNodePtr node) {
  if (list->length == list->capacity) {
    if (list->capacity > INT_MAX / 2) library_out_of_memory("node list");
    int capacity = list->capacity == 0 ? 16 : list->capacity * 2;
    list->items = static_cast<DomNode **>(
        gen_realloc(list->items, static_cast<size_t>(capacity) * sizeof(DomNode *), "dom_append"));
    list->capacity = capacity;
  }
  list->items[list->length++] = as_dom(node);
}

// An element's name as written in the document: prefix:local when it has a prefix.
bool name_matches(xmlNodePtr node, const char *name) {
  const char *local = reinterpret_cast<const char *>(node->name);
  if (node->ns == nullptr || node->ns->prefix == nullptr) return strcmp(local, name) == 0;
  const char *prefix = reinterpret_cast<const char *>(node->ns->prefix);
  size_t prefix_length = strlen(prefix);
  return strncmp(name, prefix, prefix_length) == 0 && name[prefix_length] == ':' &&
         strcmp(name + prefix_length + 1, local) == 0;
}

// Document order is a pre-order walk; done without recursion so a deeply nested file
// cannot exhaust the stack.
void collect_descendants(xmlNodePtr top, const char *name, DomNodeList *list, bool first_only) {
  xmlNodePtr node = top->children;
  while (node != nullptr) {
    if (node->type == XML_ELEMENT_NODE && name_matches(node, name)) {
      append(list, node);
      if (first_only) return;
    }
    if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    while (node != nullptr && node != top && node->next == nullptr) node = node->parent;
    if (node == nullptr || node == top) return;
    node = node->next;
  }
}

// Reads the whole file through the system-call table, so a file that cannot be read is
// reported as a failed load rather than through the library's own I/O.
char *read_whole_file(const char *path, size_t *out_size, DomParseError *error) {
  // A FIFO or device in the configuration's place is refused rather than waited on; a
  // directory fails as it always did, at its read.
  struct stat status{};
  FILE *stream = gen_open_regular_stream(path, "rb", &status);
  if (stream == nullptr && errno == EISDIR) stream = gen_syscalls.fopen_fn(path, "rb");
  if (stream == nullptr) {
    if (errno == 0)
      snprintf(error->reason, sizeof error->reason, "cannot open the file: not a regular file");
    else
      snprintf(error->reason, sizeof error->reason, "cannot open the file: %s", strerror(errno));
    return nullptr;
  }
  size_t capacity = 65536;
  size_t size = 0;
  char *bytes = static_cast<char *>(gen_alloc(capacity, "dom_load"));
  for (;;) {
    if (size == capacity) {
      capacity *= 2;
      bytes = static_cast<char *>(gen_realloc(bytes, capacity, "dom_load"));
    }
    size_t got = gen_read_stream(bytes + size, 1, capacity - size, stream);
    size += got;
    if (got == 0) break;
  }
  bool failed = ferror(stream) != 0;
  int read_error = errno;
  gen_syscalls.fclose_fn(stream);
  if (failed) {
    snprintf(error->reason, sizeof error->reason, "cannot read the file: %s",
             strerror(read_error));
    gen_free(bytes, "dom_load");
    return nullptr;
  }
  *out_size = size;
  return bytes;
}

void evaluate(DomNode *context, const char *expression, const char *value, DomNodeList *list,
              bool first_only) {
  if (context == nullptr) return;
  xmlNodePtr node = as_xml(context);
  xmlXPathContextPtr xpath = xmlXPathNewContext(node->doc);
  if (xpath == nullptr) library_out_of_memory("XPath context");
  xpath->node = node;
  if (value != nullptr) {
    // The context owns the variable's value from here on and frees it with itself.
    xmlXPathObjectPtr bound = xmlXPathNewCString(value);
    if (bound == nullptr || xmlXPathRegisterVariable(xpath, BAD_CAST "value", bound) != 0) {
      xmlXPathFreeContext(xpath);
      library_out_of_memory("XPath variable");
    }
  }
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, xpath);
  if (result != nullptr && result->type == XPATH_NODESET && result->nodesetval != nullptr) {
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; i < set->nodeNr; ++i) {
      append(list, set->nodeTab[i]);
      if (first_only) break;
    }
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(xpath);
}

// The attribute's text as libxml2 allocates it (freed with xmlFree), or null.
xmlChar *attribute_text(DomNode *element, const char *name) {
  if (element == nullptr) return nullptr;
  xmlNodePtr node = as_xml(element);
  if (node->type != XML_ELEMENT_NODE) return nullptr;
  if (xmlHasNsProp(node, BAD_CAST name, nullptr) == nullptr) return nullptr;
  xmlChar *text = xmlGetNoNsProp(node, BAD_CAST name);
  if (text == nullptr) {
    // The attribute exists: a null text can only mean the library ran out of memory.
    library_out_of_memory("attribute value");
  }
  return text;
}

}  // namespace

void dom_initialise() {
  if (initialised) return;
  initialised = true;
  xmlInitParser();
  xmlSetStructuredErrorFunc(nullptr, record_error);
}

DomDocument *dom_create_document(unsigned *failure_code) {
  dom_initialise();
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) {
    *failure_code = kOutOfMemoryCode;
    return nullptr;
  }
  auto *document =
      static_cast<DomDocument *>(gen_alloc_zeroed(sizeof(DomDocument), "dom_create_document"));
  document->parser = parser;
  return document;
}

bool dom_load(DomDocument *document, const char *path, DomParseError *error) {
  error->line = 0;
  error->position = 0;
  error->reason[0] = '\0';
  size_t size = 0;
  char *bytes = read_whole_file(path, &size, error);
  if (bytes == nullptr) return false;
  if (size > static_cast<size_t>(INT_MAX)) {
    snprintf(error->reason, sizeof error->reason, "the file is too large");
    gen_free(bytes, "dom_load");
    return false;
  }
  recorder = {true, false, error};
  xmlDocPtr tree = xmlCtxtReadMemory(document->parser, bytes, static_cast<int>(size), path,
                                     nullptr, kLoadOptions);
  bool seen = recorder.seen;
  recorder = {false, false, nullptr};
  gen_free(bytes, "dom_load");
  if (tree != nullptr && document->parser->wellFormed == 0) {
    xmlFreeDoc(tree);
    tree = nullptr;
  }
  if (tree == nullptr) {
    if (!seen) snprintf(error->reason, sizeof error->reason, "the document is not well-formed");
    return false;
  }
  if (xmlDocGetRootElement(tree) == nullptr) {
    xmlFreeDoc(tree);
    snprintf(error->reason, sizeof error->reason, "the document has no root element");
    return false;
  }
  // The parser is needed only for the load; the tree lives on by itself.
  xmlFreeParserCtxt(document->parser);
  document->parser = nullptr;
  document->tree = tree;
  return true;
}

void dom_release_document(DomDocument *document) {
  if (document == nullptr) return;
  if (document->tree != nullptr) xmlFreeDoc(document->tree);
  if (document->parser != nullptr) xmlFreeParserCtxt(document->parser);
  gen_free(document, "dom_release_document");
}

DomNodeList *dom_document_elements_by_tag_name(DomDocument *document, const char *name) {
  DomNodeList *list = new_list();
  if (document != nullptr && document->tree != nullptr)
    collect_descendants(reinterpret_cast<xmlNodePtr>(document->tree), name, list, false);
  return list;
}

DomNodeList *dom_elements_by_tag_name(DomNode *element, const char *name) {
  DomNodeList *list = new_list();
  if (element != nullptr) collect_descendants(as_xml(element), name, list, false);
  return list;
}

DomNode *dom_first_element_by_tag_name(DomDocument *document, const char *name) {
  if (document == nullptr || document->tree == nullptr) return nullptr;
  DomNodeList *list = new_list();
  collect_descendants(reinterpret_cast<xmlNodePtr>(document->tree), name, list, true);
  DomNode *first = dom_list_item(list, 0);
  dom_release_list(list);
  return first;
}

namespace {

// The first node of a list collected for one node; the list is released.
DomNode *first_of(DomNodeList *list) {
  DomNode *first = dom_list_item(list, 0);
  dom_release_list(list);
  return first;
}

}  // namespace

DomNode *dom_first_descendant_by_tag_name(DomNode *element, const char *name) {
  if (element == nullptr) return nullptr;
  DomNodeList *list = new_list();
  collect_descendants(as_xml(element), name, list, true);
  return first_of(list);
}

DomNode *dom_select_single_node(DomNode *context, const char *expression, const char *value) {
  DomNodeList *list = new_list();
  evaluate(context, expression, value, list, true);
  return first_of(list);
}

DomNodeList *dom_select_nodes(DomNode *context, const char *expression, const char *value) {
  DomNodeList *list = new_list();
  evaluate(context, expression, value, list, false);
  return list;
}

int dom_list_length(const DomNodeList *list) { return list == nullptr ? 0 : list->length; }

DomNode *dom_list_item(const DomNodeList *list, int index) {
  if (list == nullptr || index < 0 || index >= list->length) return nullptr;
  return list->items[index];
}

void dom_release_list(DomNodeList *list) {
  if (list == nullptr) return;
  gen_free(list->items, "dom_release_list");
  gen_free(list, "dom_release_list");
}

bool dom_has_attribute(DomNode *element, const char *name) {
  if (element == nullptr) return false;
  xmlNodePtr node = as_xml(element);
  return node->type == XML_ELEMENT_NODE && xmlHasNsProp(node, BAD_CAST name, nullptr) != nullptr;
}

bool getIntAttribute(DomNode *element, const char *name, int *value) {
  xmlChar *text = attribute_text(element, name);
  if (text == nullptr) return false;
  *value = clamp_to_int32(read_integer_text(reinterpret_cast<const char *>(text)));
  xmlFree(text);
  return true;
}

bool getDoubleAttribute(DomNode *element, const char *name, double *value) {
  xmlChar *text = attribute_text(element, name);
  if (text == nullptr) return false;
  *value = read_decimal_text(reinterpret_cast<const char *>(text));
  xmlFree(text);
  return true;
}

bool getCharAttribute(DomNode *element, const char *name, char *value) {
  xmlChar *text = attribute_text(element, name);
  if (text == nullptr) return false;
  *value = static_cast<char>(text[0]);
  xmlFree(text);
  return true;
}

bool getAllocatedStringAttribute(DomNode *element, const char *name, char **value) {
  xmlChar *text = attribute_text(element, name);
  if (text == nullptr) {
    *value = nullptr;
    return false;
  }
  *value = gen_copy_string(reinterpret_cast<const char *>(text), "getAllocatedStringAttribute");
  xmlFree(text);
  return true;
}

DomNode *findModificationNode(const char *name) {
  DomNode *modifications = get_chemistryDocument()->modifications;
  if (modifications == nullptr || name == nullptr) return nullptr;
  return dom_select_single_node(modifications, "mod[@id=$value]", name);
}
