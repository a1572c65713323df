/*
 * Manages the farm's client credentials under DATA/tls: a self-signed P-256 issuer made on first
 * need, client certificates it signs, a plain-text "issued" list (serial, user, expiry in epoch
 * seconds) and a "revoked" list of serials. create, forget, revoke and list each read and rewrite
 * these lists whole through readList and writeList. revoked() is the check a running server makes
 * per request; it caches the sorted revoked list and reads it again only when the file's size or
 * change time moves. farmTokenCommand is the command-line front end that drives these calls.
 */
#include "FarmCredentials.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "utils/files/ZtWholeFile.h"

namespace {

// The issuer outlives every credential it signs.
constexpr long long kIssuerSeconds = 20LL * 365 * 24 * 3600;
// The longest validity parseDuration accepts, 100 years; it also keeps day counts well inside the
// int that X509_time_adj_ex takes (about 36500).
constexpr long long kMaxSeconds = 100LL * 365 * 24 * 3600;
// A credential file and the lists are small; larger files are not read.
constexpr std::size_t kMaxListBytes = 64 << 20;

// One deleter for every OpenSSL object held here; overload resolution picks the matching free
// call, so Owned<T> works for all four kinds.
struct Freer {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

// Takes the earliest queued OpenSSL error and drops the rest of the queue, so callers clear the
// queue before a step to avoid reporting an older failure; fallback is used when OpenSSL queued
// nothing.
std::string sslError(const char* fallback) {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return fallback;
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// Why the folder of path is no place for a secret ("" when it is one): a
// folder another account may write in (unless sticky, where none may
// touch another's file) or owns could swap or read what is put there.
std::string unsafeFolder(const std::string& path) {
  // Examples: "cred.pem" checks ".", "/cred.pem" checks "/", "/tmp/a/cred.pem" checks "/tmp/a".
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  // Only a folder owned by root or by the running account is accepted.
  if (st.st_uid != 0 && st.st_uid != geteuid())
    return folder + " belongs to another account (uid " + std::to_string(st.st_uid) +
           "): a credential is not written there";
  // A world-writable sticky folder such as /tmp passes, since others cannot replace a file they do
  // not own there.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
    return folder + " can be written by other accounts: a credential is not written there";
  return "";
}

// Writes text to path as a new 0600 file that replaces any old one in a single rename; on any
// failure why holds the reason, the temporary file is removed and path is left as it was.
bool writePrivate(const std::string& path, const std::string& text, std::string& why) {
  why = unsafeFolder(path);
  if (!why.empty()) return false;
  // A file of its own, made here (never one that another account put in
  // its way, nor one a link points to), 0600 from the start; then put in
  // place whole.
  std::string fresh = path + ".XXXXXX";
  // mkostemp creates the file exclusively with mode 0600, so it never opens an existing file or
  // follows a link.
  const int fd = mkostemp(&fresh[0], O_CLOEXEC);
  if (fd < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    // An interrupted write is retried; a zero-byte write ends the loop and is then reported as a
    // short write.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  // A short write leaves the system's reason in errno (no room: ENOSPC);
  // so does a file system that tells of its failure only at fsync or
  // close.
  bool ok = done == text.size() && fsync(fd) == 0;
  int saved = errno;
  // A close failure is reported only when everything before it succeeded, so the first failure's
  // errno is the one kept.
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  // When writing succeeded, the rename's own errno explains a failure; otherwise the saved errno
  // from the write, fsync or close does.
  if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
    why = path + ": " + std::strerror(ok ? errno : saved);
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

// PEM text of the certificate, or empty when it cannot be written; the memory BIO's bytes are
// copied into the string before the BIO is freed.
std::string pemOf(X509* cert) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return std::string();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// The private key as unencrypted PEM (no cipher, no passphrase), or empty on failure.
std::string pemOf(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return std::string();
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(n));
}

// Builds the extension from its text form with issuer and subject set, which some extensions need
// when they refer to the issuer, then appends it; the extension is freed either way, since
// X509_add_ext stores its own copy.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for the subject's common name and key, valid from a
// minute ago for seconds, with a random positive 64-bit serial; signed by
// issuerKey (self-signed when issuer is null).
Owned<X509> makeCertificate(const std::string& name, EVP_PKEY* key, long long seconds, X509* issuer,
                            EVP_PKEY* issuerKey, bool authority, std::string& serial) {
  Owned<X509> cert(X509_new());
  if (!cert) return nullptr;
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) return nullptr;
  // Clearing the top bit keeps the serial positive; setting 0x40 makes the first byte 0x40 to
  // 0x7F, so the value is never zero and its hex form always has all 16 digits.
  random[0] &= 0x7F;
  random[0] |= 0x40;  // never zero, always 16 digits
  Owned<BIGNUM> bn(BN_bin2bn(random, sizeof random, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return nullptr;
  char* hex = BN_bn2hex(bn.get());
  serial = hex ? hex : "";
  OPENSSL_free(hex);
  // Version values count from zero: 2 means an X.509 v3 certificate, which the extensions need.
  X509_set_version(cert.get(), 2);
  // Starting a minute in the past lets verifiers whose clocks run slightly behind accept the new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  // seconds is split into days and remaining seconds: 90d = 7776000 gives 90 days and 0 seconds;
  // 36h = 129600 gives 1 day and 43200 seconds.
  X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(seconds / 86400),
                   static_cast<long>(seconds % 86400), nullptr);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // Self-signed certificates name themselves as issuer.
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
  X509_set_pubkey(cert.get(), key);
  X509* signer = issuer ? issuer : cert.get();
  // The issuer may sign only end certificates (pathlen:0); a user certificate may only sign and is
  // marked for client authentication.
  const bool ok = authority ? addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                                  addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign")
                            : addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                                  addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
                                  addExtension(cert.get(), signer, NID_ext_key_usage, "clientAuth");
  // For the self-signed issuer, issuerKey is the certificate's own key.
  if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) return nullptr;
  return cert;
}

// Only the first PEM certificate in the file is read; null when the file cannot be opened or holds
// no certificate.
Owned<X509> readCertificate(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return nullptr;
  X509* c = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  return Owned<X509>(c);
}

}  // namespace

// m_dir is DATA/tls; the issuer's certificate and key live there beside the lists.
FarmCredentials::FarmCredentials(const std::string& data)
    : m_dir(data + "/tls"), m_issuer(m_dir + "/issuer.pem"), m_issuerKey(m_dir + "/issuer.key") {}

// Only the presence of both files is checked, not their content. The key is written first; if the
// certificate write then fails, the next call finds the pair incomplete and makes a new issuer
// over the old key.
bool FarmCredentials::ensureIssuer() {
  struct stat st;
  if (stat(m_issuer.c_str(), &st) == 0 && stat(m_issuerKey.c_str(), &st) == 0) return true;
  if (!makeFolder()) return false;
  ERR_clear_error();
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) {
    m_error = sslError("cannot make a key");
    return false;
  }
  // The host name in the issuer's common name tells issuers of different machines apart; a host
  // name that fills the buffer still ends in a zero byte.
  char host[256] = {0};
  gethostname(host, sizeof host - 1);
  std::string serial;
  Owned<X509> cert = makeCertificate(std::string("ztfarm credentials ") + host, key.get(), kIssuerSeconds,
                                     nullptr, key.get(), true, serial);
  if (!cert) {
    m_error = sslError("cannot make the issuer");
    return false;
  }
  // The key first: an issuer certificate without its key is of no use.
  return writePrivate(m_issuerKey, pemOf(key.get()), m_error) &&
         writePrivate(m_issuer, pemOf(cert.get()), m_error);
}

// Steps run in order: check the user name, make or find the issuer, read the server certificate,
// load the issuer, make the key and certificate, record it in the issued list, then build the PEM
// bundle; a failure at any step leaves the reason in m_error and nothing written to the list.
bool FarmCredentials::create(const std::string& user, long long seconds, const std::string& serverCertificate,
                             std::string& pem, Issued& made) {
  if (!goodUser(user)) {
    m_error = "not a user name: " + user;
    return false;
  }
  if (!ensureIssuer()) return false;
  ERR_clear_error();
  Owned<X509> server = readCertificate(serverCertificate);
  if (!server) {
    m_error = serverCertificate + ": " + sslError("not a certificate");
    return false;
  }
  Owned<X509> issuer = readCertificate(m_issuer);
  FILE* f = std::fopen(m_issuerKey.c_str(), "re");
  Owned<EVP_PKEY> issuerKey(f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr);
  if (f) std::fclose(f);
  if (!issuer || !issuerKey) {
    m_error = m_issuer + ": " + sslError("the issuer cannot be read");
    return false;
  }
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) {
    m_error = sslError("cannot make a key");
    return false;
  }
  Owned<X509> cert = makeCertificate(user, key.get(), seconds, issuer.get(), issuerKey.get(), false, made.serial);
  if (!cert) {
    m_error = sslError("cannot make the certificate");
    return false;
  }
  made.user = user;
  // Recorded from the clock read here, which can be a moment after the time the certificate itself
  // was stamped with.
  made.notAfter = static_cast<long long>(std::time(nullptr)) + seconds;
  std::string issued;
  // The new line is appended as "SERIAL USER NOTAFTER"; a last line lacking its newline gets one
  // first so two entries never share a line.
  if (!readList("issued", issued)) return false;
  if (!issued.empty() && issued.back() != '\n') issued += '\n';
  issued += made.serial + " " + user + " " + std::to_string(made.notAfter) + "\n";
  if (!writeList("issued", issued)) return false;
  // Certificate, then its key, then the server certificate for the client to trust, after a
  // comment line.
  pem = "# ztfarm credential of " + user + ": this certificate, its key and the server certificate\n" +
        pemOf(cert.get()) + pemOf(key.get()) + pemOf(server.get());
  return true;
}

