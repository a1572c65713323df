/*
 * Starts the agent binary as a child process and checks its exit status, the text on its standard
 * output and standard error, its log file and its settings store. Most tests are tables of rows,
 * each run in its own KipProcess and tagged with SCOPED_TRACE. A DestinationFixture stands in for
 * the server the agent reaches, and it records each request. The statuses tested are 0 for
 * success, 1 for rejected options or values, 2 for a failed connection test, 3 for a port that
 * cannot be bound and 4 for a log that cannot be opened. Tests that need root or private
 * namespaces skip outside CI.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <unistd.h>

#include "support/SkipOutsideCi.h"
#include "AgentTestSupport.h"
#include "DestinationFixture.h"
#include "HttpClient.h"
#include "KipProcess.h"

// Apart from the other test files compiled in the same batch.
namespace agent_startup_test {

using namespace agenttest;

namespace {

// Each row is a value that is present but unusable, from an option or the environment, and each
// must end the run with status 1. Its message must appear in both the log and standard output, so
// the log is already open when validation fails.
TEST(AgentStartup, ValidationMessagesAndExitStatuses) {
  struct Row {
    const char* name;
    QStringList args;
    QList<QPair<QString, QString>> env;
    int status;
    const char* message;  // on standard output and in the log
  };
  // A value that is not a number (kNoServerPort, kNoPort) gets a different message from a number
  // out of range (kBadServerPort, kBadPort). An environment variable set to an empty string counts
  // as given and invalid, not as absent.
  const Row rows[] = {
      {"server variable present but empty", {}, {{"BRM_KIP_SERVER", ""}}, 1, kNoServer},
      {"empty --server", {"--server="}, {}, 1, kNoServer},
      {"server port not a number", {"--server-port", "abc"}, {}, 1, kNoServerPort},
      {"server port from the environment", {}, {{"BRM_KIP_SERVER_PORT", "x1"}}, 1, kNoServerPort},
      {"server port 65536", {"--server-port", "65536"}, {}, 1, kBadServerPort},
      {"server port -1", {"--server-port=-1"}, {}, 1, kBadServerPort},
      {"listen port not a number", {"--port", "p"}, {}, 1, kNoPort},
      {"listen port from the environment", {}, {{"BRM_KIP_PORT", "70000"}}, 1, kBadPort},
      {"listen port -1", {"--port=-1"}, {}, 1, kBadPort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Built inside the loop, so environment set for one row never reaches the next row's run.
    KipProcess kip;
    for (const auto& variable : row.env) kip.setEnv(variable.first, variable.second);
    const KipProcess::Result result = kip.run(row.args);
    EXPECT_EQ(result.exitCode, row.status);
    // Streaming the output makes a failed expectation print what the agent actually wrote.
    EXPECT_TRUE(result.out.contains(row.message)) << result.out.constData();
    EXPECT_TRUE(kip.log().contains(row.message));
  }
}

// A port is plain decimal digits; a number written otherwise is a port
// given but invalid, never read as another port.
TEST(AgentStartup, PortsWrittenOtherThanAsPlainDigitsAreInvalid) {
  struct Row {
    const char* name;
    QStringList args;
    const char* message;  // on standard output and in the log
  };
  // Each value would pass a lenient conversion that trims blanks, accepts a sign or drops a
  // leading zero. Here each must be refused on its text, even though its digits are in range. For
  // example, "015080" gets kBadPort, not kNoPort.
  const Row rows[] = {
      {"listen port after a blank", {"--port", " 15077"}, kBadPort},
      {"listen port with a plus sign", {"--port", "+15078"}, kBadPort},
      {"listen port before a blank", {"--port", "15079 "}, kBadPort},
      {"listen port with a leading zero", {"--port", "015080"}, kBadPort},
      {"listen port before a newline", {"--port", "15081\n"}, kBadPort},
      {"server port with a leading zero", {"--server-port", "0443"}, kBadServerPort},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    const KipProcess::Result result = kip.run(row.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.out.contains(row.message)) << result.out.constData();
  }
}

TEST(AgentStartup, ParserEndsHelpVersionAndBadOptions) {
  struct Row {
    const char* name;
    QStringList args;
    int status;
    const char* text;  // on standard output or standard error
  };
  // Help and version end with status 0, and parser errors end with status 1.
  const Row rows[] = {
      {"help", {"--help"}, 0, "--server-port <server-port>"},
      {"version", {"--version"}, 0, "Kipstone 1.0.0"},
      {"unknown option", {"--bogus"}, 1, "bogus"},
      {"missing value", {"--server"}, 1, "server"},
      // Another option where a value belongs is no value: no log file named
      // "--no-TLS", no run with TLS on.
      {"option as the log's value", {"--port", "0", "--log", "--no-TLS"}, 1,
       "Kipstone: Missing value after '--log'.\n"},
      {"option as the server's value", {"--port", "0", "--server", "--debug"}, 1,
       "Kipstone: Missing value after '--server'.\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    const KipProcess::Result result = kip.run(row.args);
    EXPECT_EQ(result.exitCode, row.status);
    // The parser may write to either stream, so the two are joined before the search.
    EXPECT_TRUE((result.out + result.err).contains(row.text)) << (result.out + result.err).constData();
  }
}

TEST(AgentStartup, ConnectionTestPassesFailsAndLogsToBothOutputs) {
  DestinationFixture destination;
  KipProcess refusedProbe;
  struct Row {
    const char* name;
    int destinationStatus;
    int exitCode;
    const char* verdict;
  };
  const Row rows[] = {
      {"destination answers 200", 200, 0, "Success!"},
      {"destination answers 401", 401, 2, "Failed!"},
      {"destination answers 500", 500, 2, "Failed!"},
  };
  // One fixture serves every row, and only its reply status changes between rows, so its port is
  // read once.
  const QString port = QString::number(destination.port());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    destination.setReply(row.destinationStatus, "pong");
    // The request count before the run lets the wait below look for this row's request and not an
    // earlier one. In the second row, before is 1 and the wait is for 2 requests.
    const size_t before = destination.requests().size();
    KipProcess kip;
    const KipProcess::Result result =
        kip.run({"--test", "--verbose", "--no-TLS", "--server", "127.0.0.1", "--server-port", port});
    EXPECT_EQ(result.exitCode, row.exitCode);
    const QByteArray testing = "Testing \"http://127.0.0.1:" + port.toLatin1() + "/ping\"";
    // Messages reach standard output throughout the test, without --debug.
    for (const QByteArray& text : {testing, QByteArray(row.verdict)}) {
      EXPECT_TRUE(result.out.contains(text)) << result.out.constData();
      EXPECT_TRUE(kip.log().contains(text));
    }
    // The destination's status, with a space before it and a newline after, is printed only when
    // the test fails. So " 401\n" is expected and " 200\n" is not.
    EXPECT_EQ(result.out.contains(" " + QByteArray::number(row.destinationStatus) + "\n"),
              row.exitCode != 0);
    // No settings are written in test mode.
    EXPECT_FALSE(QFile::exists(kip.settingsPath()));
    // ASSERT ends the whole test if the request never arrives, so back() below is never read from
    // a list that lacks this row's request.
    ASSERT_TRUE(destination.waitForRequests(before + 1, 5000));
    const DestinationFixture::Request request = destination.requests().back();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.target, QByteArray("/ping"));
    // The ping is sent with a JSON content type and without an authorization header.
    EXPECT_EQ(request.values("content-type"), QList<QByteArray>{"application/json"});
    EXPECT_TRUE(request.values("authorization").isEmpty());
  }
}

// The fixture is destroyed when its block ends, which frees its port. Connecting there is then
// expected to be refused, giving status 2 and "Failed!".
TEST(AgentStartup, ConnectionTestFailsWhenRefused) {
  quint16 closedPort;
  {
    DestinationFixture gone;
    closedPort = gone.port();
  }
  KipProcess kip;
  const KipProcess::Result result = kip.run(
      {"--test", "--no-TLS", "--server", "127.0.0.1", "--server-port", QString::number(closedPort)});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(result.out.contains("Failed!"));
}

TEST(AgentStartup, LogLinesHaveTheDateFormatAndStartMessagesStayOffTheLog) {
  KipProcess kip;
  // Without --no-TLS the URL is https. Nothing answers on port 1, so the run fails with status 2,
  // which still writes lines to the log.
  const KipProcess::Result result = kip.run({"--test", "--server-port", "1", "--server", "127.0.0.1"});
  EXPECT_EQ(result.exitCode, 2);
  const QByteArray log = kip.log();
  const QList<QByteArray> lines = log.split('\n');
  // At least two lines plus the empty piece after the last newline.
  ASSERT_GE(lines.size(), 3);
  // The log ends with a newline, so split leaves an empty last element.
  EXPECT_TRUE(lines.last().isEmpty());
  // Each line starts with a bracketed time stamp: a four-digit year, then two-digit month, day,
  // hour, minute and second, then a non-blank character.
  static const QRegularExpression format(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] \S)");
  // The bound i + 1 skips the empty piece after the final newline.
  for (int i = 0; i + 1 < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].constData());
    EXPECT_TRUE(format.match(QString::fromLocal8Bit(lines[i])).hasMatch());
  }
  // The first logged line is the Testing line, so no start-up message comes before it in the log.
  EXPECT_TRUE(lines[0].endsWith("] Testing \"https://127.0.0.1:1/ping\""));
  // Announced on standard error before the log handler exists.
  EXPECT_TRUE(result.err.contains("Setting custom log file"));
  EXPECT_TRUE(result.err.contains("Logging to \"" + kip.logPath().toLocal8Bit() + "\""));
  EXPECT_FALSE(log.contains("Logging to"));
  EXPECT_FALSE(log.contains("Setting custom log file"));
}

TEST(AgentStartup, ConnectionTestUrlFromDefaultsEnvironmentAndOptions) {
  struct Row {
    const char* name;
    QStringList args;
    QList<QPair<QString, QString>> env;
    const char* testing;
  };
  const Row rows[] = {
      {"built-in defaults", {}, {}, "Testing \"https://localhost:443/ping\""},
      {"environment", {}, {{"BRM_KIP_SERVER", "127.0.0.1"}, {"BRM_KIP_SERVER_PORT", "1"}},
       "Testing \"https://127.0.0.1:1/ping\""},
      {"options win over the environment", {"--server", "127.0.0.1", "--server-port", "2", "--no-TLS"},
       {{"BRM_KIP_SERVER", "nowhere.invalid"}, {"BRM_KIP_SERVER_PORT", "3"}},
       "Testing \"http://127.0.0.1:2/ping\""},
      {"IPv6 literal", {"--server", "::1", "--server-port", "1"}, {}, "Testing \"https://[::1]:1/ping\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    for (const auto& variable : row.env) kip.setEnv(variable.first, variable.second);
    // "--test" is put first in every row, so each run tests the connection and exits. Nothing
    // answers any of these URLs, so each run ends with status 2.
    const KipProcess::Result result = kip.run(QStringList{"--test"} + row.args);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.out.contains(row.testing)) << result.out.constData();
  }
}

TEST(AgentStartup, ServingRewritesTheSevenSettingsAndKeepsForeignKeys) {
  KipProcess kip;
  {
    QDir().mkpath(QFileInfo(kip.settingsPath()).path());
    QSettings before(kip.settingsPath(), QSettings::IniFormat);
    before.setValue("port", 1);
    before.setValue("maxThreads", 7);
    before.setValue("readTimeout", 5);
    before.setValue("foreign", "kept");
    before.setValue("Other/key", "also kept");
  }
  // start returns the port the agent listens on, so 0 means it failed to start. With --port 0 the
  // system picks the port.
  ASSERT_NE(kip.start({"--port", "0", "--server", "127.0.0.1", "--no-TLS"}), 0);
  // Stopping first ensures the agent has finished rewriting the store before it is read.
  kip.stop();
  QSettings after(kip.settingsPath(), QSettings::IniFormat);
  // The stored port 1 gives way to the option's 0, and maxThreads 7 and readTimeout 5 are replaced
  // by the run's values. The keys the agent does not use, including one in another group, survive.
  const QList<QPair<const char*, const char*>> expected = {
      {"port", "0"},
      {"minThreads", "4"},
      {"maxThreads", "100"},
      {"cleanupInterval", "60000"},
      {"readTimeout", "60000"},
      {"maxRequestSize", "20971520"},
      {"maxMultiPartSize", "10000000"},
      {"foreign", "kept"},
      {"Other/key", "also kept"},
  };
  for (const auto& entry : expected) {
    SCOPED_TRACE(entry.first);
    EXPECT_EQ(after.value(entry.first).toString(), QString(entry.second));
  }
}

// A maxReplySize the agent cannot use is named in one warning line: the
// key, the value as stored and the bound used instead; a usable one, or
// none, gives no line.
TEST(AgentStartup, MaxReplySizeItCannotUseIsNamedInAWarning) {
  struct Row {
    const char* name;
    QByteArray stored;  // the line in the store; empty: no such key
    const char* warning;  // the line's text after the time stamp; null: none
  };
  // The stored value is echoed in quotes exactly as written, including empty and non-numeric text,
  // before this shared tail.
  const char* const tail = ", not a number of bytes from 1 to 1073741824; 33554432 is used instead.";
  const QByteArray zero = "WARNING: The setting maxReplySize is \"0\"" + QByteArray(tail);
  const QByteArray negative = "WARNING: The setting maxReplySize is \"-5\"" + QByteArray(tail);
  const QByteArray huge = "WARNING: The setting maxReplySize is \"99999999999\"" + QByteArray(tail);
  const QByteArray word = "WARNING: The setting maxReplySize is \"abc\"" + QByteArray(tail);
  const QByteArray empty = "WARNING: The setting maxReplySize is \"\"" + QByteArray(tail);
  // 0, -5, a value above 1073741824, "abc" and an empty value each give one warning. 100000 and a
  // missing key give none.
  const Row rows[] = {
      {"zero", "maxReplySize=0", zero.constData()},
      {"negative", "maxReplySize=-5", negative.constData()},
      {"above 1 GiB", "maxReplySize=99999999999", huge.constData()},
      {"not a number", "maxReplySize=abc", word.constData()},
      {"empty", "maxReplySize=", empty.constData()},
      {"usable", "maxReplySize=100000", nullptr},
      {"absent", "", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(kip.settingsPath()).path()));
    {
      QFile store(kip.settingsPath());
      ASSERT_TRUE(store.open(QIODevice::WriteOnly));
      // Written as raw text rather than through QSettings so the value lands exactly as given. The
      // "absent" row writes only the group header and a blank line.
      store.write("[General]\n" + row.stored + "\n");
    }
    ASSERT_NE(kip.start({"--port", "0", "--server", "127.0.0.1", "--no-TLS"}), 0);
    const KipProcess::Result result = kip.stop();
    EXPECT_EQ(result.exitCode, 0);
    const QByteArray log = kip.log();
    // Counting exactly one occurrence proves the warning is not repeated.
    EXPECT_EQ(log.count("WARNING: The setting "), row.warning ? 1 : 0) << log.constData();
    if (row.warning) {
      // The "] " before and "\n" after pin the text as a whole log line that follows the time
      // stamp directly.
      EXPECT_TRUE(log.contains("] " + QByteArray(row.warning) + "\n")) << log.constData();
      // Written during start-up: on standard output too.
      EXPECT_TRUE(result.out.contains(row.warning)) << result.out.constData();
    }
  }
}

// A settings store that cannot be written (here its folder would have to be
// made inside a regular file, which not even root can do) is named in a
// warning with the values the run uses instead, and those serve.
TEST(AgentStartup, SettingsStoreThatCannotBeWrittenIsNamedAndItsValuesServe) {
  DestinationFixture destination;
  destination.setReply(200, "served");
  KipProcess kip;
  // A regular file is used as XDG_CONFIG_HOME, so the store's folder would have to be created
  // inside it.
  const QString blocker = kip.folder() + "/blocker";
  {
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  kip.setEnv("XDG_CONFIG_HOME", blocker);
  // The reply below carries the destination's body, which shows the request was passed on to it.
  const quint16 port = kip.start(relayArgs(destination.port()));
  ASSERT_NE(port, 0) << kip.log().constData();
  // Connection: close makes the reply end when the connection closes.
  const HttpReply reply =
      rawRequest(port, "GET /s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, QByteArray("served"));
  const KipProcess::Result result = kip.stop();
  EXPECT_EQ(result.exitCode, 0);
  const QByteArray line =
      "] WARNING: The settings store \"" + QFile::encodeName(blocker) +
      "/Brumelt/KIP.ini\" cannot be written; this run uses port 0, minThreads 4, maxThreads 100, "
      "cleanupInterval 60000, readTimeout 60000, maxRequestSize 20971520 and maxMultiPartSize "
      "10000000 without storing them.\n";
  // The path named is the store under the blocker file, and the warning must appear exactly once.
  EXPECT_EQ(kip.log().count(line), 1) << kip.log().constData();
}

// A port that cannot be bound ends the agent with status 3 after the line
// naming the port (it used to run on, listening on nothing).
TEST(AgentStartup, BindFailureIsLoggedAndEndsTheAgentWithStatus3) {
  // The fixture keeps its port bound for the whole test, so the agent's bind fails.
  DestinationFixture occupant;  // holds a port on 127.0.0.1
  KipProcess kip;
  const KipProcess::Result result =
      kip.run({"--port", QString::number(occupant.port()), "--server", "127.0.0.1"}, 10000);
  // A run that never ends fails here rather than reporting an exit code it never had.
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 3);
  const QByteArray line = "] HttpListener: Cannot bind on port " + QByteArray::number(occupant.port());
  EXPECT_TRUE(kip.log().contains(line)) << kip.log().constData();
  EXPECT_TRUE(result.out.contains(line)) << result.out.constData();
}

// A serving agent whose log file cannot be opened would lose every line
// unseen: it refuses to start, naming the file and the reason on standard
// error, with status 4, before it listens or writes anything else.
TEST(AgentStartup, LogThatCannotBeOpenedRefusesToStartWithTheReason) {
  struct Row {
    const char* name;
    const char* logUnder;  // below the run's folder; null: the folder itself
    bool readOnlyFolder;   // the folder read-only in the agent's view
    const char* reason;
  };
  // Parent folders are not created for the log, a folder cannot be opened as the log, and a
  // read-only mount refuses writes. The reasons are the system's error texts.
  const Row rows[] = {
      {"missing folder", "no/such/folder/kiplog", false, "No such file or directory"},
      {"a directory", nullptr, false, "Is a directory"},
      {"read-only folder", "ro/kiplog", true, "Read-only file system"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    if (row.readOnlyFolder) {
      // Only this row needs a private mount namespace. The other rows still run when it is
      // missing.
      if (!KipProcess::namespacesAvailable()) {
        // In CI a row left out fails the test, as a test skipped would.
        if (envtest::inCi()) ADD_FAILURE() << "no private mount namespace for a read-only folder";
        std::printf("skipped: no private mount namespace for a read-only folder\n");
        continue;
      }
      ASSERT_TRUE(QDir(kip.folder()).mkpath("ro"));
      // The folder is mounted onto itself read-only, which only the agent's run sees. The test can
      // still clean it up.
      kip.bindMount(kip.folder() + "/ro", kip.folder() + "/ro", true);
    }
    // A null logUnder makes the run's folder itself the log path.
    const QString log = row.logUnder ? kip.folder() + "/" + row.logUnder : kip.folder();
    const KipProcess::Result result =
        kip.run({"--log", log, "--server", "127.0.0.1", "--port", "0"}, 10000);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 4);
    const QByteArray line =
        "Cannot open the log file \"" + QFile::encodeName(log) + "\": " + row.reason + "\n";
    EXPECT_TRUE(result.err.contains(line)) << result.err.constData();
    // Refusal comes before listening and before the settings store is written, as the next check
    // shows.
    EXPECT_FALSE(result.out.contains("Listening")) << result.out.constData();
    EXPECT_FALSE(QFileInfo::exists(kip.settingsPath()));
  }
}

// Without HOME, and with /var/log closed to it, an account that names no
// log file has nowhere to log: the agent says so and does not start.
TEST(AgentStartup, NoHomeAndNoLogFileRefusesToStart) {
  constexpr int kNobody = 65534;
  if (::geteuid() != 0) SKIP_OUTSIDE_CI() << "acting as another account needs root";
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess agent;
  QProcessEnvironment env;
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  // Only PATH and the sanitizer options are copied into an otherwise empty environment. HOME is
  // not copied, so the agent runs without it.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (!system.contains(name)) continue;
    // A sanitizer's files (its report file, its suppressions) lie where this
    // account may read and write, not always the other one: its reports go
    // to standard error, which is read below.
    QStringList options = system.value(name).split(':');
    // Removes the log_path and suppressions entries and keeps the rest. For example,
    // "halt_on_error=1:log_path=x" becomes "halt_on_error=1".
    options.erase(std::remove_if(options.begin(), options.end(),
                                 [](const QString& o) {
                                   return o.startsWith("log_path=") || o.startsWith("suppressions=");
                                 }),
                  options.end());
    env.insert(name, options.join(':'));
  }
  env.insert("XDG_CONFIG_HOME", folder.path());
  env.insert("BRM_KIP_SECRET", "secret");
  agent.setProcessEnvironment(env);
  agent.setWorkingDirectory(folder.path());
  // setpriv sets the real and effective user and group to kNobody, drops the extra groups, and
  // then runs the agent.
  agent.start("setpriv", {"--reuid", QString::number(kNobody), "--regid", QString::number(kNobody),
                         "--clear-groups", "--", KIP_BINARY, "--server", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(agent.waitForStarted(5000));
  const bool finished = agent.waitForFinished(10000);
  // A hung agent is killed and reaped so no child outlives the test, and the ASSERT below then
  // reports what it printed.
  if (!finished) {
    agent.kill();
    agent.waitForFinished(5000);
  }
  ASSERT_TRUE(finished) << agent.readAllStandardOutput().constData();
  const QByteArray err = agent.readAllStandardError();
  // A message from setpriv itself means this machine cannot switch accounts, which is not a
  // failure of the agent.
  if (err.contains("setpriv:")) SKIP_OUTSIDE_CI() << "setpriv cannot act as another account here: " << err.constData();
  EXPECT_EQ(agent.exitCode(), 4);
  // With HOME unset, the path the agent tries is "/kiplog", which this account cannot create. The
  // error adds the hint about HOME and --log.
  EXPECT_TRUE(err.contains("Logging to \"/kiplog\"\n")) << err.constData();
  EXPECT_TRUE(err.contains("Cannot open the log file \"/kiplog\": Permission denied (HOME is not "
                           "set; name a log file with --log)\n"))
      << err.constData();
  EXPECT_FALSE(QFileInfo::exists("/kiplog"));
}

TEST(AgentStartup, DefaultListenPortIs5001) {
  if (!KipProcess::namespacesAvailable()) SKIP_OUTSIDE_CI() << "no private namespaces here";
  KipProcess kip;
  // A private network keeps port 5001 free of anything on the host, so the default can be bound.
  kip.privateNetwork();
  EXPECT_EQ(kip.start({"--server", "127.0.0.1"}), 5001);
  kip.stop();
  QSettings after(kip.settingsPath(), QSettings::IniFormat);
  // The default port is also what the settings store records.
  EXPECT_EQ(after.value("port").toString(), QString("5001"));
}

TEST(AgentStartup, DefaultLogGoesToVarLogOrElseHome) {
  if (!KipProcess::namespacesAvailable()) SKIP_OUTSIDE_CI() << "no private namespaces here";
  struct Row {
    const char* name;
    bool dirReadOnly;
    bool fileReadOnly;
    bool inVarLog;
  };
  const Row rows[] = {
      {"writable /var/log", false, false, true},
      {"/var/log not writable", true, false, false},
      {"kiplog exists and is not writable", false, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KipProcess kip;
    const QString varLog = kip.folder() + "/varlog";
    ASSERT_TRUE(QDir().mkpath(varLog));
    kip.useDefaultLog();
    // A folder under the run's folder stands in for /var/log in the agent's view. The first row
    // leaves it writable, and the second mounts it read-only.
    kip.bindMount(varLog, "/var/log", row.dirReadOnly);
    if (row.fileReadOnly) {
      QFile file(varLog + "/kiplog");
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.close();
      // An existing kiplog file mounted read-only sends the log to the home folder, even though
      // /var/log itself is writable.
      kip.bindMount(file.fileName(), "/var/log/kiplog", true);
    }
    // Port 1 makes the test fail, so "Failed!" is written, and finding it shows which file
    // received the log.
    const KipProcess::Result result = kip.run({"--test", "--server", "127.0.0.1", "--server-port", "1"});
    EXPECT_EQ(result.exitCode, 2) << result.err.constData();
    const QString expectedPath = row.inVarLog ? "/var/log/kiplog" : kip.home() + "/kiplog";
    EXPECT_TRUE(result.err.contains("Logging to \"" + expectedPath.toLocal8Bit() + "\""))
        << result.err.constData();
    // The /var/log mount exists only for the agent, so the test reads the file through the folder
    // behind it.
    QFile written(row.inVarLog ? varLog + "/kiplog" : kip.home() + "/kiplog");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("Failed!"));
  }
}

}  // namespace

}  // namespace agent_startup_test
