#ifndef ZT_WHOLE_FILE_H
#define ZT_WHOLE_FILE_H

#include <cstddef>
#include <string>

// The library's one reader of a whole file into memory, for the small
// files it is handed by path (credentials, certificates, lists kept
// beside the state, job logs): bounded in size, with a reason in plain
// words when the file is not taken.

// What a file must be to be read whole.
struct ZtWholeFileRules {
  // The most bytes taken; a file that holds more (or grows past it while
  // it is read) is refused, and no byte past the bound is read.
  std::size_t maxBytes = 1 << 20;
  // Refuse a file that its group or others may read or write (a secret).
  bool ownerOnly = false;
};

// How a read ended.
enum class ZtWholeFileRead {
  Read,     // out holds the whole content
  Missing,  // there is no file by that name (why says so)
  Refused,  // the file exists but was not taken (why says why)
};

// Reads the regular file at path into out (emptied first).  A path that
// names anything else (a folder, a FIFO, a device) is refused without
// waiting on it.  The file's size when it was opened is only a hint: a
// file that grows or shrinks meanwhile is read to its end, up to the
// bound.  On any result but Read, out is empty and why reads "PATH:
// reason".
ZtWholeFileRead zt_read_whole_file(const std::string& path, std::string& out, std::string& why,
                                   const ZtWholeFileRules& rules = ZtWholeFileRules());

#endif
