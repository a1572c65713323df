#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "util/OptionManager.h"

namespace util {

QString buildLogPath(const QString& name) {
  const QString kernel = QSysInfo::kernelType();
  const QString candidate = (kernel == "darwin" || kernel == "linux")
                                ? QString("/var/log/%1").arg(name)
                                : QString("C:/ProgramData/Brm/Zeft/logs/%1").arg(name);
  const QFileInfo file(candidate);
  const QFileInfo dir(file.absolutePath());
  if (dir.isDir() && dir.isWritable() && (!file.exists() || file.isWritable())) return candidate;
  return QDir::homePath() + QString("/%1").arg(name);
}

QString chooseLogPath() {
  const QString custom = OptionManager::logFilename();
  return custom.isEmpty() ? buildLogPath("kiplog") : custom;
}

namespace {

// The open log file. Lines from every thread are written to it without a
// lock: each line is one write to a file opened for appending, which the
// system never interleaves with another. Only looking at the path (see
// check) is done by one thread at a time.
struct LogFile {
  std::mutex checking;
  QByteArray path;
  std::atomic<int> fd{-1};
  std::atomic<bool> tried{false};
  std::atomic<time_t> lastCheck{0};

  int open() const {
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }

  // At most once a second: whether the path still names the open file. A
  // file renamed or removed by log rotation is replaced by the path opened
  // anew, under the same descriptor number, so that a line being written
  // meanwhile goes to one file or the other, never to a closed or reused
  // descriptor. A path that could not be opened is tried again; until then
  // lines go to the file that was open.
  void check() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const bool opened = tried.load(std::memory_order_acquire);
    if (opened && now.tv_sec - lastCheck.load(std::memory_order_relaxed) < 1) return;
    // The first line waits for the file; later ones do not wait for
    // another thread's look at the path.
    std::unique_lock<std::mutex> lock(checking, std::defer_lock);
    if (opened) {
      if (!lock.try_lock()) return;
    } else {
      lock.lock();
    }
    if (tried.load(std::memory_order_relaxed) &&
        now.tv_sec - lastCheck.load(std::memory_order_relaxed) < 1)
      return;
    lastCheck.store(now.tv_sec, std::memory_order_relaxed);
    const int current = fd.load(std::memory_order_relaxed);
    if (!tried.load(std::memory_order_relaxed) || current < 0) {
      fd.store(open(), std::memory_order_release);
      tried.store(true, std::memory_order_release);
      return;
    }
    struct stat named {}, held {};
    if (::stat(path.constData(), &named) == 0 && ::fstat(current, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return;
    const int fresh = open();
    if (fresh < 0) return;
    ::dup3(fresh, current, O_CLOEXEC);
    ::close(fresh);
  }

  void write(const QByteArray& line) {
    check();
    const int to = fd.load(std::memory_order_acquire);
    if (to < 0) return;
    const char* data = line.constData();
    size_t left = static_cast<size_t>(line.size());
    while (left > 0) {
      const ssize_t n = ::write(to, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
};

LogFile& logFile() {
  // Never destroyed: threads may still log while the process ends.
  static LogFile* const file = [] {
    auto* f = new LogFile;
    f->path = QFile::encodeName(chooseLogPath());
    return f;
  }();
  return *file;
}

}  // namespace

namespace {

// The "[YYYY-MM-DD hh:mm:ss] " that starts a line, made anew only when the
// second changed since this thread's last line.
struct Stamp {
  std::time_t second = -1;
  char text[64] = {};
  int size = 0;

  void at(std::time_t now) {
    if (now == second) return;
    std::tm local{};
    localtime_r(&now, &local);
    const int n =
        std::snprintf(text, sizeof text, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    size = n < 0 ? 0 : n < static_cast<int>(sizeof text) ? n : static_cast<int>(sizeof text) - 1;
    second = now;
  }
};

}  // namespace

QByteArray buildMessage(const QString& text) {
  // The time zone is read once; localtime_r does not read it again.
  static std::once_flag zone;
  std::call_once(zone, [] { tzset(); });
  thread_local Stamp stamp;
  stamp.at(std::time(nullptr));
  // The text's last character is encoded together with the line's end, so
  // that an unpaired surrogate there comes out as it always did.
  const bool endsPlain = !text.isEmpty() && !text.back().isSurrogate();
  const QByteArray body = endsPlain ? text.toLocal8Bit() : (text + QLatin1Char('\n')).toLocal8Bit();
  QByteArray line;
  line.reserve(stamp.size + body.size() + 1);
  line.append(stamp.text, stamp.size);
  line.append(body);
  if (endsPlain) line.append('\n');
  return line;
}

void writeMessageToLogFile(const QByteArray& line) { logFile().write(line); }

void debugLogMessageHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
  const QByteArray line = buildMessage(text);
  writeMessageToLogFile(line);
  std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
  std::fflush(stdout);
}

void logMessageHandler(QtMsgType, const QMessageLogContext&, const QString& text) {
  writeMessageToLogFile(buildMessage(text));
}

}  // namespace util
