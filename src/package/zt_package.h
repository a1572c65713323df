#ifndef ZT_PACKAGE_FUNCTIONS_H
#define ZT_PACKAGE_FUNCTIONS_H

#include <stdint.h>

// Package trees through plain pointers, for callers that do not use the
// library's classes: build, read and destroy trees, read and write the
// compact text form "(" name "=" value children ")" (with "(", ")", "=" and
// "\" escaped by a "\"), write and read an XML-like form of hash, array and
// scalar elements, and keep a tree in a file.
//
// Shared state: every function here uses one process-wide state (the output
// text that the writers return and the readers' position), so they are for
// one thread at a time, and a reader must not be started inside another.
//
// Returned texts: zt_package_compact and zt_package_xml_compact return one
// shared output text owned by the library.  It stays valid only until the
// next call of either of them or of zt_package_archive (which rebuild it),
// of zt_package_destroy on any node (which frees it), or of a reader
// (zt_package_expand, zt_package_xml_expand, zt_package_recover), which may
// destroy rejected nodes and so free it too.  Copy it before any such call.

#ifdef __cplusplus
extern "C" {
#endif

// Readers stop at this nesting depth: an element or node that would stand
// deeper than this many levels (the top one is level 1) counts as the end
// of the text.
#define ZT_PACKAGE_MAX_DEPTH 256

// One node.  A node with no children is a scalar; one whose first child has
// no name (name_len 0) an array; any other a hash.  Every pointer is owned
// by the node and allocated by these functions: change a node only through
// them, never by replacing list or list_len.
struct _zt_package_pack {
  char* name;        // zero-terminated; null when the node has no name
  int32_t name_len;  // 0 when name is null
  char* value;       // zero-terminated; null when the node has no value
  int32_t value_len;
  struct _zt_package_pack** list;  // list_len children in order; null when none
  int32_t list_len;
};

// A new node with no name, value or children; null when memory runs out.
struct _zt_package_pack* zt_package_new(void);

// Replace the name or value by a copy of text (the empty text is stored as
// an empty string).  0, with the node unchanged, when node or text is null
// or memory runs out; otherwise 1.
int zt_package_set_name(struct _zt_package_pack* node, const char* text);
int zt_package_set_value(struct _zt_package_pack* node, const char* text);

// The name or value, pointing into the node; null for a null node or when
// the node has none.
const char* zt_package_get_name(const struct _zt_package_pack* node);
const char* zt_package_get_value(const struct _zt_package_pack* node);
// Stored lengths and the number of children; 0 for a null node.
int zt_package_name_len(const struct _zt_package_pack* node);
int zt_package_value_len(const struct _zt_package_pack* node);
int zt_package_list_len(const struct _zt_package_pack* node);

// The child at index (from 0), still owned by node; null for a null node
// or an index out of range.
struct _zt_package_pack* zt_package_list_get(const struct _zt_package_pack* node,
                                             int index);
// Appends child, which node then owns.  0, with nothing changed, when
// either is null or memory runs out.
int zt_package_list_push(struct _zt_package_pack* node, struct _zt_package_pack* child);

// Frees the node with its name, value and whole subtree, and frees the
// shared output text.  0 for a null node.
int zt_package_destroy(struct _zt_package_pack* node);

// The compact text of the tree as the shared output text; null for a null
// node (the shared text then stays as it was) or when memory runs out.
const char* zt_package_compact(const struct _zt_package_pack* node);
// The XML-like text of the tree as the shared output text, one element a
// line, nested elements indented by tabs; a node's name goes into a
// name = "..." attribute and only scalars write their value.  Names and
// values carry the compact form's escapes.  Null as for zt_package_compact.
const char* zt_package_xml_compact(const struct _zt_package_pack* node);

// Reads one node in compact form from the start of text into a new tree
// that the caller frees with zt_package_destroy; an empty name or value
// reads as null.  Null for a null or empty text; a text that does not start
// with "(" gives an empty node.
struct _zt_package_pack* zt_package_expand(const char* text);
// Reads one element of the XML-like form into a new tree whatever the
// reading gave (names and values keep their backslashes); null for a null
// or empty text.
struct _zt_package_pack* zt_package_xml_expand(const char* text);

// Writes the compact text of the tree (through zt_package_compact) to the
// file at path, replacing its content.  1 when every byte was written,
// flushed and closed; 0 when node or path is null, the file cannot be
// opened, or any write, the flush or the close fails.
int zt_package_archive(const struct _zt_package_pack* node, const char* path);
// zt_package_expand of the whole content of the file at path (up to its
// first zero byte); null when path is null, the file cannot be opened or
// read, or it is empty.
struct _zt_package_pack* zt_package_recover(const char* path);

// Test seam: how many times, since the process started, these functions
// have enlarged a child list or the shared output text.
long _zt_package_growths(void);

#ifdef __cplusplus
}
#endif

#endif
