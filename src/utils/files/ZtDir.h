#ifndef ZT_DIR_H
#define ZT_DIR_H

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

// A directory's entry names, read when the object is built, and the library's
// directory helpers.  Nothing here logs or sets an error record; failures
// show only in the answers.
class ZtDir : public ZtBase {
 public:
  // Remembers path and reads its entries at once.
  explicit ZtDir(const ZtString& path);

  int type() const override { return 78; }

  // Empties the entries and reads them again, in the order the system lists
  // them, "." and ".." included; none for a directory that cannot be read.
  void _load();

  int length() const { return m_entries.length(); }
  // The i-th entry name, owned by this object; null outside 0..length()-1.
  ZtString* get(int i) const { return m_entries.get(i); }
  const ZtString& dir() const { return m_dir; }

  // Creates the directory with permission bits 0777 and then sets its bits to
  // 0777, whatever the file-creation mask; mode is not used.  True when the
  // directory was created (false also when it existed, whose bits are set
  // all the same).
  bool make(int mode);

  // Removes the loaded entries (links are unlinked, never followed;
  // directories recursively) and then the directory itself.  Always true.
  bool remove();

  // Creates every missing directory along path, each with bits 0777.  False
  // only for a path without components.  mode is not used.
  static bool make(const ZtString& path, int mode);

  // Type tests; isdir and isfile follow links, islink does not.
  static bool isdir(const ZtString& path);
  static bool isfile(const ZtString& path);
  static bool islink(const ZtString& path);
  // True when all nine permission bits are set.
  static bool fullaccess(const ZtString& path);

  // Bytes in the tree below path: files, and directory entries themselves;
  // symbolic links are neither followed nor counted.
  static long long size(const ZtString& path);

  // Does nothing: the working directory is never changed by the library.
  static void chdir(const ZtString& path);

 private:
  ZtString m_dir;
  ZtStringList m_entries;
};

#endif
