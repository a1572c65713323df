// The agent's contracts with its users and peers, checked against texts and
// bytes written out by hand: command-line texts and defaults, validation
// order, where each message goes, the connection test's lines, what a relay
// passes on in each direction, record counting and the signing key.

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iterator>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <langinfo.h>
#include <time.h>
#include <unistd.h>

#include "support/SkipOutsideCi.h"
#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"
#include "network/util.h"
#include "util/commandLine.h"
#include "util/locale.h"
#include "util/log.h"

// Apart from the other test files compiled in the same batch.
namespace agent_conformance_test {

using namespace agenttest;

namespace {

const char kWarning[] =
    "WARNING: The number of records being sent does not match the number of records received.";

// Sets or removes environment variables of this process and puts the old
// values back at the end of the scope.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& saved : m_saved) {
      if (saved.second.isNull())
        qunsetenv(saved.first.constData());
      else
        qputenv(saved.first.constData(), saved.second);
    }
  }
  // |value| null: removed; otherwise set (an empty value included).
  void set(const QByteArray& name, const QByteArray& value) {
    m_saved.append({name, qEnvironmentVariableIsSet(name.constData()) ? qgetenv(name.constData())
                                                                       : QByteArray()});
    if (value.isNull())
      qunsetenv(name.constData());
    else
      qputenv(name.constData(), value.isEmpty() ? QByteArray("") : value);
  }

 private:
  QList<QPair<QByteArray, QByteArray>> m_saved;
};

TEST(AgentCommandLine, OptionNamesValueNamesAndDescriptionsInOrder) {
  QCommandLineParser parser;
  util::configureCommandLineParser(parser);
  // The help output wraps long descriptions; collapsing blanks gives them back whole.
  const QString help = parser.helpText().simplified();
  const char* const expected[] = {
      "Kipstone",
      "-h, --help",
      "-v, --version",
      "--debug Print output to stdout as well as the log file",
      "--server <address> Destination server address, default is BRM_KIP_SERVER environment "
      "variable.",
      "--server-port <server-port> Destination server port, default is BRM_KIP_SERVER_PORT "
      "environment variable.",
      "--port <port> Local port to listen on, default is BRM_KIP_PORT environment variable.",
      "--no-TLS Do not use TLS for https communication with the server",
      "--log <log> Specify a custom log file.",
      "--verbose Use verbose logging.",
      "--super-verbose Use super verbose logging.",
      "--test Test the KIP's connection to the server.",
  };
  int from = 0;
  for (const char* text : expected) {
    SCOPED_TRACE(text);
    const int at = help.indexOf(QString::fromUtf8(text), from);
    EXPECT_GE(at, 0) << help.toStdString();
    if (at >= 0) from = at + 1;
  }
}

