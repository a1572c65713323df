#ifndef ZT_DAEMON_H
#define ZT_DAEMON_H

#include <functional>
#include <memory>
#include <vector>

#include "common/messaging/ZtCaller.h"
#include "utils/base/ZtString.h"
#include "utils/net/ZtAddress.h"
#include "utils/transport/ZtServer.h"

class ZtConnection;
class ZtMessage;
class ZtTlsContext;
struct ZtTlsPeer;

// A listening server that serves message envelopes.  eventloop() takes one
// ready connection at a time, receives one message from it, applies the
// farm-domain restriction (client flag restrict_domain, 0x80), fills in a
// missing MAC address from the peer's address, and hands the message to
// eventhandler(); raw streams (types 4 and 7) go to connhandler() instead.
// A subclass supplies eventhandler() and answers with reply().
//
// Diagnostics go to the debug stream under the verbosity bits 0x2000
// (errors), 0x4000 (warnings) and 0x100000 (information).  One thread runs
// a daemon; the library starts none, unless readers() asks for them.
class ZtDaemon : public ZtServer {
 public:
  // No entries, no log name.
  ZtDaemon();
  ~ZtDaemon() override;

  // Called for every message that passed the loop's rules, with the
  // message's tag.  The message and the connection belong to the loop.
  virtual void eventhandler(int tag, ZtMessage& message, ZtConnection& connection) = 0;
  // Called for every raw stream connection; does nothing by default.
  virtual void connhandler(ZtConnection& connection);

  using ZtServer::openport;
  // Add one entry and open the table.  When the server is not active
  // afterwards, "ERROR: <error text>" is written under 0x2000 and the
  // process ends with exit status 1, unless exitOnOpenFailure(false) was
  // set, in which case false is returned with the reason in error().
  bool openport(int address, int port, int type);
  bool openport(int address, int port);  // tcp
  bool openport(int port);               // any address, tcp

  // Whether a failed openport() ends the process (true for a new daemon).
  void exitOnOpenFailure(bool on) { m_exitOnOpenFailure = on; }
  bool exitOnOpenFailure() const { return m_exitOnOpenFailure; }

  // Serves up to passes connections (-1: without end).  Result: the number
  // of messages and raw streams handled; 0 when a limited loop meets a wait
  // in which nothing arrived; -1 when the wait failed.  A failed receive, a
  // message of tag 0 and one refused by the domain rule are not counted.
  // With a size limit set, the loop ends after the first connection whose
  // byte count reached it.
  int eventloop(int passes);

  // Serves the stream entries (type 1) off the loop: one thread of the
  // daemon's own accepts every connection and moves its bytes without
  // waiting on any one peer, and count threads inflate and decode each
  // request once it is whole and encode the answers (0, the default:
  // everything on the loop).  A request is handed to eventhandler() on the
  // loop, under the same rules, in the order the requests became whole;
  // datagrams and raw streams are served on the loop as without readers.
  // A pass of eventloop() then waits at most timeout() for one request to
  // be whole; the size limit counts the bytes of the request.
  //
  // A connection that has not delivered a whole request within
  // requestTime() of its accept is closed, and so is one whose answers
  // have not all left within requestTime() after they were given.  The
  // connections still sending their requests leave descriptors to the
  // rest of the process (the limit less an eighth of it, at least 64):
  // beyond that, the one that has waited longest is closed to make room.
  // When the process has no descriptor left at all, a peer is closed at
  // once, and "WARNING: out of descriptors ..." is written under 0x4000, at
  // most once a minute.  The threads block every signal; they end with the
  // daemon (requests still arriving are dropped, answers still leaving get
  // two seconds).  Set once, before eventloop() first runs.
  void readers(int count);
  int readers() const;

  // The server side of the secure stream entries (type 5, ssl_tcp), which
  // the readers serve as they serve tcp entries, with a TLS handshake
  // first (it counts against requestTime(), like the request it brings).
  // Without readers or without a context, such an entry moves nothing.
  // Each request on a secure connection is served only when the client
  // presented a certificate that the context's issuers signed, that is
  // still valid, and that check (when set) accepts; the message's user is
  // then the certificate's.  Every other request is answered with a
  // refusal (tag 3), which the API reads as error 2054, "access denied".
  // A secure connection carries one request after another: once its
  // answers are gone it waits for the next as a new connection waits for
  // its first (requestTime(), 15 s at most), and the certificate and the
  // check are judged again for each.  A connection that holds nothing of
  // a request when it is closed (idle, or the daemon ending) ends its
  // session with a close_notify: its client then knows that anything it
  // sent since its last answer was not read.
  // Set before eventloop() first runs; check runs on the loop.
  void tls(std::shared_ptr<ZtTlsContext> server, std::function<bool(const ZtTlsPeer&)> check = nullptr);

