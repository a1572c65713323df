/*
 * Administrative calls that each make one exchange: a public function fills an order, a string
 * list or a resource or property list, wraps it in a ZtApiCall (tag, failure mode, reply rules)
 * and hands it to zt_api_exchange. The helpers below hold the shared shapes: workerOrder and
 * orderReply read the host names a worker order reached, toWorker talks to one worker directly,
 * supervisorList sends a string list to the supervisor, and permissions sends a permission order.
 * Nothing is kept between calls beyond the session that zt_api_exchange uses. The resource and
 * property setters run the administrator test, itself an exchange, before the worker exchange.
 */
#include "api/ZtApiAdmin.h"

#include <cstdio>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtResourceList.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtAdminResult.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtOrder.h"
#include "common/messaging/ZtResult.h"
#include "common/settings/zt_flags.h"
#include "common/values/ZtValue.h"
#include "utils/bignum/ZtRsaPublicKey.h"
#include "common/values/ZtPropertyList.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/record/ZtStringList.h"

namespace {

// Content type codes that the type checks compare a reply's content against.
constexpr int kHostnameList = ZtType::HostnameList;
constexpr int kValue = ZtType::Value;

// Action codes of the administrative order: the user permission calls set the first and the group
// permission calls the second.
constexpr int kManageUser = 3;
constexpr int kManageGroup = 4;

// Error replies and refusals (ZT_API_REPLY_RULES) count as failures and
// leave their reason in zterror().

// A result record, or the administrative result that extends it; null for
// anything else.
ZtResult* resultOf(const ZtMessage& reply) {
  // Both content types come back as a ZtResult pointer; the second try's pointer converts
  // implicitly to its base.
  if (ZtResult* result = reply.contentAs<ZtResult>()) return result;
  return reply.contentAs<ZtAdminResult>();
}

void resultLine(const ZtMessage& reply) {
  // The number printed is the reply's content type, which is what tells why no result was found.
  std::fprintf(stderr, "ERROR: result object returned invalid. - %d\n", reply.contenttype());
  std::fflush(stderr);
}

// The reply of a worker order: host names from a result (current peers,
// and every peer for the queue order) or from a host name list (older
// peers).  A reply without content fails silently.
unsigned char orderReply(const ZtMessage& reply, bool resultAlways, ZtHostnameList& hosts) {
  // Tested before the version, so a contentless reply fails without a line on either path.
  if (reply.content() == nullptr) return 0;
  // The queue order passes resultAlways, so its reply is read as a result even from a peer older
  // than ZT_MSG_VERSION.
  if (resultAlways || reply.version() >= ZT_MSG_VERSION) {
    ZtResult* result = resultOf(reply);
    if (result == nullptr) {
      resultLine(reply);
      return 0;
    }
    zt_api_move(result->hostnames(), hosts);
    return 1;
  }
  // Older peers must send a host name list; any other content fails here.
  if (!zt_api_type_check(reply, ZT_API_LIST, kHostnameList)) return 0;
  ZtHostnameList* names = reply.contentAs<ZtHostnameList>();
  if (names == nullptr) return 0;
  zt_api_move(*names, hosts);
  return 1;
}

unsigned char workerOrder(int tag, ZtOrder& order, ZtHostnameList& hosts, bool errorFails,
                          bool resultAlways) {
  // The reply rule mask is 0, so an error reply does not set zterror() here; whether it fails is
  // decided by errorFails below.
  ZtApiCall call(tag, ZT_API_SILENT, 0);
  call.timeout = false;
  ZtMessage reply;
  if (!zt_api_exchange(call.lend(&order), reply)) return 0;
  // Lock and queue stop at an error reply; shutdown and reboot pass it on, and it succeeds only if
  // it carries host names as a result or list.
  if (errorFails && reply.tag() == ZT_MSG_ERROR) return 0;
  return orderReply(reply, resultAlways, hosts);
}

// The courtesy test before a worker's settings are changed: the worker
// judges the request itself.
bool currentUserIsAdmin() {
  // This asks the supervisor (tag 117), so each setter that uses it makes two exchanges, and a
  // failed first exchange stops the setter too.
  ZtString user = ztcurrentuser();
  if (ztisadmin(user)) return true;
  ZtString line("ERROR: user[");
  line += user;
  line += "] is not a zeft admin\n";
  std::fwrite(line.value(), 1, static_cast<size_t>(line.length()), stderr);
  std::fflush(stderr);
  return false;
}

unsigned char toWorker(int tag, ZtPack& content, const ZtString& host) {
  // With the error and refusal rules the answer is whether the exchange worked and the reply was
  // neither an error nor a refusal; the reply's content is not read.
  ZtApiCall call(tag, ZT_API_SILENT, ZT_API_REPLY_RULES);
  // The worker peer and to(host) send the message to that worker instead of to the supervisor.
  call.peer = ZT_API_WORKER;
  call.timeout = false;
  ZtMessage reply;
  return zt_api_exchange(call.lend(&content).to(host), reply);
}

unsigned char supervisorList(int tag, ZtStringList& list) {
  ZtMessage reply;
  // The reply content is discarded; only the exchange's own result and the reply rules decide the
  // answer.
  return zt_api_exchange(ZtApiCall(tag, ZT_API_FAILURE_LINE, ZT_API_REPLY_RULES).lend(&list), reply);
}

unsigned char mode(const char* how, const ZtString& text) {
  // 0 means the text names no mode, so nothing is sent; otherwise the list goes out as "set" or
  // "unset" followed by the flag's decimal text.
  int flag = zt_supervisor_mode_flag_int(text);
  if (flag == 0) return 0;
  ZtStringList list;
  list.push(std::make_unique<ZtString>(how));
  list.push(std::make_unique<ZtString>(flag));
  return supervisorList(ZT_MSG_SUPERVISOR_MODE, list);
}

unsigned char permissions(ZtAdminOrder& order, const ZtStringList& users) {
  // Null entries of users are skipped; the copies are appended after any users the order already
  // held.
  for (int i = 0; i < users.length(); ++i) {
    const ZtString* u = users.get(i);
    if (u != nullptr) order.userlist().push(std::make_unique<ZtString>(*u));
  }
  ZtMessage reply;
  // No reply rules: an error reply or refusal does not reach zterror() and just fails the tag test
  // below.
  if (!zt_api_exchange(ZtApiCall(ZT_MSG_PERMISSIONS, ZT_API_SILENT, 0).lend(&order), reply))
    return 0;
  return reply.tag() == ZT_MSG_ACK ? 1 : 0;
}

}  // namespace

