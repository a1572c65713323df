#ifndef FARM_PROCESS_H
#define FARM_PROCESS_H

// A ztfarm program run as a child process on 127.0.0.1 with a port the
// system chooses and a data folder of its own, for the tests of ztfarm and
// of the programs built on it.
//
//   FilesTestFolder folder;
//   FarmProcess farm(program, folder / "data");
//   ASSERT_TRUE(farm.start(2));          // 2 slots
//   setenv("ZT_SUPERVISOR", farm.where().c_str(), 1);
//   ... the library's API talks to it ...
//   farm.kill9();  farm.start(2);        // the same data folder again
//
// start() waits (at most 20 s) for the port file that ztfarm writes once it
// listens.  The child's standard output and error go to log(); it dies with the test
// process.  stop() ends it with SIGTERM (SIGKILL after 10 s).

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/NamespaceTestSupport.h"

class FarmProcess {
 public:
  FarmProcess(const std::string& program, const std::string& data)
      : m_program(program), m_data(data) {}
  ~FarmProcess() { stop(); }
  FarmProcess(const FarmProcess&) = delete;
  FarmProcess& operator=(const FarmProcess&) = delete;

  // extra: further options, e.g. {"--listen", "0.0.0.0", "--port", "50001"}
  // (a later --port wins over the "--port 0" given first).  It serves no
  // worker port unless extra names one ("--worker-port", "50011"): that
  // port is one per machine, so a test that wants it runs in a private
  // network namespace.
  // waitMs: how long to wait for the port file.
  bool start(int slots, const std::vector<std::string>& extra = {}, int waitMs = 20000) {
    return launch(slots, extra) && waitForPort(waitMs);
  }

  // Starts the child without waiting for it to listen.
  bool launch(int slots, const std::vector<std::string>& extra = {}) {
    stop();
    ::remove((m_data + "/ztfarm.port").c_str());
    const std::string logPath = m_data + ".log";
    std::fflush(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) return false;
    if (m_pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      if (m_openWay) {
        std::string why = unshare(CLONE_NEWNS) == 0 ? envtest::privateMounts()
                                                    : std::string("no mount namespace: ") + std::strerror(errno);
        if (why.empty()) why = envtest::openWayForOthers(m_program);
        if (!why.empty()) {
          dprintf(2, "FarmProcess: other accounts cannot reach %s: %s\n", m_program.c_str(), why.c_str());
          _exit(125);
        }
      }
      if (m_uid != static_cast<uid_t>(-1) &&
          (setgroups(0, nullptr) != 0 || setresgid(m_gid, m_gid, m_gid) != 0 || setresuid(m_uid, m_uid, m_uid) != 0))
        _exit(126);
      const std::string n = std::to_string(slots);
      std::vector<const char*> args = {m_program.c_str(), "--data", m_data.c_str(), "--port", "0",
                                       "--worker-port", "0", "--slots", n.c_str()};
      // Tests run as root in containers, and submit as root.
      if (geteuid() == 0 && m_rootJobs) args.push_back("--allow-root-jobs");
      // The web monitor's port is one per machine: a test that wants it
      // names one ("--web", "127.0.0.1:0"; the later option wins).
      args.push_back("--web");
      args.push_back("off");
      for (const auto& e : extra) args.push_back(e.c_str());
      args.push_back(nullptr);
      execv(m_program.c_str(), const_cast<char* const*>(args.data()));
      _exit(127);
    }
    return true;
  }

  // Run as root, it is told --allow-root-jobs unless this is turned off
  // (the service mode, where no job runs as root).
  void allowRootJobs(bool on) { m_rootJobs = on; }
  // Runs it as that account (uid, gid) rather than the test's, as an
  // ordinary user runs a farm of its own; the data folder must be its.
  void account(uid_t uid, gid_t gid) {
    m_uid = uid;
    m_gid = gid;
  }

  // For a test whose jobs run as other accounts: where the program lies
  // beyond their reach (a tree in root's home), it runs in a private mount
  // namespace where the way to it is open (envtest::openWayForOthers);
  // what cannot be had is said in its log, and it does not start.
  void openWayForOthers() { m_openWay = !envtest::unreachableByOthers(m_program).empty(); }

  // Waits (at most waitMs) for the port file of a launched child.
  bool waitForPort(int waitMs) {
    for (int waited = 0; waited < waitMs; waited += 20) {
      std::ifstream in(m_data + "/ztfarm.port");
      int port = 0;
      if (in >> port && port > 0) {
        m_port = port;
        return true;
      }
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }

  void stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    for (int waited = 0; waited < 10000; waited += 20) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return;
      }
      usleep(20000);
    }
    kill9();
  }

  void kill9() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

  // Ends it with SIGTERM; false when it is still there after waitMs.
  bool terminate(int waitMs) {
    if (m_pid <= 0) return true;
    ::kill(m_pid, SIGTERM);
    for (int waited = 0; waited < waitMs; waited += 20) {
      if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
      }
      usleep(20000);
    }
    return false;
  }

  bool running() const {
    return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0;
  }
  pid_t pid() const { return m_pid; }
  int port() const { return m_port; }
  std::string where() const { return "127.0.0.1:" + std::to_string(m_port); }
  const std::string& data() const { return m_data; }
  std::string log() const {
    std::ifstream in(m_data + ".log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string m_program;
  std::string m_data;
  pid_t m_pid = -1;
  uid_t m_uid = static_cast<uid_t>(-1);
  gid_t m_gid = static_cast<gid_t>(-1);
  int m_port = 0;
  bool m_rootJobs = true;
  bool m_openWay = false;
};

#endif
