#ifndef ZT_CONNECTION_H
#define ZT_CONNECTION_H

#include <memory>
#include <string>

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtMacAddress.h"

class ZtMacAddressList;
class ZtTlsContext;
class ZtTlsStream;

// Transport types; the numbers travel in settings and host records.
enum ZtTransportType {
  ZT_TRANSPORT_TCP = 1,          // stream, compressed stream frame
  ZT_TRANSPORT_UDP = 2,          // datagram, datagram frame
  ZT_TRANSPORT_RAW_TCP = 4,      // stream of raw bytes, no frame
  ZT_TRANSPORT_SSL_TCP = 5,      // stream, the tcp frame inside TLS
  ZT_TRANSPORT_MULTICAST = 6,    // multicast datagram (listening entries only)
  ZT_TRANSPORT_SSL_RAW_TCP = 7,  // reserved: connects like tcp, moves nothing
};

// One IPv4 socket to one peer, moving one byte buffer per call in the
// shape of its type: a zlib-compressed stream frame (tcp), a datagram frame
// (udp) or raw stream bytes (raw_tcp); see ZtFrame.h for the frames.
//
// Every step of a transfer first waits for the socket to be ready: a stream
// frame step at most max(1000, timeout / 5) ms, a raw send step
// max(1000, timeout / 2) ms, a datagram receive and the first raw receive
// step the whole time-out.  Every failure leaves its number (and values)
// in error(): send answers -1 (stream types) or 0 (datagram), receive null.
//
// A stream frame is read with as few system calls as it allows: the first
// read of a frame takes up to kReadAhead bytes, header and body together.
// Bytes that arrived beyond the frame (a peer that sent frames back to
// back) are kept and read first by the next receive on this connection;
// they are lost only when the connection goes first.
//
// The secure stream (ssl_tcp) carries the tcp frames unchanged inside a
// TLS session (ZtTlsContext.h): the connection makes its handshake right
// after connecting, within the time-out, and its failures carry the
// "openssl ..." numbers (2, 22 to 26) in place of the tcp ones.
//
// A connection is used by one thread; it cannot be copied.
class ZtConnection : public ZtBase {
 public:
  // The one-time transport start-up (ZtTransportInit.h); every constructor
  // runs it first.
  static void init();

  // No peer: type tcp, time-out 30000 ms, no socket, not active.
  ZtConnection();
  // Wraps an existing socket (an accepted stream or a server's datagram
  // socket); active at once.  Owns the socket for the stream types 1, 4, 5
  // and 7; a datagram socket (2, 6) stays the server's.
  ZtConnection(int sock, int type, int timeout);
  // A peer by host name or dotted IPv4 address and port.  The stream types
  // 1, 4, 5 and 7 connect at once (active() tells whether that worked);
  // a datagram connection makes its socket at its first send or receive.
  ZtConnection(const ZtString& host, int port, int type, int timeout);
  // A secure stream (type 5) to a peer, with the client side of tls;
  // active() once connected and the handshake is complete.  Without a
  // context, the connection fails with error 2.
  ZtConnection(const ZtString& host, int port, int timeout, std::shared_ptr<ZtTlsContext> tls);
  // Releases as release() does.
  ~ZtConnection() override;
  ZtConnection(const ZtConnection&) = delete;
  ZtConnection& operator=(const ZtConnection&) = delete;

  // The transport type.
  int type() const override { return m_type; }

  // Sends n bytes at data as one frame of the connection's type.  Answers
  // the body bytes sent (for tcp the compressed size, the 9 header bytes
  // not counted); -1 for the stream types and 0 for udp on failure.  The
  // reserved types send nothing and answer 0.
  int send(const char* data, int n);
  // Receives one frame (tcp, udp) or what raw bytes arrive (raw_tcp) into a
  // new array that the caller releases with delete[]; length is set to its
  // size.  Null on failure.
  char* receive(int& length);

  // Closes the socket when active and owned; not active afterwards.  The
  // descriptor number stays.  Always true.
  bool release();

