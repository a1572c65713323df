#ifndef FARM_CREDENTIALS_H
#define FARM_CREDENTIALS_H

#include <ctime>
#include <string>
#include <vector>

// The credentials that remote clients present over the secure stream: a
// TLS client certificate for one user, signed by the farm's own issuer,
// valid until it expires (its notAfter) or is revoked.
//
// Kept in DATA/tls, owner-only:
//   issuer.pem   the issuer's certificate (the server trusts what it signed)
//   issuer.key   its private key (0600)
//   issued       one line per credential made: SERIAL USER NOTAFTER
//   revoked      one line per revoked credential: SERIAL
// Serials are upper-case hexadecimal; NOTAFTER is seconds since 1970.
// The lists are written whole to a new file that replaces the old one, so
// a reader sees either.
//
// A credential file (what create() gives) holds, in PEM, the client
// certificate, its private key and the server's certificate, which the
// client then trusts as it is.
class FarmCredentials {
 public:
  struct Issued {
    std::string serial;
    std::string user;
    long long notAfter = 0;
    bool revoked = false;
  };

  explicit FarmCredentials(const std::string& data);

  const std::string& issuerPath() const { return m_issuer; }
  // Makes the issuer when there is none yet; false with the reason in
  // error().
  bool ensureIssuer();
  // A credential for user, valid for seconds from now, trusting the
  // server certificate in the PEM file serverCertificate; recorded in
  // issued.  False with the reason in error().
  bool create(const std::string& user, long long seconds, const std::string& serverCertificate,
              std::string& pem, Issued& made);
  // Strikes the credential of that serial from the list of those made (one
  // made but never handed out); false with the reason in error() when the
  // list could not be saved.
  bool forget(const std::string& serial);
  // Revokes the credential of that serial, or every credential of that
  // user; how many were revoked now (-1 when the list was not saved).
  int revoke(const std::string& serialOrUser);
  // Every credential made, oldest first.
  std::vector<Issued> list();
  // Whether the serial is revoked now; the list is read again when its file
  // changed.
  bool revoked(const std::string& serial);

  const std::string& error() const { return m_error; }

  // The lines of a list file: its words, line by line (at most
  // kMaxLines lines of at most kMaxLine bytes; a longer line or a line
  // past the limit ends the reading).  Blank lines are passed over.
  static constexpr size_t kMaxLines = 1000000;
  static constexpr size_t kMaxLine = 512;
  static std::vector<std::vector<std::string>> parseLines(const std::string& text);
  // A duration: digits then s, m, h or d (days; a bare number is days).
  // False for anything else, zero, or more than 100 years.
  static bool parseDuration(const std::string& text, long long& seconds);
  // A user name a credential may name: 1 to 64 bytes of letters, digits
  // and ._-@, not starting with '-'.
  static bool goodUser(const std::string& user);

 private:
  bool makeFolder();
  bool readList(const std::string& name, std::string& text);
  bool writeList(const std::string& name, const std::string& text);

  std::string m_dir;
  std::string m_issuer;
  std::string m_issuerKey;
  std::string m_error;
  // The revoked list as last read, and the change time it was read at.
  std::vector<std::string> m_revoked;
  struct timespec m_revokedAt {};
  long long m_revokedSize = -1;
};

// ztfarm token create|list|revoke ...: the administrator's side.  data is
// the default data folder.  The exit status.
int farmTokenCommand(int argc, char** argv, const std::string& defaultData);

#endif
