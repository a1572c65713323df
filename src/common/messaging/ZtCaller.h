#ifndef ZT_CALLER_H
#define ZT_CALLER_H

#include <sys/types.h>

#include <string>

// Who sent the requests of one accepted connection, as the daemon learned
// it where it accepted the connection: never from what the peer wrote.
// A plain value; the connection's ZtInbound holds it.
struct ZtCaller {
  // How the account was proven.
  enum class Proof {
    None,        // not known: not a loopback peer, or its socket was gone
    PeerSocket,  // the kernel's owner of the peer's loopback socket
    Credential,  // a credential checked on a secure connection
  };

  Proof proof = Proof::None;
  uid_t uid = static_cast<uid_t>(-1);  // meaningful when proof is not None
  std::string user;                    // the account's login name; empty when it has none
  // Not known: what was seen instead (the peer's socket as the kernel
  // reported it, or why there was no proof), for the log.
  std::string seen;

  // Whether the caller is known at all.
  bool known() const { return proof != Proof::None; }

  // The caller owning the peer end of the loopback TCP socket fd, with the
  // login name of that uid; not known (with what was seen) unless the
  // kernel vouches for an established socket that a process holds.
  static ZtCaller ofSocket(int fd);
};

#endif
