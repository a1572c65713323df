#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

#include "http/HttpServerSettings.h"

namespace util {
class EventLoop;
class LogThrottle;
}

namespace http {

class HttpConnectionHandler;
class HttpRequestHandler;

// Keeps the connection handlers and the few event loops they run on (one
// per processor, never more than maxThreads, each on a thread of its own).
// Hands out an idle handler, creating handlers up to maxThreads (each on
// the loop with the fewest), and every cleanupInterval ms deletes idle
// handlers beyond minThreads. Owns its handlers and loops; the request
// handler and |peerLines| (see HttpConnectionHandler) are borrowed.
// Deleting the pool deletes each loop's handlers on that loop's thread,
// then ends the loops with the answers still leaving there.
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
  // The loops, made with the first handler, and the handlers on each.
  std::vector<std::unique_ptr<util::EventLoop>> m_loops;
  std::vector<int> m_load;
  QList<int> m_loopOf;  // per entry of m_pool
  QMutex m_mutex;
  bool m_stopping = false;  // guarded by m_mutex
  QTimer m_cleanupTimer;
};

}  // namespace http
