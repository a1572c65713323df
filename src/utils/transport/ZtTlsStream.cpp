#include "utils/transport/ZtTlsStream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <utility>

#include "utils/diag/ZtErrorNumbers.h"

namespace {

SSL* asSsl(void* p) { return static_cast<SSL*>(p); }

// The subject's common name; empty when it has none or it holds a NUL byte.
std::string commonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return std::string();
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n <= 0) return std::string();
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  if (name.find('\0') != std::string::npos) return std::string();
  return name;
}

std::string serialText(X509* cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  if (!bn) return std::string();
  char* hex = BN_bn2hex(bn);
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

long long expiry(X509* cert) {
  struct tm when {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) != 1) return 0;
  return static_cast<long long>(timegm(&when));
}

}  // namespace

std::unique_ptr<ZtTlsStream> ZtTlsStream::make(std::shared_ptr<ZtTlsContext> context, int fd, std::string& why) {
  ERR_clear_error();
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context->native()));
  if (!ssl) {
    why = ZtTlsContext::lastError("no TLS session");
    return nullptr;
  }
  if (SSL_set_fd(ssl, fd) != 1) {
    why = ZtTlsContext::lastError("no TLS session");
    SSL_free(ssl);
    return nullptr;
  }
  // Each write is a whole record, and a handshake's last flight is
  // followed at once by a request or an answer: held back until the peer
  // acknowledged the one before (Nagle's algorithm), each would cost a
  // round trip.  (Not a TCP socket: nothing to change.)
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (context->isServer()) {
    SSL_set_accept_state(ssl);
  } else {
    SSL_set_connect_state(ssl);
    // Offered to the server; a session it does not take back (another
    // server, a restarted one, one past its time) costs a full handshake.
    if (SSL_SESSION* session = context->latestSession()) {
      SSL_set_session(ssl, session);
      SSL_SESSION_free(session);
    }
  }
  return std::unique_ptr<ZtTlsStream>(new ZtTlsStream(std::move(context), ssl));
}

ZtTlsStream::ZtTlsStream(std::shared_ptr<ZtTlsContext> context, void* ssl)
    : m_context(std::move(context)), m_ssl(ssl), m_fd(SSL_get_fd(asSsl(ssl))) {
  const int flags = fcntl(m_fd, F_GETFL);
  m_blocking = flags >= 0 && (flags & O_NONBLOCK) == 0;
  SSL_set_app_data(asSsl(ssl), this);
  SSL_set_info_callback(asSsl(ssl), &ZtTlsStream::onState);
}

// The last flight of a TLS 1.3 handshake (the client's Finished, the
// server's ticket) is held back until the first bytes of the conversation
// join it, so that both leave as one segment and wake the peer once: the
// socket is corked as that flight begins, and let go as soon as this side
// has written what followed or must wait for its peer (a read that finds
// nothing, or, on a blocking socket, any read).  The peer waits for
// nothing that is held back, so a cork can cost no round trip.  (Not a TCP
// socket: nothing to change, and hold() does nothing.)
void ZtTlsStream::onState(const ssl_st* ssl, int where, int value) {
  ZtTlsStream* stream = static_cast<ZtTlsStream*>(SSL_get_app_data(ssl));
  // The peer's own close_notify, told apart from a stream that merely
  // ended (which OpenSSL is set to take as one, but without an alert).
  if ((where & SSL_CB_READ_ALERT) && (value & 0xff) == SSL_AD_CLOSE_NOTIFY && stream) {
    stream->m_closeNotify = true;
    return;
  }
  // Told as the peer's Finished comes in: what this side writes from
  // then on is its last flight.
  if (!(where & SSL_CB_LOOP) || SSL_version(ssl) != TLS1_3_VERSION) return;
  const OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
  if (state != TLS_ST_CR_FINISHED && state != TLS_ST_SR_FINISHED) return;
  if (stream) stream->hold(true);
}

void ZtTlsStream::hold(bool on) {
  if (on == m_held) return;
  const int saved = errno;
  const int value = on ? 1 : 0;
  if (setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &value, sizeof value) == 0 || !on) m_held = on;
  errno = saved;
}

