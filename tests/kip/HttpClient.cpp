/*
 * A test client for HTTP over loopback TCP: RawClient sends bytes in full and reads with
 * deadlines, and takeReply cuts whole responses off what was read. Bytes read but not yet parsed
 * stay in m_pending across calls, so readReplies and readUntilClosed pick up what an earlier call
 * left over. rawRequest uses one connection for one response, and curlRequest runs curl and parses
 * its printed output with the same takeReply.
 */
#include "HttpClient.h"

#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

QByteArray HttpReply::header(const QByteArray& name) const {
  for (const auto& h : headers) {
    if (h.first == name.toLower()) return h.second;
  }
  return QByteArray();
}

// Returns false without touching |bytes| while the head or body is incomplete, except that an
// interim 1xx head already there in full is removed first.
bool takeReply(QByteArray& bytes, HttpReply* reply) {
  const int end = bytes.indexOf("\r\n\r\n");
  if (end < 0) return false;
  const QList<QByteArray> lines = bytes.left(end).split('\n');
  HttpReply r;
  const QByteArray statusLine = lines.value(0).trimmed();
  const QList<QByteArray> parts = statusLine.split(' ');
  if (parts.size() < 2) return false;
  r.status = parts[1].toInt();
  // The reason is what follows the version, the code and two blanks: in "HTTP/1.1 404 Not Found"
  // it starts at 8 + 3 + 2 = 13, giving "Not Found".
  r.reason = statusLine.mid(parts[0].size() + parts[1].size() + 2);
  for (int i = 1; i < lines.size(); ++i) {
    const int colon = lines[i].indexOf(':');
    if (colon < 0) continue;
    r.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
  }
  int pos = end + 4;
  // Interim answers such as 100 Continue have no body, so the next response is parsed in their
  // place.
  if (r.status >= 100 && r.status < 200) {
    bytes.remove(0, pos);
    return takeReply(bytes, reply);
  }
  if (!r.header("content-length").isEmpty()) {
    const int length = r.header("content-length").toInt();
    if (bytes.size() - pos < length) return false;
    r.body = bytes.mid(pos, length);
    pos += length;
  } else if (r.header("transfer-encoding").toLower() == "chunked") {
    for (;;) {
      const int lineEnd = bytes.indexOf("\r\n", pos);
      if (lineEnd < 0) return false;
      bool ok = false;
      const int size = bytes.mid(pos, lineEnd - pos).toInt(&ok, 16);
      if (!ok || bytes.size() < lineEnd + 2 + size + 2) return false;
      pos = lineEnd + 2;
      if (size == 0) {
        pos += 2;
        break;
      }
      r.body += bytes.mid(pos, size);
      pos += size + 2;
    }
  } else {
    // With neither header, the body is everything read so far.
    r.body = bytes.mid(pos);
    pos = bytes.size();
  }
  bytes.remove(0, pos);
  *reply = r;
  return true;
}

RawClient::RawClient(quint16 port, int receiveBuffer) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) return;
  // Set before connecting, so that the window follows it from the start.
  if (receiveBuffer > 0)
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close();
    return;
  }
  // An agent that stops reading fails the test instead of hanging it.
  const timeval limit{20, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

// SO_LINGER on with a zero timeout makes close() send a reset and drop unsent data.
void RawClient::reset() {
  if (m_fd < 0) return;
  const linger l{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void RawClient::shutdownWrite() {
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_WR);
}

void RawClient::setNoDelay() {
  const int on = 1;
  if (m_fd >= 0) ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// send() may take only part of the buffer, hence the loop; MSG_NOSIGNAL makes a write to a closed
// peer fail instead of raising SIGPIPE.
bool RawClient::send(const QByteArray& bytes) {
  if (m_fd < 0) return false;
  qint64 done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                             MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// A poll timeout only rechecks the clock, and a recv of 0 or an error is taken as the close. The
// pause is poll with no descriptors used as a sleep, which lets the receive buffer fill and holds
// back the sender.
bool RawClient::readUntilClosed(QByteArray* bytes, int timeoutMs, int paceBytes, int paceMs) {
  *bytes = m_pending;
  m_pending.clear();
  if (m_fd < 0) return false;
  QElapsedTimer clock;
  clock.start();
  qint64 sincePause = 0;
  while (clock.elapsed() < timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(qMax<qint64>(1, timeoutMs - clock.elapsed()))) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    bytes->append(buffer, static_cast<int>(n));
    sincePause += n;
    if (paceBytes > 0 && sincePause >= paceBytes) {
      sincePause = 0;
      ::poll(nullptr, 0, paceMs);
    }
  }
  return false;
}

bool RawClient::wasReset() const {
  if (m_fd < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  return ::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
}

// Whole replies already pending come back without reading; any beyond |count| stay in m_pending
// for the next call.
QList<HttpReply> RawClient::readReplies(int count, int timeoutMs) {
  QList<HttpReply> replies;
  QElapsedTimer clock;
  clock.start();
  for (;;) {
    HttpReply reply;
    while (replies.size() < count && takeReply(m_pending, &reply)) replies.append(reply);
    if (replies.size() >= count || m_fd < 0 || clock.elapsed() >= timeoutMs) break;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(qMax<qint64>(1, timeoutMs - clock.elapsed()))) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      // A body delimited by the close is whole now.
      if (!m_pending.isEmpty() && takeReply(m_pending, &reply)) replies.append(reply);
      close();
      break;
    }
    m_pending.append(buffer, static_cast<int>(n));
  }
  return replies;
}

HttpReply rawRequest(quint16 port, const QByteArray& request, int timeoutMs) {
  RawClient client(port);
  client.send(request);
  const QList<HttpReply> replies = client.readReplies(1, timeoutMs);
  return replies.value(0);
}

// -i prints the head before the body, for takeReply to parse. curl's own 20 s limit lies under the
// 25 s wait; past that wait the process is killed and a status 0 reply is returned.
HttpReply curlRequest(quint16 port, const QString& target, const QStringList& args) {
  QProcess curl;
  QStringList all{"-sS", "-i", "--max-time", "20"};
  all << args << QString("http://127.0.0.1:%1%2").arg(port).arg(target);
  curl.start("curl", all);
  HttpReply reply;
  if (!curl.waitForFinished(25000)) {
    curl.kill();
    curl.waitForFinished(2000);
    return reply;
  }
  QByteArray out = curl.readAllStandardOutput();
  takeReply(out, &reply);
  return reply;
}
