#include "http/HttpListener.h"

#include <QSettings>
#include <QTcpSocket>
#include <QtDebug>

#include "http/HttpConnectionHandler.h"
#include "http/HttpConnectionHandlerPool.h"
#include "util/LogThrottle.h"
#include "util/logCategories.h"

namespace http {

namespace {

constexpr char kTooManyConnections[] = "HttpListener: Too many incoming connections";

}  // namespace

HttpListener::HttpListener(const QSettings& settings, HttpRequestHandler* requestHandler,
                           QObject* parent)
    : QTcpServer(parent),
      m_settings(HttpServerSettings::fromSettings(settings)),
      m_peerLines(new util::LogThrottle(1000, this)),
      m_pool(new HttpConnectionHandlerPool(m_settings, requestHandler, m_peerLines, this)) {
  if (listen(QHostAddress::Any, m_settings.port))
    qDebug("HttpListener: Listening on port %u", static_cast<unsigned>(serverPort()));
  else
    qCritical("HttpListener: Cannot bind on port %u: %s", static_cast<unsigned>(m_settings.port),
              qUtf8Printable(errorString()));
}

HttpListener::~HttpListener() {
  close();
  qCDebug(util::lcVerbose, "HttpListener: closed");
  delete m_pool;
  qCDebug(util::lcVerbose, "HttpListener: destroyed");
}

void HttpListener::stop() {
  close();
  m_pool->stop();
}

int HttpListener::openConnections() const { return m_pool->busyCount(); }

void HttpListener::incomingConnection(qintptr descriptor) {
  qCDebug(util::lcSuperVerbose, "HttpListener: New connection");
  if (HttpConnectionHandler* handler = m_pool->getConnectionHandler()) {
    handler->handleConnection(descriptor);
    return;
  }
  m_peerLines->occurred(kTooManyConnections, kTooManyConnections);
  QTcpSocket socket;
  socket.setSocketDescriptor(descriptor);
  socket.write("HTTP/1.1 503 too many connections\r\nContent-Length: 22\r\n"
               "Connection: close\r\n\r\nToo many connections\r\n");
  socket.waitForBytesWritten(100);
  socket.close();
}

}  // namespace http
