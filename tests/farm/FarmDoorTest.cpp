// The door in-process: a farm over a fresh state (no port, no job
// processes) standing in for root's, which serves every account, judges
// each served row's request as five callers: the owner of the job the
// request names, another account, one with sudo_admin, an administrator,
// and a caller the kernel could not vouch for.  Every row of the farm's
// served table has its cases here: a row added without one fails.
//
// The accounts are those every Debian system has (base-passwd): the door
// judges names and the rights kept for them, and a grant names accounts
// the password database knows.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Farm.h"
#include "FarmCredentials.h"
#include "FarmRequest.h"
#include "FarmRouter.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtPost.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "support/SocketTestTools.h"
#include "utils/diag/ZtError.h"
#include "utils/record/ZtStringList.h"
#include "web/WebPeer.h"

// Apart from the other test files compiled in the same batch.
namespace farm_door_test {

namespace {

using Content = std::function<std::unique_ptr<ZtPack>()>;

// The callers, in the order of a case's expectations.
enum Who { kOwner, kOther, kSudoAdmin, kAdmin, kUnknown, kCallers };
const char* const kWhoNames[kCallers] = {"owner", "other", "sudo_admin", "admin", "unknown"};
// Their accounts.
const char* const kAccounts[kCallers] = {"daemon", "bin", "sys", "sync", nullptr};

uid_t uidOf(const char* name) {
  const passwd* p = getpwnam(name);
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

ZtCaller callerOf(Who who) {
  ZtCaller c;
  if (who == kUnknown) {
    c.seen = "peer 127.0.0.1:40000: FIN-WAIT-2, owner uid 0, inode 0";
    return c;
  }
  c.proof = ZtCaller::Proof::PeerSocket;
  c.user = kAccounts[who];
  c.uid = uidOf(kAccounts[who]);
  // Asking on the worker port, the owner is the account its job runs as:
  // run by another than root, ztfarm runs every job as itself.
  if (who == kOwner && geteuid() != 0) c.uid = geteuid();
  return c;
}

struct Served {
  int tag;
  std::string answer;  // the reply's tag, and the error's number when it carries one
};

// The owner's job, as the cases name it.
constexpr int kJob = 1;

std::unique_ptr<ZtPack> command() {
  auto c = std::make_unique<ZtCommand>();
  c->jobids().push(std::make_unique<ZtJobId>(kJob));
  c->workids().push(std::make_unique<ZtWorkId>(kJob, ZtString("1")));
  c->callbackids().push(std::make_unique<ZtCallbackId>(kJob, -1));
  return c;
}

std::unique_ptr<ZtPack> jobId() { return std::make_unique<ZtJobId>(kJob); }

std::unique_ptr<ZtPack> callbacks(int job) {
  auto list = std::make_unique<ZtCallbackList>();
  auto* cb = new ZtCallback;
  cb->pid(job);
  cb->language(2);
  cb->code(ZtString("print(1)"));
  cb->triggers(ZtString("done-job-render"));
  list->push(cb);
  return list;
}

std::unique_ptr<ZtPack> posts(int job) {
  auto list = std::make_unique<ZtPostList>();
  auto* p = new ZtPost;
  p->pid(job);
  p->port(40000);
  p->triggers(ZtString("done-job-render"));
  list->push(p);
  return list;
}

std::unique_ptr<ZtPack> variable(int cls, int job) {
  auto v = std::make_unique<ZtVariable>(job);
  v->cls(cls);
  v->name(ZtString("key"));
  v->value(ZtString("value"));
  return v;
}

std::unique_ptr<ZtPack> variableId(int cls, int job) {
  auto v = std::make_unique<ZtVariableId>();
  v->cls(cls);
  v->pid(job);
  v->name(ZtString("key"));
  return v;
}

std::unique_ptr<ZtPack> jobs(const char* user) {
  auto list = std::make_unique<ZtJobList>();
  ZtJob* j = new ZtJob;
  j->name(ZtString("more"));
  j->prototype(ZtString("cmdline"));
  j->user(ZtString(user));
  list->push(j);
  return list;
}

struct Case {
  int tag;
  FarmVia via;
  const char* what;
  Content content;
  // Admitted (+) or refused (-): owner, other, sudo_admin, admin, unknown.
  const char* expect;
};

// What each caller gets: every job command on the owner's job is the
// owner's, sudo_admin's and an administrator's, and another's only with
// the command's bit (other holds retry).
std::vector<Case> cases() {
  const FarmVia stream = FarmVia::Stream, worker = FarmVia::Worker;
  std::vector<Case> c = {
      {ZT_MSG_PING, stream, "", nullptr, "++++-"},
      {ZT_MSG_TIME, stream, "", nullptr, "++++-"},
      {ZT_MSG_FIND_SUPERVISOR, stream, "", nullptr, "++++-"},
      {ZT_MSG_FIND_SUPERVISOR, FarmVia::Datagram, "anyone's", nullptr, "+++++"},
      {ZT_MSG_JOIN_DOMAIN, stream, "", nullptr, "++++-"},
      {ZT_MSG_CONFIG, stream, "", nullptr, "++++-"},
      {ZT_MSG_HOST_INFO, stream, "", nullptr, "++++-"},
      {ZT_MSG_QUEUE_SUMMARY, stream, "", nullptr, "++++-"},
      {ZT_MSG_QUEUE_TALLY, stream, "", nullptr, "++++-"},
      {ZT_MSG_HISTORY, stream, "", command, "++++-"},
      {ZT_MSG_JOB_INFO, stream, "a listing", [] { return std::make_unique<ZtQuery>(); }, "++++-"},
      {ZT_MSG_JOB_INFO, stream, "a job's assignment", jobId, "+--+-"},
      {ZT_MSG_STDOUT_LOG, stream, "", command, "+-++-"},
      {ZT_MSG_STDERR_LOG, stream, "", command, "+-++-"},
      {ZT_MSG_SUBMIT, stream, "in the caller's name", [] { return jobs(""); }, "++++-"},
      {ZT_MSG_SUBMIT, stream, "in the owner's name", [] { return jobs("daemon"); }, "+--+-"},
      {ZT_MSG_SUBMIT_FLAGGED, stream, "in the owner's name", [] { return jobs("daemon"); }, "+--+-"},
      {ZT_MSG_SUBMIT_CALLBACK, stream, "on the job", [] { return callbacks(kJob); }, "+-++-"},
      {ZT_MSG_SUBMIT_CALLBACK, stream, "of no job", [] { return callbacks(0); }, "+-++-"},
      {ZT_MSG_SUBMIT_OBJECT, stream, "a post on the job", [] { return posts(kJob); }, "+-++-"},
      {ZT_MSG_SUBMIT_OBJECT, stream, "a post of no job", [] { return posts(-1); }, "+-++-"},
      {ZT_COMMAND_REMOVE_CALLBACK, stream, "", command, "+-++-"},
      {ZT_MSG_TRIGGER, stream, "", nullptr, "++++-"},
      {ZT_MSG_REMOVE_POST, stream, "", nullptr, "++++-"},
      {ZT_MSG_REQUEST_WORK, stream, "", jobId, "+--+-"},
      {ZT_MSG_REPORT_WORK, stream, "", [] {
         auto w = std::make_unique<ZtWork>();
         w->pid(kJob);
         return w;
       }, "+--+-"},
      {ZT_MSG_REPORT_JOB, stream, "", [] {
         auto s = std::make_unique<ZtSubjob>();
         s->pid(kJob);
         return s;
       }, "+--+-"},
      {ZT_MSG_GET_VARIABLE, stream, "the job's", [] { return variableId(ZT_VARIABLE_JOB, kJob); }, "+-++-"},
      {ZT_MSG_GET_VARIABLE, stream, "scoped to the job", [] { return variableId(ZT_VARIABLE_SCOPED, kJob); }, "+-++-"},
      {ZT_MSG_GET_VARIABLE, stream, "global", [] { return variableId(ZT_VARIABLE_GLOBAL, 0); }, "++++-"},
      {ZT_MSG_SET_VARIABLE, stream, "the job's", [] { return variable(ZT_VARIABLE_JOB, kJob); }, "+-++-"},
      {ZT_MSG_SET_VARIABLE, stream, "global", [] { return variable(ZT_VARIABLE_GLOBAL, 0); }, "---+-"},
      {ZT_MSG_SET_VARIABLE, stream, "the host's", [] { return variable(ZT_VARIABLE_HOST, 0); }, "---+-"},
      {ZT_MSG_DELETE_VARIABLE, stream, "the job's", [] { return variableId(ZT_VARIABLE_JOB, kJob); }, "+-++-"},
      {ZT_MSG_DELETE_VARIABLE, stream, "global", [] { return variableId(ZT_VARIABLE_GLOBAL, 0); }, "---+-"},
      {ZT_MSG_IS_ADMIN, stream, "", nullptr, "++++-"},
      {ZT_MSG_USERS, stream, "", nullptr, "++++-"},
      {ZT_MSG_PERMISSIONS, stream, "", [] {
         auto order = std::make_unique<ZtAdminOrder>();
         order->action(3);
         order->method(ZtString("grant"));
         order->value(0x40000000);
         order->userlist().push(new ZtString("bin"));
         return order;
       }, "---+-"},
      {ZT_MSG_WEB_LOGIN, stream, "", nullptr, "++++-"},
      // What job processes ask their worker: about their own account's jobs.
      {ZT_MSG_PING, worker, "", nullptr, "++++-"},
      {ZT_MSG_HOST_INFO, worker, "", nullptr, "++++-"},
      {ZT_MSG_CONFIG, worker, "", nullptr, "++++-"},
      {ZT_MSG_ASSIGNMENT_INFO, worker, "", nullptr, "++++-"},
      {ZT_MSG_JOB_INFO, worker, "", jobId, "+----"},
      {ZT_MSG_REPORT_JOB, worker, "", [] {
         auto s = std::make_unique<ZtSubjob>();
         s->pid(kJob);
         return s;
       }, "+----"},
      {ZT_MSG_REPORT_WORK, worker, "", [] {
         auto w = std::make_unique<ZtWork>();
         w->pid(kJob);
         return w;
       }, "+----"},
      {ZT_MSG_GET_VARIABLE, worker, "", [] { return variableId(ZT_VARIABLE_JOB, kJob); }, "+----"},
      {ZT_MSG_SET_VARIABLE, worker, "", [] { return variable(ZT_VARIABLE_JOB, kJob); }, "+----"},
  };
  for (const ZtCommandRow& row : kZtCommands) {
    if (!zt_served_job_or_work_command(row)) continue;
    const bool retry = row.tag == ZT_COMMAND_RETRY_JOB || row.tag == ZT_COMMAND_RETRY_WORK;
    // A job submitted again is a new job of its owner: impersonate, which
    // retry is not.
    Content content = command;
    if (row.tag == ZT_COMMAND_MODIFY_JOB) content = [] {
      auto m = std::make_unique<ZtModifyCommand>();
      m->jobids().push(std::make_unique<ZtJobId>(kJob));
      return m;
    };
    c.push_back({row.tag, stream, row.name, content, retry ? "++++-" : "+-++-"});
  }
  return c;
}

std::string placeOf(FarmVia via) {
  return via == FarmVia::Worker ? "worker port" : via == FarmVia::Datagram ? "datagram" : "stream";
}

}  // namespace

class FarmDoorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int who = 0; who < kUnknown; ++who)
      if (uidOf(kAccounts[who]) == static_cast<uid_t>(-1)) SKIP_OUTSIDE_CI() << "no account " << kAccounts[who];
    Farm::Options options;
    options.data = folder / "data";
    options.workerPort = 0;
    options.rightsAccount = 0;
    farm = std::make_unique<Farm>(options);
    ASSERT_TRUE(farm->openState()) << farm->lastError();
    // The owner's job, pending (nothing runs here).
    auto jobs = std::make_unique<ZtJobList>();
    ZtJob* job = new ZtJob;
    job->name(ZtString("render"));
    job->label(ZtString("render"));
    job->prototype(ZtString("cmdline"));
    jobs->push(job);
    ASSERT_EQ(serve(kOwner, ZT_MSG_SUBMIT, std::move(jobs)).answer, "1");
    // The others' rights: retry on others' jobs (and not the global
    // callbacks every account holds by default); sudo_admin; admin.
    ASSERT_EQ(grant("set", kOther, 0x1 | 0x2 | 0x4000), "1");
    ASSERT_EQ(grant("grant", kSudoAdmin, 0x10000000), "1");
    ASSERT_EQ(grant("grant", kAdmin, 0x40000000), "1");
  }

  // Serves one request with content as who (the root account for
  // kCallers); the answer's tag, and its error's number.
  Served serve(int who, int tag, std::unique_ptr<ZtPack> content, FarmVia via = FarmVia::Stream) {
    ZtCaller root;
    root.proof = ZtCaller::Proof::PeerSocket;
    root.uid = 0;
    root.user = "root";
    const ZtCaller caller = who == kCallers ? root : callerOf(static_cast<Who>(who));
    ZtMessage message(tag), answer(ZT_MSG_ACK);
    message.user(ZtString("root"));  // what the envelope says counts for nothing
    if (content) message.content(std::move(content));
    FarmRequest request(tag, message, answer, caller, via, via == FarmVia::Worker ? caller.uid : -1);
    const bool answered = farm->serve(request);
    Served out{answer.tag(), answered ? std::to_string(answer.tag()) : "none"};
    if (const auto* e = dynamic_cast<const ZtError*>(answer.content()))
      out.answer += " " + std::to_string(e->integervalue());
    return out;
  }

  std::string grant(const char* method, Who who, int bits) {
    auto order = std::make_unique<ZtAdminOrder>();
    order->action(3);
    order->method(ZtString(method));
    order->value(bits);
    order->userlist().push(new ZtString(kAccounts[who]));
    return serve(kCallers, ZT_MSG_PERMISSIONS, std::move(order)).answer;
  }

  // Whether the door lets who have the request: the door's judgement
  // alone for those it admits (nothing is done), the whole path for those
  // it refuses (which must answer the refusal, 2054, and do nothing).
  bool admitted(Who who, int tag, FarmVia via, const Content& content, std::string& detail) {
    const ZtCaller caller = callerOf(who);
    ZtMessage message(tag), answer(ZT_MSG_ACK);
    if (content) message.content(content());
    FarmRequest request(tag, message, answer, caller, via, via == FarmVia::Worker ? caller.uid : -1);
    if (farm->admits(request)) return true;
    const Served whole = serve(who, tag, content ? content() : nullptr, via);
    if (whole.answer != "3 2054") detail = "refused with " + whole.answer;
    return false;
  }

  FilesTestFolder folder;
  std::unique_ptr<Farm> farm;
};

