// ztfarm's reader of the kernel's socket-diagnostics answer (who owns the
// peer of a worker connection) on arbitrary bytes.  Properties: it reads
// nothing past the answer (copied to a buffer of exactly its size); an
// answer it takes is a socket record of the size its head declares, at
// least a whole record long, and reads the same with bytes appended.
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzParts.h"
#include "LoopbackPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  uid_t uid = 0;
  if (!LoopbackPeer::ownerFromReply(bytes.get(), size, uid)) return 0;
  nlmsghdr head;
  std::memcpy(&head, data, sizeof head);
  FUZZ_CHECK(head.nlmsg_type == SOCK_DIAG_BY_FAMILY);
  FUZZ_CHECK(head.nlmsg_len <= size && head.nlmsg_len >= NLMSG_HDRLEN + sizeof(inet_diag_msg));
  inet_diag_msg msg;
  std::memcpy(&msg, data + NLMSG_HDRLEN, sizeof msg);
  FUZZ_CHECK(msg.idiag_uid == uid);
  std::vector<unsigned char> longer(data, data + size);
  longer.resize(size + 16, 0xAB);
  uid_t again = 0;
  FUZZ_CHECK(LoopbackPeer::ownerFromReply(longer.data(), longer.size(), again) && again == uid);
  return 0;
}
