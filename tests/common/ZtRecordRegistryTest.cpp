// The record registry, row by row: each row's number and XML name as the
// wire knows them, its factory, and a default record of its class in both
// record forms.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ZtRecordRegistry.h"
#include "support/PackTestHelpers.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/config/ZtConfigList.h"
#include "utils/record/ZtPack.h"

// Apart from the other test files compiled in the same batch.
namespace zt_record_registry_test {

namespace {

using packtest::packed;
using packtest::unpackExact;

// Type numbers and XML names as written on the wire and in archive files,
// written out here by hand so that a renumbered or renamed row fails.  A
// new row gets its line here too.
struct Wire {
  const char* cls;
  int type;
  const char* xml;
  // The use value sorts rows into Content and Inner. It is the only field telling the two rows
  // that share number 51 and the name "config_list" apart.
  ZtRecordUse use;
};
// The table is in ascending number order, matching the registry's own order as checked below.
// Numbers skip some values, and two abstract numbers, 71 and 180, have no row here.
// ZtJobLabelHash's XML name is "116", the same as its number.
const Wire kWire[] = {
    {"ZtJob", 1, "job", ZtRecordUse::Content},
    {"ZtStatus", 2, "status", ZtRecordUse::Inner},
    {"ZtSubjob", 4, "subjob", ZtRecordUse::Content},
    {"ZtJobList", 5, "job_list", ZtRecordUse::Content},
    {"ZtSubjobList", 6, "subjob_list", ZtRecordUse::Inner},
    {"ZtMessage", 7, "message", ZtRecordUse::Inner},
    {"ZtState", 8, "state", ZtRecordUse::Inner},
    {"ZtHost", 9, "host", ZtRecordUse::Content},
    {"ZtResource", 10, "resource", ZtRecordUse::Inner},
    {"ZtResourceList", 11, "resource_list", ZtRecordUse::Content},
    {"ZtHostList", 12, "host_list", ZtRecordUse::Content},
    {"ZtAddress", 13, "address", ZtRecordUse::Inner},
    {"ZtWork", 14, "work", ZtRecordUse::Content},
    {"ZtWorkList", 15, "work_list", ZtRecordUse::Content},
    {"ZtEvent", 16, "event", ZtRecordUse::Content},
    {"ZtEventList", 17, "event_list", ZtRecordUse::Content},
    {"ZtJobIdList", 18, "job_id_list", ZtRecordUse::Content},
    {"ZtJobId", 19, "job_id", ZtRecordUse::Content},
    {"ZtFilter", 20, "filter", ZtRecordUse::Inner},
    {"ZtFilterList", 21, "filter_list", ZtRecordUse::Content},
    {"ZtField", 22, "field", ZtRecordUse::Inner},
    {"ZtFieldList", 23, "field_list", ZtRecordUse::Inner},
    {"ZtQuery", 24, "query", ZtRecordUse::Content},
    {"ZtAssignment", 25, "assignment", ZtRecordUse::Content},
    {"ZtAssignmentList", 26, "assignment_list", ZtRecordUse::Content},
    {"ZtReservation", 27, "reservation", ZtRecordUse::Inner},
    {"ZtReservationList", 28, "reservation_list", ZtRecordUse::Content},
    {"ZtCommand", 30, "command", ZtRecordUse::Content},
    {"ZtStatusTally", 32, "status_tally", ZtRecordUse::Content},
    {"ZtTime", 33, "time", ZtRecordUse::Content},
    {"ZtHistory", 34, "history", ZtRecordUse::Content},
    {"ZtHistoryList", 35, "history_list", ZtRecordUse::Content},
    {"ZtLog", 36, "log", ZtRecordUse::Content},
    {"ZtLogList", 37, "log_list", ZtRecordUse::Content},
    {"ZtDataTable", 38, "data_table", ZtRecordUse::Content},
    {"ZtDataTableList", 39, "data_table_list", ZtRecordUse::Content},
    {"ZtJobStats", 42, "job_stats", ZtRecordUse::Inner},
    {"ZtReport", 43, "report", ZtRecordUse::Content},
    {"ZtDuty", 44, "duty", ZtRecordUse::Inner},
    {"ZtDutyList", 45, "duty_list", ZtRecordUse::Content},
    {"ZtCallback", 46, "callback", ZtRecordUse::Inner},
    {"ZtCallbackList", 47, "callback_list", ZtRecordUse::Content},
    {"ZtModifyCommand", 48, "modify_command", ZtRecordUse::Content},
    {"ZtEnv", 49, "env", ZtRecordUse::Inner},
    {"ZtConfig", 50, "config", ZtRecordUse::Content},
    {"ZtConfigList", 51, "config_list", ZtRecordUse::Content},
    {"ZtConfigHash", 51, "config_list", ZtRecordUse::Inner},
    {"ZtOldError", 52, "error", ZtRecordUse::Content},
    {"ZtOption", 53, "option", ZtRecordUse::Inner},
    {"ZtOptionList", 54, "option_list", ZtRecordUse::Content},
    {"ZtStringList", 55, "string_list", ZtRecordUse::Content},
    {"ZtStringHash", 56, "string_hash", ZtRecordUse::Content},
    {"ZtWorkId", 59, "work_id", ZtRecordUse::Content},
    {"ZtWorkIdList", 60, "work_id_list", ZtRecordUse::Content},
    {"ZtDomain", 62, "domain", ZtRecordUse::Content},
    {"ZtHostname", 63, "host_name", ZtRecordUse::Content},
    {"ZtHostnameList", 64, "host_name_list", ZtRecordUse::Content},
    {"ZtExpression", 65, "expression", ZtRecordUse::Inner},
    {"ZtExpressionList", 66, "expression_list", ZtRecordUse::Inner},
    {"ZtResourceHash", 67, "resource_hash", ZtRecordUse::Content},
    {"ZtReservationHash", 68, "reservation_hash", ZtRecordUse::Inner},
    {"ZtBumpCommand", 69, "bump_command", ZtRecordUse::Content},
    {"ZtWorkHash", 70, "work_hash", ZtRecordUse::Inner},
    {"ZtProperty", 90, "property", ZtRecordUse::Inner},
    {"ZtPropertyList", 91, "property_list", ZtRecordUse::Content},
    {"ZtPropertyHash", 92, "property_hash", ZtRecordUse::Content},
    {"ZtRequest", 93, "request", ZtRecordUse::Content},
    {"ZtRequestList", 94, "request_list", ZtRecordUse::Content},
    {"ZtAccess", 95, "access", ZtRecordUse::Content},
    {"ZtAccessList", 96, "access_list", ZtRecordUse::Content},
    {"ZtMacro", 98, "macro", ZtRecordUse::Inner},
    {"ZtGroupAccess", 101, "group_access", ZtRecordUse::Inner},
    {"ZtGroupAccessList", 102, "group_access_list", ZtRecordUse::Inner},
    {"ZtFile", 105, "file", ZtRecordUse::Content},
    {"ZtJobLink", 111, "job_link", ZtRecordUse::Inner},
    {"ZtJobLinkList", 112, "job_link_list", ZtRecordUse::Inner},
    {"ZtJobGraph", 113, "job_graph", ZtRecordUse::Content},
    {"ZtJobNode", 114, "job_node", ZtRecordUse::Inner},
    {"ZtJobNodeList", 115, "job_node_list", ZtRecordUse::Inner},
    {"ZtJobLabelHash", 116, "116", ZtRecordUse::Inner},
    {"ZtFileList", 119, "file_list", ZtRecordUse::Content},
    {"ZtVariable", 120, "variable", ZtRecordUse::Content},
    {"ZtVariableList", 121, "variable_list", ZtRecordUse::Content},
    {"ZtVariableHash", 122, "variable_hash", ZtRecordUse::Inner},
    {"ZtVariableId", 130, "variable_id", ZtRecordUse::Content},
    {"ZtVariableIdList", 131, "variable_id_list", ZtRecordUse::Inner},
    {"ZtOperation", 132, "operation_id_list", ZtRecordUse::Content},
    {"ZtPost", 133, "post", ZtRecordUse::Content},
    {"ZtPostList", 134, "post_list", ZtRecordUse::Content},
    {"ZtSubscription", 152, "subscription", ZtRecordUse::Content},
    {"ZtSubscriptionList", 153, "subscription_list", ZtRecordUse::Content},
    {"ZtPathMap", 154, "pathmap", ZtRecordUse::Inner},
    {"ZtMacAddress", 155, "macaddress", ZtRecordUse::Content},
    {"ZtOrder", 169, "order", ZtRecordUse::Content},
    {"ZtIntro", 170, "intro", ZtRecordUse::Content},
    {"ZtSync", 171, "sync", ZtRecordUse::Content},
    {"ZtSupe", 172, "supe", ZtRecordUse::Content},
    {"ZtSupeList", 173, "supe_list", ZtRecordUse::Content},
    {"ZtJobIdHash", 174, "job_id_hash", ZtRecordUse::Inner},
    {"ZtError", 175, "err", ZtRecordUse::Content},
    {"ZtIntHash", 176, "int_hash", ZtRecordUse::Content},
    {"ZtMacAddressList", 177, "macaddress_list", ZtRecordUse::Inner},
    {"ZtHostStats", 181, "host_stats", ZtRecordUse::Content},
    {"ZtPassword", 182, "password", ZtRecordUse::Inner},
    {"ZtPasswordList", 183, "password_list", ZtRecordUse::Inner},
    {"ZtFaultList", 186, "fault_list", ZtRecordUse::Inner},
    {"ZtFault", 187, "fault", ZtRecordUse::Inner},
    {"ZtResult", 188, "result", ZtRecordUse::Content},
    {"ZtAdminOrder", 189, "admin_order", ZtRecordUse::Content},
    {"ZtAdminResult", 190, "admin_result", ZtRecordUse::Content},
    {"ZtCallbackId", 197, "callback_id", ZtRecordUse::Content},
    {"ZtCallbackIdList", 198, "callback_id_list", ZtRecordUse::Content},
    {"ZtValue", 200, "value", ZtRecordUse::Content},
    {"ZtDbField", 201, "db_field", ZtRecordUse::Content},
    {"ZtDbRow", 202, "db_row", ZtRecordUse::Content},
    {"ZtDbRows", 203, "db_rows", ZtRecordUse::Content},
    {"ZtPreference", 204, "preference", ZtRecordUse::Content},
};

// Writes the most significant byte first, so 1 becomes the bytes 0, 0, 0, 1. The cast to unsigned
// keeps the shifts well defined for any int, and each char keeps only the low 8 bits of its
// shifted value.
std::string bigEndian32(int v) {
  const unsigned u = static_cast<unsigned>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}

// Holds one record under tag 5, so that its type number goes on the wire.
class Holder : public ZtPack {
 public:
  // Holds the record by reference, so the record must outlive the Holder.
  explicit Holder(ZtPack& held) : m_held(held) {}
  // 1000 is the Holder's own type number. It is not one of kWire's numbers.
  int type() const override { return 1000; }
  // Stores the held record under tag 5. This puts the record's type number into the outer bytes,
  // where the nested test reads it at a fixed offset.
  void encode() override { store(5, m_held); }
  void decode() override { restore(5, m_held); }
  // The XML methods do nothing, because Holder is used only in the binary nested round trip.
  void encodeXML() override {}
  void decodeXML() override {}

