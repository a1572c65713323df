#ifndef ZT_FLAGS_H
#define ZT_FLAGS_H

#include "utils/base/ZtString.h"

// The suite's flag vocabularies.  Each pair converts one kind of 32-bit
// flag set between bits and the comma-separated names that configuration
// files and displays use; each table is its own vocabulary, so one name may
// carry different bits in different pairs.
//
// A *_string function returns the names of the set bits in its table's
// order, joined by "," ("0" when no named bit is set).  A *_int function
// returns the value of integer text (clamped to 32 bits), or else the
// bitwise OR of the bits that the comma-separated names give; unknown
// names, empty items and numbers inside a list add nothing.  See
// ZtFlagTable for the exact rules.  None of them keeps state.

// Log categories (the debug stream's category bits).
ZtString zt_supelog_flag_string(int flags);
int zt_supelog_flag_int(const ZtString& text);
// The same table as the supelog pair.
ZtString zt_supervisor_verbosity_string(int flags);
int zt_supervisor_verbosity_int(const ZtString& text);

ZtString zt_supervisor_mode_flag_string(int flags);
int zt_supervisor_mode_flag_int(const ZtString& text);

ZtString zt_worker_flag_string(int flags);
int zt_worker_flag_int(const ZtString& text);

ZtString zt_supervisor_flag_string(int flags);
int zt_supervisor_flag_int(const ZtString& text);

// Callback languages.
ZtString zt_supervisor_language_flag_string(int flags);
int zt_supervisor_language_flag_int(const ZtString& text);

ZtString zt_supervisor_log_flag_string(int flags);
int zt_supervisor_log_flag_int(const ZtString& text);

ZtString zt_supervisor_manifest_flag_string(int flags);
int zt_supervisor_manifest_flag_int(const ZtString& text);

ZtString zt_client_flag_string(int flags);
int zt_client_flag_int(const ZtString& text);

ZtString zt_database_flag_string(int flags);
int zt_database_flag_int(const ZtString& text);

// Job flags.  The number form also reads "uninterruptable" as bit 0x1; the
// name form always writes "uninterruptible".
ZtString zt_job_flag_string(int flags);
int zt_job_flag_int(const ZtString& text);
// True for integer text of any value, and for a list whose every item is a
// job flag name or integer text with a non-zero value (the empty text
// included); false when any item is unknown, empty or "0".
bool zt_job_flag_valid(const ZtString& text);

// Permissions of users and groups.
ZtString zt_permission_flag_string(int flags);
int zt_permission_flag_int(const ZtString& text);

#endif