// Drops every line whose first word is serial; the list is rewritten only when one was found, so
// an unknown serial succeeds without touching the file.
bool FarmCredentials::forget(const std::string& serial) {
  std::string issued;
  if (!readList("issued", issued)) return false;
  std::string kept;
  bool found = false;
  for (const auto& words : parseLines(issued)) {
    if (words[0] == serial) {
      found = true;
      continue;
    }
    // Kept lines are rewritten with single spaces between words, and blank lines are dropped.
    for (size_t i = 0; i < words.size(); ++i) kept += (i ? " " : "") + words[i];
    kept += '\n';
  }
  return !found || writeList("issued", kept);
}

// Returns how many credentials were newly revoked, or -1 when the revoked list cannot be read or
// written. Example: a user with three credentials, one already revoked, gives 2.
int FarmCredentials::revoke(const std::string& serialOrUser) {
  std::vector<Issued> all = list();
  std::string text;
  if (!readList("revoked", text)) return -1;
  std::set<std::string> already;
  for (const auto& words : parseLines(text)) already.insert(words[0]);
  int count = 0;
  // Serials are listed in upper-case hex as BN_bn2hex writes them, so a serial typed in lower case
  // still matches; user names are compared exactly.
  std::string upper = serialOrUser;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const Issued& i : all) {
    if (i.serial != upper && i.user != serialOrUser) continue;
    if (already.count(i.serial)) continue;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += i.serial + "\n";
    already.insert(i.serial);
    ++count;
  }
  // The list is rewritten only when something was added.
  if (count > 0 && !writeList("revoked", text)) return -1;
  return count;
}

