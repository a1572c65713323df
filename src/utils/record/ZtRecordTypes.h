#ifndef ZT_RECORD_TYPES_H
#define ZT_RECORD_TYPES_H

#include <cstring>

// The identity of every record type of the library, in one list: its name
// in the code, its type number, its XML element name, its class and
// whether a message brings it as content.
//
//   X(Name, number, "xml name", Class, Use)
//
//   Name     ZtType::Name is the number, ZtTypeXML::Name the XML name; a
//            record answers both with ZT_RECORD(Name) in its class.
//   Use      Content: the message envelope rebuilds it from a received
//            content type number.  Inner: it travels only inside other
//            records (or in archive files); a received number of it is
//            not content.
//
// Type numbers and XML names are written to the wire and to archive
// files: never renumber, never rename, never reuse a number, not even one
// whose record is gone.  Rows are kept in number order.
//
// This header names classes but includes none, so that any record of any
// layer can take its number from it.  The factory table, which needs every
// class, is made from the same list at the top of the library
// (common/ZtRecordRegistry.h).
//
// One number is used twice on purpose: ZtConfigList and ZtConfigHash both
// answer 51 and "config_list"; their forms differ (list form, hash form).
// A received 51 is rebuilt as a ZtConfigList, the only Content row of the
// two; a ZtConfigHash is decoded only where a record holds one as a field.
// No other number may be shared.
//
// Not rows: the abstract containers (ZtList, ZtHash, ZtDataHash), which
// leave their number to the concrete classes, and the kinds of ZtValue,
// which answer the value's own number and travel as values.  Abstract
// records that still answer a number of their own are listed apart, in
// ZT_ABSTRACT_RECORD_TYPES below: no record of them can be built.
#define ZT_RECORD_TYPES(X)                                                \
  X(Job, 1, "job", ZtJob, Content)                                        \
  X(Status, 2, "status", ZtStatus, Inner)                                 \
  X(Subjob, 4, "subjob", ZtSubjob, Content)                               \
  X(JobList, 5, "job_list", ZtJobList, Content)                           \
  X(SubjobList, 6, "subjob_list", ZtSubjobList, Inner)                    \
  /* A message is never content. */                                      \
  X(Message, 7, "message", ZtMessage, Inner)                              \
  X(State, 8, "state", ZtState, Inner)                                    \
  X(Host, 9, "host", ZtHost, Content)                                     \
  X(Resource, 10, "resource", ZtResource, Inner)                          \
  X(ResourceList, 11, "resource_list", ZtResourceList, Content)           \
  X(HostList, 12, "host_list", ZtHostList, Content)                       \
  X(Address, 13, "address", ZtAddress, Inner)                             \
  X(Work, 14, "work", ZtWork, Content)                                    \
  X(WorkList, 15, "work_list", ZtWorkList, Content)                       \
  X(Event, 16, "event", ZtEvent, Content)                                 \
  X(EventList, 17, "event_list", ZtEventList, Content)                    \
  X(JobIdList, 18, "job_id_list", ZtJobIdList, Content)                   \
  X(JobId, 19, "job_id", ZtJobId, Content)                                \
  X(Filter, 20, "filter", ZtFilter, Inner)                                \
  X(FilterList, 21, "filter_list", ZtFilterList, Content)                 \
  X(Field, 22, "field", ZtField, Inner)                                   \
  X(FieldList, 23, "field_list", ZtFieldList, Inner)                      \
  X(Query, 24, "query", ZtQuery, Content)                                 \
  X(Assignment, 25, "assignment", ZtAssignment, Content)                  \
  X(AssignmentList, 26, "assignment_list", ZtAssignmentList, Content)     \
  X(Reservation, 27, "reservation", ZtReservation, Inner)                 \
  X(ReservationList, 28, "reservation_list", ZtReservationList, Content)  \
  X(Command, 30, "command", ZtCommand, Content)                           \
  X(StatusTally, 32, "status_tally", ZtStatusTally, Content)              \
  X(Time, 33, "time", ZtTime, Content)                                    \
  X(History, 34, "history", ZtHistory, Content)                           \
  X(HistoryList, 35, "history_list", ZtHistoryList, Content)              \
  X(Log, 36, "log", ZtLog, Content)                                       \
  X(LogList, 37, "log_list", ZtLogList, Content)                          \
  X(DataTable, 38, "data_table", ZtDataTable, Content)                    \
  X(DataTableList, 39, "data_table_list", ZtDataTableList, Content)       \
  X(JobStats, 42, "job_stats", ZtJobStats, Inner)                         \
  X(Report, 43, "report", ZtReport, Content)                              \
  X(Duty, 44, "duty", ZtDuty, Inner)                                      \
  X(DutyList, 45, "duty_list", ZtDutyList, Content)                       \
  X(Callback, 46, "callback", ZtCallback, Inner)                          \
  X(CallbackList, 47, "callback_list", ZtCallbackList, Content)           \
  X(ModifyCommand, 48, "modify_command", ZtModifyCommand, Content)        \
  X(Env, 49, "env", ZtEnv, Inner)                                         \
  X(Config, 50, "config", ZtConfig, Content)                              \
  /* 51 twice, see above: a received 51 is a ZtConfigList. */             \
  X(ConfigList, 51, "config_list", ZtConfigList, Content)                 \
  X(ConfigHash, 51, "config_list", ZtConfigHash, Inner)                   \
  X(OldError, 52, "error", ZtOldError, Content)                           \
  X(Option, 53, "option", ZtOption, Inner)                                \
  X(OptionList, 54, "option_list", ZtOptionList, Content)                 \
  X(StringList, 55, "string_list", ZtStringList, Content)                 \
  X(StringHash, 56, "string_hash", ZtStringHash, Content)                 \
  X(WorkId, 59, "work_id", ZtWorkId, Content)                             \
  X(WorkIdList, 60, "work_id_list", ZtWorkIdList, Content)                \
  X(Domain, 62, "domain", ZtDomain, Content)                              \
  X(Hostname, 63, "host_name", ZtHostname, Content)                       \
  X(HostnameList, 64, "host_name_list", ZtHostnameList, Content)          \
  X(Expression, 65, "expression", ZtExpression, Inner)                    \
  X(ExpressionList, 66, "expression_list", ZtExpressionList, Inner)       \
  X(ResourceHash, 67, "resource_hash", ZtResourceHash, Content)           \
  X(ReservationHash, 68, "reservation_hash", ZtReservationHash, Inner)    \
  X(BumpCommand, 69, "bump_command", ZtBumpCommand, Content)              \
  X(WorkHash, 70, "work_hash", ZtWorkHash, Inner)                         \
  X(Property, 90, "property", ZtProperty, Inner)                          \
  X(PropertyList, 91, "property_list", ZtPropertyList, Content)           \
  X(PropertyHash, 92, "property_hash", ZtPropertyHash, Content)           \
  X(Request, 93, "request", ZtRequest, Content)                           \
  X(RequestList, 94, "request_list", ZtRequestList, Content)              \
  X(Access, 95, "access", ZtAccess, Content)                              \
  X(AccessList, 96, "access_list", ZtAccessList, Content)                 \
  X(Macro, 98, "macro", ZtMacro, Inner)                                   \
  X(GroupAccess, 101, "group_access", ZtGroupAccess, Inner)               \
  X(GroupAccessList, 102, "group_access_list", ZtGroupAccessList, Inner)  \
  X(File, 105, "file", ZtFile, Content)                                   \
  X(JobLink, 111, "job_link", ZtJobLink, Inner)                           \
  X(JobLinkList, 112, "job_link_list", ZtJobLinkList, Inner)              \
  X(JobGraph, 113, "job_graph", ZtJobGraph, Content)                      \
  X(JobNode, 114, "job_node", ZtJobNode, Inner)                           \
  X(JobNodeList, 115, "job_node_list", ZtJobNodeList, Inner)              \
  X(JobLabelHash, 116, "116", ZtJobLabelHash, Inner)                      \
  X(FileList, 119, "file_list", ZtFileList, Content)                      \
  X(Variable, 120, "variable", ZtVariable, Content)                       \
  X(VariableList, 121, "variable_list", ZtVariableList, Content)          \
  X(VariableHash, 122, "variable_hash", ZtVariableHash, Inner)            \
  X(VariableId, 130, "variable_id", ZtVariableId, Content)                \
  X(VariableIdList, 131, "variable_id_list", ZtVariableIdList, Inner)     \
  X(Operation, 132, "operation_id_list", ZtOperation, Content)            \
  X(Post, 133, "post", ZtPost, Content)                                   \
  X(PostList, 134, "post_list", ZtPostList, Content)                      \
  X(Subscription, 152, "subscription", ZtSubscription, Content)           \
  X(SubscriptionList, 153, "subscription_list", ZtSubscriptionList, Content) \
  X(PathMap, 154, "pathmap", ZtPathMap, Inner)                            \
  X(MacAddress, 155, "macaddress", ZtMacAddress, Content)                 \
  X(Order, 169, "order", ZtOrder, Content)                                \
  X(Intro, 170, "intro", ZtIntro, Content)                                \
  X(Sync, 171, "sync", ZtSync, Content)                                   \
  X(Supe, 172, "supe", ZtSupe, Content)                                   \
  X(SupeList, 173, "supe_list", ZtSupeList, Content)                      \
  X(JobIdHash, 174, "job_id_hash", ZtJobIdHash, Inner)                    \
  X(Error, 175, "err", ZtError, Content)                                  \
  X(IntHash, 176, "int_hash", ZtIntHash, Content)                         \
  X(MacAddressList, 177, "macaddress_list", ZtMacAddressList, Inner)      \
  X(HostStats, 181, "host_stats", ZtHostStats, Content)                   \
  X(Password, 182, "password", ZtPassword, Inner)                         \
  X(PasswordList, 183, "password_list", ZtPasswordList, Inner)            \
  X(FaultList, 186, "fault_list", ZtFaultList, Inner)                     \
  X(Fault, 187, "fault", ZtFault, Inner)                                  \
  X(Result, 188, "result", ZtResult, Content)                             \
  X(AdminOrder, 189, "admin_order", ZtAdminOrder, Content)                \
  X(AdminResult, 190, "admin_result", ZtAdminResult, Content)             \
  X(CallbackId, 197, "callback_id", ZtCallbackId, Content)                \
  X(CallbackIdList, 198, "callback_id_list", ZtCallbackIdList, Content)   \
  X(Value, 200, "value", ZtValue, Content)                                \
  X(DbField, 201, "db_field", ZtDbField, Content)                         \
  X(DbRow, 202, "db_row", ZtDbRow, Content)                               \
  X(DbRows, 203, "db_rows", ZtDbRows, Content)                            \
  X(Preference, 204, "preference", ZtPreference, Content)

