#ifndef ZT_LOG_LIST_H
#define ZT_LOG_LIST_H

#include "common/farm/ZtLog.h"
#include "utils/record/ZtList.h"

class ZtCommand;

// Logs in order (record type 37, XML "log_list"): the count under tag 1,
// one nested log per element under tag 10; XML: one "item" element each.
// Clearing or destroying the list deletes its logs.
class ZtLogList : public ZtList<ZtLog> {
 public:
  ZtLogList();
  ZtLogList(const ZtLogList& o);
  ZtLogList& operator=(const ZtLogList& o);
  ~ZtLogList() override;

  ZT_RECORD(LogList)

  // Appends one log of that type per work id of the command that has a
  // name (loaded by work name), then one per job id (loaded by instance; a
  // subid below 0 reads instance 0).  The command's filters "pos" and "len"
  // (first field, decimal; the last such filter wins) give the position and
  // the length, which counts bytes for a job id and lines for a work id.
  // When maxlen > 0, len is held to maxlen + 1, and a log whose text came
  // back longer than maxlen bytes gets "\n" + note + "\n" appended.
  void load(const ZtString& dir, ZtCommand& command, ZtString note, int maxlen, int type);
  // The same with no note and no length limit.
  void load(const ZtString& dir, ZtCommand& command, int type);
  // Appends the whole log of that type of every instance that has one in
  // the job's log folder (named jobid, a character, the instance, a
  // character, the type's extension), in the order the folder lists them.
  void load(const ZtString& dir, int jobid, int type);
};

#endif
