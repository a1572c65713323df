#ifndef ZT_BUMP_COMMAND_H
#define ZT_BUMP_COMMAND_H

#include "common/job/ZtCommand.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtFieldTable.h"

// A command that moves jobs to the top or the bottom of the queue (record
// type 69, XML "bump_command").  The client API fills one from a plain
// command (ZtCommand::copy, which leaves diff and direction as they are)
// and sets the direction.
//
// Record form: the command's items, then diff (tag 10, int; XML "diff")
// and direction (11, int; "direction").  Both forms read diff and
// direction back.
class ZtBumpCommand : public ZtCommand {
 public:
  // A default command; diff 0 and direction 0 (neither top nor bottom).
  ZtBumpCommand();
  ~ZtBumpCommand() override;

  int diff() const { return m_diff; }
  void diff(int n) { m_diff = n; }
  // 1 top, 2 bottom.
  int direction() const { return m_direction; }
  void direction(int d) { m_direction = d; }
  // "top" for 1, "bottom" for 2, the empty text otherwise.
  ZtString directionstring() const;

  ZT_RECORD(BumpCommand)
  ZT_PACK_FIELDS(ZtBumpCommand, ZtCommand)

 private:
  int m_diff;
  int m_direction;
};

#endif