// Abstract records with a number and XML name of their own:
//   X(Name, number, "xml name", Class)
// They have constants and ZT_RECORD like the rows, but no factory, and no
// row may take their numbers.  Never renumber, never reuse either.
#define ZT_ABSTRACT_RECORD_TYPES(X)                                       \
  X(Pack, 71, "pack", ZtPack)                                             \
  X(Reference, 180, "reference", ZtReference)

// How a record type travels (the Use column).
enum class ZtRecordUse { Content, Inner };

// Type numbers: ZtType::Time is 33.
namespace ZtType {
#define ZT_RECORD_TYPE_NUMBER_(Name, number, xml, Class, Use) constexpr int Name = number;
#define ZT_ABSTRACT_TYPE_NUMBER_(Name, number, xml, Class) constexpr int Name = number;
ZT_RECORD_TYPES(ZT_RECORD_TYPE_NUMBER_)
ZT_ABSTRACT_RECORD_TYPES(ZT_ABSTRACT_TYPE_NUMBER_)
#undef ZT_RECORD_TYPE_NUMBER_
#undef ZT_ABSTRACT_TYPE_NUMBER_
}  // namespace ZtType

// XML element names: ZtTypeXML::Time is "time".
namespace ZtTypeXML {
#define ZT_RECORD_TYPE_XML_(Name, number, xml, Class, Use) inline constexpr const char* Name = xml;
#define ZT_ABSTRACT_TYPE_XML_(Name, number, xml, Class) inline constexpr const char* Name = xml;
ZT_RECORD_TYPES(ZT_RECORD_TYPE_XML_)
ZT_ABSTRACT_RECORD_TYPES(ZT_ABSTRACT_TYPE_XML_)
#undef ZT_RECORD_TYPE_XML_
#undef ZT_ABSTRACT_TYPE_XML_
}  // namespace ZtTypeXML

