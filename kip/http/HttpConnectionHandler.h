#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <memory>

#include "http/HttpRequestHandler.h"
#include "http/HttpServerSettings.h"

class QThread;
class QTcpSocket;
class QTimer;

namespace util {
class LogThrottle;
}

namespace http {

class HttpRequest;
class HttpResponse;

// Serves one connection at a time from an event loop thread, its own or one
// it shares with other connection handlers: reads requests (keep-alive and
// pipelining included), has the request handler serve each (serviceLater,
// else service_) and completes the response. Answers leave without waiting
// for the caller to read them; while more than a few hundred KiB of them
// wait in the socket, no further request is read. Closes the connection when the caller
// asks for it, after a broken (400) or oversized (413) request (gracefully:
// the caller reads the answer even while still sending), and when no request
// data arrives for readTimeout ms. The request handler is borrowed
// and must outlive the connection handler; so must |peerLines|, through which
// the warnings about broken or oversized requests go (written directly when
// it is null).
class HttpConnectionHandler : public QObject {
  Q_OBJECT

 public:
  // Runs on the thread of |home| (borrowed; an object whose thread runs until
  // the handler is deleted), or on a thread of its own when that is null.
  // Connections closed while their last answers still leave are kept under
  // |home| until they end, so that deleting |home| on its thread ends them.
  HttpConnectionHandler(const HttpServerSettings& settings, HttpRequestHandler* requestHandler,
                        util::LogThrottle* peerLines = nullptr, QObject* home = nullptr);
  // Drops the connection, and ends the handler's own thread. Called on the
  // handler's thread, or on the thread that created it while the
  // application object exists (the connection's objects are released on
  // the handler's thread, which the application's event delivery reaches).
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
  // On the handler's thread: drops the connection, a relay in flight and,
  // with the handler's own thread, the answers still leaving.
  void release();
  void startConnection(qintptr descriptor);
  void read();
  void processBuffer();
  void serve();
  // What follows the request handler's work: the response completed, the
  // connection closed or kept. |fromEventLoop|: called when a later service
  // finished, so that the bytes that arrived meanwhile are read.
  void finishService(bool fromEventLoop);
  void onBytesWritten();
  void readTimeout();
  // The read deadline in |ms| from now, and none (|now|: the timer stopped
  // too); see the .cpp.
  void startReadTimer(int ms);
  void stopReadTimer(bool now = false);
  void onReadTimer();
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
  bool m_ownsThread;
  QObject* m_home;
  QTimer* m_readTimer;
  QElapsedTimer m_clock;
  qint64 m_readDue = -1;       // ms on m_clock; -1: none
  qint64 m_readArmedAt = -1;   // ms on m_clock the timer is set for; -1: not set
  QTimer* m_headTimer;
  QTimer* m_lingerTimer;
  QTcpSocket* m_socket = nullptr;
  std::unique_ptr<HttpRequest> m_request;
  std::unique_ptr<HttpResponse> m_response;
  std::unique_ptr<ServiceState> m_serviceState;
  // Counts services, so that a late completion of one given up finds none.
  quint64 m_serviceNumber = 0;
  QByteArray m_buffer;
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stopping{false};
  // Written where the handler passes from one thread to the other (the
  // connection handed over, the handler given back for deletion), read on
  // the other side. Qt's event queue orders these steps in code that
  // ThreadSanitizer cannot see; this makes the order visible to it.
  std::atomic<int> m_handOver{0};
  bool m_inService = false;
  bool m_lingering = false;
  // Reading waits for the answers already written to leave.
  bool m_waitingForWrites = false;
  qint64 m_lingerBytesLeft = 0;
};

}  // namespace http
