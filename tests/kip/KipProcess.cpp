/*
 * Runs the kip binary as a child QProcess and inspects it from outside through /proc. launch()
 * builds the command line: --log first, then, depending on the setup, a prlimit wrapper or a
 * ZT_PRIVATE_MOUNTS shell that performs the queued mounts before it execs kip. run() waits for kip
 * to end. start() waits for the "Listening on port" line and keeps the stdout it has read in
 * m_out, which waitForExit() and stop() later put in front of what remains. The inspection helpers
 * read /proc/<pid>; each returns -1, or false, when no process id is known or the data cannot be
 * read.
 */
#include "KipProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <cstdlib>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

KipProcess::KipProcess() : m_program(KIP_BINARY) {
  QDir(m_dir.path()).mkpath("home");
  QDir(m_dir.path()).mkpath("config");
  const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
  // Only these variables are copied from the test's own environment, so no other variable reaches
  // kip unless setEnv adds it.
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "TZ"}) {
    if (system.contains(name)) m_env.insert(name, system.value(name));
  }
  m_env.insert("HOME", home());
  m_env.insert("XDG_CONFIG_HOME", m_dir.path() + "/config");
  m_env.insert("BRM_KIP_SECRET", "secret");
}

KipProcess::~KipProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

bool KipProcess::namespacesAvailable() {
  QProcess probe;
  // The probe runs `true` in a private network namespace. A clean exit within 5 s shows that the
  // wrapper can create namespaces on this machine.
  probe.start(ZT_PRIVATE_MOUNTS, {"--net", "true"});
  return probe.waitForFinished(5000) && probe.exitStatus() == QProcess::NormalExit &&
         probe.exitCode() == 0;
}

QByteArray KipProcess::log() const {
  QFile file(logPath());
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll();
}

void KipProcess::bindMount(const QString& source, const QString& target, bool readOnly) {
  m_mounts << source << target << (readOnly ? "ro" : "rw");
}

void KipProcess::tmpfsMount(const QString& target, const QString& options) {
  m_mounts << options << target << "tmpfs";
}

QString KipProcess::pathInAgentView(const QString& path) const {
  // /proc/<pid>/root is the process's root as seen through its own mount namespace. For example,
  // pid 4242 and "/var/log/x" give "/proc/4242/root/var/log/x".
  return QString("/proc/%1/root%2").arg(m_process.processId()).arg(path);
}

void KipProcess::launch(const QStringList& args) {
  // --log goes first so that a test's trailing option without its value
  // cannot swallow it.
  QStringList all;
  if (!m_defaultLog) all << "--log" << logPath();
  all << args;
  // Never let a run reach the machine's real /var/log.
  if (m_defaultLog && !m_mounts.contains("/var/log")) all = QStringList{"--no-such-option"};
  m_process.setProcessEnvironment(m_env);
  m_process.setWorkingDirectory(m_dir.path());
  // prlimit wraps kip only when neither mounts nor a private network are requested. It sets the
  // soft and the hard limit to the same value, e.g. "--nofile=64:64".
  if (m_descriptorLimit > 0 && m_mounts.isEmpty() && !m_privateNetwork) {
    const QString limit = QString::number(m_descriptorLimit);
    m_process.start("prlimit", QStringList{"--nofile=" + limit + ":" + limit, "--", m_program} + all);
    return;
  }
  if (m_mounts.isEmpty() && !m_privateNetwork) {
    m_process.start(m_program, all);
    return;
  }
  // A shell in the new namespaces (zt_private_mounts: a mount namespace
  // whose mounts are private, in a chroot too) mounts and then becomes kip
  // (same process, so signals reach kip).
  QString script;
  QStringList wrapper;
  if (m_privateNetwork) wrapper << "--net";
  wrapper << "sh" << "-c";
  QStringList shellArgs{"sh"};
  int used = 0;
  // m_mounts holds triples of (source or options, target, kind). Each source and target is passed
  // to the shell as a positional argument instead of being pasted into the script. For example, a
  // read-only bind of a over /etc/x followed by a tmpfs "size=64k" over /t gives: mount --bind
  // "$1" "$2"; mount -o remount,bind,ro "$2"; mount -t tmpfs -o "$3" tmpfs "$4"; shift 4; exec
  // "$@". A failed mount makes the run exit with 99.
  for (int i = 0; i + 2 < m_mounts.size(); i += 3) {
    if (m_mounts[i + 2] == "tmpfs")
      script += QString("mount -t tmpfs -o \"$%1\" tmpfs \"$%2\" || exit 99; ").arg(used + 1).arg(used + 2);
    else
      script += QString("mount --bind \"$%1\" \"$%2\" || exit 99; ").arg(used + 1).arg(used + 2);
    if (m_mounts[i + 2] == "ro")
      script += QString("mount -o remount,bind,ro \"$%1\" || exit 99; ").arg(used + 2);
    shellArgs << m_mounts[i] << m_mounts[i + 1];
    used += 2;
  }
  // After "shift <used>", "$@" holds only the program and its arguments, so exec replaces the
  // shell with kip.
  script += QString("shift %1; exec \"$@\"").arg(used);
  // The leading "sh" becomes $0 of the sh -c script, so the first mount argument is $1.
  shellArgs << m_program << all;
  m_process.start(ZT_PRIVATE_MOUNTS, wrapper << script << shellArgs);
}

