#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/ZtRecordRegistry.h"
#include "utils/record/ZtPack.h"

namespace {

// The job model's record types as they travel, written out by hand: a
// change of any number or name breaks peers and stored files.
TEST(ZtJobRecordTypes, RegistryRows) {
  struct Row {
    int type;
    const char* xml;
    bool content;  // a message may bring it as its content
  };
  const Row kRows[] = {
      {2, "status", false},
      {4, "subjob", true},
      {6, "subjob_list", false},
      {8, "state", false},
      {10, "resource", false},
      {11, "resource_list", true},
      {14, "work", true},
      {15, "work_list", true},
      {18, "job_id_list", true},
      {19, "job_id", true},
      {20, "filter", false},
      {21, "filter_list", true},
      {22, "field", false},
      {23, "field_list", false},
      {24, "query", true},
      {27, "reservation", false},
      {28, "reservation_list", true},
      {32, "status_tally", true},
      {59, "work_id", true},
      {60, "work_id_list", true},
      {67, "resource_hash", true},
      {68, "reservation_hash", false},
      {70, "work_hash", false},
      {174, "job_id_hash", false},
      {197, "callback_id", true},
      {198, "callback_id_list", true},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.xml);
    const ZtRecordRow* row = zt_record_row(r.type);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->xml, r.xml);
    EXPECT_EQ(row->use == ZtRecordUse::Content, r.content);
    EXPECT_EQ(zt_record_type(r.xml), r.type);
    std::unique_ptr<ZtPack> made(zt_record_make(r.type));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->type(), r.type);
    EXPECT_STREQ(made->typeXML(), r.xml);
  }
}

}  // namespace
