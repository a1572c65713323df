#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtDebug>

#include <cstdio>
#include <cstdlib>

#include "http/HttpListener.h"
#include "network/KIPController.h"
#include "network/util.h"
#include "util/OptionManager.h"
#include "util/StopSignals.h"
#include "util/commandLine.h"
#include "util/locale.h"
#include "util/log.h"

#include <sys/resource.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Buffers of 128 KiB and more (request bodies, relayed replies) are mapped
// from the system and returned to it when freed. glibc would otherwise raise
// that threshold to the size of the largest buffer freed so far (up to
// 32 MiB, after one request body near maxRequestSize), and from then on each
// connection thread's arena keeps the multi-MiB buffers it made,
// so the agent's memory grows with the number of threads that ever relayed a
// large reply. Setting the threshold explicitly turns that adjustment off.
// Freed memory at the top of a thread's heap is kept up to 1 MiB: with the
// default of 128 KiB, each relay's transfer buffers, freed at its end, made
// the heap shrink and grow again per relay, and every shrink stalls all the
// threads of the process (TLB shootdown).
void returnLargeBuffersToTheSystem() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

// Qt's own event dispatcher instead of GLib's, for the main thread's loop
// (listener, signals, stop): GLib's wakes its loop through a system call
// whenever a watched socket is added or dropped. Left alone when the
// environment chose.
void useQtEventDispatcher() {
  if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

// Exit status when the listen port cannot be bound.
constexpr int kExitCannotListen = 3;
// Exit status when the log file cannot be opened.
constexpr int kExitCannotLog = 4;

// A value of the settings store as a warning shows it: on one line, and
// not at any length.
QString shownSetting(const QVariant& value) {
  const QString text = value.userType() == QMetaType::QStringList
                           ? value.toStringList().join(QStringLiteral(", "))
                           : value.toString();
  constexpr int kMaxShown = 100;
  QString shown;
  for (const QChar c : text.left(kMaxShown)) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      shown += QString::asprintf("\\x%02x", c.unicode());
    else
      shown += c;
  }
  if (text.size() > kMaxShown) shown += QStringLiteral("...");
  return shown;
}

// The bound on a destination's reply body: the settings store's
// "maxReplySize" (bytes) when it holds a number from 1 to 1 GiB (a reply is
// held in memory whole), else the default, with a warning when the key is
// there. The agent never writes this key.
qint64 readMaxReplySize(const QSettings& settings) {
  constexpr qint64 kMost = qint64(1) << 30;
  const QVariant stored = settings.value("maxReplySize");
  if (!stored.isValid()) return network::KIPController::kDefaultMaxReplySize;
  bool ok = false;
  const qint64 value = stored.toLongLong(&ok);
  if (ok && value > 0 && value <= kMost) return value;
  qDebug().noquote() << QString("WARNING: The setting maxReplySize is \"%1\", not a number of "
                                "bytes from 1 to %2; %3 is used instead.")
                            .arg(shownSetting(stored), QString::number(kMost),
                                 QString::number(network::KIPController::kDefaultMaxReplySize));
  return network::KIPController::kDefaultMaxReplySize;
}

// Writes the HTTP layer's settings to the store. They are used for this run
// even when the store cannot be written; a warning then says so.
void writeSettings(QSettings& settings, int listenPort) {
  const QList<QPair<const char*, QVariant>> values = {
      {"port", static_cast<uint>(listenPort)},
      {"minThreads", 4},
      {"maxThreads", 100},
      {"cleanupInterval", 60000},
      {"readTimeout", 60000},
      {"maxRequestSize", 20971520},
      {"maxMultiPartSize", 10000000},
  };
  QStringList used;
  for (const auto& value : values) {
    settings.setValue(value.first, value.second);
    used << QString("%1 %2").arg(QLatin1String(value.first), value.second.toString());
  }
  settings.sync();
  if (settings.status() == QSettings::NoError) return;
  const QString last = used.takeLast();
  qDebug().noquote() << QString("WARNING: The settings store \"%1\" %2; this run uses %3 and %4 "
                                "without storing them.")
                            .arg(settings.fileName(),
                                 settings.status() == QSettings::FormatError
                                     ? QStringLiteral("cannot be read")
                                     : QStringLiteral("cannot be written"),
                                 used.join(QStringLiteral(", ")), last);
}

