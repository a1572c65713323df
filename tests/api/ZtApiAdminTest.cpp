// The administration calls against the test supervisor and test worker:
// what each call sends (tag and content) and how it judges each kind of
// reply, as tables; password encryption with a key pair made at run time.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/ApiCallFixture.h"
#include "api/ZtApi.h"
#include "api/ZtApiAdmin.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtResourceList.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtAdminResult.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtOrder.h"
#include "common/messaging/ZtResult.h"
#include "common/values/ZtValue.h"
#include "utils/bignum/ZtRsaPrivateKey.h"
#include "utils/bignum/ZtRsaPublicKey.h"
#include "common/values/ZtPropertyList.h"
#include "utils/diag/ZtOldError.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_admin_test {

using apitest::text;

namespace {

// Joins the list's texts with "|" so a whole list can be compared with one expected string; a null
// entry still gets its separator but adds no text, so "a", null, "b" gives "a||b".
std::string joined(const ZtStringList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) {
    if (i) out += "|";
    if (l.get(i)) out += text(*l.get(i));
  }
  return out;
}

// Joins the host names of a host name list the same way, giving for example "before|w1|w2|w3" in
// the order test below.
std::string hostsOf(const ZtHostnameList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) {
    if (i) out += "|";
    if (l.get(i)) out += text(l.get(i)->host());
  }
  return out;
}

// A short rendering of what a request carried.
std::string render(const ZtMessage& m) {
  // A request with no content renders as "-", which is what the rows expect for calls that send
  // only a tag.
  const ZtPack* c = m.content();
  if (c == nullptr) return "-";
  // The content's type number picks the class to cast to. A type not listed falls through to "type
  // N", so a row expecting one of the listed shapes fails visibly when the call sends something
  // else.
  switch (c->type()) {
    case 55:
      return "strings:" + joined(*static_cast<const ZtStringList*>(c));
    case 11:
      return "resources:" + std::to_string(static_cast<const ZtResourceList*>(c)->length());
    case 91:
      return "properties:" + std::to_string(static_cast<const ZtPropertyList*>(c)->length());
    case 169: {
      const ZtOrder* o = static_cast<const ZtOrder*>(c);
      // An order renders its action and lock, then each filter as " name=" followed by its field
      // values run together with no separator. An empty lock leaves "lock=" bare, as in
      // "order:action=0 lock= name=w1".
      std::string out = "order:action=" + std::to_string(o->action()) + " lock=" + text(o->lock());
      for (int i = 0; i < o->filters().length(); ++i) {
        const ZtFilter* f = o->filters().get(i);
        out += " " + text(f->name()) + "=";
        for (int k = 0; k < f->fields().length(); ++k) out += text(f->fields().get(k)->value());
      }
      return out;
    }
    case 189: {
      const ZtAdminOrder* a = static_cast<const ZtAdminOrder*>(c);
      std::string out = "admin:action=" + std::to_string(a->action());
      // Each part is added only when it is set. An admin order with nothing filled in therefore
      // renders as just "admin:action=0", which is what the admin request rows expect.
      if (a->username().length()) out += " user=" + text(a->username());
      if (a->userdomain().length()) out += " domain=" + text(a->userdomain());
      if (a->method().length()) out += " method=" + text(a->method());
      if (a->value()) out += " value=" + std::to_string(a->value());
      if (a->group().length()) out += " group=" + text(a->group());
      if (a->userlist().length()) out += " users=" + joined(a->userlist());
      // Only the password's length is shown. The encrypted text depends on the key, while its
      // length (64 digits for one block) does not.
      if (a->password().length()) out += " password=" + std::to_string(a->password().length());
      return out;
    }
    default:
      return "type " + std::to_string(c->type());
  }
}

// Builds a scripted reply from three things: the tag the peer answers with, an optional record,
// and the peer version it announces. The rows treat 530 as a current peer and 529 as an older one.
TestReply reply(int tag, std::shared_ptr<ZtPack> content = nullptr, int version = 530) {
  TestReply r;
  r.tag = tag;
  r.content = std::move(content);
  r.version = version;
  return r;
}