 private:
  ZtPack& m_held;
};

// Takes ownership of the record that the row's factory returns.
std::unique_ptr<ZtPack> made(const ZtRecordRow& row) { return std::unique_ptr<ZtPack>(row.make()); }

}  // namespace

TEST(ZtRecordRegistry, EveryRowIsOnTheWireAsWrittenByHand) {
  // Maps each class name to its hand-written entry, so registry rows can be looked up by name
  // whatever their order.
  std::map<std::string, const Wire*> wire;
  for (const Wire& w : kWire) wire[w.cls] = &w;
  std::set<std::string> seen;
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    auto w = wire.find(row.name);
    ASSERT_NE(w, wire.end()) << "a row without its number and name in kWire";
    EXPECT_EQ(row.type, w->second->type);
    EXPECT_STREQ(row.xml, w->second->xml);
    EXPECT_EQ(row.use, w->second->use);
    // insert() returns false in .second when the name is already in the set. That catches a class
    // that has two rows.
    EXPECT_TRUE(seen.insert(row.name).second) << "a class in two rows";
  }
  // Every name in seen was found in wire. So equal sizes mean each kWire entry matched a row, and
  // a kWire line left over would make the sizes differ.
  EXPECT_EQ(seen.size(), wire.size()) << "kWire names a class that has no row";
}

