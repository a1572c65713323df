// Address, MAC address and host-name texts and their binary and XML record
// forms on arbitrary input.  Properties: the text of a parsed value parses
// to the same value; decoding never reads past the input.  No name is
// resolved.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RecordRoundTrip.h"

#include "utils/net/ZtAddress.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/net/ZtMacAddressList.h"

namespace {

bool same(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

void checkAddress(const ZtString& text) {
  ZtAddress a(text);
  (void)a.hexvalue();
  if (!ZtAddress::isaddress(text)) {
    if (!a.blank() || a.value() != 0) abort();
    return;
  }
  ZtString shown = a.stringvalue();
  if (!ZtAddress::isaddress(shown)) abort();
  ZtAddress back(shown);
  if (back.value() != a.value() || back.blank()) abort();
}

void checkMac(const ZtString& text) {
  ZtMacAddress m(text);
  ZtMacAddress back(m.value());
  if (!same(back.value(), m.value()) || back.blank() != m.blank()) abort();
  if (ZtMacAddress::isaddress(text) && !ZtMacAddress::isaddress(m.value())) abort();
}

void checkHost(const ZtString& text) {
  ZtHostname h;
  h.value(text);
  ZtHostname back;
  back.value(h.value());
  if (!same(back.host(), h.host()) || back.port() != h.port()) abort();
  ZtHostname whole(text);
  if (!same(whole.host(), text) || whole.port() != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const int n = static_cast<int>(size);
  ZtString text(bytes.get(), n);

  checkAddress(text);
  checkMac(text);
  checkHost(text);

  decodeBothForms<ZtAddress>(bytes.get(), n);
  decodeBothForms<ZtMacAddress>(bytes.get(), n);
  decodeBothForms<ZtHostname>(bytes.get(), n);
  decodeBothForms<ZtHostnameList>(bytes.get(), n);
  decodeBothForms<ZtMacAddressList>(bytes.get(), n);
  return 0;
}
