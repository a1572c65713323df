#ifndef ZT_PACK_OBJ_H
#define ZT_PACK_OBJ_H

#include <map>
#include <string>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtBaseHash.h"
#include "utils/record/ZtPackObjHash.h"
#include "utils/base/ZtString.h"

// One parse node of the XML record form: the child objects and the element
// texts of one <object> element, each by element name.  Among the children
// of one node a repeated name is stored as name, name1, name2, and so on,
// in document order.  A node owns its children and texts.  Parse nodes are
// never copied: copy() and assignment leave the target unchanged.
class ZtPackObj : public ZtBase {
 public:
  ZtPackObj();
  ZtPackObj(const ZtPackObj&) = delete;
  ZtPackObj& operator=(const ZtPackObj& o);
  ~ZtPackObj() override;

  int type() const override;  // 156
  virtual void copy(const ZtPackObj& o);

  ZtPackObjHash& elements() { return m_elements; }
  const ZtPackObjHash& elements() const { return m_elements; }
  ZtBaseHash<ZtString>& variables() { return m_variables; }
  const ZtBaseHash<ZtString>& variables() const { return m_variables; }
  ZtString& cache() { return m_cache; }
  ZtString& name() { return m_name; }

  // The first free key for `base` among the elements (objects true) or
  // the variables: base itself, else base followed by 1, 2, ...
  ZtString freeKey(const ZtString& base, bool objects);
  // The same key, written into key (which must not be base).
  void freeKey(const ZtString& base, bool objects, ZtString& key);

 private:
  ZtPackObjHash m_elements;
  ZtBaseHash<ZtString> m_variables;
  ZtString m_cache;
  ZtString m_name;
  // Per base name, the number below which every numbered key is taken, so
  // that numbering n repeated names costs n lookups, not n * n.
  std::map<std::string, int> m_nextElement;
  std::map<std::string, int> m_nextVariable;
};

// expat callbacks of the XML reader; the user data is the ZtPackObjList
// stack of open nodes.
void ZtPackStartElement(void* stack, const char* name, const char** attributes);
void ZtPackEndElement(void* stack, const char* name);
void ZtPackData(void* stack, const char* text, int n);

#endif