TEST(AgentCommandLine, DefaultsComeFromTheEnvironmentAndOptionsWin) {
  struct Row {
    const char* name;
    // BRM_KIP_SERVER, BRM_KIP_SERVER_PORT, BRM_KIP_PORT; null: not present.
    QByteArray server, serverPort, port;
    QStringList args;
    const char* expectServer;
    const char* expectServerPort;
    const char* expectPort;
  };
  const QByteArray absent;
  const QByteArray empty("");
  const Row rows[] = {
      {"nothing given", absent, absent, absent, {}, "localhost", "443", "5001"},
      {"variables", "dest.example", "8443", "6001", {}, "dest.example", "8443", "6001"},
      {"variables present but empty", empty, empty, empty, {}, "", "", ""},
      {"options win over variables", "dest.example", "8443", "6001",
       {"--server", "opt.example", "--server-port", "1", "--port", "2"}, "opt.example", "1", "2"},
      {"empty options win over variables", "dest.example", "8443", "6001",
       {"--server=", "--server-port=", "--port="}, "", "", ""},
      {"variable read as UTF-8", "h\xc3\xb4st.example", absent, absent, {}, "h\xc3\xb4st.example",
       "443", "5001"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnvironment environment;
    environment.set("BRM_KIP_SERVER", row.server);
    environment.set("BRM_KIP_SERVER_PORT", row.serverPort);
    environment.set("BRM_KIP_PORT", row.port);
    QCommandLineParser parser;
    util::configureCommandLineParser(parser);
    ASSERT_TRUE(parser.parse(QStringList{"kip"} + row.args)) << parser.errorText().toStdString();
    EXPECT_EQ(parser.value("server"), QString::fromUtf8(row.expectServer));
    EXPECT_EQ(parser.value("server-port"), QString::fromUtf8(row.expectServerPort));
    EXPECT_EQ(parser.value("port"), QString::fromUtf8(row.expectPort));
    EXPECT_FALSE(parser.isSet("no-TLS"));
  }
}

// The parser ends these runs itself, before any log line exists.
TEST(AgentCommandLine, ParserEndsHelpVersionAndErrorsBeforeTheLog) {
  struct Row {
    const char* name;
    QStringList args;
    int status;
    const char* out;  // exact standard output; null: only checked for containing |text|
    const char* err;  // contained in standard error; null: standard error empty
  };
  const Row rows[] = {
      {"-v", {"-v"}, 0, "Kipstone 1.0.0\n", nullptr},
      {"--version", {"--version"}, 0, "Kipstone 1.0.0\n", nullptr},
      {"-h", {"-h"}, 0, nullptr, nullptr},
      {"unknown option", {"--server-address", "x"}, 1, "", "server-address"},
      {"option without its value", {"--port"}, 1, "", "port"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    const KipProcess::Result result = kip.run(row.args);
    EXPECT_EQ(result.exitCode, row.status);
    if (row.out)
      EXPECT_EQ(result.out, QByteArray(row.out));
    else
      EXPECT_TRUE(result.out.contains("Kipstone")) << result.out.constData();
    if (row.err)
      EXPECT_TRUE(result.err.contains(row.err)) << result.err.constData();
    else
      EXPECT_TRUE(result.err.isEmpty()) << result.err.constData();
    EXPECT_FALSE(result.err.contains("Logging to"));
    EXPECT_FALSE(QFile::exists(kip.logPath()));
  }
}

// Services start without LANG and minimal systems have only C, POSIX and
// C.UTF-8: under each, standard error holds nothing the agent did not write.
TEST(AgentLocale, AnyLocaleEnvironmentLeavesStandardErrorToTheAgent) {
  struct Row {
    const char* name;
    QList<QPair<QString, QString>> env;
  };
  const Row rows[] = {
      {"no locale variable", {}},
      {"LANG=C", {{"LANG", "C"}}},
      {"LC_ALL=POSIX over a UTF-8 LANG", {{"LC_ALL", "POSIX"}, {"LANG", "C.UTF-8"}}},
      {"LC_CTYPE=C", {{"LC_CTYPE", "C"}, {"LANG", "C.UTF-8"}}},
      {"a locale that is not installed", {{"LANG", "xx_XX.UTF-8"}}},
      {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    for (const auto& variable : row.env) kip.setEnv(variable.first, variable.second);
    const KipProcess::Result version = kip.run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, QByteArray("Kipstone 1.0.0\n"));
    EXPECT_EQ(version.err, QByteArray());
    // A run that gets as far as the log writes only its own line first.
    const KipProcess::Result noServer = kip.run({"--server="});
    EXPECT_EQ(noServer.exitCode, 1);
    EXPECT_EQ(noServer.err,
              "Setting custom log file\nLogging to \"" + kip.logPath().toUtf8() + "\"\n");
  }
}

// The character type becomes UTF-8; every other category keeps the locale
// the environment gave it, and the rewritten environment selects the same.
TEST(AgentLocale, OnlyTheCharacterTypeIsChosen) {
  const char* const absent = nullptr;
  struct Row {
    const char* name;
    const char* lcAll;
    const char* lcCtype;
    const char* lcNumeric;
    const char* lang;
    const char* expectCtype;  // null: the environment is left as it was
  };
  const Row rows[] = {
      {"nothing set", absent, absent, absent, absent, "C.UTF-8"},
      {"LANG=C", absent, absent, absent, "C", "C.UTF-8"},
      {"LC_ALL=POSIX", "POSIX", absent, absent, absent, "C.UTF-8"},
      {"LC_ALL wins over LC_CTYPE", "C", "C.UTF-8", absent, absent, "C.UTF-8"},
      {"another category keeps UTF-8", absent, absent, "C.UTF-8", "C", "C.UTF-8"},
      {"LC_ALL wins over another category", "C", absent, "C.UTF-8", absent, "C.UTF-8"},
      {"a locale that is not installed", absent, absent, absent, "xx_XX.UTF-8", "C.UTF-8"},
      {"already UTF-8", absent, absent, "C", "C.UTF-8", nullptr},
      {"LC_ALL already UTF-8", "C.UTF-8", "C", absent, absent, nullptr},
  };
  const std::string processLocale = std::setlocale(LC_ALL, nullptr);
  const int categories[] = {LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnvironment environment;
    environment.set("LC_ALL", row.lcAll);
    environment.set("LC_CTYPE", row.lcCtype);
    environment.set("LC_NUMERIC", row.lcNumeric);
    environment.set("LANG", row.lang);
    for (const char* name : {"LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
                             "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT",
                             "LC_IDENTIFICATION"})
      environment.set(name, QByteArray());

    std::setlocale(LC_ALL, "C");
    std::setlocale(LC_ALL, "");
    std::string before[std::size(categories)];
    for (std::size_t i = 0; i < std::size(categories); ++i)
      before[i] = std::setlocale(categories[i], nullptr);

    util::chooseUtf8CharacterType();

    if (row.expectCtype) {
      EXPECT_FALSE(qEnvironmentVariableIsSet("LC_ALL"));
      EXPECT_EQ(qgetenv("LC_CTYPE"), QByteArray(row.expectCtype));
    } else {
      EXPECT_EQ(qgetenv("LC_ALL"), QByteArray(row.lcAll));
      EXPECT_EQ(qgetenv("LC_CTYPE"), QByteArray(row.lcCtype));
    }
    // What Qt does next: the locale of the environment.
    std::setlocale(LC_ALL, "C");
    ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
    EXPECT_STRCASEEQ(nl_langinfo(CODESET), "UTF-8");
    for (std::size_t i = 0; i < std::size(categories); ++i)
      EXPECT_EQ(std::setlocale(categories[i], nullptr), before[i]) << "category " << categories[i];
  }
  std::setlocale(LC_ALL, processLocale.c_str());
}

TEST(AgentLog, LineIsLocalTimeInBracketsABlankTheTextAndALineFeed) {
  QByteArray line;
  QByteArray expected;
  {
    ScopedEnvironment environment;
    // Far from UTC, so a line in UTC would show.
    environment.set("TZ", "KIP-05:30");
    tzset();
    // The clock may pass a second boundary between the two readings: retry.
    for (int attempt = 0; attempt < 3 && (attempt == 0 || line != expected); ++attempt) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);
      expected = QByteArray(stamp) + " Relay from h /p (Send:1, Recv:1)\n";
      line = util::buildMessage("Relay from h /p (Send:1, Recv:1)");
    }
  }
  tzset();
  EXPECT_EQ(line, expected);
}

