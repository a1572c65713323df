#ifndef ZT_DEFAULTS_H
#define ZT_DEFAULTS_H

#include "utils/base/ZtString.h"

// The library's built-in settings, looked up by a numbered id shared by the
// text and the number table; an id may have a value in one table, in both
// or in neither.  Ids are compared as unsigned numbers, so a negative id is
// simply unknown.  Configuration readers fall back on these values when a
// file or the environment leaves a setting open.
typedef int ZtDefaultId;

// The text default of id as a new string.  Defaults below the installation
// directory are built from its current value at every call.  An unknown id
// writes a warning line to the debug stream (whatever the verbosity) and
// yields an empty string; ids whose value is empty yield it silently.
ZtString zt_default_string(int id);
// The number default of id; 0 for an id without one.
int zt_default_int(int id);

// Variant tables: the ids whose default is "/etc/zt.conf" yield an empty
// text, id 17 yields "priority"; every other id as zt_default_string.
ZtString zt_oem_default_string(int id);
// Id 22 yields 16, id 24 4630, id 54 -1, id 107 1; every other id as
// zt_default_int.
int zt_oem_default_int(int id);

// A copy of the process-wide installation directory.
ZtString zt_default_get_ztdir();
// Replaces the installation directory by dir when dir is not empty and
// level is greater than the level of the current value (the built-in value
// has level 0).  Callers use level 2 for the client configuration file's
// zt_directory key, 3 for the environment variable ZT_DIR and 4 for the
// directory that the API's initialisation derives from its path.
void zt_default_set_ztdir(const ZtString& dir, int level);

#endif
