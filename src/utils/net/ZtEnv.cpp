#include "utils/net/ZtEnv.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

const char* const ZtEnv::kLoginScript =
    "\\echo __WIPE__ && \\echo __ZTSTART__ && \\env && \\echo -n umask= && umask";

// Tags and kinds are written to the wire: never renumber.
const ZtFieldTable<ZtEnv>& ZtEnv::fields() {
  static const ZtFieldTable<ZtEnv> t{
      {1, "keys", &ZtEnv::m_keys},
      {2, "values", &ZtEnv::m_values},
      {3, "umask", &ZtEnv::m_mask},
      {4, "cwd", &ZtEnv::m_cwd},
      {5, "mounts", &ZtEnv::m_mounts},
  };
  return t;
}

namespace {

// Index of the first c in s at or after from; -1 when there is none.
int indexOf(const ZtString& s, char c, int from) {
  for (int i = from < 0 ? 0 : from, n = s.length(); i < n; ++i)
    if (s.get(i) == c) return i;
  return -1;
}

// True when the text is held whole by value(): no NUL byte inside.
bool plainText(const ZtString& s) {
  return static_cast<int>(std::strlen(s.value())) == s.length();
}

// The octal number at the start of text (leading zeros allowed), as
// strtol reads it, kept within int.
int octalValue(const ZtString& text) {
  long long v = std::strtoll(text.value(), nullptr, 8);
  if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;
  if (v < -0x7FFFFFFFLL - 1) v = -0x7FFFFFFFLL - 1;
  return static_cast<int>(v);
}

// Bytes start to end of s (clipped) in a secure string: for texts that may
// hold a password, which substr would copy into a plain one.
ZtString secureSub(const ZtString& s, int start, int end) {
  ZtString r;
  r.secure(1);
  if (start < 0) start = 0;
  if (end > s.length()) end = s.length();
  if (end > start) r.copy(s.value() + start, end - start);
  return r;
}

// Splits "drive|mapping[|...]" into its drive and (secure) mapping; text
// without "|" is all drive.
void splitDriveMap(const ZtString& text, ZtString& drive, ZtString& mapping) {
  int bar = indexOf(text, '|', 0);
  if (bar < 0) {
    drive = text.substr(0, text.length());
    mapping = secureSub(text, 0, 0);
    return;
  }
  int end = indexOf(text, '|', bar + 1);
  drive = text.substr(0, bar);
  mapping = secureSub(text, bar + 1, end < 0 ? text.length() : end);
}

}  // namespace

// Drive maps may carry passwords: the record's buffers are wiped and its
// dumps masked.
ZtEnv::ZtEnv() : m_mask(0) { secure(true); }

ZtEnv::ZtEnv(const ZtEnv& other) : ZtPack(other), m_mask(0) {
  secure(true);
  copy(other);
}

ZtEnv& ZtEnv::operator=(const ZtEnv& other) {
  if (this != &other) {
    ZtPack::operator=(other);
    copy(other);
  }
  return *this;
}

ZtEnv::~ZtEnv() = default;

void ZtEnv::copy(const ZtEnv& other) { fields().copy(*this, other); }

// --- variables -------------------------------------------------------------

int ZtEnv::find(const ZtString& name) const {
  for (int i = 0, n = m_keys.length(); i < n; ++i) {
    const ZtString* k = m_keys.get(i);
    if (k && *k == name) return i;
  }
  return -1;
}

void ZtEnv::appendVariable(const ZtString& name, const ZtString& value) {
  // A value list that lost step with the names (a caller's edit) is brought
  // level first, so the new pair stays a pair.
  while (m_values.length() < m_keys.length()) m_values.push(std::make_unique<ZtString>());
  while (m_values.length() > m_keys.length()) delete m_values.pop();
  m_keys.push(std::make_unique<ZtString>(name));
  m_values.push(std::make_unique<ZtString>(value));
}

void ZtEnv::set(const ZtString& name, const ZtString& value) {
  int i = find(name);
  if (i < 0) return appendVariable(name, value);
  while (m_values.length() <= i) m_values.push(std::make_unique<ZtString>());
  ZtString* v = m_values.get(i);
  if (!v) {
    v = new ZtString;
    m_values.set(v, i);
  }
  *v = value;
}

ZtString ZtEnv::value(const ZtString& name) const {
  int i = find(name);
  if (i < 0) return ZtString();
  const ZtString* v = m_values.get(i);
  return v ? *v : ZtString();
}

bool ZtEnv::exists(const ZtString& name) const { return find(name) >= 0; }

void ZtEnv::clear() {
  m_keys.clear();
  m_values.clear();
}

void ZtEnv::modify(const ZtEnv& other) {
  if (this == &other) return;
  m_keys = other.m_keys;
  m_values = other.m_values;
}

