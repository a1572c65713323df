/*
 * Keeps a pool of connection handlers spread over event loops, each running on its own thread,
 * with one mutex guarding the lists. getConnectionHandler reuses an idle handler, or else creates
 * one on the loop holding the fewest handlers, up to maxThreads handlers in all. The loops start
 * on first need. A Qt timer runs cleanup every cleanupInterval to delete idle handlers beyond
 * minThreads. stop is remembered so that handlers created later are stopped too.
 */
#include "http/HttpConnectionHandlerPool.h"

#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <string>

#include "http/HttpConnectionHandler.h"
#include "util/EventLoop.h"
#include "util/logCategories.h"

namespace http {

HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpServerSettings& settings,
                                                     HttpRequestHandler* requestHandler,
                                                     util::LogThrottle* peerLines,
                                                     QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_requestHandler(requestHandler),
      m_peerLines(peerLines) {
  connect(&m_cleanupTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::cleanup);
  m_cleanupTimer.start(m_settings.cleanupInterval);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool() {
  m_cleanupTimer.stop();
  QMutexLocker lock(&m_mutex);
  // Everything a loop's handlers made (sockets, timers, relays) is deleted
  // on that loop's thread while the loop still runs; only then does the
  // loop end, with the connections still closing there.
  for (size_t t = 0; t < m_loops.size(); ++t) {
    QList<HttpConnectionHandler*> handlers;
    for (int i = 0; i < m_pool.size(); ++i) {
      if (static_cast<size_t>(m_loopOf[i]) == t) handlers.append(m_pool[i]);
    }
    m_loops[t]->runAndWait([&handlers] { qDeleteAll(handlers); });
  }
  m_pool.clear();
  m_loopOf.clear();
  m_loops.clear();
  qCDebug(util::lcVerbose, "HttpConnectionHandlerPool (%p): destroyed", this);
}

HttpConnectionHandler* HttpConnectionHandlerPool::getConnectionHandler() {
  QMutexLocker lock(&m_mutex);
  for (HttpConnectionHandler* handler : m_pool) {
    if (handler->tryTake()) return handler;
  }
  // The cap counts handlers, not threads: with maxThreads 8 and four loops, up to eight handlers
  // share those four loops.
  if (m_pool.size() >= m_settings.maxThreads) return nullptr;
  if (m_loops.empty()) {
    // Example: idealThreadCount 16 and maxThreads 4 give 4 loops; idealThreadCount 2 and
    // maxThreads 4 give 2.
    const int count = std::max(1, std::min(QThread::idealThreadCount(), m_settings.maxThreads));
    for (int i = 0; i < count; ++i) {
      m_loops.emplace_back(new util::EventLoop("kip-serve-" + std::to_string(i)));
      m_load.push_back(0);
    }
    qCDebug(util::lcVerbose, "HttpConnectionHandlerPool: %d threads started", count);
  }
  // min_element returns the first minimum, so ties go to the lowest-numbered loop.
  const int least = static_cast<int>(std::min_element(m_load.begin(), m_load.end()) - m_load.begin());
  auto* handler = new HttpConnectionHandler(m_settings, m_requestHandler, m_peerLines,
                                            m_loops[static_cast<size_t>(least)].get());
  ++m_load[static_cast<size_t>(least)];
  // Marking it busy before the lock is released keeps cleanup and other callers from taking it
  // before handleConnection.
  handler->tryTake();
  if (m_stopping) handler->stop();
  m_pool.append(handler);
  m_loopOf.append(least);
  return handler;
}

void HttpConnectionHandlerPool::stop() {
  QMutexLocker lock(&m_mutex);
  m_stopping = true;
  for (HttpConnectionHandler* handler : m_pool) handler->stop();
}

int HttpConnectionHandlerPool::busyCount() {
  QMutexLocker lock(&m_mutex);
  int busy = 0;
  for (const HttpConnectionHandler* handler : m_pool) busy += handler->isBusy() ? 1 : 0;
  return busy;
}

void HttpConnectionHandlerPool::cleanup() {
  QMutexLocker lock(&m_mutex);
  int idle = 0;
  for (int i = 0; i < m_pool.size();) {
    HttpConnectionHandler* handler = m_pool[i];
    // The first minThreads idle handlers in pool order stay. Example: minThreads 2 with three idle
    // handlers deletes only the third.
    if (!handler->isBusy() && ++idle > m_settings.minThreads && handler->tryTake()) {
      m_pool.removeAt(i);
      --m_load[static_cast<size_t>(m_loopOf.takeAt(i))];
      // The handler's destructor waits here until its loop's thread has dropped the connection.
      delete handler;
      qCDebug(util::lcVerbose,
              "HttpConnectionHandlerPool: Removed connection handler (%p), pool size is now %i",
              static_cast<void*>(handler), static_cast<int>(m_pool.size()));
      // removeAt shifted the next handler into slot i, so i is not advanced.
      continue;
    }
    ++i;
  }
}

}  // namespace http
