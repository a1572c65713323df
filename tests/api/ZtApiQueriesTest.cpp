// Information queries, the log fetch, the log stream and the filter
// builder, against the test supervisor and the test worker on 127.0.0.1.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "api/ZtApi.h"
#include "common/farm/ZtAccess.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtDuty.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/farm/ZtSupe.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtResource.h"
#include "common/job/ZtResourceList.h"
#include "common/messaging/ZtDataTable.h"
#include "utils/config/ZtDbRow.h"
#include "utils/config/ZtDbRows.h"
#include "utils/config/ZtPreference.h"
#include "utils/diag/ZtIntro.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtFileList.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_queries_test {

using apitest::ApiTest;
using apitest::text;

namespace {

// A reply list of two default elements.
template <class L, class E>
std::shared_ptr<ZtPack> twoOf() {
  // The list goes back as its base ZtPack so that one std::function type holds the reply maker of
  // every row. Its two elements are what the success check counts on, as length emptied + 2.
  auto l = std::make_shared<L>();
  l->push(std::make_unique<E>());
  l->push(std::make_unique<E>());
  return l;
}

// Calls the function with a container that holds one element already and
// answers the result and the container's length afterwards.
template <class L, class E>
std::function<int(int&)> counted(std::function<unsigned char(L&)> f) {
  // The container starts with one element, so the length afterwards tells appending from
  // replacing. A row with emptied 1 keeps that element: 1 on failure, 1 + 2 = 3 on success. A row
  // with emptied 0 is cleared: 0, then 2. The length comes back through the reference because the
  // return value carries the call's own status.
  return [f](int& length) {
    L l;
    l.push(std::make_unique<E>());
    int r = f(l);
    length = l.length();
    return r;
  };
}

// kList rows print a reason when a reply is blank or of the wrong type. kQuiet rows fail the same
// way without printing. kNone rows return 1 whatever content comes back.
enum Checks { kList, kNone, kQuiet };

// One API call and what the table test and the unreachable test expect of it.
struct Call {
  const char* name;
  std::function<int(int&)> call;
  // The request tag the peer is scripted on and the request must carry.
  int tag;
  int sent;  // the request's content type
  std::function<std::shared_ptr<ZtPack>()> reply;
  // True when the call goes to the test worker rather than the supervisor.
  bool worker;
  const char* unreachable;  // standard error ("OUT:" for standard output)
  // An error reply (tag 4) makes the call fail and take over its error code.
  bool errorRule;
  // A refusal (tag 3) makes the call fail with API error 2054.
  bool refusalRule;
  Checks checks;
  // The content type the call accepts, compared against the reply content's type().
  int expect;
  int emptied;  // the container's length after a failure
};

// Builds the table anew on each use. Every call function makes its own inputs, so a row can be run
// any number of times.
std::vector<Call> calls() {
  ZtString here("127.0.0.1");
  // Printed on standard error by the rows that report an unreachable supervisor; an empty
  // unreachable text means nothing is printed.
  const char* kSup = "ERROR: unable to contact supervisor.\n";
  // Adapts a query function so that it gets a fresh, empty ZtQuery on each run.
  auto query = [](unsigned char (*f)(ZtQuery&, ZtJobList&)) {
    return counted<ZtJobList, ZtJob>([f](ZtJobList& l) {
      ZtQuery q;
      return f(q, l);
    });
  };
  auto hostQuery = [](unsigned char (*f)(ZtQuery&, ZtHostList&)) {
    return counted<ZtHostList, ZtHost>([f](ZtHostList& l) {
      ZtQuery q;
      return f(q, l);
    });
  };
  // A len filter makes a log fetch a single exchange (see LengthFilterMeansOneExchange), which the
  // one-request-per-call check relies on.
  auto logCall = [](unsigned char (*f)(ZtCommand&, ZtLogList&)) {
    return counted<ZtLogList, ZtLog>([f](ZtLogList& l) {
      ZtCommand c;
      c.filters().push(std::make_unique<ZtFilter>(ZtString("len"), ZtString("10")));
      return f(c, l);
    });
  };
  // Calls that fill no container report length 0, which is what the kNone and failure expectations
  // of their rows, emptied 0, assume.
  auto none = [](std::function<unsigned char()> f) {
    return std::function<int(int&)>([f](int& length) {
      length = 0;
      return f();
    });
  };
  // Fields in order: name, call, tag, sent, reply, worker, unreachable, errorRule, refusalRule,
  // checks, expect, emptied. For example, ztjobinfo sends tag 100 with content type 24 and accepts
  // type 5.
  return {
      {"ztjobinfo", query(ztjobinfo), 100, 24, twoOf<ZtJobList, ZtJob>, false, kSup, true, false,
       kList, 5, 1},
      {"zthostinfo", hostQuery(zthostinfo), 101, 24, twoOf<ZtHostList, ZtHost>, false, "", false,
       false, kList, 12, 1},
      {"ztjoborder", query(ztjoborder), 1002, 24, twoOf<ZtJobList, ZtJob>, false, "", true, false,
       kList, 5, 1},
      {"zthostorder", hostQuery(zthostorder), 1003, 24, twoOf<ZtHostList, ZtHost>, false, "", true,
       false, kList, 12, 1},
      {"ztdutyinfo", counted<ZtDutyList, ZtDuty>(ztdutyinfo), 112, 0, twoOf<ZtDutyList, ZtDuty>,
       false, kSup, true, false, kList, 45, 1},
      {"zthist",
       counted<ZtHistoryList, ZtHistory>([](ZtHistoryList& l) {
         ZtCommand c;
         return zthist(c, l);
       }),
       103, 30, twoOf<ZtHistoryList, ZtHistory>, false, "", false, false, kList, 35, 1},
      {"ztqueuesummary",
       counted<ZtDataTableList, ZtDataTable>([](ZtDataTableList& l) {
         ZtStringList names;
         names.push(std::make_unique<ZtString>("all"));
         return ztqueuesummary(names, l);
       }),
       106, 55, twoOf<ZtDataTableList, ZtDataTable>, false, "", false, false, kList, 39, 1},
      {"ztqueuetally", counted<ZtDataTableList, ZtDataTable>(ztqueuetally), 115, 0,
       twoOf<ZtDataTableList, ZtDataTable>, false, "", false, false, kList, 39, 1},
      {"ztfarminfo",
       counted<ZtStringList, ZtString>(
           [](ZtStringList& l) { return ztfarminfo(ZtString("licenses"), l); }),
       109, 55, twoOf<ZtStringList, ZtString>, false, "", false, false, kList, 55, 1},
      {"ztstats",
       counted<ZtLogList, ZtLog>([](ZtLogList& l) {
         ZtCommand c;
         return ztstats(c, l);
       }),
       110, 30, twoOf<ZtLogList, ZtLog>, false, "", false, false, kList, 37, 1},
      {"ztusers", counted<ZtAccessList, ZtAccess>(ztusers), 1008, 0, twoOf<ZtAccessList, ZtAccess>,
       false, kSup, false, false, kList, 96, 1},
      {"ztresource", counted<ZtResourceList, ZtResource>(ztresource), 1020, 0,
       twoOf<ZtResourceList, ZtResource>, false, kSup, true, false, kList, 11, 1},
      {"ztupdateresource",
       none([] {
         ZtResourceList l;
         return ztupdateresource(l);
       }),
       1014, 11, twoOf<ZtResourceList, ZtResource>, false, kSup, true, true, kNone, 0, 0},
      {"ztsupervisorinfo", counted<ZtSupeList, ZtSupe>(ztsupervisorinfo), 1035, 0,
       twoOf<ZtSupeList, ZtSupe>, false, "", false, false, kList, 173, 1},
      {"ztlistfiles", counted<ZtStringList, ZtString>(ztlistfiles), 1403, 0,
       twoOf<ZtStringList, ZtString>, false, kSup, true, false, kList, 55, 1},
      {"ztweblogin", counted<ZtStringList, ZtString>(ztweblogin), 1600, 0,
       twoOf<ZtStringList, ZtString>, false, kSup, true, false, kList, 55, 1},
      {"ztweblogincode",
       counted<ZtStringList, ZtString>([](ZtStringList& l) { return ztweblogincode(ZtString("KQ7M"), l); }), 1600,
       55, twoOf<ZtStringList, ZtString>, false, kSup, true, false, kList, 55, 1},
      {"ztgetfiles",
       counted<ZtFileList, ZtFile>([](ZtFileList& l) {
         ZtStringList names;
         names.push(std::make_unique<ZtString>("a.txt"));
         return ztgetfiles(names, l);
       }),
       1401, 55, twoOf<ZtFileList, ZtFile>, false, kSup, true, false, kList, 119, 1},
      {"zt_get_preferences",
       counted<ZtDbRows, ZtDbRow>([](ZtDbRows& l) {
         ZtPreference p;
         return zt_get_preferences(p, l);
       }),
       1501, 204, twoOf<ZtDbRows, ZtDbRow>, false, kSup, true, false, kList, 203, 0},
      {"zt_set_preference",
       none([] {
         ZtPreference p;
         return zt_set_preference(p);
       }),
       1502, 204, twoOf<ZtDbRows, ZtDbRow>, false, kSup, true, true, kNone, 0, 0},
      {"zt_delete_preference",
       none([] {
         ZtPreference p;
         return zt_delete_preference(p);
       }),
       1503, 204, twoOf<ZtDbRows, ZtDbRow>, false, kSup, true, true, kNone, 0, 0},
      {"ztstdout with a length", logCall(ztstdout), 104, 30, twoOf<ZtLogList, ZtLog>, false, "",
       false, false, kList, 37, 1},
      {"ztstderr with a length", logCall(ztstderr), 105, 30, twoOf<ZtLogList, ZtLog>, false, "",
       false, false, kList, 37, 1},
      {"ztassignmentinfo",
       counted<ZtAssignmentList, ZtAssignment>(
           [here](ZtAssignmentList& l) { return ztassignmentinfo(here, l); }),
       108, 0, twoOf<ZtAssignmentList, ZtAssignment>, true, "OUT:Could not talk to worker\n",
       false, false, kList, 26, 1},
      {"ztworkerassign",
       counted<ZtAssignmentList, ZtAssignment>(
           [here](ZtAssignmentList& l) { return ztworkerassign(here, l); }),
       108, 0, twoOf<ZtAssignmentList, ZtAssignment>, true, "", false, false, kQuiet, 26, 1},
      {"ztworkerinfo",
       [here](int& length) {
         // ztworkerinfo fills one host, not a list, so the length stands for whether the reply was
         // read. It is 3 when the name became "after", matching emptied + 2 with emptied 1, and 1
         // when it stayed "before".
         ZtHost h;
         h.name(ZtString("before"));
         int r = ztworkerinfo(here, h);
         length = text(h.name()) == "after" ? 3 : 1;
         return r;
       },
       101, 0,
       [] {
         auto h = std::make_shared<ZtHost>();
         h->name(ZtString("after"));
         return std::shared_ptr<ZtPack>(h);
       },
       true, "", false, false, kQuiet, 9, 1},
      {"ztworkerupdatevars",
       none([here] {
         // An empty variable hash, yet the request still carries content type 56.
         ZtStringHash vars;
         return ztworkerupdatevars(vars, here);
       }),
       1010, 56, twoOf<ZtStringList, ZtString>, true, "", true, true, kNone, 0, 0},
  };
}

// What a call should leave behind: its return value, the container length, standard error and the
// API error code.
struct Outcome {
  int result;
  int length;
  std::string err;
  int error;
};

}  // namespace