// --- drive maps --------------------------------------------------------------

void ZtEnv::mount(const ZtString& drive, const ZtString& mapping) {
  ZtString* v = new ZtString;
  v->secure(1);
  v->copy(mapping.value(), mapping.length());
  m_mounts.set(v, drive);
}

ZtString ZtEnv::mount(const ZtString& drive) const {
  const ZtString* v = m_mounts.get(drive);
  if (!v) {
    ZtString none;
    none.secure(1);
    return none;
  }
  return *v;
}

bool ZtEnv::mount(const ZtString& drive, ZtString& user, ZtString& password,
                  ZtString& share) const {
  if (!m_mounts.get(drive)) return false;
  ZtString mapping = mount(drive);
  int n = mapping.length();
  if (indexOf(mapping, '@', 0) < 0) {
    share = mapping;
    return true;
  }
  int i = 0;
  while (i < n && mapping.get(i) != ':' && mapping.get(i) != '@') ++i;
  user += mapping.substr(0, i);
  if (mapping.get(i) == ':') {
    // An "@" follows: the mapping has one and none came before the ":".
    int end = indexOf(mapping, '@', i + 1);
    password.secure(1);
    password += secureSub(mapping, i + 1, end);
    i = end;
  }
  // i is at the "@" that ends the user name or the password.
  share = secureSub(mapping, i + 1, n);
  return true;
}

void ZtEnv::mountmap(const ZtString& text) {
  int n = text.length();
  int start = 0;
  while (start < n) {
    int end = indexOf(text, '\n', start);
    if (end < 0) end = n;
    ZtString line = secureSub(text, start, end);
    ZtString drive, mapping;
    splitDriveMap(line, drive, mapping);
    mount(drive, mapping);
    start = end + 1;
  }
}

void ZtEnv::mounts(ZtStringList& list) const {
  for (int i = 0, n = m_mounts.size(); i < n; ++i)
    if (const ZtString* k = m_mounts.slotKey(i)) list.push(std::make_unique<ZtString>(*k));
}

int ZtEnv::mountcount() const { return m_mounts.length(); }

void ZtEnv::mountclear() { m_mounts.clear(); }

ZtString ZtEnv::maskmapping(const ZtString& mapping) {
  int at = indexOf(mapping, '@', 0);
  if (at < 0) return mapping;
  int n = mapping.length();
  int i = 0;
  while (i < n && mapping.get(i) != ':' && mapping.get(i) != '@') ++i;
  if (mapping.get(i) != ':') return mapping;
  int end = indexOf(mapping, '@', i + 1);
  ZtString out = mapping.substr(0, i + 1);
  out += "****";
  out += mapping.substr(end, n);
  return out;
}

ZtPack* ZtEnv::_maskedCopy() const {
  ZtEnv* masked = new ZtEnv(*this);
  for (int i = 0, n = masked->m_mounts.size(); i < n; ++i) {
    ZtString* v = masked->m_mounts.slotValue(i);
    if (!v) continue;
    ZtString shown = maskmapping(*v);
    // The copy stays secure; only the masked text goes into it.
    v->copy(shown.value(), shown.length());
  }
  return masked;
}

void ZtEnv::secureMounts() {
  for (int i = 0, n = m_mounts.size(); i < n; ++i) {
    // The flag alone suffices: the buffer that holds the text is the one
    // that will be wiped.
    if (ZtString* v = m_mounts.slotValue(i)) v->secure(1);
  }
}

void ZtEnv::_decoded() {
  secureMounts();
  // Names and values decoded from outside may differ in count: values
  // without a name are dropped, names without a value get an empty one.
  while (m_values.length() < m_keys.length()) m_values.push(std::make_unique<ZtString>());
  while (m_values.length() > m_keys.length()) delete m_values.pop();
}

// --- text form ---------------------------------------------------------------

ZtString ZtEnv::convert() const {
  ZtString out;
  if (m_mounts.length() > 0) out.secure(1);
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned int>(m_mask));
  out += "umask=";
  out += octal;
  out += "\ncwd=";
  out += m_cwd;
  for (int i = 0, n = m_mounts.size(); i < n; ++i) {
    const ZtString* k = m_mounts.slotKey(i);
    const ZtString* v = m_mounts.slotValue(i);
    if (!k) continue;
    out += "\ndrivemap=";
    out += *k;
    out += '|';
    if (v) out += *v;
  }
  for (int i = 0, n = m_keys.length(); i < n; ++i) {
    const ZtString* k = m_keys.get(i);
    const ZtString* v = m_values.get(i);
    out += '\n';
    if (k) out += *k;
    out += '=';
    if (v) out += *v;
  }
  return out;
}