// Descriptors a relaying caller takes: its own connection, the one to the
// destination, and for a name lookup a pair more; and those of the agent
// itself (log, listener, loops, the framework's own).
constexpr qint64 kDescriptorsPerCaller = 4;
constexpr qint64 kDescriptorsOfTheAgent = 64;

// Raises the limit of open descriptors to what |maxThreads| relaying callers
// need, as far as the hard limit allows, and warns with the numbers when
// that is not enough: the callers beyond what the limit holds are answered
// 503.
void provideDescriptors(int maxThreads) {
  const qint64 needed = kDescriptorsPerCaller * maxThreads + kDescriptorsOfTheAgent;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<qint64>(limit.rlim_cur) < needed) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || static_cast<qint64>(limit.rlim_max) >= needed
                          ? static_cast<rlim_t>(needed)
                          : limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || static_cast<qint64>(limit.rlim_cur) >= needed) return;
  qDebug("WARNING: The limit of open files is %lld, below the %lld that maxThreads %d needs "
         "(about %lld per relaying caller and %lld for the agent itself); callers beyond what "
         "it holds are answered 503. Raise it (ulimit -n, or LimitNOFILE= in a systemd unit).",
         static_cast<long long>(limit.rlim_cur), static_cast<long long>(needed), maxThreads,
         static_cast<long long>(kDescriptorsPerCaller),
         static_cast<long long>(kDescriptorsOfTheAgent));
}

// How long a stop waits for the answers to the requests in progress beyond
// the relay time-out, which bounds the relays themselves.
constexpr int kStopGraceMs = 2000;
// How often a stop looks whether every connection is closed.
constexpr int kStopPollMs = 20;

// SIGTERM (what a service manager sends) and SIGINT stop the agent: it
// accepts no more connections, closes idle ones, lets the requests in
// progress be answered (for at most the relay time-out and kStopGraceMs),
// logs one line and ends the event loop with status 0. |*drained| tells
// whether every connection was closed by then. Later signals change nothing.
void stopOnSignals(QCoreApplication& app, util::StopSignals* watcher,
                   http::HttpListener* listener, bool* drained) {
  QObject::connect(watcher, &util::StopSignals::received, &app, [=, &app](int signal) {
    QObject::disconnect(watcher, nullptr, &app, nullptr);
    listener->stop();
    const QByteArray name = util::StopSignals::name(signal);
    const int boundMs = network::util::relayTimeoutMs() + kStopGraceMs;
    QElapsedTimer clock;
    clock.start();
    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [=, &app] {
      const int open = listener->openConnections();
      if (open > 0 && clock.elapsed() < boundMs) return;
      poll->stop();
      *drained = open == 0;
      if (open == 0)
        qDebug("Stopped on %s; the requests in progress were answered first.", name.constData());
      else
        qDebug("Stopped on %s; %d connections were still busy after %d ms.", name.constData(),
               open, boundMs);
      app.exit(0);
    });
    poll->start(kStopPollMs);
  });
}

// SIGHUP, what log rotation sends once it has moved the log file away:
// the log file is opened anew at its path, one line says so, and the agent
// goes on (also during a stop).
void reopenLogOnHangUp(util::StopSignals* watcher) {
  QObject::connect(watcher, &util::StopSignals::hangUp, watcher, [] {
    const int error = util::reopenLogFile();
    if (error == 0)
      qDebug("Reopened the log file on SIGHUP.");
    else
      qDebug().noquote() << QString("WARNING: Cannot reopen the log file \"%1\" on SIGHUP (%2); "
                                    "logging goes on to the file open so far.")
                                .arg(util::logFilePath(), qt_error_string(error));
  });
}

}  // namespace