// Lists that cannot be read yield no entries here, so a read failure looks like an empty list.
std::vector<FarmCredentials::Issued> FarmCredentials::list() {
  std::vector<Issued> out;
  std::string issued, revokedText;
  readList("issued", issued);
  readList("revoked", revokedText);
  std::set<std::string> gone;
  for (const auto& words : parseLines(revokedText)) gone.insert(words[0]);
  for (const auto& words : parseLines(issued)) {
    // Lines with fewer than three words are skipped; words past the third are ignored.
    if (words.size() < 3) continue;
    Issued i;
    i.serial = words[0];
    i.user = words[1];
    i.notAfter = std::strtoll(words[2].c_str(), nullptr, 10);
    i.revoked = gone.count(i.serial) > 0;
    out.push_back(i);
  }
  return out;
}

// True when serial is on the revoked list, and also whenever the list cannot be examined or read.
bool FarmCredentials::revoked(const std::string& serial) {
  const std::string path = m_dir + "/revoked";
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // No list: nothing revoked, unless it could not be looked at.
    if (errno != ENOENT) return true;
    m_revoked.clear();
    // -1 matches no real size, so a list that appears later is always read.
    m_revokedSize = -1;
    return false;
  }
  // Replacing the list by rename makes a new file with its own change time, so every rewrite is
  // seen even when the size stays the same.
  if (st.st_size != m_revokedSize || st.st_ctim.tv_sec != m_revokedAt.tv_sec ||
      st.st_ctim.tv_nsec != m_revokedAt.tv_nsec) {
    std::string text;
    // A list that cannot be read revokes everything: a check that cannot
    // be made does not pass.
    if (!readList("revoked", text)) return true;
    m_revoked.clear();
    for (const auto& words : parseLines(text)) m_revoked.push_back(words[0]);
    std::sort(m_revoked.begin(), m_revoked.end());
    m_revokedAt = st.st_ctim;
    m_revokedSize = st.st_size;
  }
  // The cached list is kept sorted, so each check is a binary search.
  return std::binary_search(m_revoked.begin(), m_revoked.end(), serial);
}

