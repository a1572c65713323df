#ifndef ZT_MESSAGE_TAGS_H
#define ZT_MESSAGE_TAGS_H

#include "utils/record/ZtRecordTypes.h"

// Every message tag of the library, in one list: the reply tags, the
// requests of the messaging layer, the API's requests and command codes
// (a command's code is its tag) and what the supervisor sends to a client
// waiting for a trigger.
//
//   X(NAME, tag, reply content, peer)
//   C(NAME, tag, reply content, peer, targets, call, function, answer, verb, python, help)
//
//   NAME           the constant; #NAME is its name in tables and tests
//   tag            the number written in the message's tag item
//   reply content  the record type the answer carries: a ZtType number,
//                  ZT_CONTENT_NONE when the answer carries nothing the
//                  caller reads, ZT_CONTENT_VARIES when it depends on the
//                  peer or the request (for a reply tag: the content that
//                  tag itself carries)
//   peer           who serves the request (ZtTagPeer); Reply for the tags
//                  that answer a request
//
// C rows are the commands: a ZtCommand (or a record derived from it) that
// names jobs, work items or callbacks, answered with a ZtResult.  Their
// further columns are what the API, the supervisor and the users' tools
// (zt, zeft) take from them:
//
//   targets   what the command's ids name (ZtCommandTargets)
//   call      the API's named function for it (ZtCommandCall): None, or
//             Ids (the command sent as it is), Modify (a ZtModifyCommand)
//             or Bump (a bump command of the row's direction)
//   function  that function's name; _ when call is None
//   answer    what the ids of the result are (ZtCommandAnswer): those the
//             supervisor acted on, or the ids of new jobs
//   verb      the command's name for users (zt's subcommand): a text, or
//             nullptr for a command users are not offered; two rows of one
//             verb are one subcommand (retry of jobs and of work items)
//   python    zeft's method name; nullptr when verb is
//   help      what the command does, one phrase (zt's help, zeft's
//             docstring); nullptr when verb is
//
// A new command is its C row; the supervisor then acts on it (ztfarm:
// its transition), and zt, zeft and the API's checks take it from here.
//
// Tags are written to the wire and read by supervisors, workers and job
// processes of every version: never renumber, never reuse a number, not
// even one whose request is gone.  Rows are kept in tag order.
//
// The record types come from utils/record/ZtRecordTypes.h, the lowest
// layer; this header includes nothing else, so that the messaging layer
// and the API both take their tags from it.

// The reply content column's two values that are not record types.
constexpr int ZT_CONTENT_NONE = 0;
constexpr int ZT_CONTENT_VARIES = -1;

// Who serves a tag.
enum class ZtTagPeer {
  Reply,               // an answer, from whichever peer was asked
  Supervisor,          // the supervisor (converseSupervisor)
  Worker,              // a worker (converseWorker)
  SupervisorOrWorker,  // both serve it, each with its own answer
  SubSupervisor,       // the job's sub-supervisor, which hands out work
  Mediator,            // a client waiting for a trigger (ZtMediator)
  Unsent,              // a command code that travels under another tag
};

// What a command's ids name.
enum class ZtCommandTargets { Jobs, Work, Callbacks };

// The API's named function of a command, and how it sends the command.
enum class ZtCommandCall {
  None,    // no function of its own: ztcommand(code, ...) sends it
  Ids,     // the command as it is, with the code as its action and tag
  Modify,  // a ZtModifyCommand with tag 211: new values and their fields
  Bump,    // a bump command with tag 223; top (290) direction 1, bottom 2
};

// What the ids of a command's result are.
enum class ZtCommandAnswer {
  ActedOn,  // the jobs, items or callbacks the supervisor acted on
  NewJobs,  // the jobs the command made, one for each job it named
};

