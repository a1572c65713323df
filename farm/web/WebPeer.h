#ifndef FARM_WEB_WEBPEER_H
#define FARM_WEB_WEBPEER_H

#include <sys/types.h>

#include <string>

// Who is at the other end of an accepted TCP connection on this machine.
struct WebPeer {
  bool local = false;  // the peer's address is a loopback one
  bool known = false;  // the kernel named the account that owns its socket
  uid_t uid = static_cast<uid_t>(-1);  // meaningful when known
  std::string user;  // the account's name (the number as text when it has none)
};

// Asks the kernel (socket diagnostics over netlink) which account owns the
// peer's end of the connection fd, when that end is on this machine
// (127.0.0.0/8).  Never reads what the peer wrote.
WebPeer webPeerOf(int fd);

#endif