class ZtApiQueries : public ApiTest {};

// Every query against every kind of reply.  What each call does with a reply
// follows from its row: the rules it applies and the content it expects.
TEST_F(ZtApiQueries, EveryCallAgainstEveryReply) {
  // Served as "another record"; its type() is the number the mismatch message prints.
  auto intro = std::make_shared<ZtIntro>(ZtString("hello"));
  // Error code 77 rides in the error reply, and rows with errorRule must copy it into the API
  // error.
  auto error = std::make_shared<ZtError>(77);
  // How the peers answer: tag 1 replies, tag 4 error replies and tag 3 refusals. Blank means no
  // content at all.
  struct Reply {
    const char* name;
    int tag;
    std::shared_ptr<ZtPack> content;  // null: the call's own reply list
    bool blank;
  };
  const Reply kReplies[] = {
      {"the expected list", 1, nullptr, false},
      {"no content", 1, nullptr, true},
      {"another record", 1, intro, false},
      {"error reply with an error", 4, error, false},
      {"error reply without content", 4, nullptr, true},
      {"refusal", 3, nullptr, true},
  };
  const std::vector<Call> all = calls();
  for (const Reply& reply : kReplies) {
    // One supervisor and one worker per kind of reply, scripted per tag.
    TestSupervisor supervisor;
    TestWorker worker;
    // When listed, the peers answer with each call's own two-element list, so its type matches
    // call.expect.
    const bool listed = !reply.blank && reply.content == nullptr;
    for (const Call& call : all) {
      TestReply scripted = TestReply::withTag(reply.tag);
      scripted.content = listed ? call.reply() : reply.content;
      (call.worker ? static_cast<TestPeer&>(worker) : supervisor).script(call.tag, scripted);
    }
    ASSERT_TRUE(supervisor.start());
    ASSERT_TRUE(worker.start());
    ports(supervisor.port(), worker.port());
    // Requests are counted per peer, supervisor at 0 and worker at 1, because waitReceived takes
    // the running total.
    size_t sent[2] = {0, 0};

    for (const Call& call : all) {
      SCOPED_TRACE(std::string(call.name) + ", " + reply.name);
      // The type the call sees: its own expected type for a listed reply, the record's type
      // otherwise, and 0 for no content.
      const int type = listed ? call.expect : (reply.content ? reply.content->type() : 0);
      // By default the call succeeds and the API error keeps its sentinel. The branches below take
      // precedence in order: error rule, refusal rule, kNone, kQuiet, then the blank and type
      // checks of kList rows. For example, ztjobinfo against an error reply without content gives
      // {0, 1, "", 2051}.
      Outcome want{1, call.checks == kNone ? 0 : call.emptied + 2, "", 12345};
      if (reply.tag == 4 && call.errorRule) {
        want = {0, call.emptied, "", reply.content ? 77 : 2051};
      } else if (reply.tag == 3 && call.refusalRule) {
        want = {0, call.emptied, "", 2054};
      } else if (call.checks == kNone) {
        want = {1, 0, "", 12345};
      } else if (call.checks == kQuiet) {
        if (reply.blank || type != call.expect) want = {0, call.emptied, "", 12345};
      } else if (reply.blank) {
        want = {0, call.emptied, "ERROR: data returned blank\n", 12345};
      } else if (type != call.expect) {
        want = {0, call.emptied,
                "ERROR: list object returned invalid. - " + std::to_string(type) + "\n", 12345};
      }
      // A sentinel: any API error the call sets shows up as a value other than 12345.
      _zt_api_error = ZtError(12345);

      // -1 fails the length check if the call function never sets the length.
      int length = -1;
      testing::internal::CaptureStderr();
      EXPECT_EQ(call.call(length), want.result);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), want.err);
      EXPECT_EQ(length, want.length);
      EXPECT_EQ(zterror().integervalue(), want.error);

      TestPeer& peer = call.worker ? static_cast<TestPeer&>(worker) : supervisor;
      // received() returns only messages not yet returned, so exactly one message per call proves
      // a single request, with the tag and content type of its row.
      ASSERT_TRUE(peer.waitReceived(++sent[call.worker ? 1 : 0]));
      std::vector<TestReceived> got = peer.received();
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].message->tag(), call.tag);
      EXPECT_EQ(got[0].message->contenttype(), call.sent);
      // A request carries content exactly when its row names a non-zero content type.
      EXPECT_EQ(got[0].message->content() != nullptr, call.sent != 0);
    }
  }
}

