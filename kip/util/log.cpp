#include "util/log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdio>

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

QByteArray buildMessage(const QString& text) {
  return (QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss]") + ' ' + text + '\n')
      .toLocal8Bit();
}

void writeMessageToLogFile(const QByteArray& line) {
  static const QString path = chooseLogPath();
  // Each line opens and closes the file itself, so threads need no lock.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return;
  file.write(line);
}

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
