// Stream frames as a peer sends them, read by a connection from a socket
// pair whose far end has written the input and closed.  Properties: every
// frame read is accepted only whole (length between 1 and the size limit,
// the byte count following it); every refusal carries one of the reader's
// own numbers; a buffer sent through a connection comes back unchanged.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzParts.h"
#include "utils/transport/ZtConnection.h"

namespace {

const int kLimit = 1 << 20;

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void readFrames(const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  int room = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  bool written = writeAll(sv[1], data, size);
  close(sv[1]);
  if (!written) {
    close(sv[0]);
    return;
  }
  ZtConnection c(sv[0], ZT_TRANSPORT_TCP, 1000);  // owns and closes sv[0]
  long long total = 0;
  for (int i = 0; i < 64; ++i) {
    int length = -7;
    char* got = c.receive(length);
    if (got == nullptr) {
      int e = c.error().integervalue();
      FUZZ_CHECK(e == 14 || e == 16 || e == 18 || e == 19 || e == 20 || e == 21 || e == 41);
      FUZZ_CHECK(length == -7);
      break;
    }
    FUZZ_CHECK(length >= 1 && length <= kLimit);
    total += length;
    delete[] got;
  }
  FUZZ_CHECK(c.handled() == total);
}

void roundTrip(const uint8_t* data, size_t size) {
  if (size == 0) return;
  if (size > 8192) size = 8192;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  ZtConnection a(sv[0], ZT_TRANSPORT_TCP, 1000);
  ZtConnection b(sv[1], ZT_TRANSPORT_TCP, 1000);
  int sent = a.send(reinterpret_cast<const char*>(data), static_cast<int>(size));
  FUZZ_CHECK(sent > 0);
  int length = 0;
  std::unique_ptr<char[]> back(b.receive(length));
  FUZZ_CHECK(back != nullptr);
  FUZZ_CHECK(length == static_cast<int>(size));
  FUZZ_CHECK(std::memcmp(back.get(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // A small limit keeps the fuzzer's memory bounded; the checks against it
  // are what is tested.
  ZtConnection::maxMessageSize(kLimit);
  readFrames(data, size);
  roundTrip(data, size);
  return 0;
}
