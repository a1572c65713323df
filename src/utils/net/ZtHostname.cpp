/*
 * Holds a host with its port and id as a record: the field table names the three tagged fields
 * that copy() duplicates, the constructors default port to 0 and id to -1, and value() turns
 * "host[:port]" text into host and port and back.
 */
#include "utils/net/ZtHostname.h"

// Tags and kinds are written to the wire: never renumber.
const ZtFieldTable<ZtHostname>& ZtHostname::fields() {
  static const ZtFieldTable<ZtHostname> t{
      {1, "host", &ZtHostname::m_host},
      {2, "port", &ZtHostname::m_port},
      {3, "id", &ZtHostname::m_id},
  };
  return t;
}

ZtHostname::ZtHostname() : m_port(0), m_id(-1) {}

ZtHostname::ZtHostname(const ZtString& host) : m_host(host), m_port(0), m_id(-1) {}

ZtHostname::ZtHostname(const ZtString& host, int port) : m_host(host), m_port(port), m_id(-1) {}

ZtHostname::ZtHostname(const ZtString& host, int port, int id)
    : m_host(host), m_port(port), m_id(id) {}

// Port and id get defaults first, so they hold defined values until copy() fills all three fields
// from other.
ZtHostname::ZtHostname(const ZtHostname& other) : ZtPack(other), m_port(0), m_id(-1) {
  copy(other);
}

ZtHostname& ZtHostname::operator=(const ZtHostname& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}

ZtHostname::~ZtHostname() = default;

void ZtHostname::copy(const ZtHostname& other) { fields().copy(*this, other); }

ZtHostname& ZtHostname::operator=(const ZtString& text) {
  value(text);
  return *this;
}

void ZtHostname::value(const ZtString& text) {
  int n = text.length();
  int colon = 0;
  while (colon < n && text.get(colon) != ':') ++colon;
  // Taken apart before assigning, since text may be this record's own host.
  ZtString host = text.substr(0, colon);
  // For "web:8080" colon is 3, giving host "web" and port 8080; for "web" colon equals n and the
  // port is 0.
  int port = colon < n ? text.substr(colon + 1, n).integervalue() : 0;
  m_host = host;
  m_port = port;
}

ZtString ZtHostname::value() const {
  ZtString s(m_host);
  // Port 0 is left out, so "web:0" reads back as "web".
  if (m_port != 0) {
    s += ':';
    s += m_port;
  }
  return s;
}
