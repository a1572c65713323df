#pragma once

#include <QTcpServer>
#include <QTimer>

#include "http/HttpServerSettings.h"

class QSettings;

namespace util {
class LogThrottle;
}

namespace http {

class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Listens on all interfaces at the "port" of |settings| from construction on
// (a backlog of the system's maximum) and passes each accepted connection to
// a pooled connection handler; a connection beyond maxThreads is answered
// "503" and closed, and so is one accepted when few descriptors are left
// (kept for the relays of the callers already accepted) or none (through a
// spare one held for that; accepting then pauses for a moment, and one line
// a second says why). The warnings
// that callers can cause with every connection (503, 400, 413, 501) are
// written at most once a second each, with the count of the occurrences
// they stand for (util::LogThrottle). A failure to
// bind is logged and leaves the listener idle (isListening() is false). |settings| is read in the
// constructor only; |requestHandler| is borrowed and must outlive the
// listener.
class HttpListener : public QTcpServer {
  Q_OBJECT

 public:
  HttpListener(const QSettings& settings, HttpRequestHandler* requestHandler,
               QObject* parent = nullptr);
  ~HttpListener() override;

  // Stops accepting (the listening socket is closed) and lets the handlers
  // finish what they began: idle connections are closed at once, requests
  // in progress are answered and their connections closed after.
  void stop();
  // Connections still open; 0 once a stop has run its course.
  int openConnections() const;

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  // Accepting failed: out of descriptors (the process's or the system's),
  // or out of memory. Says so (throttled), answers the callers waiting to be
  // accepted 503 through the spare descriptor, and pauses accepting for a
  // moment instead of trying again at once.
  void onAcceptError(QAbstractSocket::SocketError error);
  // Answers |descriptor| 503 at once (never waiting for the caller) and
  // closes it.
  static void refuse(int descriptor, const char* text);
  void openSpare();

  HttpServerSettings m_settings;
  util::LogThrottle* m_peerLines;
  HttpConnectionHandlerPool* m_pool;
  // The process's limit of open descriptors, read at start.
  qint64 m_descriptorLimit = 0;
  // Held open, so that a caller can still be accepted and answered 503 when
  // the limit is reached; -1 while it stands in for one.
  int m_spare = -1;
  QTimer* m_resume = nullptr;
};

}  // namespace http
