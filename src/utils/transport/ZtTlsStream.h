#ifndef ZT_TLS_STREAM_H
#define ZT_TLS_STREAM_H

#include <cstddef>
#include <memory>
#include <string>

#include "utils/diag/ZtError.h"
#include "utils/transport/ZtTlsContext.h"

struct ssl_st;

// What a verified peer certificate tells: the user it was issued to (its
// subject's common name) and its serial number in upper-case hexadecimal.
struct ZtTlsPeer {
  bool verified = false;  // a certificate was presented and checked out
  std::string user;
  std::string serial;
  long long notAfter = 0;  // when the certificate expires (seconds since 1970; 0 unknown)
  std::string why;        // when not verified: the reason
};

// The TLS session of one stream socket, without waiting: each call does
// what the socket allows now and tells what it waits for, so that one
// thread can drive many sessions from one readiness loop, and a blocking
// caller waits for the socket itself before it calls again.  The socket
// stays its owner's; the session never closes it.
//
// A failure is told once, here, for every caller: a step that answers
// kFailed leaves in errno the system's number for it (errorNumber()), and
// failure() is the error record that stands for it.
class ZtTlsStream {
 public:
  // What a step gave besides bytes.
  enum Step : long {
    kWantRead = -3,   // call again once the socket is readable
    kWantWrite = -4,  // call again once the socket is writable
    kFailed = -1,     // the session is broken (error() tells why)
  };

  // A session on socket fd of the context's side; null when OpenSSL could
  // not make one (why tells).
  static std::unique_ptr<ZtTlsStream> make(std::shared_ptr<ZtTlsContext> context, int fd, std::string& why);
  ~ZtTlsStream();
  ZtTlsStream(const ZtTlsStream&) = delete;
  ZtTlsStream& operator=(const ZtTlsStream&) = delete;

  // Goes on with the handshake: 1 once it is complete (the peer is known
  // then), else kWantRead, kWantWrite or kFailed.  The last flight of a
  // TLS 1.3 handshake waits in the socket (corked) until the next write
  // takes it along, or a read would wait.
  long handshake();
  bool established() const { return m_established; }
  // Whether the handshake resumed an earlier session of the context.
  bool resumed() const { return m_resumed; }
  // Reads up to n bytes: the count, 0 at the peer's end of the stream, or
  // a step.
  long read(void* out, size_t n);
  // Writes up to n bytes (a part of them may be taken): the count or a
  // step.
  long write(const void* data, size_t n);
  // Whether the session holds bytes already decrypted that read() gives
  // without the socket becoming readable.
  bool pending() const;
  // Ends the session in order: a close_notify is sent if the socket takes
  // it now (nothing is waited for, and nothing read).  A peer that gets it
  // knows that nothing it sent after the last answer was read.
  void close();
  // Whether the peer ended the session in order: its close_notify came,
  // not merely the end of the stream.
  bool endedByPeer() const;

  // The peer's certificate, as checked during the handshake.
  const ZtTlsPeer& peer() const { return m_peer; }
  // The last failure in words: the step, then OpenSSL's or the system's
  // reason ("read: Connection reset by peer").
  const std::string& error() const { return m_error; }
  // The system's error number of the last failure, also left in errno by
  // the step that failed: the socket's own when the socket failed (say
  // ECONNRESET), EPIPE when the peer ended the session or the connection
  // before a handshake or a write was done, EPROTO when TLS itself failed
  // (a damaged record, an alert, a certificate refused).  0 before any.
  int errorNumber() const { return m_errno; }
  // The error record of a TLS failure: "openssl error: " and why.
  static ZtError failure(const std::string& why);
  // The same for this session's last failure.
  ZtError failure() const { return failure(m_error); }

 private:
  ZtTlsStream(std::shared_ptr<ZtTlsContext> context, void* ssl);
  long step(int rc, const char* what, bool endFails);
  long failed(int number, const std::string& why);
  // OpenSSL's call at each step of the handshake.
  static void onState(const ssl_st* ssl, int where, int value);
  // Corks the socket, or lets what it holds go (errno kept).
  void hold(bool on);

  std::shared_ptr<ZtTlsContext> m_context;
  void* m_ssl;
  int m_fd;
  bool m_blocking = false;  // the socket blocks
  bool m_held = false;      // the socket is corked
  bool m_established = false;
  bool m_resumed = false;
  bool m_closeNotify = false;  // the peer's close_notify came
  ZtTlsPeer m_peer;
  std::string m_error;
  int m_errno = 0;
};

#endif
