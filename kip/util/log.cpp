#include "util/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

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

// The open log file. Lines from every thread go through it one at a time.
struct LogFile {
  std::mutex mutex;
  QByteArray path;
  int fd = -1;
  bool tried = false;
  time_t lastCheck = 0;

  void open() {
    fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }

  // At most once a second: whether the path still names the open file. A
  // file renamed or removed by log rotation is closed and the path opened
  // anew; a path that could not be opened is tried again.
  void check() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    if (tried && now.tv_sec - lastCheck < 1) return;
    lastCheck = now.tv_sec;
    if (!tried) {
      tried = true;
      open();
      return;
    }
    if (fd >= 0) {
      struct stat named {}, opened {};
      if (::stat(path.constData(), &named) == 0 && ::fstat(fd, &opened) == 0 &&
          named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
        return;
      ::close(fd);
      fd = -1;
    }
    open();
  }

  void write(const QByteArray& line) {
    std::lock_guard<std::mutex> lock(mutex);
    check();
    if (fd < 0) return;
    const char* data = line.constData();
    size_t left = static_cast<size_t>(line.size());
    while (left > 0) {
      const ssize_t n = ::write(fd, data, left);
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

QByteArray buildMessage(const QString& text) {
  // The time zone is read once; localtime_r does not read it again.
  static std::once_flag zone;
  std::call_once(zone, [] { tzset(); });
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return QByteArray(stamp) + (text + QLatin1Char('\n')).toLocal8Bit();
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