// A reply with tag 4 carrying an old-style error record made from the given text.
TestReply oldError(const char* what) { return reply(4, std::make_shared<ZtOldError>(ZtString(what))); }

// A reply with tag 1 carrying one value record; the administrator rows use "1", "0" and other
// text.
TestReply value(const char* v) { return reply(1, std::make_shared<ZtValue>(ZtString(v))); }

// A reply whose envelope announces a content type other than its record's.
TestReply announcing(TestReply r, int contentType) {
  // Overrides only the type the envelope announces. The record keeps its own type, so the call
  // under test sees the two disagree.
  r.contentType = contentType;
  return r;
}

std::shared_ptr<ZtPack> hostList(std::initializer_list<const char*> names) {
  auto l = std::make_shared<ZtHostnameList>();
  // A bare host name list, the shape the rows send as an older peer's reply to a worker order.
  for (const char* n : names) l->push(std::make_unique<ZtHostname>(ZtString(n)));
  return l;
}

std::shared_ptr<ZtPack> resultWithHosts(std::initializer_list<const char*> names) {
  auto r = std::make_shared<ZtResult>();
  // A result record holding the given host names, the shape the rows send as a current peer's
  // reply to a worker order.
  for (const char* n : names) r->hostnames().push(std::make_unique<ZtHostname>(ZtString(n)));
  return r;
}

ZtStringList listOf(std::initializer_list<const char*> words) {
  ZtStringList l;
  for (const char* w : words) l.push(std::make_unique<ZtString>(w));
  return l;
}

class ApiAdminTest : public apitest::ApiCallTest {
 protected:
  // One table row holds the call to run and the reply the supervisor gives to every request. It
  // also holds what must follow: the call's return value, the stderr text, the zterror number and
  // the single request the call must have sent.
  struct Row {
    const char* name;
    std::function<unsigned char()> call;
    TestReply answer;
    unsigned char result;
    int tag;               // request tag; 0: nothing may be sent
    std::string content;   // render() of the request
    std::string err;       // standard error
    int error;             // zterror() number afterwards (-1: untouched)
  };

  // Runs one row against a fresh supervisor that answers every tag with the row's reply. Rows
  // therefore share no peer state, and each row sees only its own requests.
  void run(const Row& r) {
    SCOPED_TRACE(r.name);
    TestSupervisor supervisor;
    supervisor.scriptDefault(r.answer);
    ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
    aimAt(&supervisor);
    // The API error is reset before the call. This way a row's -1 proves the call left it
    // untouched, rather than passing on a number from an earlier row.
    _zt_api_error = ZtError();
    // Stderr is captured around the call alone, so the supervisor's start-up output stays out of
    // the compared text.
    testing::internal::CaptureStderr();
    unsigned char got = r.call();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, r.result);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(zterror().integervalue(), r.error);
    // A row with tag 0 expects the call to decide without sending anything, as for an unknown mode
    // name or an empty user list. In that case the supervisor must have received nothing.
    if (r.tag == 0) {
      EXPECT_EQ(supervisor.receivedCount(), 0u);
      return;
    }
    std::vector<TestReceived> in = supervisor.received();
    // Exactly one request must arrive; a second message from the same call fails the row.
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].message->tag(), r.tag);
    EXPECT_EQ(render(*in[0].message), r.content);
  }
};