// Both ports lead nowhere. Each call must fail with 0 and print its row's unreachable text, to
// standard output when that text starts with "OUT:". It must also leave the container at its
// emptied length and set no API error.
TEST_F(ZtApiQueries, UnreachablePeers) {
  ports(apitest::deadPort(), apitest::deadPort());
  for (const Call& call : calls()) {
    SCOPED_TRACE(call.name);
    _zt_api_error = ZtError(12345);
    int length = -1;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(call.call(length), 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    std::string want = call.unreachable;
    // rfind at position 0 is a prefix test; substr(4) drops the "OUT:".
    if (want.rfind("OUT:", 0) == 0) {
      EXPECT_EQ(out, want.substr(4));
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(out, "");
      EXPECT_EQ(err, want);
    }
    EXPECT_EQ(length, call.emptied);
    EXPECT_EQ(zterror().integervalue(), 12345);
  }
}

// Checks what two requests carry, in order on one supervisor: the string list ztfarminfo sends and
// the filtered query ztjobinfo sends.
TEST_F(ZtApiQueries, WhatTheRequestsCarry) {
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());
  ZtStringList out;
  ztfarminfo(ZtString("licenses"), out);
  // A query with filters made by ztfilterparam travels whole, and the
  // caller keeps it.
  ZtQuery query;
  // ztfilterparam splits the values on commas and keeps a leading '>' as the field's sign, so
  // "running,>pending" gives two fields.
  query.filters().push(ztfilterparam(ZtString("status"), ZtString("running,>pending")));
  query.filters().push(ztfilterparam(ZtString("user"), ZtString("alice")));
  ZtJobList jobs;
  ztjobinfo(query, jobs);
  ASSERT_TRUE(supervisor.waitReceived(2));
  std::vector<TestReceived> got = supervisor.received();
  ASSERT_EQ(got[0].message->contenttype(), 55);
  const ZtStringList* sent = static_cast<const ZtStringList*>(got[0].message->content());
  ASSERT_EQ(sent->length(), 1);
  EXPECT_EQ(text(*sent->get(0)), "licenses");
  ASSERT_EQ(got[1].message->contenttype(), 24);
  const ZtQuery* q = static_cast<const ZtQuery*>(got[1].message->content());
  std::string filters;
  // Flattens the filters to "name:" followed by sign and value per field, each field ending in
  // ';'.
  for (int i = 0; i < q->filters().length(); ++i) {
    const ZtFilter* f = q->filters().get(i);
    filters += text(f->name()) + ":";
    for (int j = 0; j < f->fields().length(); ++j) {
      const ZtField* field = f->fields().get(j);
      // A one-character string holding the sign, or an empty one when the sign is 0.
      filters += std::string(field->sign() ? 1 : 0, field->sign()) + text(field->value()) + ";";
    }
  }
  EXPECT_EQ(filters, "status:running;>pending;user:alice;");
  // The caller's query still holds both filters after the call.
  EXPECT_EQ(query.filters().length(), 2);
}

