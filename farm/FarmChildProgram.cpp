// A child's program, arguments and environment, made before it is started
// (see FarmChildProgram.h).
#include "FarmChildProgram.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FarmAccount.h"

extern char** environ;

std::string FarmChildProgram::onPath(const std::string& program, const char* path) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  if (!path) path = getenv("PATH");
  const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return program;
}

const char* FarmChildProgram::loginPath(uid_t uid) {
  // Debian's login.defs: ENV_SUPATH for root, ENV_PATH for every other.
  return uid == 0 ? "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
                  : "/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games";
}

namespace {

// The farm's settings a Login environment keeps: where the library finds
// its configuration and the job types, and where the job types' programs
// (the farm's own, linked to the library) find the library when it is not
// in the system's folders.
bool farmSetting(const char* entry) {
  for (const char* name : {"ZT_DIR=", "ZTPATH=", "LD_LIBRARY_PATH="})
    if (strncmp(entry, name, strlen(name)) == 0) return true;
  return false;
}

}  // namespace

FarmChildProgram::FarmChildProgram(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::pair<std::string, std::string>>& set,
                                   const std::vector<std::string>& unset, Base base)
    : m_path(program), m_base(base), m_set(set), m_unset(unset), m_argText(args) {
  if (m_base == Base::Login) {
    // An account the password database does not know (a container's) is
    // what its own environment says it is.
    const FarmAccount self = FarmAccount::own();
    const char* home = getenv("HOME");
    const char* user = getenv("USER");
    m_uid = self.uid;
    m_user = !self.name.empty() ? self.name : user && *user ? user : std::to_string(self.uid);
    m_home = !self.home.empty() ? self.home : home && *home ? home : "/";
    m_shell = self.shell;
  }
  makeEnvironment();
  for (std::string& a : m_argText) m_argv.push_back(&a[0]);
  m_argv.push_back(nullptr);
  m_failure = "ztfarm: cannot run " + m_path + ": ";
}

void FarmChildProgram::makeEnvironment() {
  const auto named = [](const char* entry, const std::string& name) {
    return strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
  };
  m_envText.clear();
  std::vector<std::pair<std::string, std::string>> own;
  if (m_base == Base::Login || m_switch)
    own = {{"HOME", m_home}, {"USER", m_user}, {"LOGNAME", m_user}};
  if (m_base == Base::Login) {
    own.emplace_back("SHELL", m_shell.empty() ? "/bin/sh" : m_shell);
    own.emplace_back("PATH", loginPath(m_uid));
  }
  for (char** e = environ; e && *e; ++e) {
    bool take = m_base == Base::Farm || farmSetting(*e);
    for (const std::string& prefix : m_kept) take = take || strncmp(*e, prefix.c_str(), prefix.size()) == 0;
    for (const auto& v : own) take = take && !named(*e, v.first);
    for (const auto& v : m_set) take = take && !named(*e, v.first);
    for (const std::string& name : m_unset) take = take && !named(*e, name);
    if (take) m_envText.emplace_back(*e);
  }
  for (const auto& v : own) m_envText.push_back(v.first + "=" + v.second);
  for (const auto& v : m_set) m_envText.push_back(v.first + "=" + v.second);
  m_envp.clear();
  for (std::string& e : m_envText) m_envp.push_back(&e[0]);
  m_envp.push_back(nullptr);
}

void FarmChildProgram::runAs(const FarmAccount& account) {
  if (account.name.empty()) return;
  m_switch = true;
  m_uid = account.uid;
  m_gid = account.gid;
  m_groups = account.groups;
  m_home = account.home;
  m_user = account.name;
  m_shell = account.shell;
  makeEnvironment();
  m_switchFailure = "ztfarm: cannot run as " + account.name + ": ";
}

void FarmChildProgram::keep(const std::string& prefix) {
  m_kept.push_back(prefix);
  makeEnvironment();
}

void FarmChildProgram::pass(int fd, int target) {
  m_passFd = fd;
  m_passTarget = target;
}

namespace {

[[noreturn]] void childFails(const std::string& line) {
  // The error's name from the C library's table: strerror() may allocate.
  const char* name = strerrorname_np(errno);
  if (!name) name = "unknown error";
  (void)!write(2, line.data(), line.size());
  (void)!write(2, name, strlen(name));
  (void)!write(2, "\n", 1);
  _exit(127);
}

}  // namespace

void FarmChildProgram::enter() const {
  if (m_passFd >= 0 && m_passTarget >= 0) {
    // dup2() onto itself would keep close-on-exec: cleared by hand then.
    if (m_passFd == m_passTarget)
      fcntl(m_passTarget, F_SETFD, 0);
    else
      dup2(m_passFd, m_passTarget);
  }
  if (!m_switch) return;
  // Groups first and the uid last: each step needs the rights the next
  // one gives up.  Then a check that root cannot be had back.
  if (syscall(SYS_setgroups, m_groups.size(), m_groups.data()) != 0 || syscall(SYS_setgid, m_gid) != 0 ||
      syscall(SYS_setuid, m_uid) != 0)
    childFails(m_switchFailure);
  if (m_uid != 0 && (syscall(SYS_setuid, 0) == 0 || geteuid() != m_uid || getegid() != m_gid)) {
    errno = EPERM;
    childFails(m_switchFailure);
  }
  if (m_home.empty() || chdir(m_home.c_str()) != 0) (void)!chdir("/");
}

void FarmChildProgram::exec() const {
  enter();
  execve(m_path.c_str(), m_argv.data(), m_envp.data());
  childFails(m_failure);
}

pid_t startFarmChild(const FarmChildProgram& run, int out, int err, bool jobProcess) {
  std::fflush(nullptr);
  const pid_t parent = getpid();
  // No handler of the farm's may run in the child: every signal is held
  // until the child has set them all back to their default.
  sigset_t all, was;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &was);
  const pid_t pid = vfork();
  if (pid != 0) {
    const int saved = errno;
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    errno = saved;
    return pid;
  }
  // From here to the exec, async-signal-safe calls that change nothing of
  // the farm's memory (see FarmChildProgram).
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_DFL &&
        now.sa_handler != SIG_IGN)
      sigaction(sig, &dfl, nullptr);
  }
  sigaction(SIGPIPE, &dfl, nullptr);
  sigprocmask(SIG_SETMASK, &was, nullptr);
  if (jobProcess)
    setsid();
  else
    setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, jobProcess ? SIGTERM : SIGKILL);
  if (getppid() != parent) _exit(1);
  if (out >= 0) dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull >= 0) dup2(devnull, 0);
  run.exec();
}
