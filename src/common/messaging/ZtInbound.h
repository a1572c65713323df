#ifndef ZT_INBOUND_H
#define ZT_INBOUND_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/messaging/ZtCaller.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtStreamDecoder.h"

class ZtTlsContext;
class ZtTlsStream;

// One accepted stream connection of a daemon, from its accept to its close:
// the connection that the daemon's handler is given, what is known of the
// peer, the request's bytes as they arrive and the answers' bytes as they
// leave.  Whoever holds the object owns the socket; deleting it closes it.
//
// What is known of the peer is learned once, at accept, from the kernel,
// and never from what the peer writes: its address and port, and the
// caller (the account owning a loopback peer's socket).  Anything else the
// daemon comes to know of who the caller is (a credential checked on a
// secure connection) belongs here too, so that every request on the
// connection is served knowing the same caller.
class ZtInbound {
 public:
  using Clock = std::chrono::steady_clock;

  // Accepts one waiting peer of the listening socket listener; the new
  // socket is non-blocking and close-on-exec, and its caller is asked of
  // the kernel (ZtCaller::ofSocket).  Requests of up to maxLength
  // inflated bytes are taken.  Null when none was accepted, with errno
  // saved in error.
  static std::unique_ptr<ZtInbound> accept(int listener, int64_t maxLength, int& error);
  // Takes over a connection accepted elsewhere (its socket is made
  // non-blocking).
  ZtInbound(std::unique_ptr<ZtConnection> connection, int64_t maxLength);
  ~ZtInbound();
  ZtInbound(const ZtInbound&) = delete;
  ZtInbound& operator=(const ZtInbound&) = delete;

  int fd() const { return m_connection->sock(); }
  // The connection handlers are given (type tcp, the peer's address and
  // port set, the library's 30000 ms time-out).
  ZtConnection& connection() { return *m_connection; }
  // The request as it arrives.
  ZtStreamDecoder& request() { return m_request; }
  // The answers' frames, and how many of their bytes went out.
  std::string& answers() { return m_answers; }
  size_t sent() const { return m_sent; }
  void sent(size_t bytes) { m_sent += bytes; }
  // Called once the answers are gone and the connection is closed.
  std::vector<std::function<void()>>& freed() { return m_freed; }
  // Readies the connection for its next request once the answers are
  // gone: the request and the answers start empty again, and the freed
  // calls due are handed back.  Who the caller is stays.
  std::vector<std::function<void()>> next();

  // Who sent the requests of this connection.
  const ZtCaller& caller() const { return m_caller; }
  void caller(const ZtCaller& c) { m_caller = c; }

  // Until when the request, or the answers, may take.
  Clock::time_point deadline() const { return m_deadline; }
  void deadline(Clock::time_point t) { m_deadline = t; }

  // Makes the connection a secure stream: a TLS session of the server
  // context on the socket, its handshake still to come (the connection's
  // type becomes ssl_tcp).  False with the reason in why.
  bool secure(std::shared_ptr<ZtTlsContext> context, std::string& why);
  // The TLS session; null for a tcp connection.
  ZtTlsStream* tls() const;

  // Puts the socket in blocking mode (for a handler that answers on the
  // connection itself) or back in non-blocking mode; false when that
  // failed.
  bool blocking(bool on);

 private:
  std::unique_ptr<ZtConnection> m_connection;
  int64_t m_maxLength;
  ZtStreamDecoder m_request;
  std::string m_answers;
  size_t m_sent = 0;
  std::vector<std::function<void()>> m_freed;
  ZtCaller m_caller;
  Clock::time_point m_deadline;
};

#endif
