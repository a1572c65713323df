#ifndef ZT_TLS_CONTEXT_H
#define ZT_TLS_CONTEXT_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

// OpenSSL's session types, named here without its headers.
struct ssl_st;
struct ssl_session_st;

// The settings of one side of the secure stream transport (type 5,
// ssl_tcp): TLS 1.2 or later over OpenSSL, with the certificates and keys
// that side presents and trusts.  A context is made once and shared by
// every connection of its side; it is not changed after it was made and may
// be used by several threads at once.
//
// The server side presents its certificate and key and asks every client
// for a certificate, which it checks against the issuers it trusts; a
// client that presents none, or one that does not check out, still
// completes the handshake, and the connection says so (ZtTlsStream::peer),
// so that the daemon can answer each of its requests with a refusal
// instead of leaving the client with a broken handshake.
//
// The client side presents the certificate and key of its credential and
// trusts exactly the server certificates the credential names (pinned: a
// certificate found there is trusted as it is, and the host name it was
// reached by is not compared).
//
// Sessions resume: the server keeps each session in its process alone (a
// restart forgets every one; at most kSessionsKept, the oldest goes
// first) and hands the client a ticket that names it, valid for
// kSessionSeconds; the client side keeps the latest ticket and offers it
// on its next connection, which then skips the certificates and their
// signatures.  A resumed session carries the client certificate verified
// when it was first made, and the server checks that certificate's
// validity dates again at every resumption; the caller's own checks of
// the peer (revocation) run on every connection as before.
class ZtTlsContext {
 public:
  // The server side: the certificate (chain) and key of the PEM files, and
  // the issuers of client certificates in the PEM file issuers (none
  // trusted when empty).  Null when a file cannot be used; why then holds
  // the reason in OpenSSL's words.
  static std::shared_ptr<ZtTlsContext> server(const std::string& certificate, const std::string& key,
                                              const std::string& issuers, std::string& why);

  // The client side of a credential file (PEM): its certificates and at
  // most one private key.  The certificate that the key belongs to is
  // presented; every other certificate is a server certificate to trust.
  // A file without a key presents no certificate.  A file that others
  // than its owner may read is refused, as is one without a certificate
  // to trust.  Null with the reason in why.
  static std::shared_ptr<ZtTlsContext> client(const std::string& credentialPath, std::string& why);
  // The same, from the file's bytes (no permission check).
  static std::shared_ptr<ZtTlsContext> clientFromText(const std::string& pem, std::string& why);

  // The client context of credentialPath, loaded once per process for each
  // path and file change time; as client() otherwise.
  static std::shared_ptr<ZtTlsContext> cachedClient(const std::string& credentialPath, std::string& why);

  ~ZtTlsContext();
  ZtTlsContext(const ZtTlsContext&) = delete;
  ZtTlsContext& operator=(const ZtTlsContext&) = delete;

  bool isServer() const { return m_server; }
  // OpenSSL's SSL_CTX, as a pointer to keep OpenSSL's headers out of this
  // one.
  void* native() const { return m_ctx; }

  // How long a session may be resumed after its full handshake.
  static constexpr long kSessionSeconds = 3600;
  // The most sessions a server side keeps for resumption.
  static constexpr long kSessionsKept = 10000;
  // The handshakes of this side that resumed a session.
  long resumptions() const { return m_resumptions.load(); }

  // The text of OpenSSL's oldest queued error (emptying the queue), or
  // fallback when there is none.
  static std::string lastError(const char* fallback);

 private:
  friend class ZtTlsStream;
  ZtTlsContext(void* ctx, bool server);
  // OpenSSL's call with each new session of a client connection.
  static int onNewSession(ssl_st* ssl, ssl_session_st* session);
  // The client side's latest session, with a reference of the caller's
  // own; null when there is none.
  ssl_session_st* latestSession() const;
  void counted() { ++m_resumptions; }

  void* m_ctx;
  bool m_server;
  mutable std::mutex m_sessionLock;
  ssl_session_st* m_session = nullptr;  // guarded by m_sessionLock
  std::atomic<long> m_resumptions{0};
};

#endif
