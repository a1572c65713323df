#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <mutex>

namespace util {

// Keeps log lines that outside peers can cause at will (one per refused
// connection or broken request) from flooding the log. Each kind of line is
// written at most once per interval: the first occurrence after a quiet
// interval at once; the occurrences that follow within the interval are
// counted, and when it has passed one line stands for them all: the text of
// the latest, followed by " (N times since the last such line)" when N is
// more than one. Lines still pending are written when the throttle is
// destroyed.
//
// occurred() may be called from any thread; the delayed lines are written
// from the thread the throttle lives in, whose event loop must run.
class LogThrottle : public QObject {
  Q_OBJECT

 public:
  explicit LogThrottle(int intervalMs = 1000, QObject* parent = nullptr);
  ~LogThrottle() override;

  // One occurrence of the line |text| of kind |kind| (a text that outlives
  // the throttle, usually a literal: kinds are told apart by its address).
  void occurred(const char* kind, const QByteArray& text);

  // The suffix of a line standing for |count| occurrences.
  static QByteArray countSuffix(qint64 count);

 private:
  struct Kind {
    qint64 lastWrittenMs = 0;
    bool written = false;
    qint64 pending = 0;
    QByteArray text;
  };

  // Writes the pending lines that are due (all of them with |all|) and
  // plans the next check; runs on the throttle's thread.
  void flush(bool all);
  static qint64 nowMs();

  const int m_intervalMs;
  std::mutex m_mutex;
  QHash<const char*, Kind> m_kinds;  // guarded by m_mutex
  bool m_flushPlanned = false;       // guarded by m_mutex
  QTimer m_timer;
};

}  // namespace util
