#ifndef COMMAND_GROUP_H
#define COMMAND_GROUP_H

// How the cmdline job process runs its commands so that none outlives it.
//
// The job process leads a session of its own (ztfarm makes it so) and is
// sent SIGTERM when ztfarm dies.  Its commands (ztsystem) and whatever they
// start stay in that session.  On SIGTERM, and when it ends, the job
// process kills every other process of its session; ztfarm kills what is
// left of it when it reaps the job process, and at its next start when the
// job process died with ztfarm.

// Installs the SIGTERM handler that ends the session's other processes,
// then the job process (as SIGTERM does).
void commandGroupsInstall();

// Kills every other process of the session (on the way out).
void commandGroupsEnd();

#endif