TEST_F(FarmDoorTable, EveryServedRowAsEachCaller) {
  const std::vector<Case> all = cases();
  // Every row of the served table has a case, and every case a row.
  std::set<std::pair<int, int>> rows, covered;
  for (const FarmRouter::Row& r : farm->router().rows()) rows.insert({r.tag, static_cast<int>(r.via)});
  for (const Case& c : all) covered.insert({c.tag, static_cast<int>(c.via)});
  for (const auto& r : rows) {
    const ZtMessageTagRow* named = zt_message_tag(r.first);
    EXPECT_TRUE(covered.count(r)) << "served row without a case: " << (named ? named->name : "?") << " ("
                                  << r.first << ") on the " << placeOf(static_cast<FarmVia>(r.second));
  }
  for (const auto& c : covered)
    EXPECT_TRUE(rows.count(c)) << "a case of no served row: tag " << c.first << " on the "
                               << placeOf(static_cast<FarmVia>(c.second));

  for (const Case& c : all) {
    const ZtMessageTagRow* named = zt_message_tag(c.tag);
    SCOPED_TRACE(std::string(named ? named->name : "?") + " " + c.what + " on the " + placeOf(c.via));
    std::string got;
    for (int who = 0; who < kCallers; ++who) {
      std::string detail;
      got += admitted(static_cast<Who>(who), c.tag, c.via, c.content, detail) ? '+' : '-';
      EXPECT_EQ(detail, "") << kWhoNames[who];
    }
    EXPECT_EQ(got, c.expect) << "owner, other, sudo_admin, admin, unknown";
  }
}


