#include "util/commandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QtDebug>

#ifndef KIP_DEFAULT_SERVER
#define KIP_DEFAULT_SERVER "localhost"
#endif

namespace util {

namespace {

// A variable that is present but empty still wins over the built-in default.
QString environmentDefault(const char* name, const QString& fallback) {
  if (!qEnvironmentVariableIsSet(name)) return fallback;
  return QString::fromUtf8(qgetenv(name));
}

}  // namespace

void configureCommandLineParser(QCommandLineParser& parser) {
  parser.setApplicationDescription("Kipstone");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption({"debug", "Print output to stdout as well as the log file"});
  parser.addOption({"server",
                    "Destination server address, default is BRM_KIP_SERVER environment variable.",
                    "address", environmentDefault("BRM_KIP_SERVER", KIP_DEFAULT_SERVER)});
  parser.addOption({"server-port",
                    "Destination server port, default is BRM_KIP_SERVER_PORT environment variable.",
                    "server-port", environmentDefault("BRM_KIP_SERVER_PORT", "443")});
  parser.addOption({"port", "Local port to listen on, default is BRM_KIP_PORT environment variable.",
                    "port", environmentDefault("BRM_KIP_PORT", "5001")});
  parser.addOption({"no-TLS", "Do not use TLS for https communication with the server"});
  parser.addOption({"log", "Specify a custom log file.", "log"});
  parser.addOption({"verbose", "Use verbose logging."});
  parser.addOption({"super-verbose", "Use super verbose logging."});
  parser.addOption({"test", "Test the KIP's connection to the server."});
}

int readPort(const QString& value, const char* missing, const char* invalid) {
  bool ok = false;
  const int port = value.toInt(&ok, 10);
  if (!ok) {
    // A decimal number too long for an int is still a number, just out of range.
    static const QRegularExpression decimal("^[+-]?[0-9]+$");
    if (decimal.match(value.trimmed()).hasMatch()) {
      qDebug("%s", invalid);
      return -2;
    }
    qDebug("%s", missing);
    return -1;
  }
  if (port < 0 || port > 65535) {
    qDebug("%s", invalid);
    return -2;
  }
  return port;
}

}  // namespace util