// --- the log fetch

namespace {

// Each row is job id, sub id, data and an optional position. The data is built with its size so
// that every byte, zero included, is kept.
std::shared_ptr<ZtLogList> logs(std::vector<std::vector<std::string>> rows) {
  auto l = std::make_shared<ZtLogList>();
  for (const auto& r : rows) {
    ZtLog* log = new ZtLog;
    log->jobid(std::stoi(r[0]));
    log->subid(std::stoi(r[1]));
    log->data(ZtString(r[2].data(), static_cast<int>(r[2].size())));
    if (r.size() > 3) log->pos(std::stoi(r[3]));
    l->push(log);
  }
  return l;
}

// Keeps the tag TestReply starts with and sets only the content.
TestReply replyOf(std::shared_ptr<ZtPack> content) {
  TestReply r;
  r.content = std::move(content);
  return r;
}

// Joins with commas the first field value of every filter of that name. It gives "?" for a filter
// with no fields and an empty string when no filter has the name.
std::string filterValue(const ZtCommand& c, const char* name) {
  std::string v;
  for (int i = 0; i < c.filters().length(); ++i) {
    const ZtFilter* f = c.filters().get(i);
    if (f && text(f->name()) == name)
      v += (v.empty() ? "" : ",") + (f->fields().length() ? text(f->fields().get(0)->value()) : "?");
  }
  return v;
}

}  // namespace

