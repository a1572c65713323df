#ifndef ZT_API_ADMIN_H
#define ZT_API_ADMIN_H

#include "common/messaging/ZtMessageTags.h"
#include "utils/base/ZtString.h"

class ZtAdminOrder;
class ZtAdminResult;
class ZtHostnameList;
class ZtOrder;
class ZtStringList;

// Administration of the farm through the API: passwords, the administrator
// test, worker orders, a worker's resources and properties, removing and
// restoring workers, supervisor modes, administrative commands and
// permission changes.  Every call builds its own client, sends one message
// and answers 1 or 0; see api/ZtApi.h for the common rules (failure line,
// error reply, refusal, blank and mistyped content).

// --- request tags: rows of common/messaging/ZtMessageTags.h
using ZtApiAdminMessage = ZtMessageTag;

// --- passwords
// The password encrypted with the password key (ZtRsaPublicKey's setting):
// 64 lower-case hexadecimal digits per 16-byte block, nothing random, so
// one password always gives one text.  Empty for an empty password, and
// for a password key that cannot encrypt.
ZtString ztencryptpassword(const ZtString& password);
// Stores a user's password at the supervisor (tag 1011), encrypted; an
// empty user or domain means the current one.  0 when the exchange fails
// (silently), for a refusal and for an error reply (which sets zterror()
// as every error reply does); 1 otherwise.
unsigned char ztupdatepassword(const ZtString& user, const ZtString& domain,
                               const ZtString& password);
// Asks whether the supervisor accepts the caller's password (tag 1032, no
// content); answered like ztupdatepassword.
unsigned char ztcheckpassword();

// --- the administrator test
// Tag 117 with user's name; 1 when the supervisor answers a value "1".
// It is what the supervisor says and nothing more: the supervisor and the
// workers decide for themselves what a user may do.
unsigned char ztisadmin(const ZtString& user);

// --- worker orders (supervisor; silent on failure; the host names the
// order reached are appended to hosts)
unsigned char ztworkershutdown(ZtOrder& order, ZtHostnameList& hosts);  // 1031
unsigned char ztworkerreboot(ZtOrder& order, ZtHostnameList& hosts);    // 1030
// 1026; an error reply gives 0 (zterror() untouched).
unsigned char ztworkerlock(ZtOrder& order, ZtHostnameList& hosts);
// 1019; an error reply gives 0; the reply is a result at any version.
unsigned char ztworkerqueue(ZtOrder& order, ZtHostnameList& hosts);
// Locks the worker named by host (a dotted quad selects by address, any
// other text by name) with the lock text.
unsigned char ztworkerlock(ZtString& lock, const ZtString& host);

// --- a worker's resources and properties (worker exchange with host;
// silent on failure; 0 for an error reply).  The setters first ask
// ztisadmin for the current user and stop with "ERROR: user[<name>] is not
// a zeft admin" when the answer is not yes: a courtesy to the user, since
// the worker judges the request itself.
unsigned char ztworkerupdateresources(ZtString& resources, const ZtString& host);
unsigned char ztupdateworkerresources(const ZtString& host, ZtString& resources);
unsigned char ztworkerupdateproperties(ZtString& properties, const ZtString& host);
unsigned char ztupdateworkerproperties(const ZtString& host, ZtString& properties);
unsigned char ztdeleteworkerresources(const ZtString& host, ZtStringList& names);
unsigned char ztdeleteworkerproperties(const ZtString& host, ZtStringList& names);

// --- workers at the supervisor (failure line; refusal rule; 1 for any
// other reply)
unsigned char ztworkerdelete(ZtStringList& hosts);    // 1001
unsigned char ztremovehost(ZtStringList& hosts);      // ztworkerdelete
unsigned char ztworkerundelete(ZtStringList& hosts);  // 1038

// --- supervisor modes (tag 1022 with "set"/"unset" and the mode flag in
// decimal; 0 without an exchange when the text names no mode)
unsigned char ztsupervisorsetmode(const ZtString& mode);
unsigned char ztsupervisorunsetmode(const ZtString& mode);

// --- administrative commands
// One word (tag 1025): failure line, error-reply and refusal rules; 1 for
// any other reply.
unsigned char ztadmincommand(const ZtString& command);
unsigned char ztcapturehosts();   // "refresh_workers"
unsigned char ztconfigworkers();  // "config_workers"
unsigned char ztresync();         // "resync_supervisor"
unsigned char ztreset();          // "reset_supervisor"
unsigned char ztbackup();         // "backup_supervisor"
// A full request (tag 1040); the reply's result part moves into result
// (its user list stays as it was).
unsigned char ztadmincommand(ZtAdminOrder& order, ZtAdminResult& result);

// --- permissions (tag 1000; silent; 1 only for a reply of tag 1; 0
// without an exchange when users is empty)
unsigned char ztadminuserperm(const ZtString& method, int value, ZtStringList& users);
unsigned char ztuserpermissions(const ZtString& method, int value, ZtStringList& users);
unsigned char ztadmingroupperm(const ZtString& method, int value, const ZtString& group,
                               ZtStringList& users);
unsigned char ztgrouppermissions(const ZtString& method, int value, const ZtString& group,
                                 ZtStringList& users);
// ztadminuserperm that also sets the users' sudo filters: jobFilter (which
// of others' jobs their rights cover) and userFilter (whose), each left as
// it is when null and cleared when empty.  They go as the order's filters
// named "sudo_job_filter" and "sudo_user_filter", their one field the text.
unsigned char ztadminusersudo(const ZtString& method, int value, ZtStringList& users, const ZtString* jobFilter,
                              const ZtString* userFilter);

#endif
