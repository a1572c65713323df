#include "DestinationFixture.h"

#include <QElapsedTimer>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

constexpr int kMaxRequest = 8 * 1024 * 1024;

// Reading and writing over a plain socket or a TLS session.
struct Channel {
  int fd;
  SSL* ssl;
  int read(char* buffer, int size) {
    if (ssl) return SSL_read(ssl, buffer, size);
    return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(size), 0));
  }
  bool write(const QByteArray& bytes) {
    int done = 0;
    while (done < bytes.size()) {
      const int n = ssl ? SSL_write(ssl, bytes.constData() + done, bytes.size() - done)
                        : static_cast<int>(::send(fd, bytes.constData() + done,
                                                  static_cast<size_t>(bytes.size() - done),
                                                  MSG_NOSIGNAL));
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
};

}  // namespace

QList<QByteArray> DestinationFixture::Request::values(const QByteArray& name) const {
  QList<QByteArray> found;
  for (const auto& h : headers) {
    if (h.first.toLower() == name.toLower()) found.append(h.second);
  }
  return found;
}

DestinationFixture::DestinationFixture(const QByteArray& certFile, const QByteArray& keyFile) {
  if (!certFile.isEmpty()) {
    m_ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(m_ctx, certFile.constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.constData(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(m_ctx);
      m_ctx = nullptr;
      return;
    }
  }
  // The port comes from below the system's range of ephemeral ports: while
  // the fixture refuses, its port is free, and a port from that range could
  // be taken as the local end of some other connection on the machine, so
  // that listening again would fail.  Ports here are only ever chosen.
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> pick(20000, 32767);
  bool listening = false;
  for (int attempt = 0; attempt < 200 && !listening; ++attempt)
    listening = openListener(static_cast<quint16>(pick(random)));
  if (!listening) return;
  m_thread = std::thread([this] { run(); });
}

bool DestinationFixture::openListener(quint16 port) {
  // Close-on-exec: an agent started by the test must not inherit the
  // listening socket and keep the port open after the fixture closes it.
  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) return false;
  // Listening again on the same port must not wait for old connections.
  const int on = 1;
  ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listenFd, 128) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(m_listenFd);
    m_listenFd = -1;
    return false;
  }
  // Written once, before the test reads it; listening again keeps the port.
  if (m_port == 0) m_port = ntohs(addr.sin_port);
  return true;
}

bool DestinationFixture::setRefusing(bool refusing) {
  m_wantRefusing = refusing;
  QElapsedTimer clock;
  clock.start();
  while (m_refusing != refusing && clock.elapsed() < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m_refusing == refusing;
}

bool DestinationFixture::restart() {
  if (!setRefusing(true)) return false;
  {
    // Every descriptor listed is still open: its worker takes it out before
    // closing it. The worker sees its reads and writes fail and ends.
    std::lock_guard<std::mutex> lock(m_openMutex);
    for (const int fd : m_open) ::shutdown(fd, SHUT_RDWR);
  }
  return setRefusing(false);
}

DestinationFixture::~DestinationFixture() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  for (Worker& worker : m_workers) worker.thread.join();
  if (m_listenFd >= 0) ::close(m_listenFd);
  if (m_ctx) SSL_CTX_free(m_ctx);
}

void DestinationFixture::setReply(int status, const QByteArray& body, const QByteArray& extraHeaders) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_status = status;
  m_body = body;
  m_extraHeaders = extraHeaders;
}

void DestinationFixture::clearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

std::vector<DestinationFixture::Request> DestinationFixture::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

