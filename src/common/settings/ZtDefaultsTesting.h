#ifndef ZT_DEFAULTS_TESTING_H
#define ZT_DEFAULTS_TESTING_H

#include "utils/base/ZtString.h"

// Internal to the library's tests; not part of the public interface.
//
// While an object lives, every built-in default that names a system file or
// folder ("/etc/zt.conf", "/tmp", "/var/log/...", "/var/spool/...",
// "/var/run/...", the SSL certificate and key, the MySQL socket) answers
// that same path below root instead, so that tests never read or write the
// machine's own files: with root "/tmp/t1", default 1 reads
// "/tmp/t1/etc/zt.conf" and default 304 "/tmp/t1/tmp".  Creating the
// folders below root is the test's business.  Objects nest; destroying one
// restores the root that was in effect before it.
class ZtDefaultsTesting {
 public:
  explicit ZtDefaultsTesting(const ZtString& root);
  ~ZtDefaultsTesting();
  ZtDefaultsTesting(const ZtDefaultsTesting&) = delete;
  ZtDefaultsTesting& operator=(const ZtDefaultsTesting&) = delete;

  // The root in effect; empty when defaults name the real system paths.
  static ZtString root();

  // Puts the installation directory back to its built-in value and level 0.
  static void resetInstallationDirectory();

  // How often the transport start-up has queried the protocol database in
  // this process.
  static int protocolLookups();

 private:
  ZtString m_previous;
};

#endif