// A job that names no user is the caller's, whatever the envelope says
// (every request here says "root").
TEST_F(FarmDoorTable, AJobWithoutAUserIsTheCallersNotTheEnvelopes) {
  ASSERT_EQ(serve(kOther, ZT_MSG_SUBMIT, jobs("")).answer, "1");
  ZtMessage message(ZT_MSG_JOB_INFO), answer(ZT_MSG_ACK);
  message.content(std::make_unique<ZtQuery>());
  ZtCaller root;
  root.proof = ZtCaller::Proof::PeerSocket;
  root.uid = 0;
  root.user = "root";
  FarmRequest request(ZT_MSG_JOB_INFO, message, answer, root, FarmVia::Stream);
  ASSERT_TRUE(farm->serve(request));
  // The listing as a client reads it.
  ASSERT_TRUE(answer.pack());
  ZtMessage back;
  back.unpack(answer.packContents(), answer.packSize());
  const ZtJobList* listed = dynamic_cast<const ZtJobList*>(back.content());
  ASSERT_TRUE(listed);
  std::string users;
  for (int i = 0; i < listed->length(); ++i)
    if (listed->get(i)) users += listed->get(i)->name().str() + ":" + listed->get(i)->user().str() + " ";
  EXPECT_EQ(users, "render:daemon more:bin ");
}