TEST(AgentRelayWait, DefaultIsFiftySeconds) {
  if (qEnvironmentVariableIsSet("KIP_TEST_RELAY_TIMEOUT_MS"))
    GTEST_SKIP() << "the test run shortens the wait";
  EXPECT_EQ(network::util::relayTimeoutMs(), 50000);
}

// Validation: which one message a start gives, in which order the checks
// run, where the start-up announcements go, and which ports pass.
TEST(AgentStartupConformance, ValidationOrderBoundsAndWhereMessagesGo) {
  const QList<const char*> all = {kNoServer, kNoServerPort, kBadServerPort, kNoPort, kBadPort};
  struct Row {
    const char* name;
    QStringList args;
    QList<QPair<QString, QString>> env;
    const char* message;  // null: validation passes and the connection test runs
  };
  const Row rows[] = {
      {"empty server is checked before both ports", {"--server-port", "x", "--port", "y"},
       {{"BRM_KIP_SERVER", ""}}, kNoServer},
      {"server port is checked before the listen port", {"--server-port", "x", "--port", "-5"},
       {}, kNoServerPort},
      {"server port variable present but empty", {}, {{"BRM_KIP_SERVER_PORT", ""}}, kNoServerPort},
      {"listen port variable present but empty", {}, {{"BRM_KIP_PORT", ""}}, kNoPort},
      {"server port too long for an int", {"--server-port", "99999999999"}, {}, kBadServerPort},
      {"listen port too long for an int", {"--port=-99999999999999999999"}, {}, kBadPort},
      {"listen port 65536", {"--port", "65536"}, {}, kBadPort},
      {"server port with a fraction", {"--server-port", "80.5"}, {}, kNoServerPort},
      {"server port 65535", {"--server-port", "65535"}, {}, nullptr},
      {"server port 0", {"--server-port", "0"}, {}, nullptr},
      {"listen port 65535", {"--port", "65535"}, {}, nullptr},
      {"listen port 0", {"--port", "0"}, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", "2000");
    kip.setEnv("BRM_KIP_SERVER", "127.0.0.1");
    for (const auto& variable : row.env) kip.setEnv(variable.first, variable.second);
    const KipProcess::Result result = kip.run(QStringList{"--test", "--no-TLS"} + row.args);
    ASSERT_TRUE(result.finished);
    const QByteArray log = kip.log();
    for (const char* message : all) {
      SCOPED_TRACE(message);
      EXPECT_EQ(result.out.contains(message), message == row.message) << result.out.constData();
      EXPECT_EQ(log.contains(message), message == row.message);
    }
    if (row.message) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_FALSE(log.contains("Testing"));
    } else {
      EXPECT_NE(result.exitCode, 1);
      EXPECT_TRUE(log.contains("] Testing \"http://127.0.0.1:")) << log.constData();
    }
    // Announced on standard error, in this order, before any handler exists.
    const QByteArray announce =
        "Setting custom log file\nLogging to \"" + kip.logPath().toLocal8Bit() + "\"\n";
    EXPECT_TRUE(result.err.contains(announce)) << result.err.constData();
    for (const char* text : {"Setting custom log file", "Logging to"}) {
      EXPECT_FALSE(result.out.contains(text));
      EXPECT_FALSE(log.contains(text));
    }
  }
}