void ZtEnv::revert(const ZtString& text) {
  int n = text.length();
  int pos = 0;
  bool maskSeen = false;
  bool cwdSeen = false;
  while (pos < n) {
    int eq = indexOf(text, '=', pos);
    // Trailing text without "=" names nothing.
    if (eq < 0) return;
    if (eq == pos) return;
    ZtString name = text.substr(pos, eq);
    int end = indexOf(text, '\n', eq + 1);
    if (end < 0) end = n;
    bool drivemap = name == ZtString("drivemap");
    ZtString value = drivemap ? secureSub(text, eq + 1, end) : text.substr(eq + 1, end);
    pos = end;
    if (!maskSeen && name == ZtString("umask")) {
      maskSeen = true;
      m_mask = octalValue(value);
      ++pos;
      continue;
    }
    if (!cwdSeen && name == ZtString("cwd")) {
      cwdSeen = true;
      m_cwd = value;
      ++pos;
      continue;
    }
    if (drivemap) {
      ZtString drive, mapping;
      splitDriveMap(value, drive, mapping);
      mount(drive, mapping);
      ++pos;
      continue;
    }
    if (value.length() >= 4 && std::strncmp(value.value(), "() {", 4) == 0) {
      // A shell function: its body runs on to a line beginning with "}".
      while (pos < n) {
        value += text.get(pos++);
        int l = value.length();
        if (l >= 2 && value.get(l - 2) == '\n' && value.get(l - 1) == '}') break;
      }
    }
    ++pos;  // the newline after the line, or after the closing brace
    appendVariable(name, value);
  }
}

// --- capture -----------------------------------------------------------------

void ZtEnv::setToEnv() {
  clear();
  for (char** e = environ; e && *e; ++e) {
    const char* entry = *e;
    const char* eq = std::strchr(entry, '=');
    if (eq) {
      appendVariable(ZtString(entry, static_cast<int>(eq - entry)), ZtString(eq + 1));
    } else {
      appendVariable(ZtString(entry), ZtString());
    }
  }
  mode_t old = umask(0);
  umask(old);
  m_mask = static_cast<int>(old);
  std::vector<char> buffer(10240);
  if (getcwd(buffer.data(), buffer.size())) m_cwd = buffer.data();
}

bool ZtEnv::setToEnv(const ZtString& user, const ZtString& shell) {
  // The user name goes to su as an argument: refuse what su could take for
  // an option and names that no account carries.
  if (user.length() == 0 || user.get(0) == '-' || !plainText(user) || !plainText(shell))
    return false;
  {
    passwd pw;
    passwd* found = nullptr;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    int rc;
    while ((rc = getpwnam_r(user.value(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (1u << 20))
      buf.resize(buf.size() * 2);
    if (rc != 0 || !found) return false;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("su"));
  if (shell.length() > 0) {
    argv.push_back(const_cast<char*>("-s"));
    argv.push_back(const_cast<char*>(shell.value()));
  }
  argv.push_back(const_cast<char*>("-"));
  argv.push_back(const_cast<char*>(user.value()));
  argv.push_back(const_cast<char*>("-c"));
  argv.push_back(const_cast<char*>(kLoginScript));
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    setToEnv();
    return true;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "su", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    // A missing or unusable su is a login that printed nothing; a want of
    // processes or memory is the case of a pipe that cannot be opened.
    if (rc == ENOENT || rc == EACCES || rc == ENOEXEC || rc == ENOTDIR) return true;
    setToEnv();
    return true;
  }

  ZtString output;
  char chunk[1024];
  for (;;) {
    ssize_t got = read(fds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(chunk, static_cast<int>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  // Everything up to and including the start marker line is login noise.
  int n = output.length();
  int start = 0;
  while (start < n) {
    int end = indexOf(output, '\n', start);
    if (end < 0) end = n;
    if (output.substr(start, end) == ZtString("__ZTSTART__")) {
      revert(output.substr(end + 1, n));
      return true;
    }
    start = end + 1;
  }
  return true;
}

// --- the running process -------------------------------------------------------

void ZtEnv::setEnv(const ZtString& name, const ZtString& value) {
  if (name.length() == 0 || name.haschar('=') || !plainText(name)) return;
  // setenv keeps its own copy, so setting a variable again (once per work
  // item, say) costs nothing that outlives the value in use.
  setenv(name.value(), value.value(), 1);
}

ZtString ZtEnv::valueEnv(const ZtString& name) {
  for (char** e = environ; e && *e; ++e) {
    const char* entry = *e;
    const char* eq = std::strchr(entry, '=');
    size_t len = eq ? static_cast<size_t>(eq - entry) : std::strlen(entry);
    if (len == static_cast<size_t>(name.length()) &&
        std::memcmp(entry, name.value(), len) == 0)
      return eq ? ZtString(eq + 1) : ZtString();
  }
  return ZtString();
}