#define ZT_MESSAGE_TAGS(X, C)                                                                \
  /* --- replies */                                                                         \
  X(ZT_MSG_NONE, 0, ZT_CONTENT_NONE, Reply)         /* the server will not serve it */      \
  X(ZT_MSG_ACK, 1, ZT_CONTENT_VARIES, Reply)        /* as the request defines */            \
  X(ZT_MSG_NAK, 3, ZT_CONTENT_VARIES, Reply)        /* refused */                           \
  X(ZT_MSG_ERROR, 4, ZT_CONTENT_VARIES, Reply)      /* failed: ZtOldError or ZtError */     \
  X(ZT_MSG_REJECTED, 5, ZT_CONTENT_NONE, Reply)     /* at the connection limit */           \
  X(ZT_MSG_REDIRECT, 7, ZtType::Hostname, Reply)    /* ask the supervisor it names */       \
  /* --- queries */                                                                         \
  X(ZT_MSG_JOB_INFO, 100, ZT_CONTENT_VARIES, SupervisorOrWorker) /* jobs; an assignment */  \
  X(ZT_MSG_HOST_INFO, 101, ZT_CONTENT_VARIES, SupervisorOrWorker) /* hosts; a host */       \
  X(ZT_MSG_HISTORY, 103, ZtType::HistoryList, Supervisor)                                   \
  X(ZT_MSG_STDOUT_LOG, 104, ZtType::LogList, Supervisor)                                    \
  X(ZT_MSG_STDERR_LOG, 105, ZtType::LogList, Supervisor)                                    \
  X(ZT_MSG_QUEUE_SUMMARY, 106, ZtType::DataTableList, Supervisor)                           \
  X(ZT_MSG_TIME, 107, ZtType::Time, Supervisor)                                             \
  X(ZT_MSG_ASSIGNMENT_INFO, 108, ZtType::AssignmentList, Worker)                            \
  X(ZT_MSG_FARM_INFO, 109, ZtType::StringList, Supervisor)                                  \
  X(ZT_MSG_STATS, 110, ZtType::LogList, Supervisor)                                         \
  X(ZT_MSG_CONFIG, 111, ZtType::Config, SupervisorOrWorker)                                 \
  X(ZT_MSG_DUTY_INFO, 112, ZtType::DutyList, Supervisor)                                    \
  X(ZT_MSG_QUEUE_TALLY, 115, ZtType::DataTableList, Supervisor)                             \
  X(ZT_MSG_IS_ADMIN, 117, ZtType::Value, Supervisor)                                        \
  /* --- submission, job commands and the job process */                                    \
  X(ZT_MSG_SUBMIT, 200, ZtType::JobList, Supervisor)                                        \
  C(ZT_COMMAND_REMOVE_JOB, 201, ZtType::Result, Supervisor, Jobs, Ids, ztremove, ActedOn, "remove", "remove", "remove the jobs (a running one is killed first)") \
  X(ZT_MSG_SHUTDOWN_ORDER, 203, ZT_CONTENT_NONE, Reply) /* the job process must end */      \
  X(ZT_MSG_REPORT_JOB, 206, ZT_CONTENT_NONE, Worker)                                        \
  C(ZT_COMMAND_KILL_JOB, 207, ZtType::Result, Supervisor, Jobs, Ids, ztkill, ActedOn, "kill", "kill", "kill the jobs: their running work ends at once, the rest never runs") \
  C(ZT_COMMAND_INTERRUPT_JOB, 208, ZtType::Result, Supervisor, Jobs, Ids, ztinterrupt, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_PREEMPT_JOB, 209, ZtType::Result, Supervisor, Jobs, Ids, ztpreempt, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_BLOCK_JOB, 210, ZtType::Result, Supervisor, Jobs, Ids, ztblock, ActedOn, "hold", "hold", "hold the jobs: none of their work starts until they are released (running work finishes)") \
  C(ZT_COMMAND_MODIFY_JOB, 211, ZtType::Result, Supervisor, Jobs, Modify, ztmodify, ActedOn, "priority", "set_priority", "give the jobs a new priority: ztfarm runs smaller numbers first (0 before 50)") \
  C(ZT_COMMAND_UNBLOCK_JOB, 215, ZtType::Result, Supervisor, Jobs, Ids, ztunblock, ActedOn, "release", "release", "release held jobs, and jobs that wait for others, into the queue") \
  C(ZT_COMMAND_SUSPEND_JOB, 216, ZtType::Result, Supervisor, Jobs, Ids, ztsuspend, ActedOn, "pause", "pause", "pause the jobs: none of their work starts until they are resumed") \
  C(ZT_COMMAND_RESUME_JOB, 217, ZtType::Result, Supervisor, Jobs, Ids, ztresume, ActedOn, "resume", "resume", "resume paused jobs") \
  C(ZT_COMMAND_REQUEUE_JOB, 219, ZtType::Result, Supervisor, Jobs, Ids, ztrequeue, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_RETRY_JOB, 220, ZtType::Result, Supervisor, Jobs, Ids, ztretry, ActedOn, "retry", "retry", "run the failed and killed work of the jobs again") \
  C(ZT_COMMAND_RESUBMIT_JOB, 221, ZtType::Result, Supervisor, Jobs, None, _, NewJobs, "resubmit", "resubmit", "submit the jobs again, as they were submitted, as new jobs") \
  C(ZT_COMMAND_BUMP_JOB, 223, ZtType::Result, Supervisor, Jobs, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_MIGRATE_JOB, 224, ZtType::Result, Supervisor, Jobs, Ids, ztmigrate, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_SHOVE_JOB, 225, ZtType::Result, Supervisor, Jobs, Ids, ztshove, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_FAIL_JOB, 226, ZtType::Result, Supervisor, Jobs, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_RETIRE_JOB, 227, ZtType::Result, Supervisor, Jobs, Ids, ztretire, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_RESET_JOB, 231, ZtType::Result, Supervisor, Jobs, Ids, ztreset, ActedOn, nullptr, nullptr, nullptr) \
  X(ZT_MSG_SUBMIT_FLAGGED, 232, ZtType::JobList, Supervisor)                                \
  /* top and bottom travel as ZT_COMMAND_BUMP_JOB with a bump command */                   \
  C(ZT_COMMAND_TOP_JOB, 290, ZtType::Result, Unsent, Jobs, Bump, zttop, ActedOn, "top", "top", "move the jobs before every other job still to run") \
  C(ZT_COMMAND_BOTTOM_JOB, 291, ZtType::Result, Unsent, Jobs, Bump, ztbottom, ActedOn, "bottom", "bottom", "move the jobs after every other job still to run") \
  /* --- pings and domains */                                                               \
  X(ZT_MSG_PING, 400, ZT_CONTENT_VARIES, SupervisorOrWorker) /* none, ZtOldError, ZtIntro */ \
  X(ZT_MSG_FIND_SUPERVISOR, 401, ZtType::Domain, Supervisor) /* a broadcast */              \
  X(ZT_MSG_JOIN_DOMAIN, 402, ZtType::Domain, Supervisor)                                    \
  /* --- work */                                                                            \
  X(ZT_MSG_REQUEST_WORK, 600, ZtType::Work, SubSupervisor)                                  \
  X(ZT_MSG_REPORT_WORK, 602, ZT_CONTENT_NONE, SubSupervisor) /* then the local worker */    \
  C(ZT_COMMAND_RETRY_WORK, 604, ZtType::Result, Supervisor, Work, Ids, ztretrywork, ActedOn, "retry", "retry_items", "run the failed and killed work items named again") \
  C(ZT_COMMAND_KILL_WORK, 605, ZtType::Result, Supervisor, Work, Ids, ztkillwork, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_INTERRUPT_WORK, 606, ZtType::Result, Supervisor, Work, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_PREEMPT_WORK, 607, ZtType::Result, Supervisor, Work, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_BLOCK_WORK, 608, ZtType::Result, Supervisor, Work, Ids, ztblockwork, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_MODIFY_WORK, 609, ZtType::Result, Supervisor, Work, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_UNBLOCK_WORK, 610, ZtType::Result, Supervisor, Work, Ids, ztunblockwork, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_SUSPEND_WORK, 611, ZtType::Result, Supervisor, Work, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_RESUME_WORK, 612, ZtType::Result, Supervisor, Work, None, _, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_REQUEUE_WORK, 613, ZtType::Result, Supervisor, Work, Ids, ztrequeuework, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_COMPLETE_WORK, 614, ZtType::Result, Supervisor, Work, Ids, ztcompletework, ActedOn, nullptr, nullptr, nullptr) \
  C(ZT_COMMAND_RETIRE_WORK, 615, ZtType::Result, Supervisor, Work, Ids, ztretirework, ActedOn, nullptr, nullptr, nullptr) \
  /* --- callbacks and triggers */                                                          \
  X(ZT_MSG_SUBMIT_CALLBACK, 801, ZtType::CallbackList, Supervisor)                          \
  C(ZT_COMMAND_REMOVE_CALLBACK, 802, ZtType::Result, Supervisor, Callbacks, Ids, ztremovecallback, ActedOn, nullptr, nullptr, nullptr) \
  X(ZT_MSG_TRIGGER, 803, ZT_CONTENT_NONE, Supervisor)                                       \
  /* --- job variables (job and global at the supervisor, host and scoped at the worker) */ \
  X(ZT_MSG_GET_VARIABLE, 900, ZtType::Variable, SupervisorOrWorker)                         \
  X(ZT_MSG_SET_VARIABLE, 901, ZT_CONTENT_NONE, SupervisorOrWorker)                          \
  X(ZT_MSG_DELETE_VARIABLE, 902, ZT_CONTENT_NONE, Supervisor)                               \
  /* --- administration and configuration */                                                \
  X(ZT_MSG_PERMISSIONS, 1000, ZT_CONTENT_NONE, Supervisor)                                  \
  X(ZT_MSG_WORKER_DELETE, 1001, ZT_CONTENT_NONE, Supervisor)                                \
  X(ZT_MSG_JOB_ORDER, 1002, ZtType::JobList, Supervisor)                                    \
  X(ZT_MSG_HOST_ORDER, 1003, ZtType::HostList, Supervisor)                                  \
  X(ZT_MSG_SEND_WORKER_CONFIG, 1004, ZT_CONTENT_NONE, Supervisor)                           \
  X(ZT_MSG_USERS, 1008, ZtType::AccessList, Supervisor)                                     \
  X(ZT_MSG_WORKER_UPDATE_VARS, 1010, ZT_CONTENT_NONE, Worker)                               \
  X(ZT_MSG_UPDATE_PASSWORD, 1011, ZT_CONTENT_NONE, Supervisor)                              \
  X(ZT_MSG_UPDATE_RESOURCE, 1014, ZT_CONTENT_NONE, Supervisor)                              \
  X(ZT_MSG_WORKER_QUEUE, 1019, ZtType::Result, Supervisor)                                  \
  X(ZT_MSG_RESOURCE_INFO, 1020, ZtType::ResourceList, Supervisor)                           \
  X(ZT_MSG_SUPERVISOR_MODE, 1022, ZT_CONTENT_NONE, Supervisor)                              \
  X(ZT_MSG_ADMIN_COMMAND, 1025, ZT_CONTENT_NONE, Supervisor)                                \
  /* worker orders: a ZtResult, or a ZtHostnameList from an older supervisor */             \
  X(ZT_MSG_WORKER_LOCK, 1026, ZtType::Result, Supervisor)                                   \
  X(ZT_MSG_WORKER_REBOOT, 1030, ZtType::Result, Supervisor)                                 \
  X(ZT_MSG_WORKER_SHUTDOWN, 1031, ZtType::Result, Supervisor)                               \
  X(ZT_MSG_CHECK_PASSWORD, 1032, ZT_CONTENT_NONE, Supervisor)                               \
  X(ZT_MSG_WORKER_UPDATE_PROPERTIES, 1033, ZT_CONTENT_NONE, Worker)                         \
  X(ZT_MSG_WORKER_UPDATE_RESOURCES, 1034, ZT_CONTENT_NONE, Worker)                          \
  X(ZT_MSG_SUPERVISOR_INFO, 1035, ZtType::SupeList, Supervisor)                             \
  X(ZT_MSG_WORKER_UNDELETE, 1038, ZT_CONTENT_NONE, Supervisor)                              \
  X(ZT_MSG_ADMIN_ORDER, 1040, ZtType::AdminResult, Supervisor) /* or a ZtResult */          \
  X(ZT_MSG_WORKER_DELETE_PROPERTIES, 1051, ZT_CONTENT_NONE, Worker)                         \
  X(ZT_MSG_WORKER_DELETE_RESOURCES, 1052, ZT_CONTENT_NONE, Worker)                          \
  /* --- objects and posts; 1101, 1104 and 1201 go from the supervisor to a waiting client */ \
  X(ZT_MSG_SUBMIT_OBJECT, 1100, ZT_CONTENT_VARIES, Supervisor) /* a graph; none for posts */ \
  X(ZT_MSG_POST, 1101, ZT_CONTENT_NONE, Mediator)               /* content a ZtPost */      \
  X(ZT_MSG_REMOVE_POST, 1102, ZT_CONTENT_NONE, Supervisor)                                  \
  X(ZT_MSG_TEXT, 1104, ZT_CONTENT_NONE, Mediator)               /* content a ZtStringList */ \
  X(ZT_MSG_SUBSCRIPTION, 1201, ZT_CONTENT_NONE, Mediator)       /* a ZtPropertyHash */      \
  /* --- files and preferences */                                                           \
  X(ZT_MSG_GET_FILES, 1401, ZtType::FileList, Supervisor)                                   \
  X(ZT_MSG_LIST_FILES, 1403, ZtType::StringList, Supervisor)                                \
  X(ZT_MSG_GET_PREFERENCES, 1501, ZtType::DbRows, Supervisor)                               \
  X(ZT_MSG_SET_PREFERENCE, 1502, ZT_CONTENT_NONE, Supervisor)                               \
  X(ZT_MSG_DELETE_PREFERENCE, 1503, ZT_CONTENT_NONE, Supervisor)                            \
  /* --- the web monitor: a one-time address that opens a browser session as the caller */ \
  X(ZT_MSG_WEB_LOGIN, 1600, ZtType::StringList, Supervisor)

