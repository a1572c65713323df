#ifndef ZT_ARCHIVE_H
#define ZT_ARCHIVE_H

#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

// Record archive files: exactly the binary form (pack) or the XML form
// (packXML) of one record, nothing before or after.  Nothing is logged;
// a refused XML form leaves its error in ZtPack::xmlError().
class ZtArchive {
 public:
  // Writes the record's binary form to path (created or truncated).
  // Answers the number of bytes, or 0 when the file cannot be opened or the
  // record cannot be packed, or any write, the flush or the close fails.
  // The record is encoded first: when it cannot be, the file is not opened
  // and an existing one stays as it was.
  // When the encoding holds secrets (ZtPack::_holdsSecret) the file's mode
  // is set to 0600 before anything is written; when that fails nothing is
  // written and 0 is answered.
  // The record's buffer is released afterwards.
  static int archive(ZtPack& record, const ZtString& path);
  // The same with the XML form, which refuses texts that XML cannot carry
  // (see ZtPack.h): then 0, nothing written, and ZtPack::xmlError() names
  // the field.
  static int archiveXML(ZtPack& record, const ZtString& path);

  // Decodes the record, in place, from a binary archive.  Answers the
  // file's length, or 0 when path is not a readable regular file or the
  // decoder answers non-zero (too short, bad version word, no items).
  static int recover(ZtPack& record, const ZtString& path);
  // Decodes the record from an XML archive enclosed in one "<pack>"
  // element.  Answers the length of the enclosed text (the file's length
  // plus 15), or 0 as recover does.
  static int recoverXML(ZtPack& record, const ZtString& path);
};

#endif
