#include "utils/transport/ZtTlsContext.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/files/ZtWholeFile.h"

namespace {

// A credential file is a few kilobytes; a larger one is not read whole.
constexpr std::size_t kMaxCredentialBytes = 1 << 20;

// The server asks for a client certificate, but lets the handshake end
// whatever it finds: the verdict is kept in the session
// (SSL_get_verify_result) and every request of an unproven client is
// refused with an answer the client understands.
int keepVerdict(int, X509_STORE_CTX*) { return 1; }

SSL_CTX* newContext(bool server) {
  SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // Writes may take part of a buffer and be called again with the rest
  // from another address (the daemon's answers are written as the socket
  // takes them).
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Every message carries its own length, so a stream that ends without
  // the peer's close_notify cuts nothing short unseen: such an end is the
  // end of the stream, as this side's own ends are (ZtTlsStream), and the
  // session stays resumable instead of being struck as a failed one.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A client makes a connection for each request, or keeps one for a few
  // (ZtClient), so it makes many: each after the first resumes the session
  // of a ticket.
  // The client keeps its latest ticket in the context (onNewSession),
  // never in OpenSSL's cache.
  SSL_CTX_set_timeout(ctx, ZtTlsContext::kSessionSeconds);
  if (server) {
    // The server keeps its sessions in memory, and a ticket only names
    // one: a ticket that held the session sealed would be decoded again
    // at every resumption, the client's certificate with it, which costs
    // more than serving most requests.  The sessions kept are bounded;
    // beyond that the oldest goes (its client then makes a full
    // handshake).
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_sess_set_cache_size(ctx, ZtTlsContext::kSessionsKept);
    // One ticket per connection is all a client uses.
    SSL_CTX_set_num_tickets(ctx, 1);
    // Needed to resume a session whose client certificate was asked for.
    static const unsigned char kSessionContext[] = "ztfarm";
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  } else {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  }
  return ctx;
}

struct Pem {
  std::vector<X509*> certificates;
  EVP_PKEY* key = nullptr;
  int keys = 0;
  ~Pem() {
    for (X509* c : certificates) X509_free(c);
    EVP_PKEY_free(key);
  }
};

// Reads every PEM object of the text: certificates and private keys; other
// objects are passed over.
bool readPem(const std::string& text, Pem& out, std::string& why) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) {
    why = ZtTlsContext::lastError("out of memory");
    return false;
  }
  bool ok = true;
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      // The end of the text, or a damaged object.
      const unsigned long e = ERR_peek_last_error();
      if (ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
        ERR_clear_error();
      } else if (e != 0) {
        why = ZtTlsContext::lastError("damaged PEM text");
        ok = false;
      }
      break;
    }
    const unsigned char* p = data;
    if (std::strcmp(name, PEM_STRING_X509) == 0) {
      X509* c = d2i_X509(nullptr, &p, len);
      if (c)
        out.certificates.push_back(c);
      else
        ok = false;
    } else if (std::strstr(name, "PRIVATE KEY") != nullptr) {
      ++out.keys;
      EVP_PKEY* k = nullptr;
      if (std::strcmp(name, "PRIVATE KEY") == 0)
        k = d2i_AutoPrivateKey(nullptr, &p, len);
      if (k && !out.key)
        out.key = k;
      else
        EVP_PKEY_free(k);
      if (!k) ok = false;
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!ok) {
      why = ZtTlsContext::lastError("damaged PEM object");
      break;
    }
  }
  BIO_free(bio);
  return ok;
}

bool readFile(const std::string& path, std::string& out, std::string& why, bool ownerOnly) {
  ZtWholeFileRules rules;
  rules.maxBytes = kMaxCredentialBytes;
  rules.ownerOnly = ownerOnly;
  return zt_read_whole_file(path, out, why, rules) == ZtWholeFileRead::Read;
}

}  // namespace

ZtTlsContext::ZtTlsContext(void* ctx, bool server) : m_ctx(ctx), m_server(server) {
  SSL_CTX* native = static_cast<SSL_CTX*>(ctx);
  SSL_CTX_set_app_data(native, this);
  if (!server) SSL_CTX_sess_set_new_cb(native, &ZtTlsContext::onNewSession);
}

ZtTlsContext::~ZtTlsContext() {
  SSL_SESSION_free(m_session);
  SSL_CTX_free(static_cast<SSL_CTX*>(m_ctx));
}

