/*
 * Builds a caller from the kernel's account for a socket's peer: the uid and login name when
 * known, else only what was seen.
 */
#include "common/messaging/ZtCaller.h"

#include "utils/net/ZtPeerAccount.h"

ZtCaller ZtCaller::ofSocket(int fd) {
  ZtCaller caller;
  const ZtPeerAccount owner = ZtPeerAccount::ofSocket(fd);
  if (!owner.caller()) {
    caller.seen = owner.seen();
    return caller;
  }
  caller.proof = Proof::PeerSocket;
  caller.uid = owner.uid();
  caller.user = ZtPeerAccount::accountName(owner.uid());
  return caller;
}