ZtTlsStream::~ZtTlsStream() {
  // A session that ends without a close_notify is struck from further
  // use by OpenSSL.  Every message here carries its own length, so an end
  // without one truncates nothing unseen; a session that never failed is
  // let go as ended, quietly (nothing written to a peer that may be gone),
  // and stays resumable.  One that failed is dropped.
  if (m_established && m_errno == 0) SSL_set_shutdown(asSsl(m_ssl), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(asSsl(m_ssl));
}

ZtError ZtTlsStream::failure(const std::string& why) {
  ZtError e(ZtErr::Openssl);
  e.set("ERROR", ZtString(why.c_str()));
  return e;
}

long ZtTlsStream::failed(int number, const std::string& why) {
  m_errno = number;
  m_error = why;
  errno = number;
  return kFailed;
}

// What the step of rc gave; endFails: the peer's end of the session is a
// failure of this step (a handshake or a write), not the end of the
// stream.
long ZtTlsStream::step(int rc, const char* what, bool endFails) {
  const int saved = errno;
  switch (SSL_get_error(asSsl(m_ssl), rc)) {
    case SSL_ERROR_WANT_READ: return kWantRead;
    case SSL_ERROR_WANT_WRITE: return kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      if (!endFails) return 0;
      return failed(EPIPE, std::string(what) + ": the peer ended the session");
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (saved != 0) return failed(saved, std::string(what) + ": " + std::strerror(saved));
      return failed(EPIPE, std::string(what) + ": the peer closed the connection");
    default: return failed(EPROTO, std::string(what) + ": " + ZtTlsContext::lastError("TLS failure"));
  }
}

long ZtTlsStream::handshake() {
  if (m_established) return 1;
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_do_handshake(asSsl(m_ssl));
  if (rc != 1) {
    hold(false);
    return step(rc, "handshake", true);
  }
  m_established = true;
  m_resumed = SSL_session_reused(asSsl(m_ssl)) == 1;
  if (m_resumed) m_context->counted();
  X509* cert = SSL_get1_peer_certificate(asSsl(m_ssl));
  if (!cert) {
    m_peer.why = "no certificate";
    return 1;
  }
  long verdict = SSL_get_verify_result(asSsl(m_ssl));
  // A resumed session's verdict is the one of its first handshake: the
  // certificate's dates are checked again now.
  if (m_resumed && verdict == X509_V_OK) {
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) <= 0)
      verdict = X509_V_ERR_CERT_HAS_EXPIRED;
    else if (X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0)
      verdict = X509_V_ERR_CERT_NOT_YET_VALID;
  }
  if (verdict != X509_V_OK) {
    m_peer.why = X509_verify_cert_error_string(verdict);
  } else {
    m_peer.user = commonName(cert);
    m_peer.serial = serialText(cert);
    m_peer.notAfter = expiry(cert);
    m_peer.verified = !m_peer.user.empty() && !m_peer.serial.empty();
    if (!m_peer.verified) m_peer.why = "no user in the certificate";
  }
  X509_free(cert);
  return 1;
}

long ZtTlsStream::read(void* out, size_t n) {
  if (n == 0) return 0;
  ERR_clear_error();
  errno = 0;
  // A read that may wait must not wait on what this side holds back.
  if (m_blocking) hold(false);
  const int rc = SSL_read(asSsl(m_ssl), out, n > INT_MAX ? INT_MAX : static_cast<int>(n));
  if (rc > 0) return rc;
  const long r = step(rc, "read", false);
  hold(false);
  return r;
}

long ZtTlsStream::write(const void* data, size_t n) {
  if (n == 0) return 0;
  ERR_clear_error();
  errno = 0;
  const int rc = SSL_write(asSsl(m_ssl), data, n > INT_MAX ? INT_MAX : static_cast<int>(n));
  const long r = rc > 0 ? rc : step(rc, "write", true);
  hold(false);
  return r;
}

bool ZtTlsStream::pending() const { return SSL_pending(asSsl(m_ssl)) > 0; }

void ZtTlsStream::close() {
  // Not to a peer that has gone (its end read) or a session that failed.
  if (!m_established || m_errno != 0 || SSL_get_shutdown(asSsl(m_ssl)) != 0) return;
  ERR_clear_error();
  const int saved = errno;
  hold(false);
  // Once: a close_notify that the socket does not take now is not sent.
  if (SSL_shutdown(asSsl(m_ssl)) < 0) ERR_clear_error();
  SSL_set_shutdown(asSsl(m_ssl), SSL_get_shutdown(asSsl(m_ssl)) | SSL_SENT_SHUTDOWN);
  errno = saved;
}

bool ZtTlsStream::endedByPeer() const { return m_closeNotify; }
