#ifndef ZT_FILE_H
#define ZT_FILE_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// A record that carries one file between client and supervisor (its name,
// the path it was read from and its whole content), and the library's static
// whole-file helpers.  Binary form: name under tag 0, source under tag 2,
// data under tag 1, all strings; XML elements "name", "source", "data".
// The helpers neither log nor set an error record: they answer false, 0,
// -1 or an empty text on failure.
class ZtFile : public ZtPack {
 public:
  ZtFile() = default;
  // An empty record, then read(path).
  explicit ZtFile(const ZtString& path);

  ZT_RECORD(File)

  // When path is an existing regular file that can be read: data becomes its
  // whole content, name its last component and source the path.  Otherwise
  // the record is left unchanged.
  void read(const ZtString& path);
  // save(path, data()).
  bool write(const ZtString& path);

  const ZtString& name() const { return m_name; }
  const ZtString& source() const { return m_source; }
  const ZtString& data() const { return m_data; }

  // --- static helpers; links are followed unless said otherwise

  // True when path names a regular file.
  static bool exists(const ZtString& path);
  // Size in bytes; 0 when the status cannot be read.
  static long long size(const ZtString& path);
  // Modification time in Unix seconds; 0 when the status cannot be read.
  static int modified(const ZtString& path);
  // The whole content, any bytes; empty when path is not a readable regular
  // file.
  static ZtString load(const ZtString& path);
  // The whole content into out, emptied first; out keeps its secure flag,
  // so a secure out wipes every buffer it outgrows.  False (out then
  // empty) when path is not a readable regular file.
  static bool load(const ZtString& path, ZtString& out);
  // loadpos(path, offset, -1, out).
  static int loadpos(const ZtString& path, int offset, ZtString& out);
  // Appends to out the bytes from offset (from the start when offset >= 0,
  // from the end when negative) up to count bytes (to the end when count is
  // negative).  Answers the position of the next unread byte when count
  // bytes were appended; -1 when the end of the file came first, when the
  // position lies before the start of the file, when path is not a readable
  // regular file (out then unchanged), or when the position does not fit in
  // an int.
  static int loadpos(const ZtString& path, int offset, int count, ZtString& out);
  // Creates or truncates the file and writes text.  True only when the file
  // was opened and every byte was written, flushed and closed.
  static bool save(const ZtString& path, const ZtString& text);
  // Appends text to the file, creating it when missing; reports nothing.
  static void append(const ZtString& path, const ZtString& text);
  // Creates an empty file when path is not a regular file, then sets its
  // access and modification times to now.  Always true.
  static bool touch(const ZtString& path);
  // Opens the file for appending (creating it when missing) and closes it;
  // true when that succeeded.
  static bool writable(const ZtString& path);
  // Deletes the file; true on success.
  static bool remove(const ZtString& path);
  static bool chown(const ZtString& path, unsigned int uid, unsigned int gid);
  static bool chmod(const ZtString& path, unsigned short mode);
  // Do nothing and answer false: files have no hidden flag here.
  static bool hidden(const ZtString& path);
  static bool clearhidden(const ZtString& path);
  // The text after the last "/"; the whole path without one; empty when the
  // path ends in "/".
  static ZtString filename(const ZtString& path);
  // The text before the last "/"; empty when there is none or the only one
  // is the first character.
  static ZtString dirbase(const ZtString& path);

  // A bare file name for temporary use, "zeft<pid>u<n>.tmp", n taken from
  // zt_unique_next().  Creates nothing; files made from such names must be
  // created with createunique().
  static ZtString uniquefile();
  // Creates a new empty file named dir + "/" + uniquefile() (the bare name
  // when dir is empty) exclusively, with permission bits 0600; when that
  // name exists already the next number is taken.  Sets path and answers
  // the open descriptor, which the caller closes; -1 when no file could be
  // created.
  static int createunique(const ZtString& dir, ZtString& path);

  ZT_PACK_FIELDS(ZtFile, ZtPack)

 private:
  ZtString m_name;
  ZtString m_source;
  ZtString m_data;
};

// The process-wide counter of temporary-file names: answers its value and
// advances it.  Every generator of unique names in the process draws from
// it, so no two of them hand out the same number.
unsigned int zt_unique_next();

#endif