KipProcess::Result KipProcess::run(const QStringList& args, int timeoutMs) {
  launch(args);
  Result result;
  result.finished = m_process.waitForFinished(timeoutMs);
  if (!result.finished) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  // A run killed by a signal, including the kill after the timeout, reports -1 instead of
  // QProcess's exit code.
  result.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  result.out = m_process.readAllStandardOutput();
  result.err = m_process.readAllStandardError();
  return result;
}

quint16 KipProcess::start(const QStringList& args, int timeoutMs) {
  launch(args);
  if (!m_process.waitForStarted(5000)) return 0;
  // Output is accumulated in m_out and searched whole, so a report line split across reads still
  // matches. Each wait lasts at most 100 ms, so a child that dies is noticed quickly.
  static const QRegularExpression report("Listening on port (\\d+)");
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    m_process.waitForReadyRead(100);
    m_out += m_process.readAllStandardOutput();
    const QRegularExpressionMatch match = report.match(QString::fromLocal8Bit(m_out));
    if (match.hasMatch()) return static_cast<quint16>(match.captured(1).toUInt());
    if (m_process.state() == QProcess::NotRunning) return 0;
  }
  return 0;
}

bool KipProcess::waitForLog(const QByteArray& text, int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (log().contains(text)) return true;
    QThread::msleep(20);
  }
  // One last look after the deadline catches text written during the final sleep.
  return log().contains(text);
}

int KipProcess::socketsTo(quint16 remotePort, int state) const {
  const qint64 pid = m_process.processId();
  if (pid <= 0) return -1;
  // The agent's own sockets, by inode ("socket:[12345]" links in fd/).
  QSet<QByteArray> inodes;
  QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    char link[64];
    const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link - 1);
    if (n <= 0) continue;
    const QByteArray name(link, static_cast<int>(n));
    // "socket:[" is 8 bytes long, so mid(8, size - 9) drops it together with the closing ']'. For
    // example, "socket:[12345]" gives "12345".
    if (name.startsWith("socket:[") && name.endsWith(']')) inodes.insert(name.mid(8, name.size() - 9));
  }
  // /proc/<pid>/net/tcp: "sl local rem st ... inode", addresses as
  // hex-address:hex-port, the state in hex.
  QFile table(QString("/proc/%1/net/tcp").arg(pid));
  if (!table.open(QIODevice::ReadOnly)) return -1;
  const QByteArray remote = "0100007F:" + QByteArray::number(remotePort, 16).toUpper().rightJustified(4, '0');
  int count = 0;
  const QList<QByteArray> lines = table.readAll().split('\n');
  for (int i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].simplified().split(' ');
    if (fields.size() < 10) continue;
    bool ok = false;
    if (fields[2] == remote && fields[3].toInt(&ok, 16) == state && ok && inodes.contains(fields[9]))
      ++count;
  }
  return count;
}

