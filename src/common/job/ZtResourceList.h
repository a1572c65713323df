#ifndef ZT_RESOURCE_LIST_H
#define ZT_RESOURCE_LIST_H

#include "common/job/ZtResource.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtList.h"

// Resources in order (record type 11, XML "resource_list"), in the list
// form of ZtList; the list owns them.  Its text form, the resource string,
// is the resources' items joined by ",".
class ZtResourceList : public ZtList<ZtResource> {
 public:
  ZtResourceList();
  ZtResourceList(const ZtResourceList& o);
  ZtResourceList& operator=(const ZtResourceList& o);
  ~ZtResourceList() override;

  int type() const override;             // 11
  const char* typeXML() const override;  // "resource_list"

  // The first resource whose name equals the text exactly, whatever its
  // class; null when none does.  The list keeps ownership.
  ZtResource* find(const ZtString& name) const;
  // The fullname() items in list order, a "," after every item but the
  // last (also after an empty item); empty for no resources.
  ZtString convert() const;
  // The same with simplename().
  ZtString simpleconvert() const;
  // Deletes the resources held, then appends one new resource per item of
  // text (items as ZtExpression::split cuts them), each read with
  // ZtResource::fullname.
  void revert(const ZtString& text);
};

#endif
