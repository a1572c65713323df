#include "utils/net/ZtMacAddress.h"

#include <ostream>

#include "utils/diag/ZtDebug.h"

namespace {

const char kBlankText[] = "00:00:00:00:00:00";

// Calls f with every ":"-separated part of text, in order; an empty text
// still has one (empty) part.
template <class F>
void forEachPart(const ZtString& text, F f) {
  int n = text.length();
  int start = 0;
  for (int i = 0; i <= n; ++i) {
    if (i == n || text.get(i) == ':') {
      f(text.substr(start, i));
      start = i + 1;
    }
  }
}

int macHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const ZtString zt_mac_address_blank(kBlankText);

// Tags and kinds are written to the wire: never renumber.
const ZtFieldTable<ZtMacAddress>& ZtMacAddress::fields() {
  static const ZtFieldTable<ZtMacAddress> t{
      {1, "value", &ZtMacAddress::m_text},
  };
  return t;
}

ZtMacAddress::ZtMacAddress(const ZtString& text) {
  if (text.length() == 0) return;
  ZtString out;
  bool zero = true;
  bool first = true;
  forEachPart(text, [&](const ZtString& part) {
    unsigned char b = part.hexchar();
    if (b) zero = false;
    if (!first) out += ':';
    first = false;
    out.hexvalue(static_cast<char>(b));
  });
  if (!zero) m_text = out;
}

ZtMacAddress::ZtMacAddress(const ZtMacAddress& other) : ZtPack(other) { copy(other); }

ZtMacAddress& ZtMacAddress::operator=(const ZtMacAddress& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}


void ZtMacAddress::copy(const ZtMacAddress& other) { fields().copy(*this, other); }

ZtString ZtMacAddress::value() const {
  // Built from the literal rather than the global, so that a value asked for
  // during another unit's static initialisation is still right.
  if (m_text.length() == 0) return ZtString(kBlankText);
  return m_text;
}

bool ZtMacAddress::blank() const {
  if (m_text.length() == 0) return true;
  bool zero = true;
  forEachPart(m_text, [&](const ZtString& part) {
    if (part.hexchar()) zero = false;
  });
  return zero;
}

bool ZtMacAddress::isaddress(const ZtString& text) {
  int n = text.length();
  if (n == 0) return false;
  int i = 0;
  for (int g = 0; g < 6; ++g) {
    int start = i;
    int v = 0;
    while (i < n && macHexDigit(text.get(i)) >= 0) {
      v = v * 16 + macHexDigit(text.get(i));
      if (v > 255) return false;
      ++i;
    }
    if (i == start) return false;
    if (g < 5) {
      if (i >= n || text.get(i) != ':') return false;
      ++i;
    }
  }
  return i == n;
}

std::ostream& operator<<(std::ostream& out, const ZtMacAddress& m) { return out << m.value(); }

ZtDebug& operator<<(ZtDebug& out, const ZtMacAddress& m) { return out << m.value(); }
