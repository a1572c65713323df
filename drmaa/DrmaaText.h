// The texts a DRMAA caller hands the library, read: the contact string,
// attribute values with their placeholders, time amounts and times, the
// environment entries and the native options string.  Pure functions of
// their text (and, for a time of day, of now), so that each can be fuzzed
// alone; every one answers false with the reason in `why` rather than
// throwing.
#ifndef ZT_DRMAA_TEXT_H
#define ZT_DRMAA_TEXT_H

#include <ctime>
#include <string>
#include <vector>

namespace drmaa {

// The farm a contact string names: "" (the farm as libzt finds it:
// ZT_SUPERVISOR, the client configuration, discovery), "HOST" or
// "HOST:PORT" (port 1 to 65535).  A host is a name or an address without
// blanks, control characters, commas or slashes.
struct Contact {
  std::string host;  // empty: as libzt finds the farm
  int port = 0;      // 0: the library's port
  std::string text() const;
};
bool readContact(const std::string& text, Contact& out, std::string& why);

// A piece of a path or directory: text as written, or what a placeholder
// stands for, filled in when the job is made.
struct PathPiece {
  enum Kind { Text, Home, WorkDir, Index } kind = Text;
  std::string text;
};
using PathPieces = std::vector<PathPiece>;

// Which placeholders an attribute takes: $drmaa_hd_ph$ (home) and
// $drmaa_wd_ph$ (working directory) at its start, $drmaa_incr_ph$ (the
// index of a bulk job's task) anywhere; and whether it has the
// "[HOST]:PATH" form of the standard's file attributes.
struct PathRules {
  bool hostPart = false;
  bool workDir = false;  // $drmaa_wd_ph$ taken
};
bool readPath(const std::string& text, const PathRules& rules, PathPieces& out, std::string& why);
bool hasIndex(const PathPieces& pieces);

// A time amount, "[[H:]M:]S", into seconds (each part digits; M and S may
// exceed 59; at most 100 years in all).
bool readDuration(const std::string& text, long long& seconds, std::string& why);

// A point in time, "[[[[CC]YY/]MM/]DD] hh:mm[:ss] [{-|+}UU:uu]", into
// seconds since 1970: the parts left out are taken from now (local time,
// or the zone the offset gives); a time that would lie in the past by the
// parts left out moves to the next day, month or year.
bool readTime(const std::string& text, std::time_t now, long long& when, std::string& why);

// "NAME=VALUE" of drmaa_v_env: NAME not empty, without "=" or NUL.
bool readEnvEntry(const std::string& text, std::string& name, std::string& value, std::string& why);

// drmaa_native_specification: zt submit's words for what a job template
// has no attribute for, blank-separated, each option as "--opt VALUE" or
// "--opt=VALUE":
//   --priority N          0 to 2147483647, smaller runs first
//   --time-limit S        whole seconds the job may run (0: none)
//   --item-time-limit S   whole seconds each task may run (0: none)
//   --after [afterok:|afterany:|afternotok:]ID   repeatable
//   --retries N, --retry-delay S   automatic retries of a failed task
//   --export-env          the submitter's whole environment too
struct NativeOptions {
  int priority = -1;
  int timeLimit = -1;
  int itemTimeLimit = -1;
  std::vector<std::string> after;  // dependency terms, "done-job-12", "afterany-job-12"
  int retries = 0;
  int retryDelay = 0;
  bool exportEnv = false;
};
bool readNativeOptions(const std::string& text, NativeOptions& out, std::string& why);

// "y" or "n" (drmaa_join_files, drmaa_block_email also "1" and "0").
bool readYesNo(const std::string& text, bool& out, std::string& why);

// One word for /bin/sh: the text as it is, quoted where it must be.
std::string shellQuote(const std::string& text);

}  // namespace drmaa

#endif
