#ifndef ZT_OPTION_LIST_H
#define ZT_OPTION_LIST_H

#include "utils/config/ZtOption.h"
#include "utils/record/ZtList.h"

// An ordered list of owned options (type 54, XML "option_list").  An option
// encodes no fields, so the list travels as its count and that many empty
// records; decoding yields that many default options.
ZT_RECORD_LIST(OptionList, ZtOption)

#endif