// A caller whose connection closed before it was looked up (it wrote its
// request and went): its end lingers closing, held by no process, and the
// kernel reports it with uid 0.  It is no one, to the farm's door and to
// the web monitor alike; what was seen says why.
TEST(FarmCallerLookup, AConnectionClosedBeforeItsLookupIsNoOne) {
  int port = 0;
  const int listener = socktest::listenTcp(port);
  ASSERT_GE(listener, 0);
  // Held open, the caller is known: the lookup itself works here.
  const int open = socktest::connectTcp(port);
  ASSERT_GE(open, 0);
  const int held = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_TRUE(ZtCaller::ofSocket(held).known());
  EXPECT_EQ(ZtCaller::ofSocket(held).uid, geteuid());
  EXPECT_TRUE(webPeerOf(held).known);
  // The kernel cannot be asked (no descriptor is left for the question):
  // no one, never uid 0.
  {
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit few = was;
    few.rlim_cur = static_cast<rlim_t>(held + 64);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> fillers;
    for (int fd; fillers.size() < 4096 && (fd = dup(held)) >= 0;) fillers.push_back(fd);
    const ZtCaller unasked = ZtCaller::ofSocket(held);
    const WebPeer webUnasked = webPeerOf(held);
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_FALSE(unasked.known());
    EXPECT_NE(unasked.uid, 0u);
    EXPECT_NE(unasked.seen.find("could not be asked"), std::string::npos) << unasked.seen;
    EXPECT_FALSE(webUnasked.known);
    EXPECT_NE(webUnasked.uid, 0u);
  }
  close(open);
  close(held);

  const int early = socktest::connectTcp(port);
  ASSERT_GE(early, 0);
  ASSERT_EQ(write(early, "request", 7), 7);
  close(early);
  const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Its FIN has come: the caller's end is closing by the time it is asked.
  pollfd p = {fd, POLLRDHUP, 0};
  EXPECT_EQ(poll(&p, 1, 10000), 1);
  const ZtCaller caller = ZtCaller::ofSocket(fd);
  EXPECT_FALSE(caller.known());
  EXPECT_NE(caller.uid, 0u);
  EXPECT_TRUE(caller.user.empty());
  EXPECT_NE(caller.seen.find("peer 127.0.0.1:"), std::string::npos) << caller.seen;
  EXPECT_TRUE(caller.seen.find("FIN-WAIT") != std::string::npos ||
              caller.seen.find("the kernel has no socket") != std::string::npos)
      << caller.seen;
  const WebPeer web = webPeerOf(fd);
  EXPECT_TRUE(web.local);
  EXPECT_FALSE(web.known);
  EXPECT_NE(web.uid, 0u);
  close(fd);
  close(listener);
}


