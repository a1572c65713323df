/*
 * Kills the rest of this process's session, both on SIGTERM and on a normal end.
 */
#include "CommandGroup.h"

#include <signal.h>
#include <string.h>

#include "ProcessGroups.h"

namespace {

void onTerm(int sig) {
  procs::signalOwnSession(SIGKILL);
  // The default action, raised again, ends the process by the same signal.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void commandGroupsInstall() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onTerm;
  sigaction(SIGTERM, &sa, nullptr);
}

void commandGroupsEnd() { procs::signalOwnSession(SIGKILL); }