TEST_F(ApiAdminTest, SupervisorCallsSendTheirRequestAndJudgeTheReply) {
  // An empty name and domain make the update password calls use the current user and domain, which
  // the expected content reads from ztcurrentuser() and ztcurrentdomain().
  const ZtString none;
  ZtStringList hosts = listOf({"a", "b"});
  ZtStringList users = listOf({"ann", "bob"});
  ZtStringList nobody;
  ZtHostnameList reached;
  const std::string me = text(ztcurrentuser());
  const std::string domain = text(ztcurrentdomain());
  ZtOrder order;
  order.filters().push(std::make_unique<ZtFilter>(ZtString("name"), ZtString("w1")));
  // The worker-order rows share this order, whose one "name" filter renders as orderText, and
  // share the reached list. These rows check only the return value and the request, not what was
  // appended.
  auto shutdown = [&] { return ztworkershutdown(order, reached); };
  const std::string orderText = "order:action=0 lock= name=w1";
  // Sends an empty admin order with an empty result, so the rows judge only how each kind of reply
  // is treated.
  auto admin = [] {
    ZtAdminOrder o;
    ZtAdminResult r;
    return ztadmincommand(o, r);
  };

  // Columns are: name, call, supervisor reply, expected return, expected request tag (0 for none),
  // rendered request, stderr text, and zterror number (-1 for untouched).
  const Row rows[] = {
      // Passwords: an error reply or a refusal is a failure with its reason.
      {"update password", [&] { return ztupdatepassword(ZtString("ann"), ZtString("dom"), ZtString("pw")); },
       reply(1), 1, 1011, "admin:action=0 user=ann domain=dom password=64", "", -1},
      {"update password, current user", [&] { return ztupdatepassword(none, none, ZtString("pw")); },
       reply(1), 1, 1011, "admin:action=0 user=" + me + " domain=" + domain + " password=64", "", -1},
      {"update password, error reply", [&] { return ztupdatepassword(none, none, ZtString("pw")); },
       oldError("no store"), 0, 1011, "admin:action=0 user=" + me + " domain=" + domain + " password=64", "", 100000},
      {"update password, refused", [&] { return ztupdatepassword(none, none, ZtString("pw")); },
       reply(3), 0, 1011, "admin:action=0 user=" + me + " domain=" + domain + " password=64", "", 2054},
      {"check password", [] { return ztcheckpassword(); }, reply(1), 1, 1032, "-", "", -1},
      {"check password, error reply", [] { return ztcheckpassword(); }, oldError("x"), 0, 1032, "-", "", 100000},
      {"check password, refused", [] { return ztcheckpassword(); }, reply(3), 0, 1032, "-", "", 2054},
      // The administrator test.
      {"is admin, yes", [] { return ztisadmin(ZtString("ann")); }, value("1"), 1, 117, "strings:ann", "", -1},
      {"is admin, no", [] { return ztisadmin(ZtString("ann")); }, value("0"), 0, 117, "strings:ann", "", -1},
      {"is admin, other text", [] { return ztisadmin(ZtString("ann")); }, value("yes"), 0, 117, "strings:ann", "", -1},
      {"is admin, error record", [] { return ztisadmin(ZtString("ann")); },
       reply(4, std::make_shared<ZtError>(7)), 0, 117, "strings:ann", "ERROR: list object returned invalid. - 175\n", -1},
      {"is admin, blank", [] { return ztisadmin(ZtString("ann")); }, reply(1), 0, 117, "strings:ann",
       "ERROR: data returned blank\n", -1},
      // The envelope says a value follows; the record is a string list.
      {"is admin, a string list announced as a value", [] { return ztisadmin(ZtString("ann")); },
       announcing(reply(1, std::make_shared<ZtStringList>(listOf({"1"}))), 200), 0, 117, "strings:ann",
       "ERROR: list object returned invalid. - 200\n", -1},
      // Worker orders: a result from current peers, a host name list from older ones.
      {"shutdown, result", shutdown, reply(1, resultWithHosts({"w1", "w2"})), 1, 1031, orderText, "", -1},
      {"shutdown, older peer", shutdown, reply(1, hostList({"w1", "w2"}), 529), 1, 1031, orderText, "", -1},
      {"shutdown, list from a current peer", shutdown, reply(1, hostList({"w1"})), 0, 1031, orderText,
       "ERROR: result object returned invalid. - 64\n", -1},
      {"shutdown, result from an older peer", shutdown, reply(1, resultWithHosts({"w1"}), 529), 0, 1031,
       orderText, "ERROR: list object returned invalid. - 188\n", -1},
      {"shutdown, no content", shutdown, reply(1), 0, 1031, orderText, "", -1},
      {"shutdown, error reply", shutdown, oldError("x"), 0, 1031, orderText,
       "ERROR: result object returned invalid. - 52\n", -1},
      {"reboot", [&] { return ztworkerreboot(order, reached); }, reply(1, resultWithHosts({"w3"})), 1, 1030,
       orderText, "", -1},
      {"lock, error reply", [&] { return ztworkerlock(order, reached); }, oldError("x"), 0, 1026, orderText, "", -1},
      {"lock, result", [&] { return ztworkerlock(order, reached); }, reply(1, resultWithHosts({"w4"})), 1, 1026,
       orderText, "", -1},
      {"queue, result from an older peer", [&] { return ztworkerqueue(order, reached); },
       reply(1, resultWithHosts({"w5"}), 529), 1, 1019, orderText, "", -1},
      {"queue, error reply", [&] { return ztworkerqueue(order, reached); }, oldError("x"), 0, 1019, orderText, "", -1},
      {"lock by address", [] { ZtString l("why"); return ztworkerlock(l, ZtString("192.168.0.1")); },
       reply(1, resultWithHosts({})), 1, 1026, "order:action=0 lock=why address=-1062731775", "", -1},
      {"lock by low address", [] { ZtString l("x"); return ztworkerlock(l, ZtString("10.0.0.2")); },
       reply(1, resultWithHosts({})), 1, 1026, "order:action=0 lock=x address=167772162", "", -1},
      {"lock by name", [] { ZtString l(""); return ztworkerlock(l, ZtString("10.0.0")); },
       reply(1, resultWithHosts({})), 1, 1026, "order:action=0 lock= name=10.0.0", "", -1},
      // Workers at the supervisor.
      {"delete workers", [&] { return ztworkerdelete(hosts); }, reply(1), 1, 1001, "strings:a|b", "", -1},
      {"delete workers, refused", [&] { return ztworkerdelete(hosts); }, reply(3), 0, 1001, "strings:a|b", "", 2054},
      {"delete workers, error reply", [&] { return ztworkerdelete(hosts); }, oldError("x"), 0, 1001, "strings:a|b",
       "", 100000},
      {"remove host", [&] { return ztremovehost(hosts); }, reply(1), 1, 1001, "strings:a|b", "", -1},
      {"undelete workers", [&] { return ztworkerundelete(hosts); }, reply(1), 1, 1038, "strings:a|b", "", -1},
      {"undelete workers, refused", [&] { return ztworkerundelete(hosts); }, reply(3), 0, 1038, "strings:a|b", "",
       2054},
      // Modes.
      {"set mode", [] { return ztsupervisorsetmode(ZtString("stop_activity")); }, reply(1), 1, 1022,
       "strings:set|2", "", -1},
      {"unset modes", [] { return ztsupervisorunsetmode(ZtString("reject_submit,enforce_password")); }, reply(1), 1,
       1022, "strings:unset|5", "", -1},
      {"set mode by number", [] { return ztsupervisorsetmode(ZtString("6")); }, reply(1), 1, 1022, "strings:set|6",
       "", -1},
      {"set mode, refused", [] { return ztsupervisorsetmode(ZtString("stop_activity")); }, reply(3), 0, 1022,
       "strings:set|2", "", 2054},
      {"set mode, error reply", [] { return ztsupervisorsetmode(ZtString("stop_activity")); }, oldError("x"), 0, 1022,
       "strings:set|2", "", 100000},
      {"set an unknown mode", [] { return ztsupervisorsetmode(ZtString("nap")); }, reply(1), 0, 0, "", "", -1},
      // Administrative commands.
      {"admin command", [] { return ztadmincommand(ZtString("do_it")); }, reply(1), 1, 1025, "strings:do_it", "", -1},
      {"admin command, refused", [] { return ztadmincommand(ZtString("do_it")); }, reply(3), 0, 1025,
       "strings:do_it", "", 2054},
      {"admin command, error", [] { return ztadmincommand(ZtString("do_it")); },
       reply(4, std::make_shared<ZtError>(2053)), 0, 1025, "strings:do_it", "", 2053},
      {"capture hosts", [] { return ztcapturehosts(); }, reply(1), 1, 1025, "strings:refresh_workers", "", -1},
      {"config workers", [] { return ztconfigworkers(); }, reply(1), 1, 1025, "strings:config_workers", "", -1},
      {"resync", [] { return ztresync(); }, reply(1), 1, 1025, "strings:resync_supervisor", "", -1},
      {"reset", [] { return ztreset(); }, reply(1), 1, 1025, "strings:reset_supervisor", "", -1},
      {"backup", [] { return ztbackup(); }, reply(1), 1, 1025, "strings:backup_supervisor", "", -1},
      {"admin request, value", admin, value("1"), 0, 1040, "admin:action=0",
       "ERROR: result object returned invalid. - 200\n", -1},
      {"admin request, blank", admin, reply(1), 0, 1040, "admin:action=0", "ERROR: data returned blank\n", -1},
      {"admin request, refused", admin, reply(3), 0, 1040, "admin:action=0", "", 2054},
      {"admin request, error", admin, oldError("x"), 0, 1040, "admin:action=0", "", 100000},
      // Permissions: only an acknowledgement is success; nothing else is told.
      {"user permissions", [&] { return ztadminuserperm(ZtString("add"), 5, users); }, reply(1), 1, 1000,
       "admin:action=3 method=add value=5 users=ann|bob", "", -1},
      {"user permissions alias", [&] { return ztuserpermissions(ZtString("add"), 5, users); }, reply(1), 1, 1000,
       "admin:action=3 method=add value=5 users=ann|bob", "", -1},
      {"user permissions, refused", [&] { return ztadminuserperm(ZtString("add"), 5, users); }, reply(3), 0, 1000,
       "admin:action=3 method=add value=5 users=ann|bob", "", -1},
      {"user permissions, error", [&] { return ztadminuserperm(ZtString("add"), 5, users); }, oldError("x"), 0, 1000,
       "admin:action=3 method=add value=5 users=ann|bob", "", -1},
      {"user permissions, nobody", [&] { return ztadminuserperm(ZtString("add"), 5, nobody); }, reply(1), 0, 0, "",
       "", -1},
      {"group permissions", [&] { return ztadmingroupperm(ZtString("del"), 2, ZtString("g1"), users); }, reply(1), 1,
       1000, "admin:action=4 method=del value=2 group=g1 users=ann|bob", "", -1},
      {"group permissions alias", [&] { return ztgrouppermissions(ZtString("del"), 2, ZtString("g1"), users); },
       reply(1), 1, 1000, "admin:action=4 method=del value=2 group=g1 users=ann|bob", "", -1},
      {"group permissions, nobody", [&] { return ztadmingroupperm(ZtString("del"), 2, ZtString("g1"), nobody); },
       reply(1), 0, 0, "", "", -1},
  };
  // Every row runs even after an earlier one fails; the SCOPED_TRACE in run() names the failing
  // row.
  for (const Row& r : rows) run(r);
}