class ZtApiLogs : public ApiTest {
 protected:
  // Waits for n requests and turns each into "pos/len" from its filters, or "none" for one without
  // content. Every request must be a standard output fetch: tag 104 with content type 30.
  std::vector<std::string> positions(TestPeer& peer, size_t n) {
    EXPECT_TRUE(peer.waitReceived(n));
    std::vector<std::string> p;
    for (const TestReceived& r : peer.received()) {
      EXPECT_EQ(r.message->tag(), 104);
      EXPECT_EQ(r.message->contenttype(), 30);
      const ZtCommand* c = static_cast<const ZtCommand*>(r.message->content());
      p.push_back(c ? filterValue(*c, "pos") + "/" + filterValue(*c, "len") : "none");
    }
    return p;
  }
};

// Without a len filter the fetch asks in steps of 1024000 bytes and moves the position by what
// came back. The positions run 0, then 1024000 after the full chunk, then 1024000 + 300 = 1024300;
// the empty third reply ends the fetch. The chunks of job 5 instance 1 join into one log, and the
// command is left holding the final pos and len.
TEST_F(ZtApiLogs, ChunkedFetchFollowsThePosition) {
  const std::string big(1024000, 'a');
  TestSupervisor supervisor;
  supervisor.script(104, replyOf(logs({{"5", "1", big}})));
  supervisor.script(104, replyOf(logs({{"5", "1", std::string(300, 'b')}})));
  supervisor.script(104, replyOf(logs({{"5", "1", ""}})));
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());

  ZtCommand command;
  command.jobids().push(std::make_unique<ZtJobId>(5, 1));
  ZtLogList out;
  EXPECT_EQ(ztstdout(command, out), 1);
  ASSERT_EQ(out.length(), 1);
  EXPECT_EQ(text(out.get(0)->data()), big + std::string(300, 'b'));
  EXPECT_EQ(filterValue(command, "pos"), "1024300");
  EXPECT_EQ(filterValue(command, "len"), "1024000");
  EXPECT_EQ(positions(supervisor, 3),
            (std::vector<std::string>{"0/1024000", "1024000/1024000", "1024300/1024000"}));
}

