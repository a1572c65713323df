#ifndef COMMAND_GROUP_H
#define COMMAND_GROUP_H

#include "utils/base/ZtString.h"

// How the cmdline job process runs its commands so that none outlives it.
//
// The job process leads a session of its own (ztfarm makes it so) and is
// sent SIGTERM when ztfarm dies.  Each command runs with /bin/sh -c in a
// process group of its own, which is killed when the job process dies;
// whatever the command starts stays in the session.  On SIGTERM, and when
// it ends, the job process kills every other process of its session.

// Installs the SIGTERM handler that ends the session's other processes,
// then the job process (as SIGTERM does).
void commandGroupsInstall();

// Runs command as ztsystem(command) does, with the same lines on standard
// output and error and the same answer, and ZT_SYSTEM_EXIT_CODE set; the
// shell leads a process group of its own that dies with this process.
int commandGroupsRun(const ZtString& command);

// Kills every other process of the session (on the way out).
void commandGroupsEnd();

#endif
