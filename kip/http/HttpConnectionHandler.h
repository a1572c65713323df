#pragma once

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <memory>

#include "http/HttpServerSettings.h"

class QThread;
class QTcpSocket;
class QTimer;

namespace util {
class LogThrottle;
}

namespace http {

class HttpRequest;
class HttpRequestHandler;

// Serves one connection at a time on a thread of its own: reads requests
// (keep-alive and pipelining included), calls the request handler's service_
// for each and completes the response. Closes the connection when the caller
// asks for it, after a broken (400) or oversized (413) request (gracefully:
// the caller reads the answer even while still sending), and when no request
// data arrives for readTimeout ms. The request handler is borrowed
// and must outlive the connection handler; so must |peerLines|, through which
// the warnings about broken or oversized requests go (written directly when
// it is null).
class HttpConnectionHandler : public QObject {
  Q_OBJECT

 public:
  HttpConnectionHandler(const HttpServerSettings& settings, HttpRequestHandler* requestHandler,
                        util::LogThrottle* peerLines = nullptr);
  // Ends the handler's thread; called from the thread that created it, only
  // while the handler is not serving a request.
  ~HttpConnectionHandler() override;

  // Marks the handler busy when it was idle; true when it did.
  bool tryTake();
  bool isBusy() const { return m_busy.load(); }

  // Hands over an accepted socket; the handler must have been taken. The
  // work happens on the handler's own thread.
  void handleConnection(qintptr descriptor);

  // From any thread, for the server's stop: an idle connection (no request
  // begun) is closed at once; a request being received or served is
  // finished, its answer says "Connection: close", and the connection is
  // closed after it. Lingering closes run their course. Lasting: every later
  // connection is handled the same way.
  void stop();

 private:
  void startConnection(qintptr descriptor);
  void read();
  void processBuffer();
  void serve();
  void readTimeout();
  void headTimeout();
  // Starts the head deadline at a request's first byte, stops it once the
  // head is complete.
  void watchHead();
  void disconnected();
  void answerAndClose(int code, const QByteArray& reason, const QByteArray& body);
  void answer(int code, const QByteArray& reason, const QByteArray& body);
  // Answers, then closes gracefully a connection whose caller may still be
  // sending (see the .cpp).
  void answerAndLinger(int code, const QByteArray& reason, const QByteArray& body);
  void discardLingering();
  void closeConnection();
  void closeIfIdle();
  void warn(const char* kind);

  HttpServerSettings m_settings;
  HttpRequestHandler* m_requestHandler;
  util::LogThrottle* m_peerLines;
  QThread* m_thread;
  QTimer* m_readTimer;
  QTimer* m_headTimer;
  QTimer* m_lingerTimer;
  QTcpSocket* m_socket = nullptr;
  std::unique_ptr<HttpRequest> m_request;
  QByteArray m_buffer;
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stopping{false};
  bool m_inService = false;
  bool m_lingering = false;
  qint64 m_lingerBytesLeft = 0;
};

}  // namespace http
