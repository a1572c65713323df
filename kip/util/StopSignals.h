#pragma once

#include <QObject>

class QSocketNotifier;

namespace util {

// Turns SIGTERM and SIGINT into a Qt signal on the thread that made the
// watcher (its event loop must run). From construction on, the two signals
// no longer end the process; they are written to a pipe by an
// async-signal-safe handler and read by the event loop. Only one watcher may
// exist in a process; its destructor gives both signals back their default
// action.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(QObject* parent = nullptr);
  ~StopSignals() override;

  // "SIGTERM", "SIGINT", else "signal <n>".
  static QByteArray name(int signal);

 signals:
  // Once per signal delivered (signals arriving close together may be
  // merged by the system).
  void received(int signal);

 private:
  void readPipe();

  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace util