TEST(ZtRecordRegistry, NumbersAndNamesAreUniqueBut51) {
  std::map<int, std::vector<const ZtRecordRow*>> byType;
  std::map<std::string, std::vector<const ZtRecordRow*>> byXml;
  for (const ZtRecordRow& row : zt_record_rows()) {
    byType[row.type].push_back(&row);
    byXml[row.xml].push_back(&row);
  }
  // For 51, the two rows are in registry order, with the list before the hash, which is why index
  // 0 is checked as ZtConfigList.
  for (const auto& t : byType) {
    SCOPED_TRACE(t.first);
    if (t.first == 51) {
      // The one deliberate double: the list is content, the hash is not.
      ASSERT_EQ(t.second.size(), 2u);
      EXPECT_STREQ(t.second[0]->name, "ZtConfigList");
      EXPECT_EQ(t.second[0]->use, ZtRecordUse::Content);
      EXPECT_STREQ(t.second[1]->name, "ZtConfigHash");
      EXPECT_EQ(t.second[1]->use, ZtRecordUse::Inner);
    } else {
      EXPECT_EQ(t.second.size(), 1u);
    }
  }
  for (const auto& x : byXml) {
    SCOPED_TRACE(x.first);
    // "config_list" is the only XML name shared, by the same pair of rows that share 51.
    EXPECT_EQ(x.second.size(), x.first == "config_list" ? 2u : 1u);
  }
  // Rows in number order, every number positive.
  int last = 0;
  // GE rather than GT lets the two rows numbered 51 sit side by side. Since last starts at 0, the
  // GT check separately rules out zero and negative numbers.
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_GE(row.type, last);
    EXPECT_GT(row.type, 0);
    last = row.type;
  }
  // The abstract records keep numbers and names of their own.
  EXPECT_EQ(ZtType::Pack, 71);
  EXPECT_STREQ(ZtTypeXML::Pack, "pack");
  EXPECT_EQ(ZtType::Reference, 180);
  EXPECT_STREQ(ZtTypeXML::Reference, "reference");
  for (int abstract : {ZtType::Pack, ZtType::Reference}) {
    SCOPED_TRACE(abstract);
    EXPECT_EQ(byType.count(abstract), 0u);
  }
  EXPECT_EQ(byXml.count("pack"), 0u);
  EXPECT_EQ(byXml.count("reference"), 0u);
}