// The tags as constants: ZT_MSG_PING is 400, ZT_COMMAND_KILL_JOB 207.
enum ZtMessageTag {
#define ZT_MESSAGE_TAG_ENUM_(NAME, tag, ...) NAME = tag,
  ZT_MESSAGE_TAGS(ZT_MESSAGE_TAG_ENUM_, ZT_MESSAGE_TAG_ENUM_)
#undef ZT_MESSAGE_TAG_ENUM_
};

// The older names of the tag type (replies and the messaging layer's own
// requests).
using ZtMessageReply = ZtMessageTag;
using ZtMessageRequest = ZtMessageTag;

// The protocol version every new message carries.
constexpr int ZT_MSG_VERSION = 530;

// One row of the list, for code that walks it.
struct ZtMessageTagRow {
  int tag;
  const char* name;
  int reply;
  ZtTagPeer peer;
};

#define ZT_MESSAGE_TAG_ROW_(NAME, tag, reply, peer) ZtMessageTagRow{tag, #NAME, reply, ZtTagPeer::peer},
#define ZT_MESSAGE_TAG_COMMAND_ROW_(NAME, tag, reply, peer, ...) ZT_MESSAGE_TAG_ROW_(NAME, tag, reply, peer)
inline constexpr ZtMessageTagRow kZtMessageTags[] = {
    ZT_MESSAGE_TAGS(ZT_MESSAGE_TAG_ROW_, ZT_MESSAGE_TAG_COMMAND_ROW_)};
