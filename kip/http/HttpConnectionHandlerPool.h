#pragma once

#include <QList>
#include <QMutex>
#include <QObject>

class QThread;
#include <QTimer>

#include <atomic>
#include <vector>

#include "http/HttpServerSettings.h"

namespace util {
class LogThrottle;
}

namespace http {

class HttpConnectionHandler;
class HttpRequestHandler;

// Keeps the connection handlers and the few event loop threads they run on
// (one per processor, never more than maxThreads). Hands out an idle
// handler, creating handlers up to maxThreads (each on the thread with the
// fewest), and every cleanupInterval ms deletes idle handlers beyond
// minThreads. Owns its handlers and threads; the request handler and
// |peerLines| (see HttpConnectionHandler) are borrowed. Deleting the pool
// deletes each thread's handlers, and the answers still leaving there, on
// that thread, then ends and joins the threads; it must happen while the
// application object exists, whose event delivery that takes.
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
  // The threads, made with the first handler, an object living on each
  // (home of its handlers' closing connections, see HttpConnectionHandler),
  // and the handlers on each.
  std::vector<QThread*> m_threads;
  std::vector<QObject*> m_homes;
  std::vector<int> m_load;
  QList<int> m_threadOf;  // per entry of m_pool
  QMutex m_mutex;
  bool m_stopping = false;  // guarded by m_mutex
  // Orders the hand-over of the handlers to their threads' deletion for
  // ThreadSanitizer, which cannot see Qt's event queue (see
  // HttpConnectionHandler::m_handOver).
  std::atomic<int> m_handOver{0};
  QTimer m_cleanupTimer;
};

}  // namespace http