int main(int argc, char** argv) {
  returnLargeBuffersToTheSystem();
  useQtEventDispatcher();
  util::chooseUtf8CharacterType();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("Kipstone");
  QCoreApplication::setApplicationVersion(QStringLiteral(KIP_VERSION));

  QCommandLineParser parser;
  util::configureCommandLineParser(parser);
  parser.process(app);
  if (util::refuseOptionAsValue(parser) != 0) return 1;

  const QString customLog = parser.value("log");
  if (!customLog.isEmpty()) {
    qDebug("Setting custom log file");
    util::OptionManager::setLogFilename(customLog);
  }
  qDebug().noquote() << QString("Logging to \"%1\"").arg(util::chooseLogPath());
  // A serving agent whose log cannot be written would lose every line
  // unseen; the connection test also shows its lines on standard output.
  if (!parser.isSet("test")) {
    const int error = util::reopenLogFile();
    if (error != 0) {
      const bool noHome = customLog.isEmpty() && qEnvironmentVariableIsEmpty("HOME");
      std::fprintf(stderr, "Cannot open the log file \"%s\": %s%s\n",
                   qUtf8Printable(util::chooseLogPath()), qUtf8Printable(qt_error_string(error)),
                   noHome ? " (HOME is not set; name a log file with --log)" : "");
      return kExitCannotLog;
    }
  }
  qInstallMessageHandler(util::debugLogMessageHandler);

  const QString server = parser.value("server");
  if (server.isEmpty()) {
    qDebug("No valid server address provided, please either use --server argument or set "
           "BRM_KIP_SERVER to a valid server address.");
    return 1;
  }
  const int serverPort = util::readPort(parser.value("server-port"),
                                  "No valid server port provided, please either use --server-port "
                                  "argument or set BRM_KIP_SERVER_PORT to a valid port number.",
                                  "A server port was provided but was invalid.");
  if (serverPort < 0) return 1;
  const int listenPort = util::readPort(parser.value("port"),
                                  "No valid port to listen on was provided, please either use "
                                  "--port argument or set BRM_KIP_PORT to a valid port number.",
                                  "A listen port was provided but was invalid.");
  if (listenPort < 0) return 1;

  if (parser.isSet("test")) {
    auto* controller = new network::KIPController(server, static_cast<quint16>(serverPort), &app);
    if (parser.isSet("no-TLS")) controller->useTLS(false);
    const bool passed = controller->test();
    delete controller;
    qDebug(passed ? "Success!" : "Failed!");
    return passed ? 0 : 2;
  }

  QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Brumelt", "KIP");
  writeSettings(settings, listenPort);

  provideDescriptors(settings.value("maxThreads").toInt());

  auto* controller = new network::KIPController(server, static_cast<quint16>(serverPort), &app);
  if (parser.isSet("no-TLS")) controller->useTLS(false);
  controller->setMaxReplySize(readMaxReplySize(settings));
  if (network::util::secretIsInvalid())
    qDebug("ERROR: %s is not valid UTF-8; every relay will be answered with 504.",
           network::util::kSecretVariable);
  else if (network::util::buildSecret().isEmpty())
    qDebug("WARNING: %s is not set; every relay will be answered with 504.",
           network::util::kSecretVariable);

  if (parser.isSet("verbose")) util::OptionManager::setVerbose(true);
  if (parser.isSet("super-verbose")) {
    util::OptionManager::setVerbose(true);
    util::OptionManager::setSuperVerbose(true);
  }

  // Watching from before the listener reports its port, so that a stop
  // that follows the report is never missed.
  auto* watcher = new util::StopSignals(&app);
  auto* listener = new http::HttpListener(settings, controller, &app);
  // The listener has logged why; serving nothing is no way to run on.
  if (!listener->isListening()) return kExitCannotListen;

  bool drained = true;
  stopOnSignals(app, watcher, listener, &drained);
  reopenLogOnHangUp(watcher);

  if (!parser.isSet("debug")) qInstallMessageHandler(util::logMessageHandler);
  const int status = app.exec();
  if (!drained) {
    // Threads still serve a connection and cannot be joined; the process
    // ends without them.
    std::fflush(stdout);
    std::_Exit(status);
  }
  // The serving threads' objects are deleted on those threads, through
  // their event loops, which run only while the application object exists:
  // the listener goes now, not with the application's other children.
  delete listener;
  return status;
}
