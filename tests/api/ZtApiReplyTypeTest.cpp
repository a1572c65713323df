// Every API call that reads a record from its reply, against a reply whose
// envelope names one record type and whose record is of another, both ways
// round: the envelope names what the call asked for and the record is
// something else, or the record is what it asked for and the envelope names
// something else.  The call must read neither (nothing reaches its output);
// the same reply correctly labelled is read, so that the table shows the
// record reaches the call at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/ApiCallFixture.h"
#include "api/ZtApi.h"
#include "api/ZtApiAdmin.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtHost.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtAdminResult.h"
#include "common/messaging/ZtOrder.h"
#include "common/messaging/ZtResult.h"
#include "common/values/ZtValue.h"
#include "utils/config/ZtConfig.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_reply_type_test {

namespace {

using Record = std::shared_ptr<ZtPack>;

Record stringList() {
  auto l = std::make_shared<ZtStringList>();
  l->push(std::make_unique<ZtString>("not-the-record-asked-for"));
  return l;
}

Record hostnameList() {
  auto l = std::make_shared<ZtHostnameList>();
  l->push(std::make_unique<ZtHostname>(ZtString("not-asked-for")));
  return l;
}

Record jobList() {
  auto l = std::make_shared<ZtJobList>();
  ZtJob* job = new ZtJob;
  job->id(77);
  l->push(job);
  return l;
}

Record resultWithIds() {
  auto r = std::make_shared<ZtResult>();
  r->jobids().push(std::make_unique<ZtJobId>(ZtString("77")));
  r->hostnames().push(std::make_unique<ZtHostname>(ZtString("render-01")));
  return r;
}

struct Row {
  const char* name;
  std::function<Record()> asked;  // the record the call reads
  std::function<Record()> other;  // a record of another type
  std::function<bool()> reads;    // makes the call; true when it read the record
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = {
      {"ztjobinfo (a list, fetched)", jobList, stringList,
       [] {
         ZtQuery query;
         ZtJobList jobs;
         return ztjobinfo(query, jobs) == 1 && jobs.length() > 0;
       }},
      {"ztlistfiles (a list of texts, fetched)",
       [] {
         auto l = std::make_shared<ZtStringList>();
         l->push(std::make_unique<ZtString>("a.log"));
         return Record(l);
       },
       hostnameList,
       [] {
         ZtStringList files;
         return ztlistfiles(files) == 1 && files.length() > 0;
       }},
      {"ztsubmit (the submitted job list)", jobList, stringList,
       [] {
         ZtJobList jobs, submitted;
         jobs.push(std::make_unique<ZtJob>());
         return ztsubmit(jobs, submitted) == 1 && submitted.length() > 0;
       }},
      {"ztsubmitgraph (the submitted graph)", [] { return Record(std::make_shared<ZtJobGraph>()); },
       jobList,
       [] {
         ZtJobGraph graph, submitted;
         return ztsubmitgraph(graph, submitted) == 1;
       }},
      {"ztcommand (a result)", resultWithIds, jobList,
       [] {
         ZtCommand command;
         command.action(221);
         ZtResult result;
         return ztcommand(command, result) == 1 && result.jobids().length() > 0;
       }},
      {"ztremove (the job ids of a result)", resultWithIds, stringList,
       [] {
         ZtCommand command;
         ZtJobIdList ids;
         return ztremove(command, ids) == 1 && ids.length() > 0;
       }},
      {"ztadmincommand (an administrative result)",
       [] { return Record(std::make_shared<ZtAdminResult>()); }, stringList,
       [] {
         ZtAdminOrder order;
         ZtAdminResult result;
         return ztadmincommand(order, result) == 1;
       }},
      {"ztworkershutdown (the host names of a result)", resultWithIds, hostnameList,
       [] {
         ZtOrder order;
         ZtHostnameList hosts;
         return ztworkershutdown(order, hosts) == 1 && hosts.length() > 0;
       }},
      {"ztisadmin (a value)", [] { return Record(std::make_shared<ZtValue>(ZtString("1"))); },
       stringList, [] { return ztisadmin(ZtString("someone")) == 1; }},
      {"ztsupervisorconfig (a configuration)", [] { return Record(std::make_shared<ZtConfig>()); },
       stringList,
       [] {
         ZtConfig config;
         return ztsupervisorconfig(config) == 1;
       }},
      {"ztworkerinfo (a host)",
       [] {
         auto h = std::make_shared<ZtHost>();
         h->name(ZtString("after"));
         return Record(h);
       },
       stringList,
       [] {
         ZtHost host;
         host.name(ZtString("before"));
         ztworkerinfo(ZtString("127.0.0.1"), host);
         return std::string(host.name().value()) == "after";
       }},
  };
  return kRows;
}

class ApiReplyTypeTest : public apitest::ApiCallTest {
 protected:
  // Runs the call against a supervisor and a worker that both answer every
  // request with record, its envelope naming type; true when it read it.
  bool readsReply(const Row& row, const Record& record, int type) {
    TestReply reply;
    reply.content = record;
    reply.contentType = type;
    TestSupervisor supervisor;
    TestWorker worker;
    supervisor.scriptDefault(reply);
    worker.scriptDefault(reply);
    EXPECT_TRUE(supervisor.start()) << supervisor.lastError();
    EXPECT_TRUE(worker.start()) << worker.lastError();
    aimAt(&supervisor, &worker);
    const bool read = row.reads();
    EXPECT_TRUE(supervisor.running());
    EXPECT_TRUE(worker.running());
    return read;
  }
};

TEST_F(ApiReplyTypeTest, ARecordIsReadOnlyWhenTheEnvelopeAndTheRecordAreBothOfItsType) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const Record asked = row.asked();
    const Record other = row.other();
    ASSERT_NE(asked->type(), other->type());
    EXPECT_TRUE(readsReply(row, asked, asked->type())) << "labelled rightly";
    EXPECT_FALSE(readsReply(row, other, asked->type())) << "another record under its type";
    EXPECT_FALSE(readsReply(row, asked, other->type())) << "its record under another type";
  }
}

}  // namespace

}  // namespace zt_api_reply_type_test
