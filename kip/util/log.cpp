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
  // QDir joins the two without doubling a slash when the home is "/".
  return QDir(QDir::homePath()).filePath(name);
}

QString chooseLogPath() {
  const QString custom = OptionManager::logFilename();
  return custom.isEmpty() ? buildLogPath("kiplog") : custom;
}

namespace {

// What stands in the log for lines that could not be written.
QByteArray lostLinesNote(quint64 count) {
  return buildMessage(count == 1 ? QStringLiteral("WARNING: 1 log line was lost: the log file could "
                                                  "not be written.")
                                 : QStringLiteral("WARNING: %1 log lines were lost: the log file "
                                                  "could not be written.")
                                       .arg(count));
}

// Writes all of |bytes| to |fd| or nothing: when the file takes only part
// of them (a full disk), that part is cut off again, so that no line is left
// cut short with the next one running on from its middle. Called with the
// writing lock held, so no other line lands after the part meanwhile.
bool writeWhole(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  const size_t size = static_cast<size_t>(bytes.size());
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == size) return true;
  if (done > 0) {
    // Appending left the offset at the end of what was written.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(done)) (void)::ftruncate(fd, end - static_cast<off_t>(done));
  }
  return false;
}

// The open log file. Lines from every thread are written to it one at a
// time (the writing lock), each whole or not at all; lines that could not
// be written are counted, and the next line that can be is preceded by one
// saying how many were lost. Only looking at the path (see check) is done by
// one thread at a time, without holding up the writers.
struct LogFile {
  std::mutex checking;
  std::mutex writing;
  QByteArray path;
  std::atomic<int> fd{-1};
  std::atomic<bool> tried{false};
  std::atomic<time_t> lastCheck{0};
  quint64 lost = 0;  // guarded by |writing|

  int open() const {
    return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }

  // Makes |fresh| the log file, under the same descriptor number as the one
  // open so far, so that a writer never meets a closed or reused number.
  void replaceWith(int fresh) {
    std::lock_guard<std::mutex> lock(writing);
    const int current = fd.load(std::memory_order_relaxed);
    if (current < 0) {
      fd.store(fresh, std::memory_order_release);
      return;
    }
    ::dup3(fresh, current, O_CLOEXEC);
    ::close(fresh);
  }

  // At most once a second: whether the path still names the open file. A
  // file renamed or removed by log rotation is replaced by the path opened
  // anew. A path that could not be opened is tried again; until then lines
  // go to the file that was open.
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
    const int current = fd.load(std::memory_order_acquire);
    if (!tried.load(std::memory_order_relaxed) || current < 0) {
      const int fresh = open();
      if (fresh >= 0) replaceWith(fresh);
      tried.store(true, std::memory_order_release);
      return;
    }
    struct stat named {}, held {};
    if (::stat(path.constData(), &named) == 0 && ::fstat(current, &held) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      return;
    const int fresh = open();
    if (fresh >= 0) replaceWith(fresh);
  }

  // Opens the path anew now, whatever it names; 0 or the reason (errno).
  int reopen() {
    std::lock_guard<std::mutex> lock(checking);
    const int fresh = open();
    if (fresh < 0) return errno;
    replaceWith(fresh);
    tried.store(true, std::memory_order_release);
    return 0;
  }

  void write(const QByteArray& line) {
    check();
    std::lock_guard<std::mutex> lock(writing);
    const int to = fd.load(std::memory_order_acquire);
    if (to < 0 || (lost > 0 && !writeWhole(to, lostLinesNote(lost)))) {
      ++lost;
      return;
    }
    // The note went out, or none was owed.
    lost = 0;
    if (!writeWhole(to, line)) lost = 1;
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

int reopenLogFile() { return logFile().reopen(); }

QString logFilePath() { return QFile::decodeName(logFile().path); }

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
