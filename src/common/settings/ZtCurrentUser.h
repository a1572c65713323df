#ifndef ZT_CURRENT_USER_H
#define ZT_CURRENT_USER_H

#include "utils/base/ZtString.h"

// The login name of the process's real user id, as the password database
// gives it; the supervisor client's currentuser() forwards here.  Runs the
// transport start-up first.  When there is no entry the name is empty: a
// lookup error is written to standard error ("ERROR:
// ZtClient::currentuser(), on calling getpwuid(): " and the system's text),
// a missing entry as a warning to the debug stream, and both are followed
// by "ERROR: couldn't validate user's login." on the debug stream; these
// lines are written whatever the verbosity.  A name found is kept for the
// same real uid for up to 10 seconds (every message sent carries it); a
// missing entry is looked up again at every call.
ZtString zt_current_user();

#endif