ZtString ztencryptpassword(const ZtString& password) {
  // Checked before the key is loaded, so an empty password costs no key work.
  if (password.length() == 0) return ZtString();
  ZtRsaPublicKey key;
  if (!ZtRsaPublicKey::passwordKey(key)) return ZtString();
  // The cipher text stands for the password at the supervisor: it is kept
  // in a string that wipes its buffer.
  ZtString cipher = key.encrypt(password);
  ZtString out;
  // Marked secure before the append, so the cipher text never sits in an unmarked buffer of out;
  // the temporary is wiped once copied.
  out.secure(1);
  out.append(cipher.value(), cipher.length());
  cipher.wipe();
  return out;
}

unsigned char ztupdatepassword(const ZtString& user, const ZtString& domain,
                               const ZtString& password) {
  ZtAdminOrder order;
  // An empty or unencryptable password goes out as an empty text.
  order.password(ztencryptpassword(password));
  order.username(user.length() > 0 ? user : ztcurrentuser());
  order.userdomain(domain.length() > 0 ? domain : ztcurrentdomain());
  ZtMessage reply;
  return zt_api_exchange(ZtApiCall(ZT_MSG_UPDATE_PASSWORD, ZT_API_SILENT, ZT_API_REPLY_RULES).lend(&order),
                         reply);
}

