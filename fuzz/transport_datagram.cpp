// Datagram frames as a peer sends them: the frame rules on the bytes
// alone, and the same bytes received as one datagram by a connection.
// Properties: an accepted body lies within the datagram and the size
// limits; the connection accepts and refuses exactly as the rules do, with
// the same number and the same body.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzParts.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65535) return 0;
  const int n = static_cast<int>(size);
  const int limit = 1 << 20;
  ZtConnection::maxMessageSize(limit);

  int length = -7;
  int rule = ZtFrame::readDatagram(data, n, limit, length);
  if (rule == 0) {
    FUZZ_CHECK(length >= 1 && length <= n - 5 && length <= 65529);
  } else {
    FUZZ_CHECK(rule == 29 || rule == 30 || rule == 31);
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) != 0) return 0;
  int room = 1 << 18;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  if (::send(sv[1], data, size, 0) == static_cast<ssize_t>(size)) {
    ZtConnection c(sv[0], ZT_TRANSPORT_UDP, 1000);  // the socket stays ours
    int got = -7;
    std::unique_ptr<char[]> body(c.receive(got));
    if (rule == 0) {
      FUZZ_CHECK(body != nullptr);
      FUZZ_CHECK(got == length);
      FUZZ_CHECK(std::memcmp(body.get(), data + 5, static_cast<size_t>(got)) == 0);
      FUZZ_CHECK(c.handled() == got);
    } else {
      FUZZ_CHECK(body == nullptr);
      FUZZ_CHECK(c.error().integervalue() == rule);
      FUZZ_CHECK(c.handled() == 0);
    }
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