// Declares a record's type() and typeXML() from its entry in either list;
// put it in the public part of the class: ZT_RECORD(Time).
#define ZT_RECORD(Name)                                                   \
  int type() const override { return ZtType::Name; }                     \
  const char* typeXML() const override { return ZtTypeXML::Name; }

// Lookups that need no class, over the rows of ZT_RECORD_TYPES (not the
// abstract records).  A number and a name in one row, in table order.
struct ZtRecordName {
  int type;
  const char* xml;
};

#define ZT_RECORD_TYPE_NAME_(Name, number, xml, Class, Use) ZtRecordName{number, xml},
inline constexpr ZtRecordName kZtRecordNames[] = {ZT_RECORD_TYPES(ZT_RECORD_TYPE_NAME_)};
#undef ZT_RECORD_TYPE_NAME_

// The XML name of a type number; null for a number of no row.
inline const char* zt_record_xml(int type) {
  for (const ZtRecordName& r : kZtRecordNames)
    if (r.type == type) return r.xml;
  return nullptr;
}

// The type number of an XML name; -1 for a null pointer or a name of no
// row.  Names are compared exactly.
inline int zt_record_type(const char* xml) {
  if (!xml) return -1;
  for (const ZtRecordName& r : kZtRecordNames)
    if (std::strcmp(r.xml, xml) == 0) return r.type;
  return -1;
}

#endif