unsigned char ztcheckpassword() {
  ZtMessage reply;
  return zt_api_exchange(ZtApiCall(ZT_MSG_CHECK_PASSWORD, ZT_API_SILENT, ZT_API_REPLY_RULES), reply);
}

unsigned char ztisadmin(const ZtString& user) {
  ZtStringList list;
  list.push(std::make_unique<ZtString>(user));
  // Failure line, blank check, and type check for a value inside a list content.
  ZtApiCall call(ZT_MSG_IS_ADMIN, ZT_API_FAILURE_LINE, ZT_API_BLANK_CHECK | ZT_API_TYPE_CHECK,
                 ZT_API_LIST, kValue);
  ZtMessage reply;
  if (!zt_api_exchange(call.lend(&list), reply)) return 0;
  const ZtValue* answer = reply.contentAs<ZtValue>();
  // Only the exact text "1" counts; "0", "yes" or a missing value give 0.
  return answer != nullptr && answer->value() == ZtString("1") ? 1 : 0;
}

unsigned char ztworkershutdown(ZtOrder& order, ZtHostnameList& hosts) {
  // Shutdown and reboot: an error reply is not a failure by itself, and the reply's version
  // chooses how it is read.
  return workerOrder(ZT_MSG_WORKER_SHUTDOWN, order, hosts, false, false);
}

unsigned char ztworkerreboot(ZtOrder& order, ZtHostnameList& hosts) {
  return workerOrder(ZT_MSG_WORKER_REBOOT, order, hosts, false, false);
}

unsigned char ztworkerlock(ZtOrder& order, ZtHostnameList& hosts) {
  return workerOrder(ZT_MSG_WORKER_LOCK, order, hosts, true, false);
}

unsigned char ztworkerqueue(ZtOrder& order, ZtHostnameList& hosts) {
  return workerOrder(ZT_MSG_WORKER_QUEUE, order, hosts, true, true);
}

unsigned char ztworkerlock(ZtString& lock, const ZtString& host) {
  ZtOrder order;
  order.lock(lock);
  // An address selects by the address filter with ZtAddress's own value; any other text is matched
  // by name.
  if (ZtAddress::isaddress(host))
    order.filters().push(
        new ZtFilter(ZtString("address"), ZtString(ZtAddress(host).value())));
  else
    order.filters().push(std::make_unique<ZtFilter>(ZtString("name"), host));
  // The hosts reached are dropped; the caller learns only 1 or 0.
  ZtHostnameList reached;
  return ztworkerlock(order, reached);
}

unsigned char ztworkerupdateresources(ZtString& resources, const ZtString& host) {
  // When the test fails, the line is printed and no worker is contacted.
  if (!currentUserIsAdmin()) return 0;
  ZtResourceList list;
  list.revert(resources);
  return toWorker(ZT_MSG_WORKER_UPDATE_RESOURCES, list, host);
}

unsigned char ztupdateworkerresources(const ZtString& host, ZtString& resources) {
  // The same call with its arguments in the other order; ztupdateworkerproperties below does the
  // same.
  return ztworkerupdateresources(resources, host);
}

unsigned char ztworkerupdateproperties(ZtString& properties, const ZtString& host) {
  if (!currentUserIsAdmin()) return 0;
  ZtPropertyList list;
  list.revert(properties);
  return toWorker(ZT_MSG_WORKER_UPDATE_PROPERTIES, list, host);
}

unsigned char ztupdateworkerproperties(const ZtString& host, ZtString& properties) {
  return ztworkerupdateproperties(properties, host);
}

unsigned char ztdeleteworkerresources(const ZtString& host, ZtStringList& names) {
  // Deletions go to the worker without the administrator test.
  return toWorker(ZT_MSG_WORKER_DELETE_RESOURCES, names, host);
}

unsigned char ztdeleteworkerproperties(const ZtString& host, ZtStringList& names) {
  return toWorker(ZT_MSG_WORKER_DELETE_PROPERTIES, names, host);
}

unsigned char ztworkerdelete(ZtStringList& hosts) {
  return supervisorList(ZT_MSG_WORKER_DELETE, hosts);
}