int ZtTlsContext::onNewSession(SSL* ssl, SSL_SESSION* session) {
  ZtTlsContext* owner = static_cast<ZtTlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (!owner || SSL_SESSION_is_resumable(session) != 1) return 0;
  std::lock_guard<std::mutex> hold(owner->m_sessionLock);
  SSL_SESSION_free(owner->m_session);
  owner->m_session = session;  // OpenSSL's reference, kept
  return 1;
}

SSL_SESSION* ZtTlsContext::latestSession() const {
  std::lock_guard<std::mutex> hold(m_sessionLock);
  if (m_session && SSL_SESSION_up_ref(m_session) != 1) return nullptr;
  return m_session;
}

std::string ZtTlsContext::lastError(const char* fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

std::shared_ptr<ZtTlsContext> ZtTlsContext::server(const std::string& certificate, const std::string& key,
                                                   const std::string& issuers, std::string& why) {
  ERR_clear_error();
  SSL_CTX* ctx = newContext(true);
  if (!ctx) {
    why = lastError("no TLS context");
    return nullptr;
  }
  std::shared_ptr<ZtTlsContext> made(new ZtTlsContext(ctx, true));
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    why = certificate + ": " + lastError("cannot use the certificate");
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    why = key + ": " + lastError("cannot use the key");
    return nullptr;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    why = key + ": " + lastError("the key does not belong to the certificate");
    return nullptr;
  }
  if (!issuers.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, issuers.c_str(), nullptr) != 1) {
      why = issuers + ": " + lastError("cannot use the issuers");
      return nullptr;
    }
    // The client learns of the issuers it may present a certificate of.
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(issuers.c_str());
    if (names) SSL_CTX_set_client_CA_list(ctx, names);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, keepVerdict);
  SSL_CTX_set_verify_depth(ctx, 2);
  return made;
}

std::shared_ptr<ZtTlsContext> ZtTlsContext::clientFromText(const std::string& pem, std::string& why) {
  ERR_clear_error();
  Pem objects;
  if (!readPem(pem, objects, why)) return nullptr;
  if (objects.keys > 1) {
    why = "more than one private key";
    return nullptr;
  }
  SSL_CTX* ctx = newContext(false);
  if (!ctx) {
    why = lastError("no TLS context");
    return nullptr;
  }
  std::shared_ptr<ZtTlsContext> made(new ZtTlsContext(ctx, false));
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  X509* own = nullptr;
  int trusted = 0;
  for (X509* c : objects.certificates) {
    if (!own && objects.key && X509_check_private_key(c, objects.key) == 1) {
      own = c;
      continue;
    }
    if (X509_STORE_add_cert(store, c) != 1) {
      why = lastError("cannot trust a certificate");
      return nullptr;
    }
    ++trusted;
  }
  ERR_clear_error();
  if (objects.key && !own) {
    why = "the private key belongs to none of the certificates";
    return nullptr;
  }
  if (trusted == 0) {
    why = "no server certificate to trust";
    return nullptr;
  }
  if (own && (SSL_CTX_use_certificate(ctx, own) != 1 || SSL_CTX_use_PrivateKey(ctx, objects.key) != 1)) {
    why = lastError("cannot use the credential");
    return nullptr;
  }
  // A trusted certificate is an anchor as it is, whoever issued it.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return made;
}

std::shared_ptr<ZtTlsContext> ZtTlsContext::client(const std::string& credentialPath, std::string& why) {
  std::string text;
  if (!readFile(credentialPath, text, why, true)) return nullptr;
  std::shared_ptr<ZtTlsContext> made = clientFromText(text, why);
  if (!made) why = credentialPath + ": " + why;
  return made;
}

std::shared_ptr<ZtTlsContext> ZtTlsContext::cachedClient(const std::string& credentialPath, std::string& why) {
  struct Entry {
    struct timespec changed;
    off_t size;
    std::shared_ptr<ZtTlsContext> context;
  };
  static std::mutex lock;
  static std::map<std::string, Entry> cache;
  struct stat st;
  if (stat(credentialPath.c_str(), &st) != 0) {
    why = credentialPath + ": " + std::strerror(errno);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    auto found = cache.find(credentialPath);
    if (found != cache.end() && found->second.changed.tv_sec == st.st_ctim.tv_sec &&
        found->second.changed.tv_nsec == st.st_ctim.tv_nsec && found->second.size == st.st_size)
      return found->second.context;
  }
  std::shared_ptr<ZtTlsContext> made = client(credentialPath, why);
  if (!made) return nullptr;
  std::lock_guard<std::mutex> hold(lock);
  cache[credentialPath] = Entry{st.st_ctim, st.st_size, made};
  return made;
}