// Shutdown and reboot each append the hosts they reached to the caller's list rather than
// replacing it, whichever of the two reply shapes arrives.
TEST_F(ApiAdminTest, OrdersAppendTheHostsReached) {
  TestSupervisor supervisor;
  // Each tag gets its own reply: shutdown is answered by an older peer with a bare host list, and
  // reboot by a current peer with a result.
  supervisor.script(1031, reply(1, hostList({"w1", "w2"}), 529));
  supervisor.script(1030, reply(1, resultWithHosts({"w3"})));
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);
  ZtOrder order;
  ZtHostnameList hosts;
  hosts.push(std::make_unique<ZtHostname>(ZtString("before")));
  EXPECT_EQ(ztworkershutdown(order, hosts), 1);
  EXPECT_EQ(ztworkerreboot(order, hosts), 1);
  // "before" stays first, followed by shutdown's two hosts and then reboot's one.
  EXPECT_EQ(hostsOf(hosts), "before|w1|w2|w3");
}

// The admin request's result takes the reply's host names and error, but keeps the caller's own
// user list.
TEST_F(ApiAdminTest, AdminRequestMovesTheResultAndKeepsTheUserList) {
  auto answer = std::make_shared<ZtAdminResult>();
  answer->hostnames().push(std::make_unique<ZtHostname>(ZtString("w9")));
  answer->userlist().push(std::make_unique<ZtString>("theirs"));
  answer->error().value(2051);
  TestSupervisor supervisor;
  supervisor.script(1040, reply(1, answer));
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);

  ZtAdminOrder order;
  order.method(ZtString("m"));
  ZtAdminResult result;
  result.userlist().push(std::make_unique<ZtString>("mine"));
  result.hostnames().push(std::make_unique<ZtHostname>(ZtString("old")));
  EXPECT_EQ(ztadmincommand(order, result), 1);
  // "old" is gone: here the host names are replaced, not appended as the worker orders do.
  EXPECT_EQ(hostsOf(result.hostnames()), "w9");
  EXPECT_EQ(joined(result.userlist()), "mine");
  EXPECT_EQ(result.error().integervalue(), 2051);
}

