// Data tables: cells and labels, adding to cells, both record forms, and
// the list that queue queries receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtDataTable.h"

// Apart from the other test files compiled in the same batch.
namespace zt_data_table_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;

namespace {

// Shorthand that keeps the cell calls below readable; every label and value passed to the table
// goes through it.
ZtString z(const char* s) { return ZtString(s); }

// Copies each string of the list and sorts the copies, so the label checks don't depend on the
// order in which the table hands labels out.
std::vector<std::string> sorted(const ZtStringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.length(); ++i) out.push_back(str(*l.get(i)));
  std::sort(out.begin(), out.end());
  return out;
}
// Starts from an empty list because rowlabels appends to what the list already holds, as a later
// test shows.
std::vector<std::string> rows(const ZtDataTable& t) {
  ZtStringList l;
  t.rowlabels(l);
  return sorted(l);
}
std::vector<std::string> cols(const ZtDataTable& t) {
  ZtStringList l;
  t.collabels(l);
  return sorted(l);
}
using Labels = std::vector<std::string>;

// Reading a cell that was never written gives empty text and adds neither a row nor a column
// label.
TEST(ZtDataTable, ReadingAMissingCellAddsNothing) {
  ZtDataTable t(5, 7);
  // The record number the test expects for a table; the list test further down expects 39 for the
  // list.
  EXPECT_EQ(t.type(), 38);
  EXPECT_EQ(str(t.data(z("r"), z("c"))), "");
  EXPECT_EQ(rows(t), Labels{});
  EXPECT_EQ(cols(t), Labels{});
  // The constructor arguments leave no trace in the packed form: its bytes equal a default
  // table's.
  EXPECT_EQ(packed(t), packed(*std::make_unique<ZtDataTable>()));
}

// After each write the cell reads back and the sorted labels are checked; each row and column
// label appears only once.
TEST(ZtDataTable, CellsAddTheirLabelsOnce) {
  struct Step {
    const char* row;
    const char* col;
    const char* value;
    Labels rows, cols;
  };
  // The third step rewrites r1/c1 and adds no label, and the fourth shows that an empty value
  // still adds the row label r2.
  const Step kSteps[] = {
      {"r1", "c1", "a", {"r1"}, {"c1"}},
      {"r1", "c2", "b", {"r1"}, {"c1", "c2"}},
      {"r1", "c1", "c", {"r1"}, {"c1", "c2"}},
      {"r2", "c1", "", {"r1", "r2"}, {"c1", "c2"}},
  };
  ZtDataTable t;
  for (const Step& s : kSteps) {
    SCOPED_TRACE(std::string(s.row) + "/" + s.col);
    t.data(z(s.row), z(s.col), z(s.value));
    EXPECT_EQ(str(t.data(z(s.row), z(s.col))), s.value);
    EXPECT_EQ(rows(t), s.rows);
    EXPECT_EQ(cols(t), s.cols);
  }
  EXPECT_EQ(str(t.data(z("r1"), z("c1"))), "c");
  EXPECT_EQ(str(t.data(z("r1"), z("c2"))), "b");
  // Both labels exist but this cell was never written, so it reads as empty text.
  EXPECT_EQ(str(t.data(z("r2"), z("c2"))), "");
}

TEST(ZtDataTable, LabelsWithAColonCanShareACell) {
  ZtDataTable t;
  t.data(z("a:b"), z("c"), z("first"));
  t.data(z("a"), z("b:c"), z("second"));
  // One key a:b:c: the second write only changed the text.
  EXPECT_EQ(str(t.data(z("a:b"), z("c"))), "second");
  // The second write matched the existing key, so neither a nor b:c is recorded as a label.
  EXPECT_EQ(rows(t), Labels{"a:b"});
  EXPECT_EQ(cols(t), Labels{"c"});
}

// Both label calls append after the list's current entries: kept stays at index 0, r1 and r2
// follow, and collabels then adds c1 at index 3.
TEST(ZtDataTable, LabelsAreAppendedBehindWhatTheListHolds) {
  ZtDataTable t;
  t.data(z("r1"), z("c1"), z("x"));
  t.data(z("r2"), z("c1"), z("y"));
  ZtStringList l;
  l.push(std::make_unique<ZtString>("kept"));
  t.rowlabels(l);
  ASSERT_EQ(l.length(), 3);
  EXPECT_EQ(str(*l.get(0)), "kept");
  t.collabels(l);
  EXPECT_EQ(l.length(), 4);
  EXPECT_EQ(str(*l.get(3)), "c1");
}

