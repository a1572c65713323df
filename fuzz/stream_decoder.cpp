// The stream frame decoder fed a peer's bytes in pieces.  Properties: the
// pieces' sizes change nothing; it never takes a byte beyond the frame;
// a whole frame took its header and its stated body exactly; and it
// comes to what a connection reading the same bytes from a socket comes
// to: the same body, or the same error number.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzParts.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtStreamDecoder.h"

namespace {

const int kLimit = 1 << 20;

// The decoder's outcome once the input has ended: the body, or "error N".
std::string outcome(ZtStreamDecoder& d) {
  d.end();
  if (d.failed()) return "error " + std::to_string(d.error());
  std::unique_ptr<char[]> body = d.inflate();
  if (!body) return "error " + std::to_string(d.error());
  return std::string(body.get(), static_cast<size_t>(d.length()));
}

std::string fedInPieces(const uint8_t* data, size_t size, unsigned seed) {
  ZtStreamDecoder d(kLimit);
  size_t at = 0;
  for (int turn = 0; at < size && turn < 100000; ++turn) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(size - at, 1 + (seed >> 16) % 37);
    const size_t before = d.taken();
    const size_t took = d.feed(reinterpret_cast<const char*>(data) + at, piece);
    FUZZ_CHECK(took <= piece);
    FUZZ_CHECK(d.taken() == before + took);
    if (took < piece) FUZZ_CHECK(d.whole() || d.failed());
    if (d.whole()) FUZZ_CHECK(d.taken() == 9 + static_cast<size_t>(d.compressedLength()));
    at += piece;
  }
  return outcome(d);
}

std::string fromSocket(const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return "no socket";
  int room = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  size_t at = 0;
  while (at < size) {
    const ssize_t n = ::send(sv[1], data + at, size - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(sv[1]);
  if (at < size) {
    close(sv[0]);
    return "no socket";
  }
  ZtConnection c(sv[0], ZT_TRANSPORT_TCP, 1000);  // owns and closes sv[0]
  int length = 0;
  std::unique_ptr<char[]> got(c.receive(length));
  if (!got) return "error " + std::to_string(c.error().integervalue());
  return std::string(got.get(), static_cast<size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  ZtConnection::maxMessageSize(kLimit);
  ZtStreamDecoder whole(kLimit);
  whole.feed(reinterpret_cast<const char*>(data), size);
  const std::string once = outcome(whole);
  FUZZ_CHECK(fedInPieces(data, size, size > 0 ? data[0] : 7u) == once);
  const std::string socket = fromSocket(data, size);
  if (socket != "no socket") FUZZ_CHECK(socket == once);
  return 0;
}