#undef ZT_MESSAGE_TAG_COMMAND_ROW_
#undef ZT_MESSAGE_TAG_ROW_

// The row of a tag; null for a number of no row.
inline const ZtMessageTagRow* zt_message_tag(int tag) {
  for (const ZtMessageTagRow& r : kZtMessageTags)
    if (r.tag == tag) return &r;
  return nullptr;
}

// One command row (a C row) with its further columns, for code that walks
// the commands.
struct ZtCommandRow {
  int tag;
  const char* name;
  ZtTagPeer peer;
  ZtCommandTargets targets;
  ZtCommandCall call;
  const char* function;  // null when call is None
  ZtCommandAnswer answer;
  const char* verb;      // null: not offered to users
  const char* python;
  const char* help;
};

#define ZT_COMMAND_FUNCTION_None(f) nullptr
#define ZT_COMMAND_FUNCTION_Ids(f) #f
#define ZT_COMMAND_FUNCTION_Modify(f) #f
#define ZT_COMMAND_FUNCTION_Bump(f) #f
#define ZT_COMMAND_ROW_NONE_(...)
#define ZT_COMMAND_ROW_(NAME, tag, reply, peer, targets, call, function, answer, verb, python, help)       \
  ZtCommandRow{tag,           #NAME, ZtTagPeer::peer, ZtCommandTargets::targets, ZtCommandCall::call, \
               ZT_COMMAND_FUNCTION_##call(function), ZtCommandAnswer::answer, verb, python, help},
inline constexpr ZtCommandRow kZtCommands[] = {ZT_MESSAGE_TAGS(ZT_COMMAND_ROW_NONE_, ZT_COMMAND_ROW_)};
#undef ZT_COMMAND_ROW_
#undef ZT_COMMAND_ROW_NONE_
#undef ZT_COMMAND_FUNCTION_None
#undef ZT_COMMAND_FUNCTION_Ids
#undef ZT_COMMAND_FUNCTION_Modify
#undef ZT_COMMAND_FUNCTION_Bump

// The command row of a code; null for a tag that is no command.
inline const ZtCommandRow* zt_command(int tag) {
  for (const ZtCommandRow& r : kZtCommands)
    if (r.tag == tag) return &r;
  return nullptr;
}

// A job or work command that the supervisor serves under its own tag (not
// top and bottom, which travel as ZT_COMMAND_BUMP_JOB, nor the callback
// command): what a supervisor's table of served requests takes from here.
inline bool zt_served_job_or_work_command(const ZtCommandRow& r) {
  return r.peer == ZtTagPeer::Supervisor &&
         (r.targets == ZtCommandTargets::Jobs || r.targets == ZtCommandTargets::Work);
}

#endif
