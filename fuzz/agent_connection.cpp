// The agent's connection handler on arbitrary bytes from a caller over a
// real 127.0.0.1 connection: keep-alive, pipelined requests, requests that
// expect "100 Continue", broken and oversized requests.  The request
// handler echoes each request (method, path and body, hex-encoded so that
// no echo can look like a status line).
// Properties: the answers are, in order, exactly those that reading the
// same bytes as one pipeline of requests calls for (an echo per complete
// request up to one that ends the connection, then 400 for a broken, 413
// for an oversized, 501 for a CONNECT and 505 for a request of another HTTP
// version); an answer to HEAD has no body; "100
// Continue" comes only for requests that expect it; the connection never
// hangs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>

#include "http/HttpConnectionHandler.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "http/HttpServerSettings.h"

namespace {

// The handler's messages of the current run, shown when a property fails.
std::mutex gMessagesMutex;
std::string gMessages;
void keep(QtMsgType, const QMessageLogContext&, const QString& text) {
  std::lock_guard<std::mutex> lock(gMessagesMutex);
  if (gMessages.size() < 4096) gMessages += text.toStdString() + "\n";
}

#define CHECK(condition)                                                    \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "property failed: %s\n", #condition);            \
      std::lock_guard<std::mutex> lock(gMessagesMutex);                     \
      std::fprintf(stderr, "handler messages:\n%s", gMessages.c_str());     \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

constexpr qint64 kMaxRequestSize = 4096;
constexpr qint64 kMaxMultiPartSize = 8192;
// The handler gives up on a silent connection after kReadTimeoutMs; the
// caller waits at most kFreeMs for the handler to be free and kAnswerMs for
// its answers (libFuzzer's own limit is 10 s).
constexpr int kReadTimeoutMs = 1000;
constexpr int kFreeMs = 2500;
constexpr int kAnswerMs = 7000;

QByteArray echoOf(const http::HttpRequest& r) {
  return (r.getMethod() + ' ' + r.getRawPath() + ' ' + r.getBody()).toHex() + "\n";
}

class EchoHandler : public http::HttpRequestHandler {
 public:
  void service_(http::HttpRequest& request, http::HttpResponse& response) override {
    response.write(echoOf(request), true);
  }
};



struct Server {
  EchoHandler echo;
  http::HttpConnectionHandler* handler = nullptr;
  int listener = -1;
  sockaddr_in address{};
};

Server& server() {
  static Server* s = [] {
    static int argc = 1;
    static char name[] = "fuzz_agent_connection";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    qInstallMessageHandler(keep);
    auto* srv = new Server;
    http::HttpServerSettings settings;
    settings.readTimeout = kReadTimeoutMs;
    settings.maxRequestSize = kMaxRequestSize;
    settings.maxMultiPartSize = kMaxMultiPartSize;
    srv->handler = new http::HttpConnectionHandler(settings, &srv->echo);
    srv->listener = socket(AF_INET, SOCK_STREAM, 0);
    srv->address.sin_family = AF_INET;
    srv->address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof srv->address;
    if (bind(srv->listener, reinterpret_cast<sockaddr*>(&srv->address), len) != 0 ||
        listen(srv->listener, 4) != 0 ||
        getsockname(srv->listener, reinterpret_cast<sockaddr*>(&srv->address), &len) != 0)
      std::abort();
    return srv;
  }();
  return *s;
}

// One answer the pipeline calls for.
struct Expected {
  int status;
  QByteArray body;
  bool head;
};

// What reading the bytes as one pipeline gives, and how many requests
// expected "100 Continue".
std::vector<Expected> model(const QByteArray& input, int& continues) {
  std::vector<Expected> out;
  QByteArray buffer = input;
  continues = 0;
  while (!buffer.isEmpty()) {
    http::HttpRequest r(kMaxRequestSize, kMaxMultiPartSize);
    const http::HttpRequest::Status status = r.parse(buffer);
    if (r.expectsContinue()) ++continues;
    if (status == http::HttpRequest::Status::Incomplete) break;
    if (status == http::HttpRequest::Status::Abort) {
      out.push_back({400, "400 bad request\r\n", false});
      break;
    }
    if (status == http::HttpRequest::Status::TooLarge) {
      out.push_back({413, "413 too many bytes\r\n", false});
      break;
    }
    if (status == http::HttpRequest::Status::NotImplemented) {
      out.push_back({501, "501 not implemented\r\n", false});
      break;
    }
    if (status == http::HttpRequest::Status::VersionNotSupported) {
      out.push_back({505, "505 http version not supported\r\n", false});
      break;
    }
    const bool head = r.getMethod() == "HEAD";
    out.push_back({200, head ? QByteArray() : echoOf(r), head});
    if (!r.keepAlive()) break;
  }
  return out;
}

// Splits the caller's received bytes into answers; false while the last
// one is incomplete.
struct Answer {
  int status;
  QByteArray body;
};

bool readAnswers(const QByteArray& bytes, const std::vector<Expected>& want,
                 std::vector<Answer>& got, int& interim) {
  got.clear();
  interim = 0;
  int at = 0;
  while (at < bytes.size()) {
    const int end = bytes.indexOf("\r\n\r\n", at);
    if (end < 0) return false;
    const QByteArray head = bytes.mid(at, end - at);
    CHECK(head.startsWith("HTTP/1.1 "));
    const int status = head.mid(9, 3).toInt();
    at = end + 4;
    if (status == 100) {
      ++interim;
      continue;
    }
    qint64 length = 0;
    const int cl = head.indexOf("Content-Length: ");
    CHECK(cl >= 0);
    length = head.mid(cl + 16, head.indexOf("\r\n", cl) < 0 ? -1 : head.indexOf("\r\n", cl) - cl - 16).toLongLong();
    const size_t index = got.size();
    CHECK(index < want.size());
    if (want[index].head) length = 0;
    if (bytes.size() - at < length) return false;
    got.push_back({status, bytes.mid(at, static_cast<int>(length))});
    at += static_cast<int>(length);
  }
  return got.size() == want.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  Server& srv = server();
  {
    std::lock_guard<std::mutex> lock(gMessagesMutex);
    gMessages.clear();
  }
  const QByteArray input(reinterpret_cast<const char*>(data), static_cast<int>(size));
  int continues = 0;
  const std::vector<Expected> want = model(input, continues);

  // The previous connection may still be closing.
  bool taken = false;
  const auto freeBy = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFreeMs);
  while (!(taken = srv.handler->tryTake()) && std::chrono::steady_clock::now() < freeBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  CHECK(taken);

  // The caller resets its end when done, so that thousands of runs leave
  // no TIME_WAIT connections behind to use up the local ports.
  // libFuzzer's SIGALRM (its time-out watch, installed without SA_RESTART)
  // interrupts blocking calls here.  An interrupted connect() may still
  // complete in the kernel, and that abandoned connection then waits in the
  // listen queue ahead of the retry's: the handler must get the caller's own
  // connection, found by its address, not the first one queued.
  int client = -1;
  for (int attempt = 0; attempt < 100 && client < 0; ++attempt) {
    client = socket(AF_INET, SOCK_STREAM, 0);
    const linger reset = {1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (connect(client, reinterpret_cast<const sockaddr*>(&srv.address), sizeof srv.address) != 0) {
      close(client);
      client = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  CHECK(client >= 0);
  sockaddr_in own{};
  socklen_t ownLength = sizeof own;
  CHECK(getsockname(client, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0);
  int accepted = -1;
  for (int attempt = 0; attempt < 100 && accepted < 0; ++attempt) {
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    accepted = accept(srv.listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    if (accepted >= 0 && (peer.sin_port != own.sin_port || peer.sin_addr.s_addr != own.sin_addr.s_addr)) {
      close(accepted);  // left over from an interrupted attempt
      accepted = -1;
    }
  }
  CHECK(accepted >= 0);
  srv.handler->handleConnection(accepted);

  // In two writes, so that headers may arrive before their body.
  const size_t first = size ? data[0] % (size + 1) : 0;
  size_t sent = 0;
  while (sent < size) {
    const size_t piece = sent < first ? first - sent : size - sent;
    const ssize_t n = send(client, data + sent, piece, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the handler closed after an answer that ends it
    sent += static_cast<size_t>(n);
  }

  QByteArray received;
  std::vector<Answer> got;
  int interim = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (!readAnswers(received, want, got, interim)) {
    const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now())
                                          .count());
    CHECK(left > 0);  // an answer never came
    pollfd p = {client, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[8192];
    const ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    received.append(buf, static_cast<int>(n));
  }
  close(client);

  CHECK(readAnswers(received, want, got, interim));
  for (size_t i = 0; i < want.size(); ++i) {
    CHECK(got[i].status == want[i].status);
    CHECK(got[i].body == want[i].body);
  }
  CHECK(interim <= continues);
  return 0;
}
