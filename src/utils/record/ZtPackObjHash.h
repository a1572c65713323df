#ifndef ZT_PACK_OBJ_HASH_H
#define ZT_PACK_OBJ_HASH_H

#include "utils/base/ZtString.h"

class ZtPackObj;

// The child parse nodes of one node by element name: a view of the node's
// object entries.  The node owns them.
class ZtPackObjHash {
 public:
  explicit ZtPackObjHash(ZtPackObj* node) : m_node(node) {}
  ZtPackObjHash(const ZtPackObjHash&) = delete;
  ZtPackObjHash& operator=(const ZtPackObjHash&) = delete;

  // The child stored under key, or null.
  ZtPackObj* get(const ZtString& key) const;
  // Number of children.
  int length() const;

 private:
  ZtPackObj* m_node;
};

// The element texts of one node by element name: a view of the node's
// text entries.  The node owns them.
class ZtPackObjTexts {
 public:
  explicit ZtPackObjTexts(ZtPackObj* node) : m_node(node) {}
  ZtPackObjTexts(const ZtPackObjTexts&) = delete;
  ZtPackObjTexts& operator=(const ZtPackObjTexts&) = delete;

  // The text stored under key, as a string the node keeps until it goes,
  // or null.
  ZtString* get(const ZtString& key) const;
  // Stores a copy of *text under key, replacing a text already stored
  // there, and deletes text.  False, with nothing stored, for a null text.
  bool set(ZtString* text, const ZtString& key);
  // Number of texts.
  int length() const;

 private:
  ZtPackObj* m_node;
};

#endif