TEST(ZtRecordRegistry, FactoryMakesARecordThatAnswersItsRow) {
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    // Each row's factory must return a record whose own type() and typeXML() give back the row's
    // number and name.
    auto r = made(row);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type(), row.type);
    EXPECT_STREQ(r->typeXML(), row.xml);
    // The class-free lookups agree with the row.
    EXPECT_STREQ(zt_record_xml(row.type), row.xml);
    EXPECT_EQ(zt_record_type(row.xml), row.type);
    // Every number but 51 stands for its own row.
    const ZtRecordRow* byNumber = zt_record_row(row.type);
    ASSERT_NE(byNumber, nullptr);
    // For the number shared by the list and the hash, lookup by number finds the list row (see the
    // next test). The hash row's lookup therefore does not return its own row pointer.
    if (row.type != ZtType::ConfigList) {
      EXPECT_EQ(byNumber, &row);
    }
    // zt_record_make hands back a new record, which the unique_ptr owns.
    std::unique_ptr<ZtPack> byMake(zt_record_make(row.type));
    ASSERT_NE(byMake, nullptr);
    EXPECT_EQ(byMake->type(), row.type);
  }
}

TEST(ZtRecordRegistry, AReceived51IsAConfigList) {
  const ZtRecordRow* row = zt_record_row(51);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "ZtConfigList");
  EXPECT_EQ(row->use, ZtRecordUse::Content);
  std::unique_ptr<ZtPack> r(zt_record_make(51));
  ASSERT_NE(r, nullptr);
  // The dynamic_casts tell the two classes apart. A record made from 51 must be a ZtConfigList and
  // not a ZtConfigHash.
  EXPECT_NE(dynamic_cast<ZtConfigList*>(r.get()), nullptr);
  EXPECT_EQ(dynamic_cast<ZtConfigHash*>(r.get()), nullptr);
  EXPECT_EQ(zt_record_type("config_list"), 51);
  EXPECT_STREQ(zt_record_xml(51), "config_list");
}