// Every call fails with 0 and leaves zterror at -1 against a supervisor that no longer listens.
// Some calls print the contact failure line and others print nothing, as each case lists.
TEST_F(ApiAdminTest, FailedExchangesWriteTheFailureLineOrNothing) {
  TestSupervisor gone;
  ASSERT_TRUE(gone.start()) << gone.lastError();
  // The supervisor is started, used for both ports and then stopped, so both ports have nothing
  // listening.
  aimAt(&gone, &gone);
  gone.stop();
  ZtStringList hosts = listOf({"a"});
  ZtOrder order;
  ZtHostnameList reached;
  ZtAdminOrder request;
  ZtAdminResult result;
  const std::string line = "ERROR: unable to contact supervisor.\n";
  struct Case {
    const char* name;
    std::function<unsigned char()> call;
    std::string err;
  };
  const Case cases[] = {
      {"update password", [] { return ztupdatepassword(ZtString("a"), ZtString("d"), ZtString("p")); }, ""},
      {"check password", [] { return ztcheckpassword(); }, ""},
      {"is admin", [] { return ztisadmin(ZtString("a")); }, line},
      {"shutdown", [&] { return ztworkershutdown(order, reached); }, ""},
      {"queue", [&] { return ztworkerqueue(order, reached); }, ""},
      {"delete worker resources", [&] { return ztdeleteworkerresources(ZtString("127.0.0.1"), hosts); }, ""},
      {"delete workers", [&] { return ztworkerdelete(hosts); }, line},
      {"undelete workers", [&] { return ztworkerundelete(hosts); }, line},
      {"set mode", [] { return ztsupervisorsetmode(ZtString("2")); }, line},
      {"admin command", [] { return ztadmincommand(ZtString("x")); }, line},
      {"admin request", [&] { return ztadmincommand(request, result); }, line},
      {"permissions", [&] { return ztadminuserperm(ZtString("m"), 1, hosts); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each case, so the -1 check belongs to that case alone.
    _zt_api_error = ZtError();
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(zterror().integervalue(), -1);
  }
}

// Adding worker resources or properties first asks the supervisor whether the current user is an
// administrator (tag 117) and only then sends to the worker. Deleting them goes straight to the
// worker without that question.
TEST_F(ApiAdminTest, WorkerSettingsAskTheSupervisorFirst) {
  const std::string me = text(ztcurrentuser());
  struct Case {
    const char* name;
    std::function<unsigned char()> call;
    bool admin;
    TestReply workerAnswer;
    unsigned char result;
    int workerTag;
    std::string content;
    std::string err;
  };
  // This line is printed when the supervisor answers "0"; the call then sends nothing to the
  // worker.
  const std::string notAdmin = "ERROR: user[" + me + "] is not a zeft admin\n";
  auto resources = [] {
    // Two comma-separated settings, which reach the worker as a resource list of length 2.
    ZtString r("host.cpus=4,host.scratch=100");
    return ztworkerupdateresources(r, ZtString("127.0.0.1"));
  };
  auto properties = [] {
    ZtString p("host.os=linux");
    return ztupdateworkerproperties(ZtString("127.0.0.1"), p);
  };
  ZtStringList names = listOf({"host.cpus"});
  const Case cases[] = {
      {"resources", resources, true, reply(1), 1, 1034, "resources:2", ""},
      {"resources alias", [] { ZtString r("host.a=1"); return ztupdateworkerresources(ZtString("127.0.0.1"), r); },
       true, reply(1), 1, 1034, "resources:1", ""},
      {"resources, not an admin", resources, false, reply(1), 0, 0, "", notAdmin},
      {"resources, worker error", resources, true, oldError("x"), 0, 1034, "resources:2", ""},
      {"resources, worker refuses", resources, true, reply(3), 0, 1034, "resources:2", ""},
      {"properties", properties, true, reply(1), 1, 1033, "properties:1", ""},
      {"properties by the other name",
       [] { ZtString p("host.os=linux"); return ztworkerupdateproperties(p, ZtString("127.0.0.1")); }, true, reply(1),
       1, 1033, "properties:1", ""},
      {"properties, not an admin", properties, false, reply(1), 0, 0, "", notAdmin},
      // Removing needs no administrator test.
      {"delete resources", [&] { return ztdeleteworkerresources(ZtString("127.0.0.1"), names); }, false, reply(1), 1,
       1052, "strings:host.cpus", ""},
      {"delete properties", [&] { return ztdeleteworkerproperties(ZtString("127.0.0.1"), names); }, false, reply(1),
       1, 1051, "strings:host.cpus", ""},
      {"delete properties, worker error", [&] { return ztdeleteworkerproperties(ZtString("127.0.0.1"), names); },
       false, oldError("x"), 0, 1051, "strings:host.cpus", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    // The supervisor answers only the administrator question; the worker gives every request the
    // case's reply.
    supervisor.script(117, value(c.admin ? "1" : "0"));
    TestWorker worker;
    worker.scriptDefault(c.workerAnswer);
    ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
    ASSERT_TRUE(worker.start()) << worker.lastError();
    aimAt(&supervisor, &worker);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    std::vector<TestReceived> in = worker.received();
    // A user who is not an administrator must have caused nothing to reach the worker.
    if (c.workerTag == 0) {
      EXPECT_TRUE(in.empty());
      continue;
    }
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].message->tag(), c.workerTag);
    EXPECT_EQ(render(*in[0].message), c.content);
  }
}

// A key pair made now; the library's public key setting takes the public
// half, the test keeps the private half to read what was sent.
class PasswordKey {
 public:
  // Makes an RSA pair from random seeds and installs its public half as the password key.
  // Passwords encrypted during the test can then be read back with the private half.
  PasswordKey() {
    // Two 16-byte seeds give 128-bit primes and a 256-bit modulus.
    std::random_device rd;
    // Tries up to five times and stops at the first success. If every try fails, ok stays false,
    // no key is installed, and the test using the pair stops at its assertion.
    for (int attempt = 0; attempt < 5 && !ok; ++attempt) ok = key.create(seed(rd).c_str(), seed(rd).c_str());
    if (!ok) return;
    ZtString modulus, exponent;
    key.modulus.stringvalue(modulus);
    key.exponent.stringvalue(exponent);
    ZtRsaPublicKey::setPasswordKey(modulus, exponent);
  }
  // Resets the password key whatever the constructor did, so later tests do not encrypt with this
  // run's key.
  ~PasswordKey() { ZtRsaPublicKey::resetPasswordKey(); }
  static std::string seed(std::random_device& rd) {
    std::string s;
    // Each character is '!' plus 0..93, so it is one of the 94 printable ASCII characters from '!'
    // upward.
    for (int i = 0; i < 16; i++) s += char('!' + rd() % 94);
    return s;
  }
  ZtRsaPrivateKey key;
  bool ok = false;
};

// Encrypts texts of several lengths. For each it checks the length and the lower-case hex form,
// that repeating gives the same text, and that the private half decrypts it to the original. The
// password sent by ztupdatepassword is then checked the same way.
TEST_F(ApiAdminTest, PasswordsRoundTripThroughARunTimeKey) {
  PasswordKey pair;
  ASSERT_TRUE(pair.ok);
  struct Case {
    const char* name;
    std::string password;
    // digits is the expected length of the hex text. Each started 16-byte block adds 64, so 1 to
    // 16 bytes give 64, 17 bytes give 128, and the empty password gives nothing.
    size_t digits;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"one byte", "x", 64},
      {"sixteen bytes", "0123456789abcdef", 64},
      {"seventeen bytes", "0123456789abcdefg", 128},
      {"high byte", "caf\xe9!", 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString plain;
    // Copied by length, so a byte with the high bit set, as in the high byte case, goes in
    // unchanged.
    plain.copy(c.password.data(), static_cast<int>(c.password.size()));
    ZtString cipher = ztencryptpassword(plain);
    const std::string t = text(cipher);
    EXPECT_EQ(t.size(), c.digits);
    if (c.digits > 0) {
      // Only a non-empty cipher is checked for being marked secure.
      EXPECT_TRUE(cipher.secure());
    }
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The same plain text must encrypt to the same cipher text each time under one key.
    EXPECT_EQ(text(ztencryptpassword(plain)), t);
    EXPECT_EQ(text(pair.key.decrypt(cipher)), c.password);
  }

  // The update sends the encrypted form, which the private half reads back.
  TestSupervisor supervisor;
  ASSERT_TRUE(supervisor.start()) << supervisor.lastError();
  aimAt(&supervisor);
  EXPECT_EQ(ztupdatepassword(ZtString("ann"), ZtString("d"), ZtString("s3cret")), 1);
  std::vector<TestReceived> in = supervisor.received();
  ASSERT_EQ(in.size(), 1u);
  ASSERT_NE(in[0].message->content(), nullptr);
  // The content must be an admin order, the type render() also reads as one, before the cast
  // below.
  ASSERT_EQ(in[0].message->content()->type(), 189);
  const ZtAdminOrder* sent = static_cast<const ZtAdminOrder*>(in[0].message->content());
  // "s3cret" fits in one 16-byte block, so it becomes 64 digits.
  EXPECT_EQ(sent->password().length(), 64);
  EXPECT_EQ(text(pair.key.decrypt(sent->password())), "s3cret");
}

TEST_F(ApiAdminTest, PasswordEncryptionWritesBlocksAsSixtyFourDigits) {
  // With exponent 1 a block encrypts to itself, so the text can be written
  // by hand: "AB" is the block 41 42 and fourteen zero bytes, read as one
  // number and written as 64 digits, zeros on the left.
  ZtRsaPublicKey::setPasswordKey(ZtString(std::string(64, 'f').c_str()), ZtString("00000001"));
  EXPECT_EQ(text(ztencryptpassword(ZtString("AB"))),
            "0000000000000000000000000000000041420000000000000000000000000000");
  // A key that cannot encrypt gives the empty text, never the password.
  ZtRsaPublicKey::setPasswordKey(ZtString("10"), ZtString("00000003"));
  EXPECT_EQ(text(ztencryptpassword(ZtString("AB"))), "");
  // Resets the key so the hand-made keys above do not reach later tests.
  ZtRsaPublicKey::resetPasswordKey();
}

}  // namespace

}  // namespace zt_api_admin_test
