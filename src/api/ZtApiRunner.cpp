// Flight checks and the command runner of the job process.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiLines.h"
#include "common/job/ZtJob.h"
#include "utils/config/ZtConfig.h"
#include "utils/files/ZtDir.h"
#include "utils/files/ZtFile.h"
#include "utils/net/ZtEnv.h"
#include "utils/expression/ZtExpression.h"
#include "utils/text/ZtRegEx.h"
#include "utils/transport/ZtConnection.h"

namespace {

// The job's command list and the worker's sub-folder of a kind; false for
// a value that is no kind.
bool checkKind(const ZtJob& job, ZtFlightCheckType type, ZtString& commands, const char*& folder) {
  switch (type) {
    case ZT_FLIGHT_CHECK_INSTANCE_PRE:
      commands = job.preflights();
      folder = "/instance/pre";
      return true;
    case ZT_FLIGHT_CHECK_INSTANCE_POST:
      commands = job.postflights();
      folder = "/instance/post";
      return true;
    case ZT_FLIGHT_CHECK_AGENDA_PRE:
      commands = job.agenda_preflights();
      folder = "/agenda/pre";
      return true;
    case ZT_FLIGHT_CHECK_AGENDA_POST:
      commands = job.agenda_postflights();
      folder = "/agenda/post";
      return true;
  }
  return false;
}

void writeOut(FILE* stream, const char* text) {
  std::fputs(text, stream);
  std::fflush(stream);
}

}  // namespace

ZtString _zt_shell_quote(const ZtString& path) {
  ZtString quoted("'");
  for (int i = 0; i < path.length(); ++i) {
    char c = path.get(i);
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

ZtStringList _zt_get_worker_flight_checks(ZtFlightCheckType type) {
  ZtStringList checks;
  static const ZtJob noJob;
  ZtString unused;
  const char* folder = nullptr;
  if (!checkKind(noJob, type, unused, folder)) return checks;

  ZtConfig config;
  ztworkerconfig(zt_api_local_worker(ZtClientConfig()), config);
  ZtStringList bases;
  ZtExpression::split(config.option(ZtString("worker_flight_check_path")), bases);

  ZtRegEx skipped(ZtString("^(\\.|\\.\\.|\\.txt)$"));
  skipped.caseless(1);
  for (int b = 0; b < bases.length(); ++b) {
    const ZtString* base = bases.get(b);
    if (base == nullptr) continue;
    const ZtString dirPath = *base + folder;
    ZtDir dir(dirPath);
    for (int i = 0; i < dir.length(); ++i) {
      const ZtString* name = dir.get(i);
      if (name == nullptr || skipped.match(*name)) continue;
      checks.push(std::make_unique<ZtString>(dirPath + "/" + *name));
    }
  }
  return checks;
}

int _zt_run_flight_checks(const ZtJob& job, ZtFlightCheckType type) {
  ZtString commands;
  const char* folder = nullptr;
  if (!checkKind(job, type, commands, folder)) return 0;

  // The job's checks are commands as written; the worker's are files, each
  // run by its quoted path so that its name is never read as shell text.
  ZtStringList listed;
  ZtExpression::split(commands, listed);
  ZtStringList files = _zt_get_worker_flight_checks(type);

  int result = 0;
  const int total = listed.length() + files.length();
  for (int i = 0; i < total; ++i) {
    const bool isFile = i >= listed.length();
    const ZtString* item = isFile ? files.get(i - listed.length()) : listed.get(i);
    const ZtString command = item != nullptr ? *item : ZtString("");
    zt_api_stream_line(stdout, zt_api_text("INFO: running flightcheck [", i, ":", command, "]"));
    result = ztsystem(isFile ? _zt_shell_quote(command) : command);
    if (result != 0) {
      zt_api_stream_line(stderr,
                         zt_api_text("ERROR: flight-check command[", command,
                                     "] returned non-zero exit code[", result, "]. ",
                                     "Stopping processing of any additional flight-checks ",
                                     "and returning."));
      break;
    }
  }
  return result;
}

int ztsystem(ZtString command) { return ztsystem(ZtString(""), 0, command); }

int ztsystem(ZtString shell, ZtString command) { return ztsystem(shell, 0, command); }

int ztsystem(ZtString shell, unsigned char login, ZtString command) {
  ZtConnection::init();
  const int result = _ztsystem_unix(shell, login, command);
  ZtEnv::setEnv(ZtString("ZT_SYSTEM_EXIT_CODE"), ZtString(result));
  return result;
}

int _ztsystem_unix(ZtString shell, unsigned char login, ZtString command) {
  int waitStatus = 0;
  return _ztsystem_unix_status(shell, login, command, waitStatus);
}

int ztsystemstatus(ZtString command, int& waitStatus) {
  ZtConnection::init();
  const int result = _ztsystem_unix_status(ZtString(""), 0, command, waitStatus);
  ZtEnv::setEnv(ZtString("ZT_SYSTEM_EXIT_CODE"), ZtString(result));
  return result;
}

int _ztsystem_unix_status(ZtString shell, unsigned char login, ZtString command, int& waitStatus) {
  waitStatus = -1;
  if (shell.length() == 0) shell = "/bin/sh";
  ZtString program = ZtFile::filename(shell);
  if (login) program = ZtString("-") + program;

  // The child is made by posix_spawn, which shares the caller's memory
  // until the shell starts instead of copying it: a job process runs one
  // command per work item, and a copy of it each time costs more than the
  // command.  What a forked child would write before it starts the shell
  // is written here, to the same stream, in the same order.
  std::fflush(nullptr);
  zt_api_stream_line(stdout, zt_api_text("INFO: Using shell: ", shell));
  zt_api_stream_line(stdout, zt_api_text("COMMAND: ", command));
  // The library ignores the broken-pipe signal; the command must not
  // inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  char* const args[] = {const_cast<char*>(program.value()), const_cast<char*>("-c"),
                        const_cast<char*>(command.value()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, shell.value(), nullptr, &attr, args, environ);
  posix_spawnattr_destroy(&attr);
  if (spawned == EAGAIN || spawned == ENOMEM) {
    writeOut(stderr, "ERROR: unable to create new process... exiting.\n");
    return -1;
  }
  if (spawned != 0) {
    // The shell did not start: as a child that could not run it would.
    std::fprintf(stderr, "ERROR: problem encountered - : %s\n", std::strerror(spawned));
    std::fflush(stderr);
    zt_api_stream_line(stderr, zt_api_text("ERROR: non-zero child exit status: ", 1));
    return 1;
  }

  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    zt_api_stream_line(stderr, zt_api_text("ERROR: problem with waitpid(", static_cast<int>(pid), ")."));
    return -1;
  }
  waitStatus = status;
  if (WIFSIGNALED(status)) {
    ZtString text = zt_api_text("ERROR: child terminated by a signal(", WTERMSIG(status), ")");
    if (WCOREDUMP(status)) text += "... core dumped.";
    zt_api_stream_line(stderr, text);
    return -1;
  }
  const int code = WEXITSTATUS(status);
  if (code == 0)
    zt_api_stream_line(stdout, ZtString("INFO: execution successful."));
  else
    zt_api_stream_line(stderr, zt_api_text("ERROR: non-zero child exit status: ", code));
  return code;
}

int _ztsystem_win32(ZtString, unsigned char, ZtString) { return -1; }