TEST(AgentLog, UnopenableLogFileLosesLinesSilentlyButNotStandardOutput) {
  KipProcess kip;
  const QString missing = kip.folder() + "/no/such/folder/kiplog";
  // The later --log wins over the one the helper puts first.
  const KipProcess::Result result =
      kip.run({"--log", missing, "--test", "--no-TLS", "--server", "127.0.0.1", "--server-port", "0"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.err.contains("Logging to \"" + missing.toLocal8Bit() + "\""));
  EXPECT_TRUE(result.out.contains("] Testing \"http://127.0.0.1:0/ping\"\n"));
  EXPECT_TRUE(result.out.contains("] Failed!\n"));
  EXPECT_FALSE(QFile::exists(missing));
  EXPECT_FALSE(QFile::exists(kip.logPath()));
}

// The connection test: one line per failure with the error text in double
// quotes, the network error code and the status; silence on a time-out; a
// status below 400 other than 401 passes; no signing key needed.
TEST(AgentConnectionTest, FailureLinesVerdictsAndTimeOut) {
  struct Row {
    const char* name;
    int status;  // 0: the destination never answers
    int exitCode;
    int errorCode;  // -1: no failure line
  };
  const Row rows[] = {
      {"401", 401, 2, QNetworkReply::AuthenticationRequiredError},
      {"403", 403, 2, QNetworkReply::ContentAccessDenied},
      {"404", 404, 2, QNetworkReply::ContentNotFoundError},
      {"500", 500, 2, QNetworkReply::InternalServerError},
      {"redirect passes", 302, 0, -1},
      {"200 passes without a signing key", 200, 0, -1},
      {"no answer in time: silent", 0, 2, -1},
  };
  static const QRegularExpression failure(R"(^\[[^\]]+\] "[^"]*" (\d+) (\d+)$)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DestinationFixture destination;
    destination.setReply(row.status, "{}",
                         row.status == 302 ? "Location: http://127.0.0.1:1/x\r\n" : "");
    destination.setSilent(row.status == 0);
    KipProcess kip;
    kip.unsetEnv("BRM_KIP_SECRET");
    kip.setEnv("KIP_TEST_RELAY_TIMEOUT_MS", "700");
    const QString port = QString::number(destination.port());
    const KipProcess::Result result =
        kip.run({"--test", "--no-TLS", "--server", "127.0.0.1", "--server-port", port});
    EXPECT_EQ(result.exitCode, row.exitCode);
    QList<QByteArray> lines = kip.log().split('\n');
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.takeLast().isEmpty());
    const int expectedLines = row.errorCode >= 0 ? 3 : 2;
    ASSERT_EQ(lines.size(), expectedLines) << kip.log().constData();
    EXPECT_TRUE(lines.first().endsWith("] Testing \"http://127.0.0.1:" + port.toLatin1() + "/ping\""));
    EXPECT_TRUE(lines.last().endsWith(row.exitCode == 0 ? "] Success!" : "] Failed!"));
    if (row.errorCode >= 0) {
      const QRegularExpressionMatch match = failure.match(QString::fromLocal8Bit(lines[1]));
      ASSERT_TRUE(match.hasMatch()) << lines[1].constData();
      EXPECT_EQ(match.captured(1).toInt(), row.errorCode);
      EXPECT_EQ(match.captured(2).toInt(), row.status);
    }
    EXPECT_EQ(result.out, kip.log());
  }
}

