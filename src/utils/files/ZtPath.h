#ifndef ZT_PATH_H
#define ZT_PATH_H

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

class ZtPathMap;

// Styles of path text that analyse() tells apart.
enum ZtPathType {
  ZT_PATH_UNKNOWN = 0,
  ZT_PATH_UNC = 1,   // \\server\share...
  ZT_PATH_DOS = 2,   // C:\dir, or any other text holding a backslash
  ZT_PATH_UNIX = 3,  // /usr/...
  ZT_PATH_NFS = 4,   // host:/export
};

// A path text with its style, and static helpers that split, trim, compare
// and normalise path texts.  Nothing here touches the file system, logs or
// sets an error record.
class ZtPath : public ZtBase {
 public:
  ZtPath() = default;
  // value = path, pathtype = analyse(path).
  explicit ZtPath(const ZtString& path);

  int type() const override { return 77; }

  // The ZtPathType of a text.
  static int analyse(const ZtString& path);

  // Whether the value is absolute in its style (UNC and NFS paths always are).
  bool isFullPath() const;
  // Makes a relative value absolute: rootdir, "/" unless rootdir ends in one,
  // then the old value; the type is analysed again.  A full path is kept.
  void root(const ZtString& rootdir);

  const ZtString& value() const { return m_value; }
  int pathtype() const { return m_pathtype; }
  // "unc", "dos", "unix", "nfs", or "unknown".
  ZtString pathtypestring() const;

  // The path without its last count components, always ending in "/"
  // ("/" when nothing is left).  Only "/" separates.
  static ZtString chomp(const ZtString& path, int count);
  static ZtString chomp(const ZtString& path) { return chomp(path, 1); }

  // Appends the non-empty runs between separators ("/" or backslash) to list.
  static void split(const ZtString& path, ZtStringList& list);

  // 0 when text has fewer components than pattern; otherwise the number of
  // positions at which the components of both are equal.
  static int match(const ZtString& pattern, const ZtString& text);

  // The value without its first match(pattern, value) components, each
  // remaining one preceded by "/" (style 0, 3, 4), a backslash (style 1, 2)
  // or nothing (other styles).  Unchanged when nothing matches.
  ZtString strip(const ZtString& pattern, int style) const;

  // The path with every backslash replaced by "/".
  static ZtString normalize(const ZtString& path);

  // The value with the map applied: for each key of the map in its order,
  // every occurrence of the key (ASCII letters compared without regard to
  // case, anywhere in the text, left to right, not overlapping) replaced by
  // the key's value, each key working on the result of the keys before it.
  // Empty keys and keys without an entry are passed over; the path and the
  // map stay unchanged.
  ZtString translate(const ZtPathMap& map) const;

 private:
  ZtString m_value;
  int m_pathtype = ZT_PATH_UNKNOWN;
};

#endif