  // How long, in milliseconds, an accepted stream connection of the
  // readers may take to deliver its whole request (and its answers to
  // leave); 30000 unless set.  At least 1.
  void requestTime(int ms);
  int requestTime() const { return m_requestMs; }

  // Answers the stream connection that eventhandler() is serving.  With
  // readers, the message is stamped at once, packed and sent by the
  // readers after eventhandler() returns (the loop goes on meanwhile),
  // after any answer given before on that connection, and the connection
  // is closed after the last; send failures are written as reply() writes
  // them.  Without readers, or for another connection: reply() at once.
  // freed, when given, is called once the answers to the connection are
  // sent and freed (with readers, on a reader's thread: it must touch
  // nothing the loop uses).
  void replyLater(std::unique_ptr<ZtMessage> message, ZtConnection& connection,
                  std::function<void()> freed = nullptr);

  // Who sent the request that eventhandler() is serving on connection: on
  // the secure stream the user of its credential; else the account owning
  // the peer's socket as the kernel told it when the connection was
  // accepted, before anything was read (not known for datagrams, for peers
  // beyond loopback and for sockets already closing; ZtCaller::seen says
  // what was seen).
  ZtCaller caller(ZtConnection& connection) const;

  // Stamps the machine's primary MAC address (ZtClient::currentmacaddress)
  // on message, packs it and sends it on connection; true when some bytes
  // went out.  A stream send that fails writes "ERROR: unable to reply -
  // <error text>" under 0x2000.
  bool reply(ZtMessage& message, ZtConnection& connection);

  // Answers one waiting client of a class-2 entry with a tag-5 reply
  // (version 350) without waiting for one; peer receives its address.  True
  // when a client was answered.
  bool reject(ZtAddress& peer);

  // The byte count after which eventloop() ends (process-wide; -1: none).
  static void setSizeLimit(int limit);
  static int sizelimit;

  // Sends standard output, standard error and the debug stream to the file
  // name (appending) and remembers it with the number of logs to keep.  An
  // empty name does nothing; "stdout" and "stderr" redirect nothing.
  void redirectOutput(const ZtString& name, int keep);
  // Deletes the numbered logs (name.0 to name.52) beyond the newest keep.
  void manageLogs();
  // Writes every entry's address, port and type and the MAC address under
  // 0x100000.
  void display();

  const ZtString& logname() const { return m_logname; }
  int logskeep() const { return m_keep; }

 private:
  bool openFailed(bool ok);
  // What the loop does with a received message (the rules, then
  // eventhandler()); whether it counts as handled.
  bool deliver(ZtMessage& message, ZtConnection& connection, bool restrictDomain);
  int threadedLoop(int passes, bool restrictDomain);

  struct Readers;
  std::unique_ptr<Readers> m_readers;
  // The connection eventhandler() serves now, with the answers it gave it
  // by replyLater(); null outside a threaded pass.
  struct Serving {
    ZtConnection* connection = nullptr;
    const ZtCaller* caller = nullptr;  // learned at accept
    std::vector<std::unique_ptr<ZtMessage>> answers;
    std::vector<std::function<void()>> freed;
  };
  Serving* m_serving = nullptr;

  // Whether a request on a secure connection may be served.
  bool admitted(const ZtConnection& connection) const;

  std::shared_ptr<ZtTlsContext> m_tls;
  std::function<bool(const ZtTlsPeer&)> m_credentialCheck;
  int m_requestMs = 30000;
  ZtString m_logname;
  int m_keep = 0;
  bool m_exitOnOpenFailure = true;
};

// Orders two file paths by modification time, newest first: 1 when a is
// older than b, -1 when newer, 0 when equal.
int zt_daemon_filecmp(const ZtString* a, const ZtString* b);

#endif