  // Whether a stream connection may carry another exchange now: it is
  // active, nothing of an earlier frame is left unread, and the socket
  // announces nothing (no bytes, no end, no error).
  bool quiet() const;
  // Whether the peer of a secure stream ended its session in order (a
  // close_notify came); see ZtTlsStream::close().
  bool endedByPeer() const;

  int handle() const { return m_sock; }
  int sock() const { return m_sock; }
  // Body bytes moved so far: sent (tcp: compressed) and received (inflated).
  long long handled() const { return m_handled; }
  int timeout() const { return m_timeout; }
  void timeout(int ms) { m_timeout = ms; }
  const ZtError& error() const { return m_error; }
  bool active() const { return m_active; }
  ZtAddress address() const { return m_address; }
  void address(const ZtAddress& a) { m_address = a; }
  int port() const { return m_port; }
  void port(int p) { m_port = p; }
  const ZtString& host() const { return m_host; }
  // Also blanks the address, so that the next datagram send resolves host.
  void host(const ZtString& h);
  int version() const { return m_version; }
  void version(int v) { m_version = v; }
  int id() const { return m_id; }
  // The TLS session of a secure stream; null for the other types.  A
  // server that made the session of an accepted socket hands it over
  // (the connection's type becomes 5).
  ZtTlsStream* tls() const { return m_tls.get(); }
  void tls(std::unique_ptr<ZtTlsStream> session);
  // "tcp", "udp", "raw_tcp", "ssl_tcp", "ssl_raw_tcp" or "unknown".
  ZtString stringtype() const;

  // The largest body, in bytes, that a receive accepts from a peer (the
  // inflated size of a stream frame, a datagram body, the bytes of one raw
  // receive).  Process-wide; 256 MiB unless set.  Values are held between
  // 1 and ZtCompress::kMaxInflated.
  static const int kDefaultMaxMessageSize = 256 * 1024 * 1024;
  // The most a stream receive reads before it knows the frame's length.
  static const int kReadAhead = 8192;
  static int maxMessageSize();
  static void maxMessageSize(int bytes);

  // The MAC address of the primary Ethernet interface; blank when none.
  static ZtMacAddress primarymacaddress();
  // Empties list and fills it with the addresses of every Ethernet
  // interface; true when at least one was examined and the lookup worked.
  static bool getAllMacAddresses(ZtMacAddressList& list);
  // Blank: the machine's own address is not looked up.
  static ZtAddress primaryaddress();

 private:
  bool connectStream();
  bool handshake(std::shared_ptr<ZtTlsContext> tls);
  // One TLS step of at most ms: bytes moved, 0 at end, kStep... values.
  long tlsRead(char* out, size_t n, int ms);
  long tlsWrite(const char* data, size_t n, int ms);
  int sendTcp(const char* data, int n);
  int sendUdp(const char* data, int n);
  int sendRawTcp(const char* data, int n);
  // The receive paths hold what they read until receive() hands it over.
  std::unique_ptr<char[]> receiveTcp(int& length);
  std::unique_ptr<char[]> receiveUdp(int& length);
  std::unique_ptr<char[]> receiveRawTcp(int& length);
  int streamStepWait() const;
  // One read of the stream for a receive: bytes kept from an earlier
  // receive first, then the socket (see readStep in the source).
  long pull(char* out, size_t n, int ms, bool waitFirst);
  bool openDatagramSocket();
  void closeSocket();
  void fail(int number);
  void fail(int number, const char* name, const ZtString& value);

  int m_id;
  bool m_active;
  int m_type;
  ZtString m_host;
  int m_port;
  int m_timeout;
  ZtAddress m_address;
  int m_version;
  ZtError m_error;
  int m_sock;
  bool m_owns;
  long long m_handled;
  // Stream bytes read beyond the last frame received, in arrival order.
  std::string m_ahead;
  std::unique_ptr<ZtTlsStream> m_tls;
};

// Waits until sock is readable (mode 1) or writable (any other mode), at
// most ms milliseconds.  False when it became ready; true when it did not
// (time-out or failure; a failure is also printed on standard error).
bool checkpoint(int sock, int ms, int mode);

#endif