TEST(AgentConnectionTest, RefusedConnectionLineHasStatusZero) {
  quint16 closedPort;
  {
    DestinationFixture gone;
    closedPort = gone.port();
  }
  KipProcess kip;
  const KipProcess::Result result = kip.run(
      {"--test", "--no-TLS", "--server", "127.0.0.1", "--server-port", QString::number(closedPort)});
  EXPECT_EQ(result.exitCode, 2);
  static const QRegularExpression failure(R"(\] "[^"]*" (\d+) 0\n)");
  const QRegularExpressionMatch match = failure.match(QString::fromLocal8Bit(kip.log()));
  ASSERT_TRUE(match.hasMatch()) << kip.log().constData();
  EXPECT_EQ(match.captured(1).toInt(), static_cast<int>(QNetworkReply::ConnectionRefusedError));
}

// A serving agent relaying over plain HTTP to a destination on 127.0.0.1.
class AgentRelayConformance : public ::testing::Test {
 protected:
  quint16 startAgent(KipProcess& kip, const QStringList& extra = {}) {
    return kip.start(relayArgs(m_destination.port()) + extra);
  }
  // The relay line right after the log line's time stamp.
  static QByteArray stampedRelayLine(const QByteArray& host, const QByteArray& path,
                                     qint64 sent, qint64 received) {
    return "] " + relayLine(host, path, sent, received);
  }

  DestinationFixture m_destination;
};

TEST_F(AgentRelayConformance, CallerGetsStatus200AndTheBodyButNoReplyHeaders) {
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  struct Row {
    int status;
    QByteArray extra;
  };
  const Row rows[] = {
      {200, "X-Destination: yes\r\nSet-Cookie: session=1\r\nContent-Type: text/html\r\n"},
      {201, "X-Destination: yes\r\n"},
      {302, "Location: http://127.0.0.1:1/elsewhere\r\nX-Destination: yes\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    m_destination.setReply(row.status, "body-" + QByteArray::number(row.status), row.extra);
    const HttpReply reply =
        rawRequest(port, "POST /h HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.reason, QByteArray("OK"));
    EXPECT_EQ(reply.body, "body-" + QByteArray::number(row.status));
    for (const char* name : {"x-destination", "set-cookie", "location", "content-type"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(reply.header(name).isEmpty());
    }
  }
}

TEST_F(AgentRelayConformance, CallerConnectionLengthAndEveryAuthorizationStayBehind) {
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  m_destination.setReply(200, "ok");
  const HttpReply reply = rawRequest(port,
                                     "DELETE /d HTTP/1.1\r\n"
                                     "Host: h\r\n"
                                     "AUTHORIZATION: Basic dXNlcjpwYXNz\r\n"
                                     "authorization: Bearer caller-token\r\n"
                                     "Connection: close\r\n"
                                     "Content-Length: 3\r\n\r\nabc");
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(m_destination.waitForRequests(1, 5000));
  const DestinationFixture::Request request = m_destination.requests()[0];
  EXPECT_EQ(request.method, QByteArray("POST"));
  EXPECT_EQ(request.body, QByteArray("abc"));
  EXPECT_EQ(request.values("authorization"),
            QList<QByteArray>{kBearer});
  EXPECT_EQ(request.values("content-length"), QList<QByteArray>{"3"});
  for (const QByteArray& value : request.values("connection")) {
    EXPECT_NE(value.toLower(), QByteArray("close"));
  }
  EXPECT_EQ(request.values("content-type"), QList<QByteArray>{"application/json"});
}

TEST_F(AgentRelayConformance, DestinationGetsTheDecodedPathReEncodedAndTheLogTheRawOne) {
  struct Row {
    const char* target;    // as the caller sends it
    const char* received;  // as the destination receives it
    const char* logged;
  };
  const Row rows[] = {
      {"/a%25b", "/a%25b", "/a%25b"},
      {"/caf%C3%A9", "/caf%C3%A9", "/caf%C3%A9"},
      {"/a%2Fb", "/a/b", "/a%2Fb"},
      {"/x?y=%41&z", "/x", "/x"},
      {"/sp+ace%20", "/sp%20ace%20", "/sp+ace%20"},
      {"/bad%zz%4", "/bad%25zz%254", "/bad%zz%4"},
  };
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  m_destination.setReply(200, "");
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.target);
    const QByteArray host = "p" + QByteArray::number(static_cast<int>(i));
    const HttpReply reply = rawRequest(port, QByteArray("GET ") + row.target + " HTTP/1.1\r\nHost: " +
                                                 host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(m_destination.waitForRequests(i + 1, 5000));
    EXPECT_EQ(m_destination.requests()[i].target, QByteArray(row.received));
    EXPECT_TRUE(kip.waitForLog(stampedRelayLine(host, row.logged, 0, 0) + "\n"))
        << kip.log().constData();
  }
}

TEST_F(AgentRelayConformance, CountsFollowTheDataStringAndAWholeRecordCount) {
  struct Row {
    const char* name;
    QByteArray body;
    QByteArray reply;
    qint64 sent;
    qint64 received;
  };
  const Row rows[] = {
      {"record_count absent", R"({"data":"{}{}"})", R"({"data":{}})", 2, 0},
      {"record_count a whole number written with a fraction", R"({"data":"{}{}"})",
       R"({"data":{"record_count":2.0}})", 2, 2},
      {"record_count with an exponent", R"({"data":"{}{}{}"})", R"({"data":{"record_count":3e0}})",
       3, 3},
      {"record_count null", R"({"data":"{}"})", R"({"data":{"record_count":null}})", 1, 0},
      {"reply not JSON", R"({"data":"{}"})", "record_count: 1", 1, 0},
      {"reply top level an array", R"({"data":"{}"})", R"([{"data":{"record_count":1}}])", 1, 0},
      {"record_count outside data", R"({"data":"{}"})", R"({"record_count":1})", 1, 0},
      {"data an object", R"({"data":{"a":"}"}})", R"({"data":{"record_count":0}})", 0, 0},
      {"data null", R"({"data":null})", R"({"data":{"record_count":0}})", 0, 0},
      {"data a number", R"({"data":7})", R"({"data":{"record_count":0}})", 0, 0},
      {"braces anywhere in the string count", R"({"data":"\u00e9}x}}{"})",
       R"({"data":{"record_count":3}})", 3, 3},
      {"string without braces", R"({"data":"abc"})", R"({"data":{"record_count":1}})", 0, 1},
      {"data absent", R"({"other":"{}"})", R"({"data":{"record_count":0}})", 0, 0},
  };
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    m_destination.setReply(200, row.reply);
    const QByteArray path = "/c" + QByteArray::number(static_cast<int>(i));
    const HttpReply reply = rawRequest(
        port, "POST " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(row.body.size()) + "\r\n\r\n" + row.body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, row.reply);
    EXPECT_TRUE(kip.waitForLog(stampedRelayLine("h", path, row.sent, row.received) + "\n"))
        << kip.log().constData();
  }
  // A last relay orders the log: every warning is written by now.
  rawRequest(port, "GET /end HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(kip.waitForLog("] Relay from h /end (Send:0, Recv:0)\n"));
  const QList<QByteArray> lines = kip.log().split('\n');
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    const QByteArray line = stampedRelayLine("h", "/c" + QByteArray::number(static_cast<int>(i)),
                                             rows[i].sent, rows[i].received);
    int at = -1;
    for (int j = 0; j < lines.size(); ++j) {
      if (lines[j].endsWith(line)) at = j;
    }
    ASSERT_GE(at, 0);
    EXPECT_EQ(lines.value(at + 1).endsWith(QByteArray("] ") + kWarning),
              rows[i].sent != rows[i].received);
  }
}