TEST(ZtRecordRegistry, NumbersAndNamesOfNoRowFindNothing) {
  // The numbers cover zero, a negative, a gap in the table (3), the two abstract numbers, one past
  // the last row (205), and large values. Each must give null from all three lookups.
  for (int type : {0, -1, 3, 71, 180, 205, 65536, 0x7fffffff}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(zt_record_row(type), nullptr);
    EXPECT_EQ(zt_record_make(type), nullptr);
    EXPECT_EQ(zt_record_xml(type), nullptr);
  }
  // XML name lookup is exact. A different case, a trailing blank, or a missing underscore finds
  // nothing (-1). "config" is a real row name, so it must give 50.
  for (const char* xml : {"", "pack", "reference", "Time", "time ", "config", "configlist"}) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(zt_record_type(xml), std::strcmp(xml, "config") == 0 ? 50 : -1);
  }
  // A null name gives -1 rather than a lookup.
  EXPECT_EQ(zt_record_type(nullptr), -1);
}

TEST(ZtRecordRegistry, DefaultRecordRoundTripsInTheBinaryForm) {
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    auto first = made(row);
    // A default record's binary form always starts with the version word 1, written big-endian.
    const std::string bytes = packed(*first);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), bigEndian32(1)) << "version word";
    auto second = made(row);
    // A record with no items packs as the version word alone (answer 2).
    EXPECT_EQ(unpackExact(*second, bytes), bytes.size() == 4 ? 2 : 0);
    EXPECT_EQ(packed(*second), bytes);
  }
}

TEST(ZtRecordRegistry, DefaultRecordRoundTripsNestedWithItsNumberOnTheWire) {
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    auto inner = made(row);
    Holder outer(*inner);
    // The head is 16 bytes. It holds the version word, tag 5 and kind 4 as two big-endian 16-bit
    // halves, the row's number, and then a length word. The length counts what follows the head,
    // so 24 bytes in all gives 8.
    const std::string bytes = packed(outer);
    // Version word, tag 5, kind 4, the row's number, the items' length.
    ASSERT_GE(bytes.size(), 16u);
    const std::string head = bigEndian32(1) + std::string("\0\5\0\4", 4) + bigEndian32(row.type);
    EXPECT_EQ(bytes.substr(0, 12), head);
    EXPECT_EQ(bytes.substr(12, 4), bigEndian32(static_cast<int>(bytes.size()) - 16));
    auto back = made(row);
    Holder into(*back);
    EXPECT_EQ(unpackExact(into, bytes), 0);
    // Reading the bytes back must mark the tagged item as taken, and repacking must reproduce the
    // same bytes.
    EXPECT_TRUE(into.taken()) << "the item of the row's own number is taken";
    EXPECT_EQ(packed(into), bytes);
  }
}

TEST(ZtRecordRegistry, DefaultRecordRoundTripsInTheXMLForm) {
  for (const ZtRecordRow& row : zt_record_rows()) {
    SCOPED_TRACE(row.name);
    auto first = made(row);
    // The XML form opens with the version element and an object element whose type attribute is
    // the row's XML name. It closes with "</object>", which is the 9 characters checked at the
    // end.
    const std::string text = packtest::xml(*first);
    const std::string head = std::string("<version>1</version>\n<object type = '") + row.xml + "'>";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - 9), "</object>");
    auto second = made(row);
    // Reading the XML back must succeed, and writing the result must give the same text again.
    EXPECT_EQ(packtest::unpackXML(*second, text), 0);
    EXPECT_EQ(packtest::xml(*second), text);
  }
}

}  // namespace zt_record_registry_test