// Only a refusal from the whole-file reader counts as failure; its reason becomes m_error.
bool FarmCredentials::readList(const std::string& name, std::string& text) {
  // No list yet: an empty one.
  ZtWholeFileRules rules;
  rules.maxBytes = kMaxListBytes;
  std::string why;
  if (zt_read_whole_file(m_dir + "/" + name, text, why, rules) != ZtWholeFileRead::Refused) return true;
  m_error = why;
  return false;
}

// The data folder is m_dir without its last "/tls". Each folder is made 0700; a folder that
// already exists is accepted as it is.
bool FarmCredentials::makeFolder() {
  // The data folder too, owner-only as ztfarm makes it.
  const std::string data = m_dir.substr(0, m_dir.rfind('/'));
  for (const std::string& d : {data, m_dir}) {
    if (mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      m_error = d + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The folders are made first because a list may be written before any issuer exists.
bool FarmCredentials::writeList(const std::string& name, const std::string& text) {
  if (!makeFolder()) return false;
  return writePrivate(m_dir + "/" + name, text, m_error);
}

// Splits text into lines of words separated by spaces, tabs or carriage returns; blank lines are
// skipped. Reading stops after kMaxLines non-blank lines, or at the first line longer than
// kMaxLine, ignoring everything from that line on.
std::vector<std::vector<std::string>> FarmCredentials::parseLines(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < text.size() && out.size() < kMaxLines) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end - at > kMaxLine) break;
    std::vector<std::string> words;
    size_t i = at;
    while (i < end) {
      while (i < end && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
      size_t j = i;
      while (j < end && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
      if (j > i) words.emplace_back(text, i, j - i);
      i = j;
    }
    if (!words.empty()) out.push_back(std::move(words));
    at = end + 1;
  }
  return out;
}

// Examples: "90d" gives 7776000; "15" has no unit and means days, 1296000; "30m" gives 1800; "0s",
// "1x", "12h5" and "d" are refused.
bool FarmCredentials::parseDuration(const std::string& text, long long& seconds) {
  // Twelve characters at most keeps n well inside a long long while digits are accumulated.
  if (text.empty() || text.size() > 12) return false;
  size_t i = 0;
  long long n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') n = n * 10 + (text[i++] - '0');
  if (i == 0) return false;
  long long unit = 86400;
  if (i < text.size()) {
    if (i + 1 != text.size()) return false;
    switch (text[i]) {
      case 's': unit = 1; break;
      case 'm': unit = 60; break;
      case 'h': unit = 3600; break;
      case 'd': unit = 86400; break;
      default: return false;
    }
  }
  // Comparing n with kMaxSeconds / unit bounds the result without computing an overflowing
  // product.
  if (n <= 0 || n > kMaxSeconds / unit) return false;
  seconds = n * unit;
  return true;
}

// 1 to 64 characters of letters, digits, '.', '_', '-' or '@', not starting with '-', so a name
// cannot be mistaken for an option.
bool FarmCredentials::goodUser(const std::string& user) {
  if (user.empty() || user.size() > 64 || user[0] == '-') return false;
  for (unsigned char c : user)
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-' && c != '@') return false;
  return true;
}

// --- ztfarm token -------------------------------------------------------------

namespace {

// Returns status so callers can return the usage call directly: 0 for help on standard output, 1
// for an error on standard error.
int tokenUsage(FILE* to, int status) {
  std::fprintf(to,
               "usage: ztfarm token create USER [--expires DURATION] [--out FILE] [--data DIR] [--tls-cert FILE]\n"
               "       ztfarm token list [--data DIR]\n"
               "       ztfarm token revoke SERIAL|USER [--data DIR]\n"
               "  create  a credential for USER (a client certificate the farm's issuer signs,\n"
               "          its key and the server certificate the client is to trust), written\n"
               "          to FILE (0600) or standard output; the user keeps it at\n"
               "          ~/.config/zeft/credential.pem, mode 0600, and sets ZT_CREDENTIAL to it\n"
               "  --expires DURATION  valid for N s, m, h or d (days; default 90d)\n"
               "  --tls-cert FILE     the server certificate ztfarm --tls presents\n"
               "                      (default /etc/ztsslcert.pem)\n"
               "  list    every credential made: serial, user, expiry, state\n"
               "  revoke  refuses the credential of that serial, or every one of that user,\n"
               "          from the next request on (a running ztfarm reads the list again)\n");
  return status;
}

// Epoch seconds as a UTC timestamp ending in Z.
std::string utc(long long t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm parts;
  gmtime_r(&tt, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
  return text;
}

}  // namespace

// argv[1] is the verb; after it comes at most one bare word (the user or serial) and options that
// each take a value. --data applies to every verb, the other options only to create, and any other
// option gives the usage text.
int farmTokenCommand(int argc, char** argv, const std::string& defaultData) {
  if (argc < 2) return tokenUsage(stderr, 1);
  const std::string verb = argv[1];
  if (verb == "-h" || verb == "--help") return tokenUsage(stdout, 0);
  std::string data = defaultData, cert = "/etc/ztsslcert.pem", out, subject;
  long long seconds = 90LL * 86400;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      if (!subject.empty()) return tokenUsage(stderr, 1);
      subject = a;
      continue;
    }
    // An option at the end without its value is a usage error.
    if (i + 1 >= argc) return tokenUsage(stderr, 1);
    const std::string v = argv[++i];
    if (a == "--data") {
      data = v;
    } else if (a == "--tls-cert" && verb == "create") {
      cert = v;
    } else if (a == "--out" && verb == "create") {
      out = v;
    } else if (a == "--expires" && verb == "create") {
      if (!FarmCredentials::parseDuration(v, seconds)) {
        std::fprintf(stderr, "ztfarm token: --expires takes N followed by s, m, h or d, not %s\n", v.c_str());
        return 1;
      }
    } else {
      return tokenUsage(stderr, 1);
    }
  }
  if (data.empty()) {
    std::fprintf(stderr, "ztfarm token: no --data, HOME or XDG_STATE_HOME\n");
    return 1;
  }
  FarmCredentials creds(data);
  if (verb == "create") {
    if (subject.empty()) return tokenUsage(stderr, 1);
    std::string pem;
    FarmCredentials::Issued made;
    if (!creds.create(subject, seconds, cert, pem, made)) {
      std::fprintf(stderr, "ztfarm token: no credential made for %s: %s\n", subject.c_str(), creds.error().c_str());
      return 1;
    }
    // The credential is listed before it is handed out (one that is not
    // listed could not be revoked); one that could not be handed out whole
    // is struck from the list again, and its key, which no one holds, is
    // gone with this process.
    std::string why;
    // With no --out, the bundle goes to standard output; a partial write or failed flush counts as
    // not handed out.
    if (out.empty()) {
      const bool whole = std::fwrite(pem.data(), 1, pem.size(), stdout) == pem.size() && std::fflush(stdout) == 0;
      if (!whole) why = std::string("standard output: ") + std::strerror(errno);
    } else {
      // --out goes through the same folder checks and 0600 replacement as the lists.
      writePrivate(out, pem, why);
    }
    if (!why.empty()) {
      std::fprintf(stderr, "ztfarm token: no credential made for %s: %s\n", subject.c_str(), why.c_str());
      if (!creds.forget(made.serial))
        std::fprintf(stderr, "ztfarm token: credential %s is listed but was handed to no one: %s\n",
                     made.serial.c_str(), creds.error().c_str());
      return 1;
    }
    std::fprintf(stderr, "ztfarm token: credential %s for %s, valid until %s\n", made.serial.c_str(),
                 made.user.c_str(), utc(made.notAfter).c_str());
    return 0;
  }
  if (verb == "list") {
    if (!subject.empty()) return tokenUsage(stderr, 1);
    const long long now = static_cast<long long>(std::time(nullptr));
    // The state column shows revoked before expired: a revoked credential reads "revoked" even
    // after its expiry.
    std::printf("%-16s  %-20s  %-20s  %s\n", "SERIAL", "USER", "EXPIRES", "STATE");
    for (const auto& i : creds.list())
      std::printf("%-16s  %-20s  %-20s  %s\n", i.serial.c_str(), i.user.c_str(), utc(i.notAfter).c_str(),
                  i.revoked ? "revoked" : (i.notAfter <= now ? "expired" : "valid"));
    return 0;
  }
  if (verb == "revoke") {
    if (subject.empty()) return tokenUsage(stderr, 1);
    const int n = creds.revoke(subject);
    if (n < 0) {
      std::fprintf(stderr, "ztfarm token: %s\n", creds.error().c_str());
      return 1;
    }
    // Zero covers both no match and matches that were all revoked already; either way the exit
    // status is 1.
    if (n == 0) {
      std::fprintf(stderr, "ztfarm token: no valid credential has serial or user %s\n", subject.c_str());
      return 1;
    }
    std::fprintf(stderr, "ztfarm token: %d credential(s) revoked\n", n);
    return 0;
  }
  return tokenUsage(stderr, 1);
}
