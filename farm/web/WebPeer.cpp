// The owner of a loopback peer's socket, as the library learns it of the
// kernel (ZtPeerAccount): the account zt would be known by.
#include "web/WebPeer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "utils/net/ZtPeerAccount.h"

WebPeer webPeerOf(int fd) {
  WebPeer peer;
  sockaddr_storage theirs{};
  socklen_t length = sizeof theirs;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &length) != 0) return peer;
  peer.local = ZtPeerAccount::isLoopback(reinterpret_cast<const sockaddr*>(&theirs), length);
  if (!peer.local) return peer;
  const ZtPeerAccount owner = ZtPeerAccount::ofSocket(fd);
  if (!owner.caller()) return peer;
  peer.known = true;
  peer.uid = owner.uid();
  peer.user = ZtPeerAccount::accountName(owner.uid());
  if (peer.user.empty()) peer.user = std::to_string(owner.uid());
  return peer;
}
