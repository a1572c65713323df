#ifndef ZT_HOSTNAME_H
#define ZT_HOSTNAME_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// A host name or dotted address with a port (0 for none) and an id (-1 for
// none); record type 63, XML "host_name".
//
// Record form: host (tag 1, string; XML "host"), port (tag 2, int; "port"),
// id (tag 3, int; "id").
class ZtHostname : public ZtPack {
 public:
  // Empty host, port 0, id -1.
  ZtHostname();
  // The whole text is the host (no port is split off); port 0, id -1.
  explicit ZtHostname(const ZtString& host);
  // Id -1.
  ZtHostname(const ZtString& host, int port);
  ZtHostname(const ZtString& host, int port, int id);
  // Copy host, port and id.
  ZtHostname(const ZtHostname& other);
  ZtHostname& operator=(const ZtHostname& other);
  ~ZtHostname() override;
  void copy(const ZtHostname& other);

  // Both parse "host[:port]": the host is everything before the first ":"
  // (the whole text when there is none); the port is the decimal number at
  // the start of the rest (leading blanks and a sign allowed), 0 when there
  // is no ":" or no digits.  The id is not changed.
  ZtHostname& operator=(const ZtString& text);
  void value(const ZtString& text);
  // The host, followed by ":" and the port when the port is not 0.
  ZtString value() const;

  const ZtString& host() const { return m_host; }
  void host(const ZtString& h) { m_host = h; }
  int port() const { return m_port; }
  void port(int p) { m_port = p; }
  int id() const { return m_id; }
  void id(int i) { m_id = i; }

  ZT_RECORD(Hostname)
  ZT_PACK_FIELDS(ZtHostname, ZtPack)

 private:
  ZtString m_host;
  int m_port;
  int m_id;
};

#endif
