#ifndef ZT_OPTION_LIST_H
#define ZT_OPTION_LIST_H

#include "utils/record/ZtList.h"
#include "utils/config/ZtOption.h"

// An ordered list of owned options (type 54, XML "option_list").  An option
// encodes no fields, so the list travels as its count and that many empty
// records; decoding yields that many default options.
class ZtOptionList : public ZtList<ZtOption> {
 public:
  ZtOptionList();
  ZtOptionList(const ZtOptionList& o);
  ZtOptionList& operator=(const ZtOptionList& o);
  ~ZtOptionList() override;

  ZT_RECORD(OptionList)
};

#endif
