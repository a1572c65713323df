/*
 * Sorts path text into styles and offers text-only helpers over it. The constructor and root()
 * both run analyse(), so m_pathtype always describes the current m_value. split() breaks text into
 * components, match() compares two such splits, and strip() uses that count to drop leading
 * components. translate() rewrites the value through a path map's direct entries, one key after
 * another.
 */
#include "utils/files/ZtPath.h"

// The one include of this layer from above it: ZtPath::translate takes a
// path map by its given signature, and the path map, a configuration text,
// stands with the configuration classes (listed in scripts/check-includes).
#include "utils/config/ZtPathMap.h"

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A letter, ":" and a separator: the start of an absolute DOS path.
bool hasDrive(const ZtString& s) {
  return s.length() > 2 && isLetter(s.get(0)) && s.get(1) == ':' && isSeparator(s.get(2));
}

}  // namespace

ZtPath::ZtPath(const ZtString& path) : m_value(path), m_pathtype(analyse(path)) {}

int ZtPath::analyse(const ZtString& path) {
  int n = path.length();
  if (n == 0) return ZT_PATH_UNKNOWN;
  // Any backslash decides the style before anything else, so "/usr\\x" is DOS, not UNIX.
  if (path.haschar('\\'))
    return (n > 2 && path.get(0) == '\\' && path.get(1) == '\\') ? ZT_PATH_UNC : ZT_PATH_DOS;
  if (path.get(0) == '/') return ZT_PATH_UNIX;
  if (n <= 2) return ZT_PATH_UNKNOWN;
  // hasDrive also accepts a forward slash, so "C:/x" is DOS here.
  if (hasDrive(path)) return ZT_PATH_DOS;
  // A colon before any "/" means NFS ("host:/export"), but "dir/a:b" reaches "/" first and stays
  // unknown.
  for (int i = 0; i < n; ++i) {
    char c = path.get(i);
    if (c == ':') return ZT_PATH_NFS;
    if (c == '/') return ZT_PATH_UNKNOWN;
  }
  return ZT_PATH_UNKNOWN;
}

bool ZtPath::isFullPath() const {
  switch (m_pathtype) {
    case ZT_PATH_DOS:
      // A DOS path without a drive, such as "dir\\x", counts as relative.
      return hasDrive(m_value);
    case ZT_PATH_UNIX:
      return m_value.get(0) == '/';
    case ZT_PATH_UNC:
    case ZT_PATH_NFS:
      return true;
    default:
      return false;
  }
}

void ZtPath::root(const ZtString& rootdir) {
  if (isFullPath()) return;
  ZtString full(rootdir);
  int n = rootdir.length();
  // An empty rootdir gives "/" + value. Example: rootdir "tmp", value "a" gives "tmp/a", which
  // analyses as unknown.
  if (n == 0 || rootdir.get(n - 1) != '/') full += '/';
  full += m_value;
  m_value = full;
  m_pathtype = analyse(m_value);
}

ZtString ZtPath::pathtypestring() const {
  switch (m_pathtype) {
    case ZT_PATH_UNC: return ZtString("unc");
    case ZT_PATH_DOS: return ZtString("dos");
    case ZT_PATH_UNIX: return ZtString("unix");
    case ZT_PATH_NFS: return ZtString("nfs");
    default: return ZtString("unknown");
  }
}

ZtString ZtPath::chomp(const ZtString& path, int count) {
  int end = path.length();
  // Each round trims trailing slashes, then one component, then the slashes before it. Example:
  // "/a/b/c/" with count 1 ends at "/a/b", and the "/" appended below gives "/a/b/".
  for (int k = 0; k < count; ++k) {
    while (end > 0 && path.get(end - 1) == '/') --end;
    while (end > 0 && path.get(end - 1) != '/') --end;
    while (end > 0 && path.get(end - 1) == '/') --end;
  }
  ZtString out = path.substr(0, end);
  out += '/';
  return out;
}

void ZtPath::split(const ZtString& path, ZtStringList& list) {
  const char* p = path.value();
  int n = path.length();
  int start = 0;
  // The pass at i == n flushes the last run. Empty runs from leading or doubled separators are
  // skipped, so "/a//b" gives "a", "b".
  for (int i = 0; i <= n; ++i) {
    if (i == n || isSeparator(p[i])) {
      if (i > start) list.push(std::make_unique<ZtString>(p + start, i - start));
      start = i + 1;
    }
  }
}

int ZtPath::match(const ZtString& pattern, const ZtString& text) {
  ZtStringList want;
  ZtStringList have;
  split(pattern, want);
  split(text, have);
  if (have.length() < want.length()) return 0;
  int equal = 0;
  // Positions are compared one by one, not as a prefix. match("/a/b", "/a/x/c") gives 1.
  for (int i = 0; i < want.length(); ++i)
    if (*want.get(i) == *have.get(i)) ++equal;
  return equal;
}

ZtString ZtPath::strip(const ZtString& pattern, int style) const {
  int n = match(pattern, m_value);
  if (n == 0) return m_value;
  ZtStringList parts;
  split(m_value, parts);
  const char* sep = "";
  if (style == 0 || style == ZT_PATH_UNIX || style == ZT_PATH_NFS)
    sep = "/";
  else if (style == ZT_PATH_UNC || style == ZT_PATH_DOS)
    sep = "\\";
  ZtString out;
  // Example: value "/srv/data/x", pattern "/srv/data", style 3 gives n = 2 and "/x".
  for (int i = n; i < parts.length(); ++i) {
    out += sep;
    out += *parts.get(i);
  }
  return out;
}

ZtString ZtPath::normalize(const ZtString& path) {
  ZtString out(path);
  for (int i = 0; i < out.length(); ++i)
    if (out.get(i) == '\\') out.set(i, '/');
  return out;
}

ZtString ZtPath::translate(const ZtPathMap& map) const {
  ZtString text(m_value);
  const ZtStringList& keys = map.directmap_keys();
  for (int i = 0; i < keys.length(); ++i) {
    const ZtString* key = keys.get(i);
    const ZtString* value = key ? map.directmap().get(*key) : nullptr;
    // Null keys, keys with no map entry and empty keys are skipped, so text is left as it was for
    // them.
    if (!value || key->length() == 0) continue;
    text = text.replacevalue(*key, *value, 0);
  }
  return text;
}
