#pragma once

#include <QTcpServer>

#include "http/HttpServerSettings.h"

class QSettings;

namespace util {
class LogThrottle;
}

namespace http {

class HttpConnectionHandlerPool;
class HttpRequestHandler;

// Listens on all interfaces at the "port" of |settings| from construction on
// and passes each accepted connection to a pooled connection handler; a
// connection beyond maxThreads is answered "503" and closed. The warnings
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
  HttpServerSettings m_settings;
  util::LogThrottle* m_peerLines;
  HttpConnectionHandlerPool* m_pool;
};

}  // namespace http
