#ifndef FARM_CHILD_PROGRAM_H
#define FARM_CHILD_PROGRAM_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct FarmAccount;

// What a child of the farm runs, made whole before it is started: its
// program, its arguments and its environment.  The child shares the farm's
// memory until it execs (see startFarmChild) while the daemon's reader
// threads run on, and one of them may hold a lock of the allocator at that
// moment; a child that waited for it would wait for ever (a job process
// that never starts, its job "running" with nothing to end it), and one
// that changed the heap would change the farm's.  So between its start and
// its exec the child makes only async-signal-safe calls that write nothing
// of the farm's: no setenv(), no allocation, no stdio.
//
//   const FarmChildProgram run(path, {path}, {{"ZTJOBID", "12"}}, {"ZT_DOMAIN"});
//   const pid_t pid = startFarmChild(run, out, err);
class FarmChildProgram {
 public:
  // What the child's environment starts from.
  enum class Base {
    // The farm's own environment: for the farm's own tools (Slurm's
    // queries), which run as the farm.
    Farm,
    // A login's: the account's HOME, USER, LOGNAME and SHELL, the PATH a
    // login of it gets, and of the farm's environment only the settings
    // that find the farm's configuration and library (ZT_DIR, ZTPATH,
    // LD_LIBRARY_PATH) and the names keep() adds; for what runs users' code (job processes, callbacks,
    // Slurm's sbatch, whose environment its tasks get).  Nothing else of
    // the farm's environment (an operator's secret) reaches it.
    Login,
  };

  // program: the path exec'd; args: the child's argv (its program name
  // first); the environment is base's with each variable of set over it
  // (or added) and those named in unset left out.  A Login base is the
  // farm's own account's until runAs() names another.
  FarmChildProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& set,
                   const std::vector<std::string>& unset = {}, Base base = Base::Farm);
  FarmChildProgram(const FarmChildProgram&) = delete;
  FarmChildProgram& operator=(const FarmChildProgram&) = delete;

  // The child runs as that account: its groups, gid and uid are set before
  // the exec (never to be taken back), it starts in its home folder (/ when
  // that cannot be entered), and HOME, USER and LOGNAME are its own (with a
  // Login base SHELL and PATH too).  An account with an empty name leaves
  // the child as the farm is.
  void runAs(const FarmAccount& account);
  // With a Login base: the farm's variables whose names start with prefix
  // are kept too (Slurm's client settings for sbatch: "SLURM_").
  void keep(const std::string& prefix);
  // The child gets fd (open in the farm, close-on-exec there) as its
  // descriptor target, left open across the exec.
  void pass(int fd, int target);

  // In the child: execs the program; when that fails, writes "ztfarm:
  // cannot run PROGRAM: ENAME" to standard error and ends with status 127.
  // What runAs() and pass() asked for is done first (see enter()).
  [[noreturn]] void exec() const;
  // In the child, before its exec: the descriptors passed and the account
  // taken.  When the account cannot be taken, writes "ztfarm: cannot run
  // as USER: ENAME" to standard error and ends with status 127: a child
  // never runs on as the farm's account in its stead.  The account is
  // taken by the system calls themselves, not the C library's wrappers,
  // which would ask the farm's threads to change theirs too when the child
  // shares its memory.
  void enter() const;

  // A program's path: one with a '/' as it is, a name as the first
  // executable file of that name in path (null: this process's PATH; as it
  // is when there is none: exec then fails and says so).  Looked up before
  // the fork: execvp() may allocate.
  static std::string onPath(const std::string& program, const char* path = nullptr);
  // The PATH a login of uid gets (a Login base's).
  static const char* loginPath(uid_t uid);

  const std::string& path() const { return m_path; }
  // The child's argv and environment, as exec takes them.
  char* const* argv() const { return m_argv.data(); }
  char* const* envp() const { return m_envp.data(); }
  // The environment as the child gets it, "NAME=value" each.
  const std::vector<std::string>& environment() const { return m_envText; }

 private:
  // Makes m_envText and m_envp anew from the base, the account and the
  // variables given.
  void makeEnvironment();

  std::string m_path;
  Base m_base;
  std::vector<std::pair<std::string, std::string>> m_set;
  std::vector<std::string> m_unset, m_kept;
  std::vector<std::string> m_argText, m_envText;
  std::vector<char*> m_argv, m_envp;
  std::string m_failure;  // the failure line up to the error's name
  // The account to take (m_switch), made ready for the child.
  bool m_switch = false;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  std::vector<gid_t> m_groups;
  std::string m_home;
  std::string m_user, m_shell;  // a Login base's, with m_home
  std::string m_switchFailure;
  int m_passFd = -1, m_passTarget = -1;
};

// Starts a process of the farm (a job process, a callback) that runs what
// run made ready: its own process group, killed when the farm dies, every
// signal back to its default, standard output and error on out and err
// (when >= 0) and standard input from /dev/null; then run.exec(), and
// nothing else.  The child shares the farm's memory until its exec (vfork),
// the calling thread waiting meanwhile: the farm's page tables are not
// copied, nor its pages written afterwards copied once more, so that a
// start costs the same whatever the farm holds.  The child's pid, or -1
// with errno set.  A job process leads a session of its own instead, and
// is sent SIGTERM when the farm dies, so that it can end its commands
// first (see ProcessGroups.h).
pid_t startFarmChild(const FarmChildProgram& run, int out, int err, bool jobProcess = false);

#endif