namespace {

// The numbers of the descriptors process |pid| holds open (read with
// readdir: QDir leaves out entries whose link names a file it cannot see);
// empty when unknown.
QSet<int> openDescriptors(qint64 pid) {
  QSet<int> numbers;
  // Entries "." and ".." fail the digit test, so only descriptor numbers are counted.
  DIR* dir = ::opendir(QString("/proc/%1/fd").arg(pid).toLocal8Bit().constData());
  if (!dir) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') numbers.insert(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return numbers;
}

}  // namespace

int KipProcess::descriptors() const {
  const qint64 pid = m_process.processId();
  if (pid <= 0) return -1;
  const QSet<int> numbers = openDescriptors(pid);
  // An empty set cannot be told apart from a directory that could not be read, so it is reported
  // as -1.
  return numbers.isEmpty() ? -1 : static_cast<int>(numbers.size());
}

int KipProcess::threads() const {
  const qint64 pid = m_process.processId();
  QDir tasks(QString("/proc/%1/task").arg(pid));
  if (pid <= 0 || !tasks.exists()) return -1;
  return static_cast<int>(tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int KipProcess::lowestFreeDescriptor() const {
  const qint64 pid = m_process.processId();
  if (pid <= 0) return -1;
  const QSet<int> used = openDescriptors(pid);
  if (used.isEmpty()) return -1;
  // The scan climbs from 0 to the first number not in use. For example, open descriptors {0,1,2,4}
  // give 3.
  int lowest = 0;
  while (used.contains(lowest)) ++lowest;
  return lowest;
}

bool KipProcess::setDescriptorLimit(int count) {
  const qint64 pid = m_process.processId();
  if (pid <= 0) return false;
  rlimit limit{};
  // The current limits are read first so that the hard limit is written back unchanged and only
  // the soft one moves.
  if (::prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, nullptr, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(count);
  return ::prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, &limit, nullptr) == 0;
}

bool KipProcess::stopStill() {
  const qint64 pid = m_process.processId();
  if (pid <= 0) return false;
  sendSignal(SIGSTOP);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) {
    // A thread's state follows its name, which is in parentheses.
    bool all = true;
    QDir tasks(QString("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      QFile stat(tasks.filePath(task) + "/stat");
      if (!stat.open(QIODevice::ReadOnly)) continue;
      const QByteArray text = stat.readAll();
      // The search runs from the last ')' because a thread name may itself contain ')'. The state
      // letter follows one space after it, and "T" means stopped. Threads whose stat file can no
      // longer be opened are skipped.
      const int close = text.lastIndexOf(')');
      if (close < 0 || text.mid(close + 2, 1) != "T") all = false;
    }
    if (all) return true;
    QThread::msleep(5);
  }
  return false;
}

void KipProcess::sendSignal(int signal) {
  const qint64 pid = m_process.processId();
  if (pid > 0) ::kill(static_cast<pid_t>(pid), signal);
}

KipProcess::Result KipProcess::waitForExit(int timeoutMs) {
  Result result;
  result.finished = m_process.waitForFinished(timeoutMs);
  if (!result.finished) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  result.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
  result.out = m_out + m_process.readAllStandardOutput();
  result.err = m_process.readAllStandardError();
  return result;
}

KipProcess::Result KipProcess::stop() {
  Result result;
  m_process.terminate();
  result.finished = m_process.waitForFinished(10000);
  if (!result.finished) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  // Unlike run() and waitForExit(), this takes QProcess's exit code whatever the exit status is.
  result.exitCode = m_process.exitCode();
  result.out = m_out + m_process.readAllStandardOutput();
  result.err = m_process.readAllStandardError();
  return result;
}
