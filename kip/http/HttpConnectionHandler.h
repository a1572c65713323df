#pragma once

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <memory>

#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "http/HttpServerSettings.h"
#include "util/EventLoop.h"

namespace util {
class LogThrottle;
}

namespace http {

class HttpRequest;

// Serves one connection at a time from an event loop, its own or one it
// shares with other connection handlers: reads requests (keep-alive and
// pipelining included) straight from the connection's socket, has the
// request handler serve each (serviceLater, else service_) and completes
// the response. Answers leave without waiting for the caller to read them;
// while more than a few hundred KiB of them wait, no further request is
// read. Closes the connection when the caller asks for it, after a broken
// (400) or oversized (413) request (gracefully: the caller reads the answer
// even while still sending), and when no request data arrives for
// readTimeout ms. The request handler is borrowed and must outlive the
// connection handler; so must |peerLines|, through which the warnings about
// broken or oversized requests go (written directly when it is null).
class HttpConnectionHandler final : private util::EventLoop::Source, private ResponseSink {
 public:
  // Runs on |loop| (borrowed; it must outlive the handler), or on a loop of
  // its own when that is null. Connections closed while their last answers
  // still leave are kept by the loop until they end.
  HttpConnectionHandler(const HttpServerSettings& settings, HttpRequestHandler* requestHandler,
                        util::LogThrottle* peerLines = nullptr, util::EventLoop* loop = nullptr);
  // Drops the connection (on the loop's thread: called there, or from
  // another thread, which then waits for it), and ends the handler's own
  // loop.
  ~HttpConnectionHandler();
  HttpConnectionHandler(const HttpConnectionHandler&) = delete;
  HttpConnectionHandler& operator=(const HttpConnectionHandler&) = delete;

  // Marks the handler busy when it was idle; true when it did.
  bool tryTake();
  bool isBusy() const { return m_busy.load(); }

  // Hands over an accepted socket, which the handler then owns; the handler
  // must have been taken. The work happens on the handler's loop.
  void handleConnection(qintptr descriptor);

  // From any thread, for the server's stop: an idle connection (no request
  // begun) is closed at once; a request being received or served is
  // finished, its answer says "Connection: close", and the connection is
  // closed after it. Lingering closes run their course. Lasting: every later
  // connection is handled the same way.
  void stop();

 private:
  void ready(uint32_t events) override;
  bool isOpen() const override;
  void send(const QByteArray& bytes) override;
  void send(const QByteArray& head, const QByteArray& body) override;

  // On the loop's thread: drops the connection and a relay in flight.
  void release();
  void startConnection(int descriptor);
  void onInput();
  // Reads once from the socket into |into|; false when nothing came (none
  // waiting, the caller closed its sending side, or it went away, which has
  // then been dealt with).
  bool readOnce(QByteArray& into);
  void peerGone();
  void flushOutput();
  // What the loop watches for: input unless reading waits, output while
  // answers wait to leave.
  void updateInterest();
  qint64 pendingOutput() const { return m_output.size() - m_outputAt; }
  void processBuffer();
  void serve();
  // What follows the request handler's work: the response completed, the
  // connection closed or kept. |fromEventLoop|: called when a later service
  // finished, so that the bytes that arrived meanwhile are read.
  void finishService(bool fromEventLoop);
  // The caller went away while its request is served: the service goes on
  // without the handler (its answer written nowhere, its log lines as
  // always) and the handler is free for the next connection; with too
  // many such services already, the handler stays with it.
  void finishServiceAlone();
  void onBytesWritten();
  void readTimeout();
  void headTimeout();
  // Starts the head deadline at a request's first byte, stops it once the
  // head is complete.
  void watchHead();
  void answerAndClose(int code, const QByteArray& reason, const QByteArray& body);
  void answer(int code, const QByteArray& reason, const QByteArray& body);
  // Answers, then closes gracefully a connection whose caller may still be
  // sending (see the .cpp).
  void answerAndLinger(int code, const QByteArray& reason, const QByteArray& body);
  void shutDownSending();
  void discardLingering();
  void closeConnection();
  void closeIfIdle();
  void warn(const char* kind);

  HttpServerSettings m_settings;
  HttpRequestHandler* m_requestHandler;
  util::LogThrottle* m_peerLines;
  std::unique_ptr<util::EventLoop> m_ownLoop;
  util::EventLoop* m_loop;
  util::EventLoop::Timer m_readTimer;
  util::EventLoop::Timer m_headTimer;
  util::EventLoop::Timer m_lingerTimer;
  // Bounds the wait for earlier answers to leave before a lingering close
  // shuts the sending side.
  util::EventLoop::Timer m_drainTimer;
  int m_fd = -1;
  uint32_t m_events = 0;     // what the loop watches the socket for
  bool m_watched = false;    // the socket is in the loop's set
  // The socket may hold more input than was read (the last read filled
  // its buffer): read again before waiting for the loop.
  bool m_mayHaveInput = false;
  // The caller closed or reset the connection: nothing more is read or
  // written, and the connection ends once a service in progress is done.
  bool m_peerGone = false;
  // The caller closed its sending side (a half-close): nothing more is
  // read; what it sent is answered, then the connection closes.
  bool m_inputEnded = false;
  QByteArray m_output;       // answers the system has not taken yet
  qint64 m_outputAt = 0;     // bytes of m_output already taken
  std::unique_ptr<HttpRequest> m_request;
  std::unique_ptr<HttpResponse> m_response;
  std::unique_ptr<ServiceState> m_serviceState;
  // Where the current service's completion goes (see serve).
  struct ServiceTicket {
    HttpConnectionHandler* handler = nullptr;
    util::EventLoop::Owned* alone = nullptr;
    util::EventLoop* loop = nullptr;
  };
  std::shared_ptr<ServiceTicket> m_ticket;
  // Counts services, so that a late completion of one given up finds none.
  quint64 m_serviceNumber = 0;
  QByteArray m_buffer;
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stopping{false};
  bool m_inService = false;
  // While serviceLater runs, and whether it called its |done| meanwhile.
  bool m_startingService = false;
  bool m_doneAtOnce = false;
  bool m_lingering = false;
  // The sending side is shut once the earlier answers have left.
  bool m_shutPending = false;
  // Reading waits for the answers already written to leave.
  bool m_waitingForWrites = false;
  // Bytes of answers the system took on this connection, and how many of
  // them the caller's side had acknowledged at the last look while reading
  // waited (-1: not looked yet).
  qint64 m_handedOut = 0;
  qint64 m_deliveredMark = -1;
  qint64 m_lingerBytesLeft = 0;
};

}  // namespace http
