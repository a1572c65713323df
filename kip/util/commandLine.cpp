#include "util/commandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QtDebug>

#include <cstdio>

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
  // A port is written as plain decimal digits: "8080", never " 8080",
  // "+8080" or "08080". Those, and a negative number or one above 65535,
  // are numbers that were given but are not valid ports; anything else is
  // not a number at all.
  // \z, not $: "$" also matches before a final newline.
  static const QRegularExpression canonical("\\A(0|[1-9][0-9]{0,4})\\z");
  static const QRegularExpression decimal("^[+-]?[0-9]+$");
  if (canonical.match(value).hasMatch()) {
    const int port = value.toInt();
    if (port <= 65535) return port;
  }
  if (decimal.match(value.trimmed()).hasMatch()) {
    qDebug("%s", invalid);
    return -2;
  }
  qDebug("%s", missing);
  return -1;
}

int refuseOptionAsValue(const QCommandLineParser& parser) {
  for (const char* name : {"server", "server-port", "port", "log"}) {
    if (!parser.isSet(name)) continue;
    for (const QString& value : parser.values(name)) {
      // "-1" stays a value: a negative port has its own message.
      if (value.startsWith('-') && !(value.size() > 1 && value[1].isDigit())) {
        std::fprintf(stderr, "%s: Missing value after '--%s'.\n",
                     qUtf8Printable(QCoreApplication::applicationName()), name);
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace util