// The signing key and the token made from it appear nowhere but in the
// Authorization header sent to the destination; the verbosity switches open
// exactly their own messages of the HTTP layer.
TEST_F(AgentRelayConformance, SigningKeyNeverShowsAndVerbosityOpensItsMessages) {
  const QByteArray secret = "s3cr3t-Kip+Key/\xc3\xbc";
  const QByteArray signature = "OikQPBd/xB0C3jaWAqSUQUgqrC38yWTRG5p/+26VOO0";
  const QByteArray callerCredential = "Y2FsbGVyOmhpZGRlbg";
  struct Row {
    const char* name;
    QStringList args;
    bool verboseMessages;
    bool superVerboseMessages;
  };
  const Row rows[] = {
      {"no switch", {}, false, false},
      {"--verbose", {"--verbose"}, true, false},
      {"--super-verbose with --debug", {"--super-verbose", "--debug"}, true, true},
  };
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    // fromLocal8Bit: the child then gets exactly these bytes back.
    kip.setEnv("BRM_KIP_SECRET", QString::fromLocal8Bit(secret));
    const quint16 port = startAgent(kip, row.args);
    ASSERT_NE(port, 0);
    const size_t before = m_destination.requests().size();
    const HttpReply reply = rawRequest(
        port, "POST /k HTTP/1.1\r\nHost: h\r\nAuthorization: Basic " + callerCredential +
                  "\r\nConnection: close\r\nContent-Length: 12\r\n\r\n{\"data\":\"}\"}");
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(kip.waitForLog(stampedRelayLine("h", "/k", 1, 1)));
    const KipProcess::Result result = kip.stop();
    ASSERT_EQ(m_destination.requests().size(), before + 1);
    EXPECT_EQ(m_destination.requests().back().values("authorization"),
              QList<QByteArray>{"Bearer eyJ0eXAiOiAiSldUIiwgImFsZyIgOiAiSFMyNTYifQ.e30." + signature});
    QFile settings(kip.settingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    const QByteArray log = kip.log();
    for (const QByteArray& text : {secret, QByteArray("s3cr3t"), signature, callerCredential}) {
      SCOPED_TRACE(text.constData());
      EXPECT_FALSE(log.contains(text));
      EXPECT_FALSE(result.out.contains(text));
      EXPECT_FALSE(result.err.contains(text));
      EXPECT_FALSE(stored.contains(text));
    }
    EXPECT_EQ(log.contains("): received request"), row.verboseMessages) << log.constData();
    EXPECT_EQ(log.contains("HttpRequest: headers complete"), row.superVerboseMessages);
    EXPECT_EQ(result.out.contains("Relay from h /k"), row.args.contains("--debug"));
  }
}

// Logging rules from the environment neither open nor close the HTTP
// layer's debug messages: the switches alone decide.
TEST_F(AgentRelayConformance, LoggingRulesFromTheEnvironmentLeaveTheSwitchesInCharge) {
  struct Row {
    const char* name;
    QStringList args;
    const char* rules;
    bool verboseMessages;
  };
  const Row rows[] = {
      {"no switch, rules opening every debug level", {}, "*.debug=true", false},
      {"--verbose, rules closing the agent's", {"--verbose"}, "kip.*.debug=false", true},
  };
  m_destination.setReply(200, R"({"data":{"record_count":1}})");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    kip.setEnv("QT_LOGGING_RULES", row.rules);
    const quint16 port = startAgent(kip, row.args);
    ASSERT_NE(port, 0);
    const HttpReply reply = rawRequest(
        port, "POST /r HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(reply.status, 200);
    ASSERT_TRUE(kip.waitForLog(stampedRelayLine("h", "/r", 0, 1)));
    kip.stop();
    const QByteArray log = kip.log();
    EXPECT_EQ(log.contains("): received request"), row.verboseMessages) << log.constData();
    EXPECT_FALSE(log.contains("HttpRequest: headers complete")) << log.constData();
  }
}

TEST_F(AgentRelayConformance, SigningKeyPresentButEmptyRefusesEveryRelay) {
  KipProcess kip;
  kip.setEnv("BRM_KIP_SECRET", "");
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  EXPECT_TRUE(kip.log().contains("] WARNING: BRM_KIP_SECRET is not set"));
  const HttpReply reply = rawRequest(port, "POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 504);
  EXPECT_EQ(reply.reason, QByteArray("Gateway timeout"));
  EXPECT_TRUE(reply.body.isEmpty());
  EXPECT_TRUE(kip.waitForLog("] ERROR: BRM_KIP_SECRET"));
  const KipProcess::Result result = kip.stop();
  // The warning came before the plain handler took over: on standard output too.
  EXPECT_TRUE(result.out.contains("] WARNING: BRM_KIP_SECRET is not set"));
  EXPECT_FALSE(result.out.contains("ERROR:"));
  EXPECT_TRUE(m_destination.requests().empty());
}

}  // namespace

