/*
 * Checks the message tag table and the command table from ZtMessageTags.h against lists written
 * out by hand in this file. Rows of kZtMessageTags are compared index by index with kWire, and
 * zt_message_tag must find each one by its tag, so both lists must keep the same rows in the same
 * order. Further tests require unique tags and names in strictly ascending order, a reply column
 * that is a sentinel or a record known to zt_record_xml, and pinned reply and peer values for a
 * few rows. The command rows are matched the same way, column by column, along with the zt_command
 * and zt_served_job_or_work_command lookups.
 */
#include "common/messaging/ZtMessageTags.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

// Apart from the other test files compiled in the same batch.
namespace zt_message_tags_test {

namespace {

// The tags as peers read them off the wire, written out by hand.
struct WireTag {
  // The number carried on the wire.
  int tag;
  // The constant's spelling, which the table's name column must match exactly.
  const char* name;
};
// Ascending by tag and with gaps, such as 2 and 6; the header table must hold the same rows in
// this same order, because the first test compares them index by index.
const WireTag kWire[] = {
    {0, "ZT_MSG_NONE"},
    {1, "ZT_MSG_ACK"},
    {3, "ZT_MSG_NAK"},
    {4, "ZT_MSG_ERROR"},
    {5, "ZT_MSG_REJECTED"},
    {7, "ZT_MSG_REDIRECT"},
    {100, "ZT_MSG_JOB_INFO"},
    {101, "ZT_MSG_HOST_INFO"},
    {103, "ZT_MSG_HISTORY"},
    {104, "ZT_MSG_STDOUT_LOG"},
    {105, "ZT_MSG_STDERR_LOG"},
    {106, "ZT_MSG_QUEUE_SUMMARY"},
    {107, "ZT_MSG_TIME"},
    {108, "ZT_MSG_ASSIGNMENT_INFO"},
    {109, "ZT_MSG_FARM_INFO"},
    {110, "ZT_MSG_STATS"},
    {111, "ZT_MSG_CONFIG"},
    {112, "ZT_MSG_DUTY_INFO"},
    {115, "ZT_MSG_QUEUE_TALLY"},
    {117, "ZT_MSG_IS_ADMIN"},
    {200, "ZT_MSG_SUBMIT"},
    {201, "ZT_COMMAND_REMOVE_JOB"},
    {203, "ZT_MSG_SHUTDOWN_ORDER"},
    {206, "ZT_MSG_REPORT_JOB"},
    {207, "ZT_COMMAND_KILL_JOB"},
    {208, "ZT_COMMAND_INTERRUPT_JOB"},
    {209, "ZT_COMMAND_PREEMPT_JOB"},
    {210, "ZT_COMMAND_BLOCK_JOB"},
    {211, "ZT_COMMAND_MODIFY_JOB"},
    {215, "ZT_COMMAND_UNBLOCK_JOB"},
    {216, "ZT_COMMAND_SUSPEND_JOB"},
    {217, "ZT_COMMAND_RESUME_JOB"},
    {219, "ZT_COMMAND_REQUEUE_JOB"},
    {220, "ZT_COMMAND_RETRY_JOB"},
    {221, "ZT_COMMAND_RESUBMIT_JOB"},
    {223, "ZT_COMMAND_BUMP_JOB"},
    {224, "ZT_COMMAND_MIGRATE_JOB"},
    {225, "ZT_COMMAND_SHOVE_JOB"},
    {226, "ZT_COMMAND_FAIL_JOB"},
    {227, "ZT_COMMAND_RETIRE_JOB"},
    {231, "ZT_COMMAND_RESET_JOB"},
    {232, "ZT_MSG_SUBMIT_FLAGGED"},
    {290, "ZT_COMMAND_TOP_JOB"},
    {291, "ZT_COMMAND_BOTTOM_JOB"},
    {400, "ZT_MSG_PING"},
    {401, "ZT_MSG_FIND_SUPERVISOR"},
    {402, "ZT_MSG_JOIN_DOMAIN"},
    {600, "ZT_MSG_REQUEST_WORK"},
    {602, "ZT_MSG_REPORT_WORK"},
    {604, "ZT_COMMAND_RETRY_WORK"},
    {605, "ZT_COMMAND_KILL_WORK"},
    {606, "ZT_COMMAND_INTERRUPT_WORK"},
    {607, "ZT_COMMAND_PREEMPT_WORK"},
    {608, "ZT_COMMAND_BLOCK_WORK"},
    {609, "ZT_COMMAND_MODIFY_WORK"},
    {610, "ZT_COMMAND_UNBLOCK_WORK"},
    {611, "ZT_COMMAND_SUSPEND_WORK"},
    {612, "ZT_COMMAND_RESUME_WORK"},
    {613, "ZT_COMMAND_REQUEUE_WORK"},
    {614, "ZT_COMMAND_COMPLETE_WORK"},
    {615, "ZT_COMMAND_RETIRE_WORK"},
    {801, "ZT_MSG_SUBMIT_CALLBACK"},
    {802, "ZT_COMMAND_REMOVE_CALLBACK"},
    {803, "ZT_MSG_TRIGGER"},
    {900, "ZT_MSG_GET_VARIABLE"},
    {901, "ZT_MSG_SET_VARIABLE"},
    {902, "ZT_MSG_DELETE_VARIABLE"},
    {1000, "ZT_MSG_PERMISSIONS"},
    {1001, "ZT_MSG_WORKER_DELETE"},
    {1002, "ZT_MSG_JOB_ORDER"},
    {1003, "ZT_MSG_HOST_ORDER"},
    {1004, "ZT_MSG_SEND_WORKER_CONFIG"},
    {1008, "ZT_MSG_USERS"},
    {1010, "ZT_MSG_WORKER_UPDATE_VARS"},
    {1011, "ZT_MSG_UPDATE_PASSWORD"},
    {1014, "ZT_MSG_UPDATE_RESOURCE"},
    {1019, "ZT_MSG_WORKER_QUEUE"},
    {1020, "ZT_MSG_RESOURCE_INFO"},
    {1022, "ZT_MSG_SUPERVISOR_MODE"},
    {1025, "ZT_MSG_ADMIN_COMMAND"},
    {1026, "ZT_MSG_WORKER_LOCK"},
    {1030, "ZT_MSG_WORKER_REBOOT"},
    {1031, "ZT_MSG_WORKER_SHUTDOWN"},
    {1032, "ZT_MSG_CHECK_PASSWORD"},
    {1033, "ZT_MSG_WORKER_UPDATE_PROPERTIES"},
    {1034, "ZT_MSG_WORKER_UPDATE_RESOURCES"},
    {1035, "ZT_MSG_SUPERVISOR_INFO"},
    {1038, "ZT_MSG_WORKER_UNDELETE"},
    {1040, "ZT_MSG_ADMIN_ORDER"},
    {1051, "ZT_MSG_WORKER_DELETE_PROPERTIES"},
    {1052, "ZT_MSG_WORKER_DELETE_RESOURCES"},
    {1100, "ZT_MSG_SUBMIT_OBJECT"},
    {1101, "ZT_MSG_POST"},
    {1102, "ZT_MSG_REMOVE_POST"},
    {1104, "ZT_MSG_TEXT"},
    {1201, "ZT_MSG_SUBSCRIPTION"},
    {1401, "ZT_MSG_GET_FILES"},
    {1403, "ZT_MSG_LIST_FILES"},
    {1501, "ZT_MSG_GET_PREFERENCES"},
    {1502, "ZT_MSG_SET_PREFERENCE"},
    {1503, "ZT_MSG_DELETE_PREFERENCE"},
    {1600, "ZT_MSG_WEB_LOGIN"},
};

TEST(ZtMessageTags, EveryRowMatchesTheWireList) {
  // Asserted first, so that a length mismatch stops the test before the loop indexes past the end
  // of either table.
  ASSERT_EQ(std::size(kZtMessageTags), std::size(kWire));
  for (size_t i = 0; i < std::size(kWire); ++i) {
    SCOPED_TRACE(kWire[i].name);
    EXPECT_EQ(kZtMessageTags[i].tag, kWire[i].tag);
    EXPECT_STREQ(kZtMessageTags[i].name, kWire[i].name);
    // Each listed tag looked up by number must give back a row with the same name.
    const ZtMessageTagRow* row = zt_message_tag(kWire[i].tag);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->name, kWire[i].name);
  }
}

TEST(ZtMessageTags, NoTwoRowsShareATagOrAName) {
  std::set<int> tags;
  std::set<std::string> names;
  // Starting below zero lets the first tag, 0, pass the strictly-greater check.
  int previous = -1;
  for (const ZtMessageTagRow& r : kZtMessageTags) {
    SCOPED_TRACE(r.name);
    // insert returns false in second when the value is already present, so a duplicate fails here.
    EXPECT_TRUE(tags.insert(r.tag).second);
    EXPECT_TRUE(names.insert(r.name).second);
    EXPECT_GT(r.tag, previous) << "rows are kept in tag order";
    previous = r.tag;
  }
  // Tag 2 falls in the gap between ZT_MSG_ACK and ZT_MSG_NAK, and -1 is below every tag; both give
  // null.
  EXPECT_EQ(zt_message_tag(2), nullptr);
  EXPECT_EQ(zt_message_tag(-1), nullptr);
}

// A reply that names a record must be one that zt_record_xml knows, that is, one for which it
// gives a non-null name.
TEST(ZtMessageTags, ReplyContentIsNoneVariesOrAContentRecord) {
  for (const ZtMessageTagRow& r : kZtMessageTags) {
    SCOPED_TRACE(r.name);
    // The two sentinels name no record, so they are not looked up.
    if (r.reply == ZT_CONTENT_NONE || r.reply == ZT_CONTENT_VARIES) continue;
    EXPECT_NE(zt_record_xml(r.reply), nullptr) << r.reply;
  }
}

// A few rows whose columns the exchanges rely on.
TEST(ZtMessageTags, ColumnsOfChosenRows) {
  // reply is an int because it may hold ZT_CONTENT_NONE as well as a record number.
  struct Case {
    int tag;
    int reply;
    ZtTagPeer peer;
  };
  // The kill and top commands share a reply but differ in peer: top is Unsent.
  const Case kCases[] = {
      {ZT_MSG_REDIRECT, 63, ZtTagPeer::Reply},
      {ZT_MSG_TIME, 33, ZtTagPeer::Supervisor},
      {ZT_MSG_JOB_ORDER, 5, ZtTagPeer::Supervisor},
      {ZT_COMMAND_KILL_JOB, 188, ZtTagPeer::Supervisor},
      {ZT_COMMAND_TOP_JOB, 188, ZtTagPeer::Unsent},
      {ZT_MSG_ASSIGNMENT_INFO, 26, ZtTagPeer::Worker},
      {ZT_MSG_REQUEST_WORK, 14, ZtTagPeer::SubSupervisor},
      {ZT_MSG_TEXT, ZT_CONTENT_NONE, ZtTagPeer::Mediator},
  };
  // The row is checked for null before SCOPED_TRACE, since the trace reads row->name.
  for (const Case& c : kCases) {
    const ZtMessageTagRow* row = zt_message_tag(c.tag);
    ASSERT_NE(row, nullptr) << c.tag;
    SCOPED_TRACE(row->name);
    EXPECT_EQ(row->reply, c.reply);
    EXPECT_EQ(row->peer, c.peer);
  }
}

// Pinned at 530; a new message in the message tests carries the same version.
TEST(ZtMessageTags, ProtocolVersion) { EXPECT_EQ(ZT_MSG_VERSION, 530); }

// The command rows, written out by hand: the codes the API's command sender
// takes, the named function of each, what their ids name, and the verbs
// users are offered.
TEST(ZtMessageTags, CommandRows) {
  using T = ZtCommandTargets;
  using C = ZtCommandCall;
  // One entry for each command row, in the table's order.
  struct Command {
    int tag;
    // What the command's ids name: jobs, work items or callbacks.
    T targets;
    // The form in which the command's function takes its arguments: Ids, Modify, Bump or None.
    C call;
    // Null where the command has no named function.
    const char* function;
    // Null where users are offered no verb; help text must then be absent as well.
    const char* verb;
    const char* python;
  };
  // Every entry here has both targets and a call form; only 221 (resubmit) answers with new jobs.
  const Command kCommands[] = {
      {201, T::Jobs, C::Ids, "ztremove", "remove", "remove"},
      {207, T::Jobs, C::Ids, "ztkill", "kill", "kill"},
      {208, T::Jobs, C::Ids, "ztinterrupt", nullptr, nullptr},
      {209, T::Jobs, C::Ids, "ztpreempt", nullptr, nullptr},
      {210, T::Jobs, C::Ids, "ztblock", "hold", "hold"},
      {211, T::Jobs, C::Modify, "ztmodify", "priority", "set_priority"},
      {215, T::Jobs, C::Ids, "ztunblock", "release", "release"},
      {216, T::Jobs, C::Ids, "ztsuspend", "pause", "pause"},
      {217, T::Jobs, C::Ids, "ztresume", "resume", "resume"},
      {219, T::Jobs, C::Ids, "ztrequeue", nullptr, nullptr},
      {220, T::Jobs, C::Ids, "ztretry", "retry", "retry"},
      {221, T::Jobs, C::None, nullptr, "resubmit", "resubmit"},
      {223, T::Jobs, C::None, nullptr, nullptr, nullptr},
      {224, T::Jobs, C::Ids, "ztmigrate", nullptr, nullptr},
      {225, T::Jobs, C::Ids, "ztshove", nullptr, nullptr},
      {226, T::Jobs, C::None, nullptr, nullptr, nullptr},
      {227, T::Jobs, C::Ids, "ztretire", nullptr, nullptr},
      {231, T::Jobs, C::Ids, "ztreset", nullptr, nullptr},
      {290, T::Jobs, C::Bump, "zttop", "top", "top"},
      {291, T::Jobs, C::Bump, "ztbottom", "bottom", "bottom"},
      {604, T::Work, C::Ids, "ztretrywork", "retry", "retry_items"},
      {605, T::Work, C::Ids, "ztkillwork", nullptr, nullptr},
      {606, T::Work, C::None, nullptr, nullptr, nullptr},
      {607, T::Work, C::None, nullptr, nullptr, nullptr},
      {608, T::Work, C::Ids, "ztblockwork", nullptr, nullptr},
      {609, T::Work, C::None, nullptr, nullptr, nullptr},
      {610, T::Work, C::Ids, "ztunblockwork", nullptr, nullptr},
      {611, T::Work, C::None, nullptr, nullptr, nullptr},
      {612, T::Work, C::None, nullptr, nullptr, nullptr},
      {613, T::Work, C::Ids, "ztrequeuework", nullptr, nullptr},
      {614, T::Work, C::Ids, "ztcompletework", nullptr, nullptr},
      {615, T::Work, C::Ids, "ztretirework", nullptr, nullptr},
      {802, T::Callbacks, C::Ids, "ztremovecallback", nullptr, nullptr},
  };
  // Treats two nulls as equal and null against text as different before comparing text, since
  // building a std::string from null is undefined.
  auto same = [](const char* a, const char* b) { return a == b || (a && b && std::string(a) == b); };
  // Asserted first for the same reason as the wire list: the loop indexes both tables.
  ASSERT_EQ(std::size(kZtCommands), std::size(kCommands));
  for (size_t i = 0; i < std::size(kCommands); ++i) {
    const Command& c = kCommands[i];
    const ZtCommandRow& r = kZtCommands[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.tag, c.tag);
    // zt_command must return the address of this very row of kZtCommands.
    EXPECT_EQ(zt_command(c.tag), &r);
    EXPECT_EQ(r.targets, c.targets);
    EXPECT_EQ(r.call, c.call);
    EXPECT_TRUE(same(r.function, c.function)) << (r.function ? r.function : "null");
    EXPECT_TRUE(same(r.verb, c.verb)) << (r.verb ? r.verb : "null");
    EXPECT_TRUE(same(r.python, c.python)) << (r.python ? r.python : "null");
    // Help text exists exactly when a verb is offered.
    EXPECT_EQ(r.help != nullptr, c.verb != nullptr);
    // Resubmit, 221, answers with the jobs it creates; every other command answers with the ones
    // it acted on.
    EXPECT_EQ(r.answer, c.tag == 221 ? ZtCommandAnswer::NewJobs : ZtCommandAnswer::ActedOn);
    // Every command is answered with a result.
    EXPECT_EQ(zt_message_tag(c.tag)->reply, static_cast<int>(ZtType::Result));
    // What a supervisor serves under the command's own tag.
    EXPECT_EQ(zt_served_job_or_work_command(r), c.targets != T::Callbacks && c.tag != 290 && c.tag != 291);
  }
  // Tags of plain messages such as ZT_MSG_SUBMIT, and 0, have no command row.
  EXPECT_EQ(zt_command(ZT_MSG_SUBMIT), nullptr);
  EXPECT_EQ(zt_command(0), nullptr);
}

}  // namespace

}  // namespace zt_message_tags_test
