#include "utils/net/ZtMacAddressList.h"

ZtMacAddressList::ZtMacAddressList() = default;

ZtMacAddressList::ZtMacAddressList(const ZtMacAddressList& o) : ZtList<ZtMacAddress>(o) {}

ZtMacAddressList& ZtMacAddressList::operator=(const ZtMacAddressList& o) {
  ZtList<ZtMacAddress>::operator=(o);
  return *this;
}

ZtMacAddressList::~ZtMacAddressList() = default;

int ZtMacAddressList::type() const { return 177; }

const char* ZtMacAddressList::typeXML() const { return "macaddress_list"; }