// Another name for ztworkerdelete.
unsigned char ztremovehost(ZtStringList& hosts) { return ztworkerdelete(hosts); }

unsigned char ztworkerundelete(ZtStringList& hosts) {
  return supervisorList(ZT_MSG_WORKER_UNDELETE, hosts);
}

unsigned char ztsupervisorsetmode(const ZtString& text) { return mode("set", text); }

unsigned char ztsupervisorunsetmode(const ZtString& text) { return mode("unset", text); }

unsigned char ztadmincommand(const ZtString& command) {
  ZtStringList list;
  list.push(std::make_unique<ZtString>(command));
  return supervisorList(ZT_MSG_ADMIN_COMMAND, list);
}

// Each of these sends one fixed word through ztadmincommand.
unsigned char ztcapturehosts() { return ztadmincommand(ZtString("refresh_workers")); }
unsigned char ztconfigworkers() { return ztadmincommand(ZtString("config_workers")); }
unsigned char ztresync() { return ztadmincommand(ZtString("resync_supervisor")); }
unsigned char ztreset() { return ztadmincommand(ZtString("reset_supervisor")); }
unsigned char ztbackup() { return ztadmincommand(ZtString("backup_supervisor")); }

unsigned char ztadmincommand(ZtAdminOrder& order, ZtAdminResult& result) {
  // No type check; the content is tested by resultOf below, which prints the line itself.
  ZtApiCall call(ZT_MSG_ADMIN_ORDER, ZT_API_FAILURE_LINE,
                 ZT_API_ERROR_RULE | ZT_API_REFUSAL_RULE | ZT_API_BLANK_CHECK);
  ZtMessage reply;
  if (!zt_api_exchange(call.lend(&order), reply)) return 0;
  ZtResult* received = resultOf(reply);
  if (received == nullptr) {
    resultLine(reply);
    return 0;
  }
  // steal works on the ZtResult part, so the ZtAdminResult fields of result, such as its user
  // list, stay as they were.
  result.steal(*received);
  return 1;
}

unsigned char ztadminuserperm(const ZtString& method, int value, ZtStringList& users) {
  // An empty list answers 0 before any order is built or sent.
  if (users.length() == 0) return 0;
  ZtAdminOrder order;
  order.action(kManageUser);
  order.method(method);
  order.value(value);
  return permissions(order, users);
}

unsigned char ztadminusersudo(const ZtString& method, int value, ZtStringList& users, const ZtString* jobFilter,
                              const ZtString* userFilter) {
  if (users.length() == 0) return 0;
  ZtAdminOrder order;
  order.action(kManageUser);
  order.method(method);
  order.value(value);
  // A null filter is not sent, so the user's filter stays as it is; a non-null empty text is sent
  // as an empty field, which clears it.
  for (const auto& f : {std::make_pair("sudo_job_filter", jobFilter), std::make_pair("sudo_user_filter", userFilter)}) {
    if (f.second == nullptr) continue;
    // The filter is named by the pair's first text and carries the filter text as its one field.
    auto filter = std::make_unique<ZtFilter>(ZtString(f.first));
    // A leading sign character of the text becomes the field's sign.
    filter->fields().push(std::make_unique<ZtField>(*f.second));
    order.filters().push(std::move(filter));
  }
  return permissions(order, users);
}

unsigned char ztuserpermissions(const ZtString& method, int value, ZtStringList& users) {
  return ztadminuserperm(method, value, users);
}

unsigned char ztadmingroupperm(const ZtString& method, int value, const ZtString& group,
                               ZtStringList& users) {
  // Same empty-list rule as the user calls; the group name travels in the order beside the users.
  if (users.length() == 0) return 0;
  ZtAdminOrder order;
  order.action(kManageGroup);
  order.method(method);
  order.value(value);
  order.group(group);
  return permissions(order, users);
}

unsigned char ztgrouppermissions(const ZtString& method, int value, const ZtString& group,
                                 ZtStringList& users) {
  return ztadmingroupperm(method, value, group, users);
}