namespace {

// Requests the agent refuses before any relay: each gets its own status
// (never 504), nothing reaches the destination, and however many arrive,
// their warning lines are throttled like the other refusals (at most one
// a second per kind, then one line counting the rest).
TEST_F(AgentRelayConformance, RequestsItDoesNotRelayGetTheirStatusAndThrottledLines) {
  struct Row {
    const char* name;
    QByteArray request;
    int status;
    const char* line;  // the warning's text after "HttpConnectionHandler (...): "
  };
  const Row rows[] = {
      {"CONNECT", "CONNECT a.example:443 HTTP/1.1\r\nHost: a.example:443\r\n\r\n", 501,
       "received a CONNECT request"},
      {"asterisk form", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", 400, "received a broken request"},
      {"HTTP/1.1 without Host", "GET /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400,
       "received a broken request"},
      {"HTTP/1.2", "GET /x HTTP/1.2\r\nHost: h\r\n\r\n", 505,
       "received a request in an HTTP version other than 1.0 and 1.1"},
      {"HTTP/9.9", "POST /x HTTP/9.9\r\nHost: h\r\nContent-Length: 0\r\n\r\n", 505,
       "received a request in an HTTP version other than 1.0 and 1.1"},
      {"path decoding to bytes that are not UTF-8", "GET /a%ff%fe HTTP/1.1\r\nHost: h\r\n\r\n", 400,
       "received a broken request"},
      {"overlong form in the path", "GET /a%C0%AF HTTP/1.1\r\nHost: h\r\n\r\n", 400,
       "received a broken request"},
  };
  constexpr int kRepeats = 25;
  m_destination.setReply(200, "relayed");
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  QElapsedTimer clock;
  clock.start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int i = 0; i < kRepeats; ++i) {
      const HttpReply reply = rawRequest(port, row.request);
      ASSERT_EQ(reply.status, row.status) << "request " << i;
      EXPECT_EQ(reply.header("connection"), QByteArray("close"));
    }
  }
  // A relay after them: the agent still serves, and its line orders the log.
  EXPECT_EQ(rawRequest(port, "GET /caf%C3%A9 HTTP/1.1\r\nHost: h\r\n\r\n").body,
            QByteArray("relayed"));
  ASSERT_TRUE(kip.waitForLog("] Relay from h /caf%C3%A9 (Send:0, Recv:0)\n"));
  ASSERT_EQ(m_destination.requests().size(), 1u);
  EXPECT_EQ(m_destination.requests()[0].target, QByteArray("/caf%C3%A9"));
  // Pending counts are written by the time the agent has stopped.
  kip.stop();
  const qint64 seconds = clock.elapsed() / 1000 + 2;
  const QByteArray log = kip.log();
  EXPECT_FALSE(log.contains("ERROR:")) << log.constData();
  for (const char* line : {"received a CONNECT request", "received a broken request",
                           "received a request in an HTTP version other than 1.0 and 1.1"}) {
    SCOPED_TRACE(line);
    const int lines = log.count(QByteArray("): ") + line);
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2 * seconds) << log.constData();
    EXPECT_TRUE(log.contains(QByteArray("): ") + line + " (")) << log.constData();
  }
}

