#pragma once

#include <QObject>

class QSocketNotifier;

namespace util {

// Turns SIGTERM and SIGINT, and SIGHUP, into Qt signals on the thread that
// made the watcher (its event loop must run). From construction on, the
// three no longer end the process; they are written to a pipe by an
// async-signal-safe handler and read by the event loop. Only one watcher may
// exist in a process; its destructor gives the three their default action
// back.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  // "SIGTERM", "SIGINT", else "signal <n>".
  static QByteArray name(int signal);

 signals:
  // Once per SIGTERM or SIGINT delivered (signals arriving close together
  // may be merged by the system).
  void received(int signal);
  // Once per SIGHUP delivered (merged the same way).
  void hangUp();

 private:
  void readPipe();

  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace util