// Chunks of one job and instance join in order, so 5/1 gives "onetwo", while job 6 instance 0
// stays apart. No chunk here is longer than 3 bytes, so the second request asks from 3, not 6.
TEST_F(ZtApiLogs, ChunkedFetchMergesByJobAndInstance) {
  TestSupervisor supervisor;
  supervisor.script(104, replyOf(logs({{"5", "1", "one"}, {"6", "0", "x"}, {"5", "1", "two"}})));
  supervisor.script(104, replyOf(logs({})));
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());

  ZtCommand command;
  command.filters().push(std::make_unique<ZtFilter>(ZtString("pos"), ZtString("-7")));
  ZtLogList out;
  EXPECT_EQ(ztstdout(command, out), 1);
  ASSERT_EQ(out.length(), 2);
  EXPECT_EQ(text(out.get(0)->data()), "onetwo");
  EXPECT_EQ(text(out.get(1)->data()), "x");
  // A negative position starts at 0; the step is the longest chunk.
  EXPECT_EQ(positions(supervisor, 2), (std::vector<std::string>{"0/1024000", "3/1024000"}));
}

// A chunk that states position 40 and holds 4 bytes moves the next request to 40 + 4 = 44, and the
// command keeps 44.
TEST_F(ZtApiLogs, ChunkedFetchStartsAtTheGivenPosition) {
  TestSupervisor supervisor;
  supervisor.script(104, replyOf(logs({{"5", "1", "tail", "40"}})));
  supervisor.script(104, replyOf(logs({{"5", "1", ""}})));
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());
  ZtCommand command;
  command.filters().push(std::make_unique<ZtFilter>(ZtString("pos"), ZtString("40")));
  ZtLogList out;
  EXPECT_EQ(ztstdout(command, out), 1);
  EXPECT_EQ(positions(supervisor, 2), (std::vector<std::string>{"40/1024000", "44/1024000"}));
  EXPECT_EQ(filterValue(command, "pos"), "44");
}

// The fetch stops at the second request, whose answer repeats the first, and keeps each log once.
// No third request arrives within 100 ms.
TEST_F(ZtApiLogs, ChunkedFetchEndsWhenThePeerIgnoresThePosition) {
  // The peer answers every pass with the same first chunk.
  TestSupervisor supervisor;
  supervisor.script(104, replyOf(logs({{"5", "1", "same"}, {"5", "2", "other"}})));
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());
  ZtCommand command;
  ZtLogList out;
  EXPECT_EQ(ztstdout(command, out), 1);
  ASSERT_EQ(out.length(), 2);
  EXPECT_EQ(text(out.get(0)->data()), "same");
  EXPECT_EQ(text(out.get(1)->data()), "other");
  EXPECT_EQ(positions(supervisor, 2).size(), 2u);
  EXPECT_FALSE(supervisor.waitReceived(3, 100));

  // Equal bytes that say they start where they were asked for are new.
  TestSupervisor honest;
  // The stated positions 0 and 2 match what was asked (0, then 0 + 2), so the second "ab" is
  // appended, giving "abab".
  honest.script(104, replyOf(logs({{"5", "1", "ab", "0"}})));
  honest.script(104, replyOf(logs({{"5", "1", "ab", "2"}})));
  honest.script(104, replyOf(logs({{"5", "1", ""}})));
  ASSERT_TRUE(honest.start());
  ports(honest.port(), apitest::deadPort());
  ZtCommand again;
  ZtLogList all;
  EXPECT_EQ(ztstdout(again, all), 1);
  ASSERT_EQ(all.length(), 1);
  EXPECT_EQ(text(all.get(0)->data()), "abab");
}