// The list of revoked credentials, as a secure connection's check reads it:
// a list that cannot be read revokes every credential (a check that
// cannot be made does not pass); no list revokes none.
TEST(FarmCredentialsRevoked, AListThatCannotBeReadRevokesEveryCredential) {
  FilesTestFolder folder;
  const std::string data = folder / "data";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((data + "/tls").c_str(), 0700), 0);
  FarmCredentials credentials(data);
  const std::string list = data + "/tls/revoked";
  EXPECT_FALSE(credentials.revoked("A1"));
  folder.write("data/tls/revoked", "A1 alice 0\n");
  EXPECT_TRUE(credentials.revoked("A1"));
  EXPECT_FALSE(credentials.revoked("B2"));
  // Not a file one can read.
  ASSERT_EQ(unlink(list.c_str()), 0);
  ASSERT_EQ(mkdir(list.c_str(), 0700), 0);
  EXPECT_TRUE(credentials.revoked("B2"));
  EXPECT_TRUE(credentials.revoked("A1"));
  ASSERT_EQ(rmdir(list.c_str()), 0);
  EXPECT_FALSE(credentials.revoked("B2"));
  // Not to be looked at: its folder is no folder.
  FarmCredentials elsewhere(folder / "plain");
  folder.write("plain", "");
  EXPECT_TRUE(elsewhere.revoked("B2"));
}

}  // namespace farm_door_test
