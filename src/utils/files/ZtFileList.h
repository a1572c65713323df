#ifndef ZT_FILE_LIST_H
#define ZT_FILE_LIST_H

#include "utils/files/ZtFile.h"
#include "utils/record/ZtList.h"

// The list of file records that a file request returns.  Owns its files.
class ZtFileList : public ZtList<ZtFile> {
 public:
  ZT_RECORD(FileList)
};

#endif