bool DestinationFixture::waitForRequests(size_t count, int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (requests().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return requests().size() >= count;
}

void DestinationFixture::setUnsolicited(const QByteArray& bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_unsolicited = bytes;
}

void DestinationFixture::setUnaskedWhileReceiving(const QByteArray& bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_unaskedWhileReceiving = bytes;
}

bool DestinationFixture::askKeptConnections(Ask ask, const QByteArray& bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ask = ask;
    m_askBytes = bytes;
  }
  const int done = m_asksDone;
  ++m_askNumber;
  QElapsedTimer clock;
  clock.start();
  while (m_asksDone == done && clock.elapsed() < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Every connection waiting sees the ask within a turn of its wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return m_asksDone != done;
}

bool DestinationFixture::sendUnaskedNow(const QByteArray& bytes) {
  return askKeptConnections(Ask::SendUnasked, bytes);
}

bool DestinationFixture::closeKeptNow() { return askKeptConnections(Ask::Close, QByteArray()); }

bool DestinationFixture::waitForUnsolicited(int count, int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (m_unsolicitedSent >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return m_unsolicitedSent >= count;
}

void DestinationFixture::run() {
  while (!m_stop) {
    // The listening socket is closed and opened only here, so accept never
    // sees a descriptor closed under it.
    if (m_wantRefusing && m_listenFd >= 0) {
      ::close(m_listenFd);
      m_listenFd = -1;
    } else if (!m_wantRefusing && m_listenFd < 0) {
      openListener(m_port);
    }
    m_refusing = m_listenFd < 0;
    if (m_listenFd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    pollfd p{m_listenFd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    // Finished connection threads are joined here, so a long run keeps only
    // the ones still serving.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      if (*it->done) {
        it->thread.join();
        it = m_workers.erase(it);
      } else {
        ++it;
      }
    }
    ++m_connections;
    {
      std::lock_guard<std::mutex> lock(m_openMutex);
      m_open.push_back(fd);
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_workers.push_back({std::thread([this, fd, done] {
                           serve(fd);
                           {
                             std::lock_guard<std::mutex> lock(m_openMutex);
                             m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
                           }
                           ::close(fd);
                           *done = true;
                         }),
                         done});
  }
}

void DestinationFixture::serve(int fd) {
  Channel channel{fd, nullptr};
  if (m_ctx) {
    channel.ssl = SSL_new(m_ctx);
    SSL_set_fd(channel.ssl, fd);
    if (SSL_accept(channel.ssl) != 1) {
      ++m_failedHandshakes;
      SSL_free(channel.ssl);
      ERR_clear_error();
      return;
    }
    if (SSL_session_reused(channel.ssl)) ++m_resumedHandshakes;
  }
  QByteArray data;
  char buffer[16384];
  QByteArray lastAnswer;
  int askSeen = m_askNumber;
  for (int served = 1; !m_stop; ++served) {
    // Between requests on a kept connection: the test's asks are met while
    // the next request is awaited.
    // A kept connection idle for 5 s is closed (the socket's own time-out
    // for a read).
    bool closed = false;
    QElapsedTimer idle;
    idle.start();
    while (served > 1 && data.isEmpty() && !m_stop && !(channel.ssl && SSL_pending(channel.ssl))) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) break;
      if (idle.elapsed() >= 5000) {
        closed = true;
        break;
      }
      const int ask = m_askNumber;
      if (ask == askSeen) continue;
      askSeen = ask;
      Ask what;
      QByteArray bytes;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        what = m_ask;
        bytes = m_askBytes;
      }
      if (what == Ask::Close) {
        closed = true;
        ++m_asksDone;
        break;
      }
      if (what == Ask::SendUnasked && channel.write(bytes)) {
        ++m_unsolicitedSent;
        ++m_asksDone;
      }
    }
    if (closed) break;
    int headerEnd = -1;
    while ((headerEnd = data.indexOf("\r\n\r\n")) < 0 && data.size() < kMaxRequest) {
      const int n = channel.read(buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, n);
    }
    if (headerEnd < 0) break;
    QByteArray whileReceiving;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      whileReceiving = m_unaskedWhileReceiving;
    }
    if (served > 1 && !whileReceiving.isEmpty()) {
      // The request's head is in, its body mostly not: an answer to nothing
      // goes out now, while the client still sends.
      if (!channel.write(whileReceiving)) break;
      ++m_unsolicitedSent;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Request request;
    const QList<QByteArray> lines = data.left(headerEnd).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    int length = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = lines[i].left(colon).trimmed();
      const QByteArray value = lines[i].mid(colon + 1).trimmed();
      request.headers.append({name, value});
      if (name.toLower() == "content-length") length = value.toInt();
    }
    request.body = data.mid(headerEnd + 4);
    while (request.body.size() < length && request.body.size() < kMaxRequest) {
      const int n = channel.read(buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, n);
    }
    // Bytes past this request's body belong to the next one.
    data = request.body.mid(length);
    request.body.truncate(length);
    int status;
    QByteArray body, extra, unsolicited;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
      status = m_status;
      body = m_echoTarget ? request.target : m_body;
      extra = m_extraHeaders;
      unsolicited = m_unsolicited;
    }
    const int keepAlive = m_keepAlive;
    if (keepAlive > 0 && served == m_dropRequest) break;
    if (m_silent) {
      // Hold the connection until the client gives up or the fixture ends.
      while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (channel.read(buffer, sizeof buffer) <= 0) break;
      }
      break;
    }
    // A late answer waits in slices, so that the fixture can end meanwhile
    // (and a restart cuts the wait short).
    qint64 delayMs = m_delayMs;
    if (keepAlive > 0 && served > 1) delayMs += m_laterDelayMs;
    const int holdEvery = m_holdEvery;
    if (holdEvery > 0 && ++m_received % holdEvery == 0) {
      delayMs += m_holdMs;
      ++m_held;
    }
    QElapsedTimer clock;
    clock.start();
    while (!m_stop && clock.elapsed() < delayMs) {
      // Only a connection cut at both ends (restart) or reset is reported.
      pollfd p{fd, 0, 0};
      if (::poll(&p, 1, 10) > 0) break;
    }
    const qint64 huge = m_hugeReply;
    const QByteArray connection = keepAlive > 0 ? QByteArray() : QByteArray("Connection: close\r\n");
    if (huge > 0) {
      // Streamed in pieces, so the fixture never holds it whole.
      if (!channel.write("HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Length: " +
                         QByteArray::number(huge) + "\r\n" + connection + extra + "\r\n"))
        break;
      const QByteArray piece(256 * 1024, 'H');
      for (qint64 sent = 0; sent < huge && !m_stop;) {
        const QByteArray part = piece.left(static_cast<int>(qMin<qint64>(piece.size(), huge - sent)));
        if (!channel.write(part)) break;
        sent += part.size();
      }
      break;
    }
    QByteArray answer = "HTTP/1.1 " + QByteArray::number(status) +
                        " Status\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
                        connection + extra + "\r\n" + body;
    if (m_oneBehind && served > 1 && !channel.write(lastAnswer)) break;
    lastAnswer = answer;
    const int cut = m_cutAfter;
    if (cut >= 0) answer.truncate(cut);
    if (!channel.write(answer) || cut >= 0 || keepAlive <= 0 || served >= keepAlive) break;
    if (!unsolicited.isEmpty()) {
      // Apart from the answer, so that the client has taken the answer as
      // complete before these arrive.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!channel.write(unsolicited)) break;
      ++m_unsolicitedSent;
    }
  }
  if (channel.ssl) {
    SSL_shutdown(channel.ssl);
    SSL_free(channel.ssl);
  }
}
