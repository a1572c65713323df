/*
 * Converts SIGTERM, SIGINT and SIGHUP into Qt signals through a self-pipe. The handler writes each
 * signal number as one byte to the pipe's write end. A socket notifier on the read end calls
 * readPipe on the owning thread, which emits hangUp or received for each byte. The constructor
 * opens the pipe before installing the handler, and the destructor restores the default actions
 * before closing the pipe.
 */
#include "util/StopSignals.h"

#include <QByteArray>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace util {

namespace {

// Read end and write end of the pipe; -1 while no watcher exists.
int gPipe[2] = {-1, -1};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStopSignal(int signal) {
  // errno is saved and restored so the interrupted code does not see an error left by the write.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds enough to wake the loop.
  if (gPipe[1] >= 0) (void)::write(gPipe[1], &byte, 1);
  errno = saved;
}

void setAction(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // A blocking call interrupted by the signal carries on.
  action.sa_flags = SA_RESTART;
  for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    qCritical("Cannot watch for SIGTERM, SIGINT and SIGHUP: %s", qUtf8Printable(qt_error_string(errno)));
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  m_notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &StopSignals::readPipe);
  setAction(&onStopSignal);
}

StopSignals::~StopSignals() {
  if (gPipe[0] < 0) return;
  setAction(SIG_DFL);
  delete m_notifier;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

QByteArray StopSignals::name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + QByteArray::number(signal);
  }
}

void StopSignals::readPipe() {
  unsigned char bytes[16];
  for (;;) {
    // The pipe is non-blocking, so reading until it is empty ends with EAGAIN instead of stalling
    // the thread.
    const ssize_t n = ::read(gPipe[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == SIGHUP)
        emit hangUp();
      else
        emit received(bytes[i]);
    }
  }
}

}  // namespace util
