/*
 * Throttles repeated log lines per kind. occurred() either writes a line at once or counts it and
 * keeps its text, and flush() later writes one line for each kind that is due. The mutex guards
 * the per-kind table and the planned-flush flag, so occurred() can run on any thread. flush() runs
 * on the throttle's thread, first through a queued call and then through the single-shot timer.
 */
#include "util/LogThrottle.h"

#include <QtDebug>

#include <time.h>

namespace util {

LogThrottle::LogThrottle(int intervalMs, QObject* parent)
    : QObject(parent), m_intervalMs(intervalMs), m_timer(this) {
  m_timer.setSingleShot(true);
  connect(&m_timer, &QTimer::timeout, this, [this] { flush(false); });
}

LogThrottle::~LogThrottle() { flush(true); }

qint64 LogThrottle::nowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<qint64>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QByteArray LogThrottle::countSuffix(qint64 count) {
  return count > 1 ? " (" + QByteArray::number(count) + " times since the last such line)"
                   : QByteArray();
}

void LogThrottle::occurred(const char* kind, const QByteArray& text) {
  bool writeNow = false;
  bool planFlush = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Kind& k = m_kinds[kind];
    const qint64 now = nowMs();
    // A kind with lines pending is never written directly, so the count already kept is not lost;
    // its line waits for flush.
    if (k.pending == 0 && (!k.written || now - k.lastWrittenMs >= m_intervalMs)) {
      k.written = true;
      k.lastWrittenMs = now;
      writeNow = true;
    } else {
      ++k.pending;
      k.text = text;
      planFlush = !m_flushPlanned;
      m_flushPlanned = true;
    }
  }
  if (writeNow) qWarning("%s", text.constData());
  if (planFlush)
    QMetaObject::invokeMethod(this, [this] { flush(false); }, Qt::QueuedConnection);
}

void LogThrottle::flush(bool all) {
  QList<QByteArray> lines;
  qint64 nextDueMs = -1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const qint64 now = nowMs();
    for (auto it = m_kinds.begin(); it != m_kinds.end(); ++it) {
      Kind& k = it.value();
      if (k.pending == 0) continue;
      // For example, last written at 1000 with an interval of 1000 and now 1400 gives 600, so the
      // timer is set 600 ms ahead.
      const qint64 dueIn = k.lastWrittenMs + m_intervalMs - now;
      if (all || dueIn <= 0) {
        lines.append(k.text + countSuffix(k.pending));
        k.lastWrittenMs = now;
        k.pending = 0;
        k.text.clear();
      } else if (nextDueMs < 0 || dueIn < nextDueMs) {
        nextDueMs = dueIn;
      }
    }
    // With nothing left pending, the next occurrence that has to wait plans a flush of its own;
    // otherwise the timer started below is the plan.
    m_flushPlanned = nextDueMs >= 0;
  }
  for (const QByteArray& line : lines) qWarning("%s", line.constData());
  if (nextDueMs >= 0 && !all) m_timer.start(static_cast<int>(nextDueMs));
}

}  // namespace util
