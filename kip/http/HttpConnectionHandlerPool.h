#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include "http/HttpServerSettings.h"

namespace util {
class LogThrottle;
}

namespace http {

class HttpConnectionHandler;
class HttpRequestHandler;

// Keeps the connection handlers (one thread each). Hands out an idle one,
// creating handlers up to maxThreads, and every cleanupInterval ms deletes
// idle handlers beyond minThreads. Owns its handlers; the request handler and
// |peerLines| (see HttpConnectionHandler) are borrowed.
class HttpConnectionHandlerPool : public QObject {
  Q_OBJECT

 public:
  HttpConnectionHandlerPool(const HttpServerSettings& settings,
                            HttpRequestHandler* requestHandler,
                            util::LogThrottle* peerLines = nullptr, QObject* parent = nullptr);
  ~HttpConnectionHandlerPool() override;

  // An idle handler, now marked busy, or null when maxThreads are busy.
  HttpConnectionHandler* getConnectionHandler();

  // Asks every handler to stop (see HttpConnectionHandler::stop).
  void stop();
  // Handlers holding a connection now.
  int busyCount();

 private:
  void cleanup();

  HttpServerSettings m_settings;
  HttpRequestHandler* m_requestHandler;
  util::LogThrottle* m_peerLines;
  QList<HttpConnectionHandler*> m_pool;
  QMutex m_mutex;
  bool m_stopping = false;  // guarded by m_mutex
  QTimer m_cleanupTimer;
};

}  // namespace http
