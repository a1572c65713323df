#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// A destination server on 127.0.0.1 (a free port) that records every request
// and answers each with the configured status and body, over plain HTTP or,
// given a certificate and key in PEM files, over TLS. Each connection is
// served on a thread of its own and closed after its answer. It can also
// misbehave: answer late, break off its answer, or stop listening. It can
// also keep connections open for several requests, close a kept connection
// instead of answering, stream huge answers, answer later requests on a
// kept connection or every n-th request late, and restart.
class DestinationFixture {
 public:
  struct Request {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;  // as received, in order
    QByteArray body;
    // Values of every header called |name| (any case).
    QList<QByteArray> values(const QByteArray& name) const;
  };

  DestinationFixture(const QByteArray& certFile = QByteArray(), const QByteArray& keyFile = QByteArray());
  ~DestinationFixture();
  DestinationFixture(const DestinationFixture&) = delete;
  DestinationFixture& operator=(const DestinationFixture&) = delete;

  quint16 port() const { return m_port; }
  void setReply(int status, const QByteArray& body, const QByteArray& extraHeaders = QByteArray());
  // Silent: record the request, then never answer (until the client leaves).
  void setSilent(bool silent) { m_silent = silent; }
  // Waits |ms| after reading a request before answering (0: at once).
  void setDelayMs(int ms) { m_delayMs = ms; }
  // On a kept connection, every request after the first waits |ms| before
  // its answer (on top of setDelayMs); 0 turns it off.
  void setLaterDelayMs(int ms) { m_laterDelayMs = ms; }
  // Every |n|-th request received (all connections counted) waits |ms|
  // before its answer (on top of the others); n = 0 turns it off.
  void setHoldEvery(int n, int ms) {
    m_holdMs = ms;
    m_holdEvery = n;
  }
  // Requests received so far that were held by setHoldEvery.
  int held() const { return m_held; }
  // As a restarted server: stops listening, cuts every open connection
  // (answers still waiting are never sent), and listens again on the same
  // port. False when that did not happen within a few seconds.
  bool restart();
  // Sends only the first |bytes| bytes of each answer, then closes the
  // connection; -1 sends whole answers.
  void setCutAfter(int bytes) { m_cutAfter = bytes; }
  // Keeps each connection for up to |requests| requests, answering without
  // "Connection: close", then closes it silently after the last answer; 0
  // (the default) answers with "Connection: close" and closes.
  void setKeepAlive(int requests) { m_keepAlive = requests; }
  // On a kept connection, the |n|-th request (1-based) is recorded and the
  // connection closed without an answer; 0 never.
  void setDropRequest(int n) { m_dropRequest = n; }
  // Answers with a body of |bytes| bytes, streamed, instead of the set body
  // (until the client leaves); 0 turns it off.
  void setHugeReply(qint64 bytes) { m_hugeReply = bytes; }
  // Answers each request with its own target as the body instead of the set
  // body, so that a caller can tell whose reply it got.
  void setEchoTarget(bool echo) { m_echoTarget = echo; }
  // Unasked bytes: on a kept connection, a short pause after each answer,
  // sends |bytes| (say, a whole second reply) without any request for them;
  // empty turns it off.
  void setUnsolicited(const QByteArray& bytes);
  // How many times unasked bytes have been sent (all connections, every
  // way of sending them below included).
  int unsolicitedSent() const { return m_unsolicitedSent; }
  // Sends |bytes| at once, unasked, on every kept connection that waits
  // for its next request; returns once done (false when none was waiting
  // within a few seconds).
  bool sendUnaskedNow(const QByteArray& bytes);
  // Closes every kept connection that waits for its next request, without
  // a word; returns once done (false when none was waiting).
  bool closeKeptNow();
  // One reply behind, as a destination is once an unasked reply went out:
  // on a kept connection, each request after the first is answered first
  // with the answer of the request before it, then with its own.
  void setOneBehind(bool behind) { m_oneBehind = behind; }
  // On a kept connection, once the head of a request after the first has
  // arrived, sends |bytes| unasked before reading the body, and reads on
  // 200 ms later; empty turns it off.
  void setUnaskedWhileReceiving(const QByteArray& bytes);
  // Waits until the unasked bytes were sent |count| times; false after
  // |timeoutMs|.
  bool waitForUnsolicited(int count, int timeoutMs) const;
  // Connections accepted so far.
  int connections() const { return m_connections; }
  // Connections open now.
  int openConnections() {
    std::lock_guard<std::mutex> lock(m_openMutex);
    return static_cast<int>(m_open.size());
  }
  // Refusing: the listening socket is closed, so connections are refused;
  // afterwards it listens again on the same port. Returns once in effect
  // (false when that did not happen within a few seconds).
  bool setRefusing(bool refusing);
  std::vector<Request> requests() const;
  void clearRequests();
  // Waits until |count| requests were recorded; false after |timeoutMs|.
  bool waitForRequests(size_t count, int timeoutMs) const;
  // Number of TLS handshakes that failed, and of those that resumed an
  // earlier session.
  int failedHandshakes() const { return m_failedHandshakes; }
  int resumedHandshakes() const { return m_resumedHandshakes; }

 private:
  bool openListener(quint16 port);
  void run();
  void serve(int fd);

  int m_listenFd = -1;
  quint16 m_port = 0;
  SSL_CTX* m_ctx = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_delayMs{0};
  std::atomic<int> m_cutAfter{-1};
  std::atomic<bool> m_wantRefusing{false};
  std::atomic<bool> m_refusing{false};
  std::atomic<int> m_failedHandshakes{0};
  std::atomic<int> m_resumedHandshakes{0};
  std::atomic<int> m_keepAlive{0};
  std::atomic<int> m_dropRequest{0};
  std::atomic<qint64> m_hugeReply{0};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_laterDelayMs{0};
  std::atomic<int> m_holdEvery{0};
  std::atomic<int> m_holdMs{0};
  std::atomic<int> m_received{0};
  std::atomic<int> m_held{0};
  std::atomic<bool> m_echoTarget{false};
  std::atomic<int> m_unsolicitedSent{0};
  std::atomic<bool> m_oneBehind{false};
  // Asks of the connections waiting for their next request: a number that
  // grows with each ask, what to do, and how many did it.
  enum class Ask { None, SendUnasked, Close };
  std::atomic<int> m_askNumber{0};
  std::atomic<int> m_asksDone{0};
  Ask m_ask = Ask::None;           // guarded by m_mutex
  QByteArray m_askBytes;           // guarded by m_mutex
  QByteArray m_unaskedWhileReceiving;  // guarded by m_mutex
  bool askKeptConnections(Ask ask, const QByteArray& bytes);
  // Descriptors of the connections being served, for restart(); a worker
  // takes its own out (under m_openMutex) before closing it.
  std::mutex m_openMutex;
  std::vector<int> m_open;
  mutable std::mutex m_mutex;
  int m_status = 200;
  QByteArray m_body;
  QByteArray m_extraHeaders;
  QByteArray m_unsolicited;
  std::vector<Request> m_requests;
  std::thread m_thread;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> m_workers;  // touched by the accepting thread only
};
