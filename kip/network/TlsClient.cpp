#include "network/TlsClient.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace network {
namespace tls {

namespace {

// Where the certificates that HTTPS trusts are found (hashed file names).
constexpr char kCertificateFolder[] = "/etc/ssl/certs";

// ALPN: HTTP/1.1 and nothing else.
const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

// --- A socket BIO whose writes never raise SIGPIPE (send with
// MSG_NOSIGNAL) and which counts what it handed to the socket.

struct SocketState {
  int fd = -1;
  uint64_t written = 0;
};

int socketWrite(BIO* bio, const char* data, int size) {
  auto* s = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(s->fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (n > 0) {
    s->written += static_cast<uint64_t>(n);
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
  return -1;
}

int socketRead(BIO* bio, char* data, int size) {
  auto* s = static_cast<SocketState*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(s->fd, data, static_cast<size_t>(size), 0);
  if (n >= 0) return static_cast<int>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) BIO_set_retry_read(bio);
  return -1;
}

int socketPuts(BIO* bio, const char* text) {
  return socketWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long socketCtrl(BIO*, int command, long, void*) {
  // Nothing is buffered here: a flush is done at once; nothing else is
  // known.
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

int socketCreate(BIO* bio) {
  BIO_set_data(bio, new SocketState);
  BIO_set_init(bio, 1);
  return 1;
}

int socketDestroy(BIO* bio) {
  delete static_cast<SocketState*>(BIO_get_data(bio));
  BIO_set_data(bio, nullptr);
  return 1;
}

BIO_METHOD* socketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kip socket");
    BIO_meth_set_write(m, socketWrite);
    BIO_meth_set_read(m, socketRead);
    BIO_meth_set_puts(m, socketPuts);
    BIO_meth_set_ctrl(m, socketCtrl);
    BIO_meth_set_create(m, socketCreate);
    BIO_meth_set_destroy(m, socketDestroy);
    return m;
  }();
  return method;
}

// --- Sessions kept, one per destination ("host:port").

struct Sessions {
  std::mutex mutex;
  std::map<std::string, SSL_SESSION*> byDestination;  // guarded by |mutex|
};

Sessions& sessions() {
  static Sessions* const s = new Sessions;  // never destroyed: used until the end
  return *s;
}

int destinationIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// A session the destination handed out (TLS 1.3: a ticket, after the
// handshake) replaces the one kept for it.
int keepSession(SSL* ssl, SSL_SESSION* session) {
  const auto* destination = static_cast<const std::string*>(SSL_get_ex_data(ssl, destinationIndex()));
  if (!destination || !SSL_SESSION_is_resumable(session)) return 0;
  Sessions& s = sessions();
  std::lock_guard<std::mutex> lock(s.mutex);
  SSL_SESSION*& kept = s.byDestination[*destination];
  if (kept) SSL_SESSION_free(kept);
  kept = session;
  return 1;  // the reference is ours now
}

SSL_CTX* context() {
  static SSL_CTX* const ctx = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (!c) return c;
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(c, nullptr, kCertificateFolder);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(c);
    // A certificate of the folder is an anchor as it is (an intermediate, or
    // the destination's own), and the folder's copy is tried first.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record's header and body in one read.
    SSL_CTX_set_read_ahead(c, 1);
    SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(c, keepSession);
    return c;
  }();
  return ctx;
}

bool isAddress(const std::string& host) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

SSL* open(int fd, const std::string& host, uint16_t port, bool offerAlpn) {
  SSL_CTX* ctx = context();
  if (!ctx) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (!ssl) return nullptr;
  BIO* bio = BIO_new(socketMethod());
  if (!bio) {
    SSL_free(ssl);
    return nullptr;
  }
  static_cast<SocketState*>(BIO_get_data(bio))->fd = fd;
  SSL_set_bio(ssl, bio, bio);
  auto* destination = new std::string(host + ':' + std::to_string(port));
  SSL_set_ex_data(ssl, destinationIndex(), destination);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  if (isAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  if (offerAlpn) SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn);
  {
    Sessions& s = sessions();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto kept = s.byDestination.find(*destination);
    if (kept != s.byDestination.end() && kept->second) SSL_set_session(ssl, kept->second);
  }
  SSL_set_connect_state(ssl);
  return ssl;
}

void close(SSL* ssl, bool notify) {
  if (!ssl) return;
  if (notify) {
    SSL_shutdown(ssl);
  } else {
    SSL_set_quiet_shutdown(ssl, 1);
  }
  delete static_cast<std::string*>(SSL_get_ex_data(ssl, destinationIndex()));
  SSL_set_ex_data(ssl, destinationIndex(), nullptr);
  SSL_free(ssl);
  ERR_clear_error();
}

uint64_t bytesWritten(SSL* ssl) {
  BIO* bio = SSL_get_wbio(ssl);
  return bio ? static_cast<SocketState*>(BIO_get_data(bio))->written : 0;
}

}  // namespace tls
}  // namespace network
