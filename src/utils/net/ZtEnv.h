#ifndef ZT_ENV_H
#define ZT_ENV_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// A process environment (record type 49, XML "env"): variables in order,
// the file-creation mask, the working directory and drive maps.
//
// Variables are two parallel lists of names and values; a name may occur
// more than once and every lookup takes the first occurrence.  Drive maps
// go from a drive name to a mapping text "[user[:password]@]share"; the
// mappings are held in secure strings (wiped on release), since they may
// carry passwords.  Use maskmapping() to show one.
//
// Record form: keys (tag 1, string list; XML "keys"), values (tag 2;
// "values"), mask (tag 3, int; "umask"), cwd (tag 4, string; "cwd"),
// mounts (tag 5, string hash; "mounts").  Once decoded, names and values
// are paired again: a name without a value gets an empty one, values
// beyond the last name are dropped, and every mapping is made secure.
//
// Text form (convert/revert): "umask=" and the mask in octal ("%o"),
// "cwd=" and the directory, one "drivemap=drive|mapping" line per drive
// map, one "name=value" line per variable; lines joined by "\n" with no
// newline after the last.  The text and record forms carry drive-map
// passwords as they are; the record is secure (see ZtPack::secure()), so
// its buffers are wiped and its dumps show the masked mappings.
class ZtEnv : public ZtPack {
 public:
  ZtEnv();
  // Deep copies of all five fields.
  ZtEnv(const ZtEnv& other);
  ZtEnv& operator=(const ZtEnv& other);
  ~ZtEnv() override;
  void copy(const ZtEnv& other);

  ZT_RECORD(Env)

  // --- variables
  // Gives the first variable of that name the value, or appends both.
  void set(const ZtString& name, const ZtString& value);
  // A copy of the first value of that name; empty when there is none.
  ZtString value(const ZtString& name) const;
  bool exists(const ZtString& name) const;
  // Removes every variable; mask, cwd and drive maps stay.
  void clear();
  // The lists themselves; a caller that changes them keeps them parallel.
  ZtStringList& keys() { return m_keys; }
  ZtStringList& values() { return m_values; }
  // Replaces the variables by copies of other's; mask, cwd and drive maps
  // stay.
  void modify(const ZtEnv& other);

  // --- mask and directory
  int mask() const { return m_mask; }
  void set_mask(int mask) { m_mask = mask; }
  const ZtString& cwd() const { return m_cwd; }
  void set_cwd(const ZtString& cwd) { m_cwd = cwd; }

  // --- drive maps
  // Stores a secure copy of mapping under drive, replacing an earlier one.
  void mount(const ZtString& drive, const ZtString& mapping);
  // A copy (secure) of the mapping of drive; empty when it has none.
  ZtString mount(const ZtString& drive) const;
  // Splits the mapping of drive: false when it has none.  Without an "@"
  // the whole mapping replaces share and user and password are left as
  // they are.  Otherwise the text before the first ":" or "@" is appended
  // to user; when a ":" came first, the text after it up to the next "@" is
  // appended to password (which is made secure first); the rest after that
  // "@" replaces share.  Callers pass empty strings.
  bool mount(const ZtString& drive, ZtString& user, ZtString& password, ZtString& share) const;
  // Adds a drive map for every line "drive|mapping" of text (the mapping
  // ends at a second "|"); a line without "|" maps the whole line to the
  // empty mapping.  A final newline adds nothing.
  void mountmap(const ZtString& text);
  // Appends a copy of every drive name to list, in the hash's order.
  void mounts(ZtStringList& list) const;
  int mountcount() const;
  void mountclear();
  // The mapping with any password replaced by "****", for listings and
  // debug output: "user:****@share".  Mappings without a password are
  // returned as they are.
  static ZtString maskmapping(const ZtString& mapping);

  // --- text form
  // The text form; secure when the record holds drive maps.
  ZtString convert() const;
  // Adds what text holds: "umask" (octal) and "cwd" lines set the mask and
  // directory the first time each occurs and are variables afterwards;
  // "drivemap" lines add drive maps; other lines append variables without
  // looking for an earlier one.  A value beginning with "() {" (a shell
  // function) runs on over line breaks up to a line beginning with "}".
  // Reading stops at the end of the text, at a line beginning with "=", or
  // at trailing text without "=".  Nothing is cleared first.
  void revert(const ZtString& text);

  // --- capture
  // Replaces the variables by the running process's environment and reads
  // its file-creation mask and working directory (left unchanged when it
  // cannot be read).  Drive maps stay.
  void setToEnv();
  // Appends the variables (and takes the mask) of user's login
  // environment, read from the output of
  //   su [-s shell] - user -c '<script>'
  // run directly, without a shell in between.  Refuses, capturing nothing
  // and answering false, a user name that is empty, begins with "-", holds
  // a NUL byte or is unknown to the password database, and a shell name
  // holding a NUL byte.  When su cannot be started for want of resources
  // the running process is captured instead (setToEnv()); when the login
  // prints no start marker nothing is added.  True otherwise.
  bool setToEnv(const ZtString& user, const ZtString& shell);

  // --- the running process
  // Puts name=value into the process environment (setenv, replacing an
  // earlier value).  An empty name, or one holding "=", is ignored.
  static void setEnv(const ZtString& name, const ZtString& value);
  // The value of the process variable name; empty when it is not set.
  static ZtString valueEnv(const ZtString& name);

  // The script run by the login shell; its output begins after the line
  // "__ZTSTART__".
  static const char* const kLoginScript;

  void _decoded() override;
  // A copy whose mappings are shown through maskmapping(): what the dumps
  // (_debug_print, showXML) write.
  ZtPack* _maskedCopy() const override;
  ZT_PACK_FIELDS(ZtEnv, ZtPack)

 private:
  int find(const ZtString& name) const;
  void appendVariable(const ZtString& name, const ZtString& value);
  void secureMounts();

  ZtStringList m_keys;
  ZtStringList m_values;
  int m_mask;
  ZtString m_cwd;
  ZtStringHash m_mounts;
};

#endif
