#ifndef ZT_SERVER_H
#define ZT_SERVER_H

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtMacAddress.h"
#include "utils/net/ZtMacAddressList.h"

class ZtConnection;

// One row of a server's listening table.  Addresses are IPv4 in host byte
// order; 0 means any address (or no group).  After opening, port and
// address hold what was actually bound.
struct ZtPortEntry {
  int port = 0;
  int address = 0;
  int group = 0;     // multicast group, type 6 only
  int socket = -1;   // -1 until opened
  int type = 1;      // ZtTransportType: 1 tcp, 2 udp, 4 raw_tcp, 5 ssl_tcp,
                     // 6 multicast_udp, 7 ssl_raw_tcp
  int cls = 1;       // bit set for readiness waits; bit 2 is served only on request
  bool once = false; // its bind is tried once: a port held is not waited for
};

// A table of listening sockets: stream sockets that accept connections and
// datagram sockets (plain or joined to a multicast group) that receive
// messages.  service() waits until an entry is readable and hands out a
// ZtConnection for it.  Type 85; not a record.
//
// Failures leave their number in error(): 1039 wait failed, 1040 accept
// failed, 1041 udp socket, 1043 tcp socket, 1044/1045 socket time-outs,
// 1046 bound address not read back, 1047 listen, 1048 udp bind,
// 1049 type 5/7 bind, 1050 tcp bind.
//
// Diagnostics go to the debug stream under bit 0x100000 of the verbosity
// mask.  One thread uses a server; the bind retry and the empty-table wait
// sleep on it.
class ZtServer : public ZtBase {
 public:
  static constexpr int kMaxEntries = 128;

  // An empty table.
  ZtServer();
  // A tcp entry for port on any address; nothing is opened yet.
  explicit ZtServer(int port);
  // A tcp entry for address (host order) and port; nothing is opened yet.
  ZtServer(int address, int port);
  ZtServer(const ZtServer&) = delete;
  ZtServer& operator=(const ZtServer&) = delete;
  // release().
  ~ZtServer() override;

  int type() const override;  // 85

  // Appends an entry with socket -1 and gives its index; -1 when the table
  // already holds kMaxEntries entries (nothing is added).
  int addport(int address, int group, int port, int type, int cls);
  int addport(int address, int group, int port, int type);  // class 1
  int addport(int address, int port, int type);             // group 0, class 1

  // Opens every entry in table order; false at the first that fails (an
  // entry that is already open counts as a failure).  A bind that fails is
  // retried every 10 seconds for 600 seconds before the entry fails.
  bool openport();
  // The entry at index tries its bind once when opened: a port that
  // another program holds fails at once instead of being waited for.
  void bindOnce(int index);
  // The index of the entry whose opening failed last; -1 when none did.
  int failedEntry() const { return m_failed; }
  // Each adds one entry, then calls openport().  False when the entry cannot
  // be added.
  bool openport(int address, int group, int port, int type);
  bool openport(int address, int port, int type);
  bool openport(int address, int port);  // tcp
  bool openport(int port);               // any address, tcp

  // Waits at most timeout() for a readable entry of class cls and gives a
  // new connection for it, owned by the caller: an accepted stream
  // (time-out 30000 ms, peer address and port set, owns its socket), or a
  // connection that shares the entry's datagram socket (not owned, so
  // deleting it leaves the entry open).  Null when nothing was ready
  // (status() -2), the wait failed (status() -1, error 1039) or accept
  // failed (error 1040).  With cls 2 only entries with class bit 2 are
  // served; with any other cls an entry without bit 2 comes first, then
  // one that shares a bit with cls.  An empty table sleeps 1 second.
  ZtConnection* service(int cls);
  // One look without waiting: is the socket of an entry whose class shares
  // a bit with cls readable?
  bool ready(int cls);

  // Closes every entry's socket that is still open (also one left by an
  // entry that failed to open); the server is no longer active.  Entries
  // keep their descriptor numbers.  True.
  bool release();
  // release() with a shutdown for reading and writing before each close.
  bool cleanup();

  bool active() const { return m_active; }
  int status() const { return m_status; }
  const ZtError& error() const { return m_error; }
  int timeout() const { return m_timeout; }
  void timeout(int ms) { m_timeout = ms; }
  int length() const { return m_count; }
  // Entry fields; 0 (-1 for sock) for an index outside the table.
  int port(int index) const;
  int address(int index) const;
  int sock(int index) const;
  // The entry's class bits; 0 for an index outside the table.
  int portclass(int index) const;
  // "tcp", "udp", "raw_tcp", "ssl_tcp", "multicast_udp", "ssl_raw_tcp" or
  // "unknown".
  ZtString porttype(int index) const;
  const ZtString& host() const { return m_host; }
  const ZtMacAddress& macaddr() const { return m_macaddr; }
  const ZtMacAddressList& macaddrs() const { return m_macaddrs; }

 protected:
  // The entry's transport type (ZtTransportType); 0 outside the table.
  int entrytype(int index) const;
  // service() for the entry at index once it is known to be readable:
  // accepts its peer or shares its datagram socket.  Null for an index
  // outside the table or an entry not open, and when accept failed (error
  // 1040).
  ZtConnection* take(int index);

  ZtError m_error;
  int m_status = 0;

 private:
  void init();
  void takeHostName();
  bool openStream(ZtPortEntry& e);
  bool openDatagram(ZtPortEntry& e);
  bool bindRetrying(ZtPortEntry& e, int errorNumber, const char* what, bool withErrorText);
  bool readBack(ZtPortEntry& e);
  int wait(int cls);
  bool closeAll(bool shut);

  ZtString m_host;
  int m_timeout = 30000;
  bool m_active = false;
  int m_backlog = 255;
  ZtPortEntry m_entries[kMaxEntries];
  // Which entry sockets this server still has to close; the descriptor
  // numbers stay in the entries after closing.
  bool m_open[kMaxEntries] = {};
  int m_count = 0;
  int m_failed = -1;
  ZtMacAddress m_macaddr;
  ZtMacAddressList m_macaddrs;
};

#endif
