#pragma once

#include <cstdint>
#include <string>

typedef struct ssl_st SSL;

namespace network {
namespace tls {

// The agent's one TLS client set-up, made on first use: peers are checked
// against the system's certificate folder (/etc/ssl/certs: hashed names;
// a certificate found there is trusted as it is, an intermediate
// included), and the destination's name against its certificate. Sessions
// the destination hands out are kept, one per destination, and offered on
// the next connection to it.

// A TLS session for a connected, non-blocking socket |fd| to |host|:|port|
// (an address or a name; the certificate must name it), offering
// "http/1.1" by ALPN unless |offerAlpn| is false. Reads and writes never
// raise SIGPIPE. Null when OpenSSL cannot make one.
SSL* open(int fd, const std::string& host, uint16_t port, bool offerAlpn);

// Frees |ssl| (not its socket). |notify|: sends the peer a close_notify
// first, as far as the socket takes it at once.
void close(SSL* ssl, bool notify);

// Bytes the session has handed to its socket so far.
uint64_t bytesWritten(SSL* ssl);

}  // namespace tls
}  // namespace network
