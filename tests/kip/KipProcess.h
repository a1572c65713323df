#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the built kip binary as a child process in a fresh temporary folder:
// HOME and XDG_CONFIG_HOME point into it (so the settings store is private to
// the run), BRM_KIP_SECRET is "secret", no other BRM_KIP_ variable is set,
// and the log goes to <folder>/kiplog through --log unless useDefaultLog() is
// called. Optional private namespaces (zt_private_mounts) with bind mounts let a run
// see its own /etc/ssl/certs or /var/log.
class KipProcess {
 public:
  struct Result {
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
  };

  KipProcess();
  ~KipProcess();

  // True when this machine lets tests create private mount and network
  // namespaces.
  static bool namespacesAvailable();

  QString folder() const { return m_dir.path(); }
  QString home() const { return m_dir.path() + "/home"; }
  QString logPath() const { return m_dir.path() + "/kiplog"; }
  QString settingsPath() const { return m_dir.path() + "/config/Brumelt/KIP.ini"; }
  QByteArray log() const;

  void setEnv(const QString& name, const QString& value) { m_env.insert(name, value); }
  void unsetEnv(const QString& name) { m_env.remove(name); }
  void useDefaultLog() { m_defaultLog = true; }
  // Runs |program| in place of the built kip (another build of it).
  void setProgram(const QString& program) { m_program = program; }
  // Runs kip with |source| mounted over |target| (read-only when asked) in a
  // private mount namespace; mounts are made in the order given.
  void bindMount(const QString& source, const QString& target, bool readOnly = false);
  // Runs kip with a fresh tmpfs of |options| ("size=64k") mounted over
  // |target| in a private mount namespace (ordered with the bind mounts).
  // The test reaches it through pathInAgentView().
  void tmpfsMount(const QString& target, const QString& options);
  // |path| as the started agent sees it (through its mount namespace).
  QString pathInAgentView(const QString& path) const;
  void privateNetwork() { m_privateNetwork = true; }
  // Runs kip with |count| as its limit of open descriptors, soft and hard
  // (prlimit), so that it cannot raise it.
  void limitDescriptors(int count) { m_descriptorLimit = count; }

  // Runs to the end (killed after |timeoutMs|).
  Result run(const QStringList& args, int timeoutMs = 20000);

  // Starts a serving agent and waits for the port it reports; 0 on failure.
  quint16 start(const QStringList& args, int timeoutMs = 15000);
  // Waits until the log holds |text|.
  bool waitForLog(const QByteArray& text, int timeoutMs = 10000) const;
  bool running() const { return m_process.state() == QProcess::Running; }
  // Process id of a started agent; 0 when none runs.
  qint64 pid() const { return m_process.processId(); }
  // TCP sockets the started agent holds open to |remotePort| on 127.0.0.1
  // that are in |state|, numbered as the kernel numbers TCP states
  // (1 ESTABLISHED, 8 CLOSE-WAIT); -1 when they cannot be read.
  int socketsTo(quint16 remotePort, int state) const;

  // Descriptors the started agent holds open, threads it runs, and the
  // lowest descriptor number it has free (what it opens next); -1 when
  // unknown.
  int descriptors() const;
  int threads() const;
  int lowestFreeDescriptor() const;
  // Sets the started agent's limit of open descriptors (the soft one: it
  // may raise it again) as it runs (prlimit); false when the system
  // refused.
  bool setDescriptorLimit(int count);

  // Ends a started agent (SIGTERM) and returns what it wrote.
  Result stop();
  // Sends |signal| to a started agent.
  void sendSignal(int signal);
  // Stops a started agent (SIGSTOP) and waits until every one of its
  // threads has stopped; false when that did not happen within a few
  // seconds.
  bool stopStill();
  // Waits up to |timeoutMs| for a started agent to end (then kills it:
  // finished is false). exitCode is -1 when the agent did not exit on its
  // own (a signal ended it).
  Result waitForExit(int timeoutMs);

 private:
  void launch(const QStringList& args);

  QTemporaryDir m_dir;
  QProcessEnvironment m_env;
  QString m_program;
  bool m_defaultLog = false;
  bool m_privateNetwork = false;
  int m_descriptorLimit = 0;
  QStringList m_mounts;  // source (tmpfs: its options), target, "ro", "rw" or "tmpfs"
  QProcess m_process;
  QByteArray m_out;
};