// A first chunk arrives, then the second exchange fails. ztstderr (tag 105) returns 0 and prints
// the reason for a blank or mistyped reply, but prints nothing when the connection closes.
TEST_F(ZtApiLogs, ChunkedFetchFailures) {
  struct Case {
    const char* name;
    TestReply second;
    const char* err;
  };
  // A ZtStringList reply is reported with type 55, the content type the table gives string lists.
  const Case kCases[] = {
      {"blank", TestReply::withTag(1), "ERROR: data returned blank\n"},
      {"wrong type", replyOf(std::make_shared<ZtStringList>()),
       "ERROR: list object returned invalid. - 55\n"},
      {"closed", TestReply::closing(), ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    supervisor.script(105, replyOf(logs({{"5", "1", "first"}})));
    supervisor.script(105, c.second);
    ASSERT_TRUE(supervisor.start());
    ports(supervisor.port(), apitest::deadPort());
    ZtCommand command;
    ZtLogList out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztstderr(command, out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    // What came before stays.
    ASSERT_EQ(out.length(), 1);
    EXPECT_EQ(text(out.get(0)->data()), "first");
  }
}

// With a len filter the fetch makes one request and sends pos -3 unchanged rather than moving it
// to 0. It keeps the two chunks of 5/1 as two logs instead of joining them.
TEST_F(ZtApiLogs, LengthFilterMeansOneExchange) {
  TestSupervisor supervisor;
  supervisor.script(104, replyOf(logs({{"5", "1", "abc"}, {"5", "1", "def"}})));
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort());
  ZtCommand command;
  command.filters().push(std::make_unique<ZtFilter>(ZtString("pos"), ZtString("-3")));
  command.filters().push(std::make_unique<ZtFilter>(ZtString("len"), ZtString("3")));
  ZtLogList out;
  EXPECT_EQ(ztstdout(command, out), 1);
  EXPECT_EQ(out.length(), 2);
  EXPECT_EQ(positions(supervisor, 1), (std::vector<std::string>{"-3/3"}));
  EXPECT_FALSE(supervisor.waitReceived(2, 100));
}

// _zt_get_log rejects log type 3, returning 0 with the type named in the message.
TEST_F(ZtApiLogs, UnknownLogType) {
  ZtCommand command;
  ZtLogList out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(_zt_get_log(command, out, 3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: unknown logtype: 3\n");
}

// With a client log path set, a fetch for listed job ids reads
// <path>/job/0/<job>/<job>_<instance>, using .out for standard output and .sts for stats, and
// sends nothing to the supervisor.
TEST_F(ZtApiLogs, LocalLogsAreReadFirst) {
  // The log tree: <logs>/job/0/5/5_1.out and 5_1.sts.
  const std::string dir = folder / "logs";
  for (const char* d : {"logs", "logs/job", "logs/job/0", "logs/job/0/5"})
    ASSERT_EQ(mkdir((folder / d).c_str(), 0755), 0);
  folder.write("logs/job/0/5/5_1.out", "local out");
  folder.write("logs/job/0/5/5_1.sts", "local stats");
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start());
  ports(supervisor.port(), apitest::deadPort(), "client_logpath = " + dir + "\n");

  struct Case {
    const char* name;
    const char* logpath;
    std::function<unsigned char(ZtCommand&, ZtLogList&)> call;
    const char* data;
  };
  const Case kCases[] = {
      {"set folder, stdout", dir.c_str(), ztstdout, "local out"},
      {"configured folder, stdout", "", ztstdout, "local out"},
      {"configured folder, stats", "", ztstats, "local stats"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty path falls back to the client_logpath handed to ports() as configuration.
    ztsetclientlogpath(ZtString(c.logpath));
    ZtCommand command;
    command.jobids().push(std::make_unique<ZtJobId>(5, 1));
    ZtLogList out;
    EXPECT_EQ(c.call(command, out), 1);
    ASSERT_EQ(out.length(), 1);
    EXPECT_EQ(text(out.get(0)->data()), c.data);
  }
  EXPECT_FALSE(supervisor.waitReceived(1, 100));

  // USE_SUPERVISOR never reads local files.
  ztsetclientlogpath(ZtString("USE_SUPERVISOR"));
  // Now the request goes to the unscripted supervisor, whose reply is reported as blank; the len
  // filter keeps this to one exchange.
  ZtCommand command;
  command.jobids().push(std::make_unique<ZtJobId>(5, 1));
  command.filters().push(std::make_unique<ZtFilter>(ZtString("len"), ZtString("9")));
  ZtLogList out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztstdout(command, out), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: data returned blank\n");
  EXPECT_EQ(out.length(), 0);
  EXPECT_TRUE(supervisor.waitReceived(1));
}

// Streams read the worker log tree under worker_logpath. The result is where the next read would
// start: the file size when bytes were read, or the given offset when none were, which is why 300
// and -4 come back unchanged.
TEST_F(ZtApiLogs, StreamReadsEveryByte) {
  const std::string dir = folder / "wlogs";
  for (const char* d : {"wlogs", "wlogs/job", "wlogs/job/0", "wlogs/job/0/5"})
    ASSERT_EQ(mkdir((folder / d).c_str(), 0755), 0);
  folder.write("etc/zt.conf", "worker_logpath = " + dir + "\n");
  std::string all;
  // All 256 byte values, zero included.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  folder.write("wlogs/job/0/5/5_1.out", all);
  folder.write("wlogs/job/0/5/5_1.err", std::string("ab\xC3""cd", 5));

  struct Case {
    const char* name;
    int logtype;
    int offset;
    int result;
    std::string text;
  };
  const Case kCases[] = {
      {"every byte value", 1, 0, 256, all},
      {"from the middle", 1, 250, 256, all.substr(250)},
      {"at the end", 1, 256, 256, ""},
      {"beyond the end", 1, 300, 300, ""},
      {"negative offset", 1, -4, -4, ""},
      {"a byte above 127 is read on", 2, 0, 5, std::string("ab\xC3""cd", 5)},
      {"and from offset 2", 2, 2, 5, std::string("\xC3""cd", 3)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starting from "stale" shows that the output is replaced, not appended to.
    ZtString out("stale");
    int r = c.logtype == 1 ? ztstdoutstream(5, 1, c.offset, out)
                           : ztstderrstream(5, 1, c.offset, out);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(text(out), c.text);
  }
  ZtString out("stale");
  // A missing log (instance 2) returns -1 and clears the output.
  EXPECT_EQ(ztstdoutstream(5, 2, 0, out), -1);
  EXPECT_EQ(text(out), "");
  // Log type 2 reads the .err file, 5 bytes long.
  EXPECT_EQ(_zt_logstream(5, 1, 0, out, 2), 5);
}

// Empty values give no filter, and values of only separators give a filter with no fields. Commas,
// tabs and newlines split the values and empty pieces are dropped. A space after a comma stays,
// and a leading '>' or '=' moves out of the value into the sign.
TEST(ZtApiFilters, FilterParam) {
  struct Case {
    const char* values;
    bool made;
    std::vector<std::string> fields;
  };
  const Case kCases[] = {
      {"", false, {}},
      {",,,", true, {}},
      {"a, b\tc", true, {"a", " b", "c"}},
      {"x\ny,,z", true, {"x", "y", "z"}},
      {">5,=7", true, {"5", "7"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.values);
    std::unique_ptr<ZtFilter> f(ztfilterparam(ZtString("status"), ZtString(c.values)));
    ASSERT_EQ(f != nullptr, c.made);
    if (!f) continue;
    EXPECT_EQ(text(f->name()), "status");
    std::vector<std::string> got;
    for (int i = 0; i < f->fields().length(); ++i) got.push_back(text(f->fields().get(i)->value()));
    EXPECT_EQ(got, c.fields);
  }
  // The sign of ">5" is kept on the first field.
  std::unique_ptr<ZtFilter> signs(ztfilterparam(ZtString("n"), ZtString(">5,7")));
  EXPECT_EQ(signs->fields().get(0)->sign(), '>');
}

}  // namespace zt_api_queries_test