// add reads the cell's leading number and stores the sum as text, creating the cell and its labels
// when missing.
TEST(ZtDataTable, AddReadsTheCellAsANumber) {
  struct Case {
    const char* start;  // null: the cell is missing
    int n;
    const char* want;
  };
  // A missing cell or text with no leading number counts as 0, as with idle; digits stop at the
  // first non-digit, so 12abc plus 1 gives 13; a leading space is skipped, so " -7" plus 2 gives
  // -5; sums wrap in 32 bits at both ends.
  const Case kCases[] = {
      {nullptr, 3, "3"},
      {"3", 2, "5"},
      {"idle", 4, "4"},
      {"12abc", 1, "13"},
      {" -7", 2, "-5"},
      {"2147483647", 1, "-2147483648"},  // wraps in 32 bits
      {"-2147483648", -1, "2147483647"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start ? c.start : "missing");
    ZtDataTable t;
    if (c.start) t.data(z("r"), z("c"), z(c.start));
    t.add(z("r"), z("c"), c.n);
    EXPECT_EQ(str(t.data(z("r"), z("c"))), c.want);
    EXPECT_EQ(rows(t), Labels{"r"});
    EXPECT_EQ(cols(t), Labels{"c"});
  }
}

// The packed order is version, column labels (item 1), row labels (item 3), cells (item 4) keyed
// as row:column, then the title (item 7), and each label entry maps the label to itself.
TEST(ZtDataTable, BinaryFormIsColumnsRowsCellsTitle) {
  ZtDataTable t;
  t.data(z("r"), z("c"), z("v"));
  t.title(z("Queue"));
  auto oneEntry = [](const std::string& key, const std::string& value) {
    return intItem(1, 1) + strItem(10, key) + strItem(30, value);
  };
  const std::string bytes = version() + objItem(1, 56, oneEntry("c", "c")) +
                            objItem(3, 56, oneEntry("r", "r")) +
                            objItem(4, 56, oneEntry("r:c", "v")) + strItem(7, "Queue");
  EXPECT_EQ(packed(t), bytes);
  packtest::forEachPrefix<ZtDataTable>(bytes);

  // After two more writes, a binary round trip, an XML round trip and a copy must all give the
  // same four cells, title and labels.
  t.data(z("r"), z("c2"), z("w"));
  t.data(z("r2"), z("c"), z("x"));
  ZtDataTable fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, packed(t)), 0);
  ZtDataTable fromXml;
  ASSERT_EQ(packtest::readBack(t, fromXml), 0);
  ZtDataTable copied(t);
  for (const ZtDataTable* back : {&fromBinary, &fromXml, &copied}) {
    EXPECT_EQ(rows(*back), (Labels{"r", "r2"}));
    EXPECT_EQ(cols(*back), (Labels{"c", "c2"}));
    EXPECT_EQ(str(back->data(z("r"), z("c"))), "v");
    EXPECT_EQ(str(back->data(z("r"), z("c2"))), "w");
    EXPECT_EQ(str(back->data(z("r2"), z("c"))), "x");
    EXPECT_EQ(str(back->data(z("r2"), z("c2"))), "");
    EXPECT_EQ(str(back->title()), "Queue");
  }
  // The XML form names each of the four parts by its own element.
  const std::string text = packtest::xml(t);
  for (const char* element : {"<col_labels>", "<row_labels>", "<data>", "<title>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
}

// The list packs a count (item 1), then each table as an item 10 object; shift hands the tables
// out from the front, in packed order, and gives null once the list is empty.
TEST(ZtDataTableList, ShiftYieldsTheTablesInOrderThenNull) {
  ZtDataTable first;
  first.title(z("one"));
  ZtDataTable second;
  second.title(z("two"));
  const std::string bytes = version() + intItem(1, 2) + objItem(10, 38, itemsOf(first)) +
                            objItem(10, 38, itemsOf(second));
  ZtDataTableList l;
  EXPECT_EQ(l.type(), 39);
  ASSERT_EQ(unpackExact(l, bytes), 0);
  EXPECT_EQ(packed(l), bytes);
  for (const char* title : {"one", "two"}) {
    // The shifted table belongs to the caller, so it is held in a unique_ptr.
    std::unique_ptr<ZtDataTable> t(l.shift());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(str(t->title()), title);
  }
  EXPECT_EQ(l.shift(), nullptr);
  packtest::forEachPrefix<ZtDataTableList>(bytes);
}

}  // namespace

}  // namespace zt_data_table_test
