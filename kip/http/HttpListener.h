#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include "http/HttpServerSettings.h"

class QSettings;
class QSocketNotifier;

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
// (kept for the relays of the callers already accepted; the limit is read
// anew at each round of accepting, so a limit lowered while the agent runs
// counts too). The listening socket is the listener's own: it accepts on
// its thread's event loop and sees every failure of accept. When accepting
// fails for want of descriptors or memory, the callers waiting are answered
// 503 through a spare descriptor held for that, accepting pauses for a
// moment (no busy loop), and one line a second says why. The warnings
// that callers can cause with every connection (503, 400, 413, 501) are
// written at most once a second each, with the count of the occurrences
// they stand for (util::LogThrottle). A failure to bind is logged and
// leaves the listener idle (isListening() is false). |settings| is read in
// the constructor only; |requestHandler| is borrowed and must outlive the
// listener.
class HttpListener : public QObject {
  Q_OBJECT

 public:
  HttpListener(const QSettings& settings, HttpRequestHandler* requestHandler,
               QObject* parent = nullptr);
  ~HttpListener() override;

  bool isListening() const { return m_fd >= 0; }
  // The port listened on (the one picked when "port" is 0); 0 when not
  // listening.
  quint16 serverPort() const { return m_port; }

  // Stops accepting (the listening socket is closed) and lets the handlers
  // finish what they began: idle connections are closed at once, requests
  // in progress are answered and their connections closed after.
  void stop();
  // Connections still open; 0 once a stop has run its course.
  int openConnections() const;

 private:
  // Binds and listens; false (and the reason logged) when that fails.
  bool listenOnAllInterfaces();
  void closeListeningSocket();
  // Accepts the callers waiting, a bounded number per round.
  void acceptWaiting();
  void take(int descriptor);
  // Accepting failed with |error|: out of descriptors (the process's or
  // the system's) or memory, or an error accept should never give. Says
  // so (throttled), answers the callers waiting to be accepted 503 through
  // the spare descriptor, and pauses accepting for a moment.
  void cannotAccept(int error);
  // Answers |descriptor| 503 at once (never waiting for the caller) and
  // closes it.
  static void refuse(int descriptor, const char* text);
  void openSpare();

  HttpServerSettings m_settings;
  util::LogThrottle* m_peerLines;
  HttpConnectionHandlerPool* m_pool;
  int m_fd = -1;
  quint16 m_port = 0;
  QSocketNotifier* m_notifier = nullptr;
  // The process's limit of open descriptors, read at each round.
  qint64 m_descriptorLimit = 0;
  // Held open, so that a caller can still be accepted and answered 503 when
  // the limit is reached; -1 while it stands in for one.
  int m_spare = -1;
  QTimer* m_resume = nullptr;
};

}  // namespace http
