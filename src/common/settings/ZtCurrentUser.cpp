#include "common/settings/ZtCurrentUser.h"

#include <errno.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtTransportInit.h"

namespace {

// Password entries are small; a buffer beyond this is a broken database.
const size_t kMaxEntryBuffer = 1 << 20;

// The errors with which getpwuid_r reports that the uid is simply unknown.
bool meansNotFound(int error) {
  return error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM;
}

}  // namespace

ZtString zt_current_user() {
  zt_transport_init();
  uid_t uid = getuid();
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
  if (found != nullptr) return ZtString(found->pw_name);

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
