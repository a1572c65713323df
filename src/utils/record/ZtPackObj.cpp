#include "utils/record/ZtPackObj.h"

#include <cstring>

#include <expat.h>

#include "utils/record/ZtPack.h"
#include "utils/record/ZtPackObjList.h"

ZtPackObjHash::ZtPackObjHash() = default;
ZtPackObjHash::~ZtPackObjHash() = default;

ZtPackObjList::ZtPackObjList() = default;
ZtPackObjList::~ZtPackObjList() = default;

ZtPackObj::ZtPackObj() = default;
ZtPackObj::~ZtPackObj() = default;

ZtPackObj& ZtPackObj::operator=(const ZtPackObj& o) {
  copy(o);
  return *this;
}

int ZtPackObj::type() const { return 156; }

void ZtPackObj::copy(const ZtPackObj&) {}

ZtString ZtPackObj::freeKey(const ZtString& base, bool objects) {
  ZtString key;
  freeKey(base, objects, key);
  return key;
}

void ZtPackObj::freeKey(const ZtString& base, bool objects, ZtString& key) {
  // Stored nodes and texts are never null, so get() tells whether a key is
  // held.
  auto held = [&](const ZtString& k) {
    return objects ? m_elements.get(k) != nullptr : m_variables.get(k) != nullptr;
  };
  key = base;
  if (!held(base)) return;
  // Keys are only ever added, so every number below the hint stays taken.
  int& next = (objects ? m_nextElement : m_nextVariable)[std::string(base.value(), base.length())];
  for (int n = next > 1 ? next : 1;; ++n) {
    key = base;
    key += n;
    if (!held(key)) {
      next = n + 1;
      return;
    }
  }
}

namespace {

ZtPackObj* top(ZtPackObjList* stack) {
  int n = stack->length();
  return n > 0 ? stack->get(n - 1) : nullptr;
}

}  // namespace

void ZtPackStartElement(void* data, const char* name, const char**) {
  ZtPackObjList* stack = static_cast<ZtPackObjList*>(data);
  if (std::strcmp(name, "object") == 0) {
    // Nodes are freed and decoded recursively: a document nesting objects
    // without bound is refused.  The root and the record's own object
    // stand below the nested levels.
    if (stack->length() > ZT_PACK_MAX_NESTING + 1) {
      if (stack->parser) XML_StopParser(static_cast<XML_Parser>(stack->parser), XML_FALSE);
      return;
    }
    ZtPackObj* node = new ZtPackObj;
    // Element texts are copies of the cache and take its flag.
    if (stack->secure) node->cache().secure(1);
    stack->push(node);
    return;
  }
  ZtPackObj* node = top(stack);
  if (!node) return;
  node->name() = name;
  node->cache().clear();
}

void ZtPackData(void* data, const char* text, int n) {
  ZtPackObj* node = top(static_cast<ZtPackObjList*>(data));
  if (node && n > 0) node->cache().append(text, n);
}

void ZtPackEndElement(void* data, const char* name) {
  ZtPackObjList* stack = static_cast<ZtPackObjList*>(data);
  if (std::strcmp(name, "object") == 0) {
    ZtPackObj* node = stack->pop();
    ZtPackObj* parent = top(stack);
    if (!parent) {
      // Only the root is ever left without a parent; put it back.
      if (node) stack->push(node);
      return;
    }
    ZtString* key = new ZtString;
    parent->freeKey(parent->name(), true, *key);
    parent->elements().set(node, key);
    return;
  }
  ZtPackObj* node = top(stack);
  if (!node) return;
  ZtString* key = new ZtString;
  node->freeKey(node->name(), false, *key);
  node->variables().set(new ZtString(node->cache()), key);
  node->cache().clear();
  node->name() = "undef_obj";
}
