#include "http/HttpConnectionHandlerPool.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>
#include <QtDebug>

#include <algorithm>

#include "http/HttpConnectionHandler.h"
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
  // Everything a thread's handlers made (sockets, timers, relays with their
  // socket notifiers) is deleted on that thread, while its loop still runs;
  // only then does the thread end.
  Q_ASSERT(m_threads.empty() || QCoreApplication::instance());
  for (size_t t = 0; t < m_threads.size(); ++t) {
    QList<HttpConnectionHandler*> handlers;
    for (int i = 0; i < m_pool.size(); ++i) {
      if (static_cast<size_t>(m_threadOf[i]) == t) handlers.append(m_pool[i]);
    }
    QObject* const home = m_homes[t];
    m_handOver.fetch_add(1, std::memory_order_release);
    QMetaObject::invokeMethod(
        home,
        [this, home, handlers] {
          m_handOver.load(std::memory_order_acquire);
          qDeleteAll(handlers);
          // Connections whose last answers were still leaving.
          qDeleteAll(home->children());
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          m_handOver.fetch_add(1, std::memory_order_release);
        },
        Qt::BlockingQueuedConnection);
    m_handOver.load(std::memory_order_acquire);
  }
  m_pool.clear();
  m_threadOf.clear();
  for (QThread* thread : m_threads) thread->quit();
  for (size_t t = 0; t < m_threads.size(); ++t) {
    m_threads[t]->wait();
    delete m_threads[t];
    // Empty, and its thread is gone.
    delete m_homes[t];
  }
  m_threads.clear();
  m_homes.clear();
  qCDebug(util::lcVerbose, "HttpConnectionHandlerPool (%p): destroyed", this);
}

HttpConnectionHandler* HttpConnectionHandlerPool::getConnectionHandler() {
  QMutexLocker lock(&m_mutex);
  for (HttpConnectionHandler* handler : m_pool) {
    if (handler->tryTake()) return handler;
  }
  if (m_pool.size() >= m_settings.maxThreads) return nullptr;
  if (m_threads.empty()) {
    const int count = std::max(1, std::min(QThread::idealThreadCount(), m_settings.maxThreads));
    for (int i = 0; i < count; ++i) {
      auto* thread = new QThread;
      thread->setObjectName(QStringLiteral("kip-serve-%1").arg(i));
      auto* home = new QObject;
      home->moveToThread(thread);
      thread->start();
      m_threads.push_back(thread);
      m_homes.push_back(home);
      m_load.push_back(0);
    }
    qCDebug(util::lcVerbose, "HttpConnectionHandlerPool: %d threads started", count);
  }
  const int least = static_cast<int>(std::min_element(m_load.begin(), m_load.end()) - m_load.begin());
  auto* handler = new HttpConnectionHandler(m_settings, m_requestHandler, m_peerLines,
                                            m_homes[static_cast<size_t>(least)]);
  ++m_load[static_cast<size_t>(least)];
  handler->tryTake();
  if (m_stopping) handler->stop();
  m_pool.append(handler);
  m_threadOf.append(least);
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
    if (!handler->isBusy() && ++idle > m_settings.minThreads && handler->tryTake()) {
      m_pool.removeAt(i);
      --m_load[static_cast<size_t>(m_threadOf.takeAt(i))];
      delete handler;
      qCDebug(util::lcVerbose,
              "HttpConnectionHandlerPool: Removed connection handler (%p), pool size is now %i",
              static_cast<void*>(handler), static_cast<int>(m_pool.size()));
      continue;
    }
    ++i;
  }
}

}  // namespace http
