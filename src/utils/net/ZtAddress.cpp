#include "utils/net/ZtAddress.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <ostream>

#include "utils/diag/ZtDebug.h"

// Tags and kinds are written to the wire: never renumber.  The blank flag
// is local: it is copied but never encoded.
const ZtFieldTable<ZtAddress>& ZtAddress::fields() {
  static const ZtFieldTable<ZtAddress> t{
      {1, "value", &ZtAddress::m_value},
      {-1, nullptr, &ZtAddress::m_blank},
  };
  return t;
}

namespace {

// Reads one decimal group of at most three significant digits' worth of
// value (leading zeros allowed) starting at i; false when there is no digit
// or the value reaches 256.
bool readGroup(const char* p, int n, int& i, int& byte) {
  int start = i;
  int v = 0;
  while (i < n && p[i] >= '0' && p[i] <= '9') {
    v = v * 10 + (p[i] - '0');
    if (v > 255) return false;
    ++i;
  }
  byte = v;
  return i > start;
}

}  // namespace

ZtAddress::ZtAddress(int value) : m_value(value), m_blank(0) {}

ZtAddress::ZtAddress(const ZtString& text) : m_value(0), m_blank(1) {
  if (!isaddress(text)) return;
  const char* p = text.value();
  int n = text.length();
  int i = 0;
  uint32_t v = 0;
  for (int g = 0; g < 4; ++g) {
    int byte = 0;
    readGroup(p, n, i, byte);
    v = (v << 8) | static_cast<uint32_t>(byte);
    ++i;  // the "." after the group
  }
  m_value = static_cast<int>(v);
  m_blank = 0;
}

ZtAddress::ZtAddress(const ZtAddress& other) : ZtPack(other), m_value(0), m_blank(1) {
  copy(other);
}

ZtAddress& ZtAddress::operator=(const ZtAddress& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}


void ZtAddress::copy(const ZtAddress& other) { fields().copy(*this, other); }

void ZtAddress::wipe() {
  m_value = 0;
  m_blank = 1;
}

ZtString ZtAddress::stringvalue() const {
  uint32_t v = static_cast<uint32_t>(m_value);
  ZtString s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    s += static_cast<int>((v >> shift) & 0xFF);
    if (shift) s += '.';
  }
  return s;
}

ZtString ZtAddress::hexvalue() const {
  uint32_t v = static_cast<uint32_t>(m_value);
  ZtString s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    s.hexvalue(static_cast<char>((v >> shift) & 0xFF));
    if (shift) s += '.';
  }
  return s;
}

bool ZtAddress::isaddress(const ZtString& text) {
  const char* p = text.value();
  int n = text.length();
  if (n == 0) return false;
  int i = 0;
  for (int g = 0; g < 4; ++g) {
    int byte = 0;
    if (!readGroup(p, n, i, byte)) return false;
    if (g < 3) {
      if (i >= n || p[i] != '.') return false;
      ++i;
    }
  }
  return i == n;
}

ZtAddress ZtAddress::hostname(const ZtString& name) {
  // A name holding a NUL byte would be resolved as a shorter, different name.
  if (static_cast<int>(std::strlen(name.value())) != name.length()) return ZtAddress();
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(name.value(), nullptr, &hints, &results) != 0 || !results) return ZtAddress();
  ZtAddress found;
  for (addrinfo* r = results; r; r = r->ai_next) {
    if (r->ai_family != AF_INET || !r->ai_addr || r->ai_addrlen < sizeof(sockaddr_in)) continue;
    sockaddr_in sin;
    std::memcpy(&sin, r->ai_addr, sizeof sin);
    found = ZtAddress(static_cast<int>(ntohl(sin.sin_addr.s_addr)));
  }
  freeaddrinfo(results);
  return found;
}

std::ostream& operator<<(std::ostream& out, const ZtAddress& a) {
  return out << a.stringvalue();
}

ZtDebug& operator<<(ZtDebug& out, const ZtAddress& a) { return out << a.stringvalue(); }