// Trailer fields after a chunked body are dropped (they are not headers):
// none can add a second Host, replace the caller's Content-Type, or reach
// the destination at all.
TEST_F(AgentRelayConformance, TrailerFieldsOfAChunkedRequestNeverReachTheDestination) {
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  m_destination.setReply(200, "ok");
  const HttpReply reply = rawRequest(port,
                                     "POST /t HTTP/1.1\r\n"
                                     "Host: a\r\n"
                                     "Content-Type: text/plain\r\n"
                                     "Transfer-Encoding: chunked\r\n"
                                     "Connection: close\r\n\r\n"
                                     "5\r\nhello\r\n"
                                     "0\r\n"
                                     "Host: evil\r\n"
                                     "Content-Type: text/evil\r\n"
                                     "X-Z: 1\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  ASSERT_TRUE(m_destination.waitForRequests(1, 5000));
  const DestinationFixture::Request request = m_destination.requests()[0];
  EXPECT_EQ(request.body, QByteArray("hello"));
  EXPECT_EQ(request.values("host"), QList<QByteArray>{"a"});
  EXPECT_EQ(request.values("content-type"), QList<QByteArray>{"text/plain"});
  EXPECT_TRUE(request.values("x-z").isEmpty());
  EXPECT_TRUE(kip.waitForLog("] Relay from a /t (Send:0, Recv:0)\n")) << kip.log().constData();
}

// Processor time the process |pid| has used so far, in ms (-1: unknown).
qint64 processorMs(qint64 pid) {
  QFile stat(QString("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray text = stat.readAll();
  // After the command name in parentheses: state is field 3, utime 14 and
  // stime 15, in clock ticks.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
  return ticks * 1000 / sysconf(_SC_CLK_TCK);
}

// Replacing headers by name costs the same for each header however many the
// caller sent: relaying thousands of distinct headers takes about as much of
// the agent's processor time as the same bytes in headers of three names,
// which the HTTP layer joins (a search through the headers so far, for each
// header, made it six times as much and more). Processor time, not time on
// the clock, so that a busy machine does not blur the comparison.
TEST_F(AgentRelayConformance, ThousandsOfDistinctHeadersCostAboutAsMuchAsTheirBytes) {
  KipProcess kip;
  const quint16 port = startAgent(kip);
  ASSERT_NE(port, 0);
  m_destination.setReply(200, "ok");
  // As many as the head's bound of 80 KiB lets through: "x<n>:v", n in
  // base 36, and the same lengths of names made of zeros.
  constexpr int kHeaders = 9000;
  QByteArray distinct, joined;
  for (int i = 0; i < kHeaders; ++i) {
    const QByteArray name = QByteArray::number(i, 36);
    distinct += "x" + name + ":v\r\n";
    joined += "x" + QByteArray(name.size(), '0') + ":v\r\n";
  }
  ASSERT_EQ(distinct.size(), joined.size());
  const auto cost = [&kip, port](const QByteArray& headers) {
    constexpr int kRelays = 4;
    const qint64 before = processorMs(kip.pid());
    for (int i = 0; i < kRelays; ++i) {
      const HttpReply reply = rawRequest(
          port, "POST /h HTTP/1.1\r\nHost: h\r\n" + headers + "Content-Length: 0\r\n\r\n", 30000);
      if (reply.status != 200) return qint64(-1);
    }
    const qint64 after = processorMs(kip.pid());
    return before < 0 || after < 0 ? qint64(-1) : after - before;
  };
  const qint64 joinedMs = cost(joined);
  const qint64 distinctMs = cost(distinct);
  ASSERT_GE(joinedMs, 0);
  ASSERT_GE(distinctMs, 0);
  EXPECT_LT(distinctMs, 5 * joinedMs + 200) << "three names: " << joinedMs << " ms";
  const DestinationFixture::Request last = m_destination.requests().back();
  EXPECT_EQ(last.values("x0"), QList<QByteArray>{"v"});
  EXPECT_EQ(last.values("x" + QByteArray::number(kHeaders - 1, 36)), QList<QByteArray>{"v"});
}

// The log on a full disk (a small tmpfs in the agent's own mount
// namespace): lines that do not fit are lost whole, never cut short, and
// once the disk has room again the first line says how many were lost.
TEST_F(AgentRelayConformance, FullDiskLosesWholeLogLinesAndTheNextLineCountsThem) {
  if (!KipProcess::namespacesAvailable())
    SKIP_OUTSIDE_CI() << "this machine lets no test make a private mount namespace (zt_private_mounts)";
  KipProcess kip;
  const QString disk = kip.folder() + "/disk";
  ASSERT_TRUE(QDir().mkpath(disk));
  kip.tmpfsMount(disk, "size=64k");
  const QString logPath = disk + "/kiplog";
  const quint16 port = startAgent(kip, {"--log", logPath});
  ASSERT_NE(port, 0);
  m_destination.setReply(200, "ok");
  const QByteArray seenLog = QFile::encodeName(kip.pathInAgentView(logPath));
  const QByteArray filler = QFile::encodeName(kip.pathInAgentView(disk + "/filler"));
  const auto readLog = [&seenLog] {
    QFile file(QFile::decodeName(seenLog));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  ASSERT_TRUE(readLog().contains("Listening on port"));
  {
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const QByteArray block(4096, 'f');
    int blocks = 0;
    while (blocks < 64 && ::write(fd, block.constData(), block.size()) == block.size()) ++blocks;
    const int error = errno;
    ::close(fd);
    ASSERT_LT(blocks, 64);
    ASSERT_EQ(error, ENOSPC);
  }
  // Relay lines far longer than what is left of the log's last page, on one
  // connection so that they are written in order.
  constexpr int kRelays = 40;
  const QByteArray padding(200, 'x');
  RawClient client(port);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < kRelays; ++i) {
    ASSERT_TRUE(client.send("GET /lost-" + QByteArray::number(i) + "-" + padding +
                            " HTTP/1.1\r\nHost: h\r\n\r\n"));
    const QList<HttpReply> replies = client.readReplies(1, 15000);
    ASSERT_EQ(replies.size(), 1);
    ASSERT_EQ(replies[0].status, 200);
  }
  ASSERT_EQ(::unlink(filler.constData()), 0) << std::strerror(errno);
  ASSERT_TRUE(client.send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(client.readReplies(1, 15000).size(), 1);
  const QByteArray afterLine = "] Relay from h /after (Send:0, Recv:0)\n";
  QElapsedTimer clock;
  clock.start();
  while (!readLog().contains(afterLine) && clock.elapsed() < 10000) QThread::msleep(20);
  const QByteArray log = readLog();
  ASSERT_TRUE(log.contains(afterLine)) << log.constData();
  kip.stop();

  ASSERT_TRUE(log.endsWith('\n'));
  static const QRegularExpression stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )");
  static const QRegularExpression relay(R"(^Relay from h /lost-(\d+)-x{200} \(Send:0, Recv:0\)$)");
  static const QRegularExpression lost(
      R"(^WARNING: (\d+) log lines? (?:was|were) lost: the log file could not be written\.$)");
  const QList<QByteArray> lines = log.left(log.size() - 1).split('\n');
  int kept = 0;
  int lostCount = 0;
  int lastNoteAt = -1;
  int afterAt = -1;
  for (int i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].constData());
    const QString line = QString::fromUtf8(lines[i]);
    // Each line its own stamp at its start, and no other.
    const QRegularExpressionMatch stamped = stamp.match(line);
    ASSERT_TRUE(stamped.hasMatch());
    ASSERT_EQ(stamped.capturedStart(), 0);
    const QString text = line.mid(stamped.capturedLength());
    EXPECT_FALSE(stamp.match(text).hasMatch());
    if (text.startsWith("Relay from h /lost-")) {
      EXPECT_TRUE(relay.match(text).hasMatch());
      ++kept;
    } else if (text.startsWith("WARNING: ")) {
      // While the disk is full a note may fit where a longer line did not:
      // the notes together count every line lost.
      const QRegularExpressionMatch match = lost.match(text);
      ASSERT_TRUE(match.hasMatch());
      lostCount += match.captured(1).toInt();
      lastNoteAt = i;
    } else if (text == "Relay from h /after (Send:0, Recv:0)") {
      afterAt = i;
    }
  }
  EXPECT_LT(kept, kRelays) << "the disk never ran full";
  EXPECT_EQ(lostCount, kRelays - kept);
  // The last note came before the first line written once there was room
  // again (the last relay's line may have found room already).
  ASSERT_GE(lastNoteAt, 0);
  EXPECT_LT(lastNoteAt, afterAt);
  EXPECT_TRUE(lines.value(lastNoteAt + 1).contains("] Relay from h /")) << log.constData();
}

}  // namespace

}  // namespace agent_conformance_test
