/*
 * Construction, copying, assignment and destruction all use the compiler's defaults.
 */
#include "utils/config/ZtOptionList.h"

ZtOptionList::ZtOptionList() = default;
ZtOptionList::ZtOptionList(const ZtOptionList& o) = default;
ZtOptionList& ZtOptionList::operator=(const ZtOptionList& o) = default;
ZtOptionList::~ZtOptionList() = default;
