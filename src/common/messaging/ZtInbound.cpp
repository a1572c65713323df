/*
 * Accepts and holds one stream connection of a daemon. accept builds a ZtConnection on the new
 * socket, records an IPv4 peer's address and port and the caller, and wraps it in a ZtInbound
 * whose request decoder is capped at maxLength. next resets the decoder and the answers between
 * requests and hands back the pending freed calls. secure puts a TLS session on the socket, and
 * blocking switches O_NONBLOCK on or off.
 */
#include "common/messaging/ZtInbound.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "utils/net/ZtAddress.h"
#include "utils/transport/ZtTlsStream.h"

namespace {
// What the listening server gives accepted connections.
constexpr int kInboundTimeoutMs = 30000;
}  // namespace

std::unique_ptr<ZtInbound> ZtInbound::accept(int listener, int64_t maxLength, int& error) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int s;
  // Retried on EINTR, so that a signal does not count as a failed accept.
  do {
    s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (s < 0 && errno == EINTR);
  if (s < 0) {
    error = errno;
    return nullptr;
  }
  auto c = std::make_unique<ZtConnection>(s, 1, kInboundTimeoutMs);
  // Only an IPv4 peer gets its address and port set here.
  if (peer.sin_family == AF_INET) {
    c->address(ZtAddress(static_cast<int>(ntohl(peer.sin_addr.s_addr))));
    c->port(ntohs(peer.sin_port));
  }
  error = 0;
  auto in = std::make_unique<ZtInbound>(std::move(c), maxLength);
  // Learned while the peer's socket is surely there: it has not been
  // answered, so it cannot have gone into TIME-WAIT.
  in->caller(ZtCaller::ofSocket(s));
  return in;
}

ZtInbound::ZtInbound(std::unique_ptr<ZtConnection> connection, int64_t maxLength)
    : m_connection(std::move(connection)), m_maxLength(maxLength), m_request(maxLength) {
  m_request.capped(true);
  blocking(false);
}

ZtInbound::~ZtInbound() = default;

std::vector<std::function<void()>> ZtInbound::next() {
  // A fresh decoder, capped again, so no state of the previous request carries over.
  m_request = ZtStreamDecoder(m_maxLength);
  m_request.capped(true);
  // Swapping with an empty string gives the buffer's memory back instead of only emptying it.
  std::string().swap(m_answers);
  m_sent = 0;
  std::vector<std::function<void()>> due;
  due.swap(m_freed);
  return due;
}

bool ZtInbound::secure(std::shared_ptr<ZtTlsContext> context, std::string& why) {
  std::unique_ptr<ZtTlsStream> session = ZtTlsStream::make(std::move(context), fd(), why);
  if (!session) return false;
  m_connection->tls(std::move(session));
  return true;
}

ZtTlsStream* ZtInbound::tls() const { return m_connection->tls(); }

bool ZtInbound::blocking(bool on) {
  const int fd = m_connection->sock();
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int want = on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  // When the flags already match the wanted mode, the second fcntl call is skipped.
  return want == flags || fcntl(fd, F_SETFL, want) == 0;
}
