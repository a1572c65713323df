#ifndef ZT_PRIVATE_FILE_H
#define ZT_PRIVATE_FILE_H

#include "utils/base/ZtString.h"

// Small per-user files kept in a shared temporary folder (the supervisor
// cache, the clock offset).  Anyone may create files there, so a file is
// believed only when it is the user's own and nobody else could have put
// its content there, and it is replaced whole so that no reader sees half
// of it.

// Reads the file at path into text (emptied first) when it is a regular
// file, opened without following a link, owned by the process's real user,
// writable by neither group nor others, and at most maxBytes long.  False
// (text empty) otherwise.  modified, when given, receives the file's
// modification time in Unix seconds, from the file that was read.
bool zt_private_file_read(const ZtString& path, int maxBytes, ZtString& text,
                          long long* modified = nullptr);

// Writes text to a new file of mode 0600 in path's folder and renames it to
// path, replacing whatever was there (a link is replaced, not followed).
// False when any step fails; the new file is then removed.
bool zt_private_file_write(const ZtString& path, const ZtString& text);

#endif
