// The few XML DOM operations the chemistry configuration is read through, over libxml2.
// This is the only module that sees libxml2: everything else holds opaque handles.
//
// Nodes and node lists belong to their document; a node handle stays valid until the
// document is released. A node list (DomNodeList) is a snapshot owned by the caller and
// released with dom_release_list; releasing it leaves its nodes alone.
#pragma once

#include <cstddef>

struct DomDocument;
struct DomNode;
struct DomNodeList;

// The first error libxml2 reported for a failed load. line and position are 0 when the
// failure came before any text was parsed (a file that cannot be read).
struct DomParseError {
  long line;
  long position;  // column within the line
  char reason[256];
};

// libxml2's own initialisation; safe to call more than once.
void dom_initialise();

// A document ready to load a file, or null when the library cannot make one; then
// *failure_code holds the code to report (E_OUTOFMEMORY's value, 8007000e).
DomDocument *dom_create_document(unsigned *failure_code);

// Loads path synchronously: no network access, no DTD loading or validation, no entity
// substitution, whitespace-only text dropped. True when the whole file parsed; otherwise
// *error describes the first error and the document stays empty.
bool dom_load(DomDocument *document, const char *path, DomParseError *error);

// Frees the document, its tree and every node handle into it.
void dom_release_document(DomDocument *document);

// All descendant elements named name, in document order (the root element included when
// asked of the document). Never null; possibly empty.
DomNodeList *dom_document_elements_by_tag_name(DomDocument *document, const char *name);
DomNodeList *dom_elements_by_tag_name(DomNode *element, const char *name);
// The first of those, or null.
DomNode *dom_first_element_by_tag_name(DomDocument *document, const char *name);
DomNode *dom_first_descendant_by_tag_name(DomNode *element, const char *name);

// XPath 1.0 selection relative to context. When value is not null it is bound to the
// variable $value, so an expression such as "mod[@id=$value]" compares with any text,
// quotes included, and nothing in value is ever read as XPath. An expression that does
// not evaluate to nodes selects nothing.
DomNode *dom_select_single_node(DomNode *context, const char *expression, const char *value);
DomNodeList *dom_select_nodes(DomNode *context, const char *expression, const char *value);

int dom_list_length(const DomNodeList *list);
// Null when index is outside 0 .. length - 1.
DomNode *dom_list_item(const DomNodeList *list, int index);
void dom_release_list(DomNodeList *list);

// Attributes of an element, by name (attributes in a namespace are not seen). An
// attribute counts as found when the element has it, whatever its text, the empty text
// included.
bool dom_has_attribute(DomNode *element, const char *name);

// Typed reads. Each returns whether the attribute was found; when it was not, *value is
// left untouched, except that getAllocatedStringAttribute sets it to null.
// The leading decimal integer of the text (0 when it has none), clamped to int.
bool getIntAttribute(DomNode *element, const char *name, int *value);
// The leading floating number of the text (0 when it has none).
bool getDoubleAttribute(DomNode *element, const char *name, double *value);
// The first byte of the text ('\0' for the empty text).
bool getCharAttribute(DomNode *element, const char *name, char *value);
// A new copy of the text (context "getAllocatedStringAttribute"), released by the caller
// with gen_free.
bool getAllocatedStringAttribute(DomNode *element, const char *name, char **value);

// The mod element under the configuration's modifications element whose id equals name
// exactly, or null (also when the configuration has no modifications element).
DomNode *findModificationNode(const char *name);
