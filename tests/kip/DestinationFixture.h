#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// A destination server on 127.0.0.1 (a free port) that records every request
// and answers each with the configured status and body, over plain HTTP or,
// given a certificate and key in PEM files, over TLS. One connection at a
// time; each is closed after its answer.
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
  std::vector<Request> requests() const;
  // Waits until |count| requests were recorded; false after |timeoutMs|.
  bool waitForRequests(size_t count, int timeoutMs) const;
  // Number of TLS handshakes that failed.
  int failedHandshakes() const { return m_failedHandshakes; }

 private:
  void run();
  void serve(int fd);

  int m_listenFd = -1;
  quint16 m_port = 0;
  SSL_CTX* m_ctx = nullptr;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_silent{false};
  std::atomic<int> m_failedHandshakes{0};
  mutable std::mutex m_mutex;
  int m_status = 200;
  QByteArray m_body;
  QByteArray m_extraHeaders;
  std::vector<Request> m_requests;
  std::thread m_thread;
};
