#include "common/settings/ZtCurrentUser.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "utils/base/ZtMonotonic.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtTransportInit.h"

namespace {

// Password entries are small; a buffer beyond this is a broken database.
const size_t kMaxEntryBuffer = 1 << 20;

// The errors with which getpwuid_r reports that the uid is simply unknown.
bool meansNotFound(int error) {
  return error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
}

// Every message sent is stamped with the user's name; reading the password
// database for each (on most systems a parse of /etc/passwd) cost more
// than the rest of a small exchange.  A name found stays in use for the
// same real uid for this long; a uid without a name is looked up again
// every time, so its warnings are written every time.
const long long kNameLifetimeMs = 10000;

struct KnownName {
  std::mutex lock;
  bool valid = false;
  uid_t uid = 0;
  long long at = 0;
  ZtString name;
};

KnownName& knownName() {
  static KnownName* k = new KnownName;  // never destroyed: used until exit
  return *k;
}

}  // namespace

ZtString zt_current_user() {
  zt_transport_init();
  uid_t uid = getuid();
  KnownName& known = knownName();
  {
    std::lock_guard<std::mutex> hold(known.lock);
    if (known.valid && known.uid == uid && zt_monotonic_ms() - known.at < kNameLifetimeMs) return known.name;
  }
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd entry;
  struct passwd* found = nullptr;
  int error;
  for (;;) {
    error = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE || buffer.size() >= kMaxEntryBuffer) break;
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr) {
    ZtString name(found->pw_name);
    std::lock_guard<std::mutex> hold(known.lock);
    known.valid = true;
    known.uid = uid;
    known.at = zt_monotonic_ms();
    known.name = name;
    return name;
  }

  ZtDebug& out = zt_debug_obj();
  if (meansNotFound(error)) {
    out.lock();
    out << "WARNING: pw database entry not found for uid[" << static_cast<unsigned int>(uid)
        << "]\n";
    out.unlock();
  } else {
    std::fprintf(stderr, "ERROR: ZtClient::currentuser(), on calling getpwuid(): %s\n",
                 std::strerror(error));
  }
  out.lock();
  out << "ERROR: couldn't validate user's login.\n";
  out.unlock();
  return ZtString();
}
