/*
 * Defines the address list's constructors, assignment and destructor out of line, leaving copying
 * and assignment entirely to the ZtList base.
 */
#include "utils/net/ZtMacAddressList.h"

ZtMacAddressList::ZtMacAddressList() = default;

ZtMacAddressList::ZtMacAddressList(const ZtMacAddressList& o) : ZtList<ZtMacAddress>(o) {}

ZtMacAddressList& ZtMacAddressList::operator=(const ZtMacAddressList& o) {
  ZtList<ZtMacAddress>::operator=(o);
  return *this;
}

ZtMacAddressList::~ZtMacAddressList() = default;
