/*
 * Tests ZtExpression trees built by hand from leaf and operator nodes, plus the ZtExpressionList
 * container. The leaf and node helpers return raw heap nodes, and unique_ptr or a parent node then
 * owns them. Evaluation goes through evaluated, which runs eval into a fresh ZtScalar and renders
 * it with show as a kind letter and text. Resolver tests give a CountingReference to the root,
 * which spreads it to every operand and holds one count per node, so the deleted counter shows
 * when the last node lets go. Record tests pin the binary and XML forms and check that truncated
 * input yields only the elements whose head was read.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "support/ExpressionTestTools.h"
#include "support/PackTestRecords.h"
#include "utils/expression/ZtExpression.h"
#include "utils/expression/ZtExpressionList.h"
#include "utils/scalar/ZtScalar.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_expression_test {

using exprtest::CountingReference;
using exprtest::render;
using exprtest::str;
using exprtest::zs;

namespace {

// Fails the build, not a run, if the list ever becomes copyable or its move can throw.
static_assert(std::is_nothrow_move_constructible<ZtExpressionList>::value &&
                  std::is_nothrow_move_assignable<ZtExpressionList>::value &&
                  !std::is_copy_constructible<ZtExpressionList>::value,
              "containers move");

// Returns a raw owning pointer; callers wrap it in unique_ptr or pass it as an operand of node.
ZtExpression* leaf(const char* name) {
  ZtExpression* e = new ZtExpression;
  e->name(name);
  return e;
}

// An operator node; a null `a` makes it unary-shaped.
ZtExpression* node(const char* op, ZtExpression* a, ZtExpression* b) {
  ZtExpression* e = new ZtExpression;
  e->op(op);
  // Operands are attached as given, and either may be null; eval then treats the node as unary or
  // incomplete, as the cases below show.
  e->a(a);
  e->b(b);
  return e;
}

// A scalar as kind letter and text: "i:3", "f:3.500000", "s:abc".
std::string show(ZtScalar& s) {
  // Indexes by kind(), so kind 0 prints i, 1 prints f and 2 prints s; float text carries six
  // decimals, e.g. 3.5 becomes f:3.500000.
  const char* kinds = "ifs";
  return std::string(1, kinds[s.kind()]) + ":" + str(s.stringvalue());
}

// Evaluates into a default scalar, so a node that leaves the result alone shows whatever a default
// ZtScalar holds.
std::string evaluated(ZtExpression& e) {
  ZtScalar r;
  e.eval(r);
  return show(r);
}

// Value callback: writes 8 as text whatever name is asked, so a leaf that consults it evaluates to
// i:8.
void answerEight(const ZtString&, ZtString& out) { out = "8"; }

// Validity callback: refuses only the name bad and answers 1 for every other name.
unsigned char refuseBad(const ZtString& name) { return str(name) != "bad"; }

// Each spelling maps to a fixed number, and synonyms such as and and &&, or mod and %, share one;
// text not in the table, such as AND in capitals, a trailing space or ++, falls to 1 alongside
// max, min and the colon.
TEST(ZtExpression, PrecedenceTable) {
  struct Case {
    const char* op;
    int number;
  };
  const Case kCases[] = {
      {",", 1024}, {";", 1024}, {"(", 256},  {")", 256},  {"--", 128},  {"!", 128},
      {"not", 128}, {"/", 64},  {"*", 64},   {"div", 64}, {"mul", 64},  {"%", 64},
      {"mod", 64}, {"+", 32},   {"-", 32},   {"add", 32}, {"sub", 32},  {"&", 16},
      {"|", 16},   {"^", 16},   {"xor", 16}, {"=", 8},    {"==", 8},    {"eq", 8},
      {"<>", 8},   {"=~", 8},   {"!=", 8},   {"ne", 8},   {"<", 8},     {"lt", 8},
      {">", 8},    {"gt", 8},   {"<=", 8},   {"le", 8},   {">=", 8},    {"ge", 8},
      {"in", 8},   {"has", 8},  {"&&", 4},   {"and", 4},  {"||", 4},    {"or", 4},
      {"<<", 2},   {">>", 2},   {"rs", 2},   {"ls", 2},   {"max", 1},   {"min", 1},
      {":", 1},    {"foo", 1},  {"AND", 1},  {"", 1},     {"not ", 1},  {"++", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(ZtExpression::precedence(c.op), c.number);
  }
}

// Each case pairs one tree with the text its evaluation must render; a leaf's name is parsed as a
// number when it reads as one, else kept as a string.
TEST(ZtExpression, EvaluatesHandBuiltTrees) {
  struct Case {
    const char* name;
    std::unique_ptr<ZtExpression> tree;
    const char* result;
  };
  std::unique_ptr<ZtExpression> withValue(leaf("7"));
  // With a value set, eval uses it instead of the name 7, giving the float 3.5.
  withValue->value("3.5");
  std::unique_ptr<ZtExpression> withCallback(leaf("cpus"));
  // No resolver is set, so eval falls back to the callback, which answers 8.
  withCallback->valuereq(answerEight);
  std::vector<Case> cases;
  cases.push_back({"integer leaf", std::unique_ptr<ZtExpression>(leaf("7")), "i:7"});
  cases.push_back({"value field wins", std::move(withValue), "f:3.500000"});
  cases.push_back({"float leaf", std::unique_ptr<ZtExpression>(leaf("2.5")), "f:2.500000"});
  // With no value, resolver or callback, the name itself comes back as a string.
  cases.push_back({"unresolved name", std::unique_ptr<ZtExpression>(leaf("cpus")), "s:cpus"});
  cases.push_back({"value callback", std::move(withCallback), "i:8"});
  cases.push_back({"sum", std::unique_ptr<ZtExpression>(node("+", leaf("2"), leaf("3"))), "i:5"});
  // Operands are taken as a then b: 2 - 3 gives -1, not 1.
  cases.push_back(
      {"difference is a minus b", std::unique_ptr<ZtExpression>(node("-", leaf("2"), leaf("3"))),
       "i:-1"});
  // The unary -- reads only b, so a null a is fine and 4 is negated.
  cases.push_back(
      {"unary minus", std::unique_ptr<ZtExpression>(node("--", nullptr, leaf("4"))), "i:-4"});
  // 2 < 1 is false, so not yields integer 1.
  cases.push_back({"not of a comparison",
                   std::unique_ptr<ZtExpression>(
                       node("not", nullptr, node("<", leaf("2"), leaf("1")))),
                   "i:1"});
  // One float operand makes the result a float: 7 / 2.0 is 3.5, not the integer 3.
  cases.push_back({"float division", std::unique_ptr<ZtExpression>(node("/", leaf("7"), leaf("2.0"))),
                   "f:3.500000"});
  // b is looked up among the comma-separated parts of the right operand's text.
  cases.push_back({"string membership",
                   std::unique_ptr<ZtExpression>(node("in", leaf("b"), leaf("a,b,c"))), "i:1"});
  // =~ has a precedence, yet eval yields integer 0 for it.
  cases.push_back(
      {"unknown operator", std::unique_ptr<ZtExpression>(node("=~", leaf("2"), leaf("3"))), "i:0"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluated(*c.tree), c.result);
  }
}

// A node missing an operand its operator needs writes nothing, so the scalar keeps its prior
// string abc.
TEST(ZtExpression, IncompleteNodesLeaveTheResultAlone) {
  struct Case {
    const char* name;
    std::unique_ptr<ZtExpression> tree;
  };
  std::vector<Case> cases;
  cases.push_back({"empty node", std::make_unique<ZtExpression>()});
  // Binary minus needs a; only -- is the unary form.
  cases.push_back({"binary minus without a", std::unique_ptr<ZtExpression>(node("-", nullptr, leaf("4")))});
  cases.push_back({"operator without b", std::unique_ptr<ZtExpression>(node("+", leaf("4"), nullptr))});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtScalar r{ZtString("abc")};
    c.tree->eval(r);
    EXPECT_EQ(show(r), "s:abc");
  }
}

// The resolver's 16 for cpus wins over the callback's 8, and in x - y the right name y is asked
// before x.
TEST(ZtExpression, ResolverBeforeCallbackAndRightOperandFirst) {
  int deleted = 0;
  auto* ref = new CountingReference(&deleted);
  ref->values = {{"cpus", "16"}, {"x", "1"}, {"y", "2"}};
  {
    ZtExpression cpus;
    cpus.name("cpus");
    cpus.valuereq(answerEight);
    cpus.reference(ref);
    EXPECT_EQ(evaluated(cpus), "i:16");

    std::unique_ptr<ZtExpression> diff(node("-", leaf("x"), leaf("y")));
    diff->reference(ref);
    EXPECT_EQ(evaluated(*diff), "i:-1");
    // asked records each name in the order the resolver was consulted.
    EXPECT_EQ(ref->asked, (std::vector<std::string>{"cpus", "y", "x"}));
  }
  // cpus held one count and diff three; the resolver goes once the last of those four holds is
  // released at scope end.
  EXPECT_EQ(deleted, 1);
}

TEST(ZtExpression, Validity) {
  struct Case {
    const char* name;
    std::unique_ptr<ZtExpression> tree;
    bool valid;
  };
  std::unique_ptr<ZtExpression> badWithValue(leaf("bad"));
  badWithValue->value("1");
  std::vector<Case> cases;
  cases.push_back({"accepted leaf", std::unique_ptr<ZtExpression>(leaf("good")), true});
  cases.push_back({"refused leaf", std::unique_ptr<ZtExpression>(leaf("bad")), false});
  // A set value skips the name check, so even bad is valid.
  cases.push_back({"a value makes any leaf valid", std::move(badWithValue), true});
  cases.push_back({"refused right operand",
                   std::unique_ptr<ZtExpression>(node("+", leaf("good"), leaf("bad"))), false});
  cases.push_back({"refused left operand",
                   std::unique_ptr<ZtExpression>(node("+", leaf("bad"), leaf("good"))), false});
  cases.push_back({"refused under not",
                   std::unique_ptr<ZtExpression>(node("not", nullptr, leaf("bad"))), false});
  // not checks only b, so a refused name in its a does not count.
  cases.push_back({"unary ignores a",
                   std::unique_ptr<ZtExpression>(node("not", leaf("bad"), leaf("good"))), true});
  // A node with no name and no operands passes.
  cases.push_back({"empty node", std::make_unique<ZtExpression>(), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.tree->validreq(refuseBad);
    EXPECT_EQ(c.tree->isvalid(), c.valid);
  }

  // Without validreq nothing is refused.
  ZtExpression noCallback;
  noCallback.name("bad");
  EXPECT_TRUE(noCallback.isvalid());

  // The resolver is asked before the callback.
  int deleted = 0;
  auto* ref = new CountingReference(&deleted);
  // The resolver refuses good, which the callback would accept, so the tree fails on the
  // resolver's answer alone.
  ref->refused = {"good"};
  std::unique_ptr<ZtExpression> tree(node("+", leaf("good"), leaf("other")));
  tree->validreq(refuseBad);
  tree->reference(ref);
  EXPECT_FALSE(tree->isvalid());
  // Dropping the tree releases all three holds, which deletes the resolver.
  tree.reset();
  EXPECT_EQ(deleted, 1);
}

// The tree is (x * 2) + not(z, y).
TEST(ZtExpression, VariablesComeFromTheResolverRightFirst) {
  std::unique_ptr<ZtExpression> tree(
      node("+", node("*", leaf("x"), leaf("2")), node("not", leaf("z"), leaf("y"))));
  ZtStringList names;
  names.push(std::make_unique<ZtString>("kept"));
  tree->variables(names);
  // Without a resolver, variables appends nothing, so the preset entry stays alone.
  EXPECT_EQ(names.length(), 1);

  int deleted = 0;
  auto* ref = new CountingReference(&deleted);
  // Only names the resolver lists as variables are collected; the leaf 2 is not.
  ref->vars = {"x", "y", "z"};
  tree->reference(ref);
  tree->variables(names);
  // y under "not" (z, its a, is not an operand), then x.
  EXPECT_EQ(str(names.join(",")), "kept,y,x");

  // A name is appended each time it appears, not merged.
  std::unique_ptr<ZtExpression> twice(node("+", leaf("x"), leaf("x")));
  twice->reference(ref);
  ZtStringList repeats;
  twice->variables(repeats);
  EXPECT_EQ(str(repeats.join(",")), "x,x");
  // twice still holds the resolver after tree is reset; only its reset brings the deletion.
  tree.reset();
  EXPECT_EQ(deleted, 0);
  twice.reset();
  EXPECT_EQ(deleted, 1);
}

TEST(ZtExpression, HolderCountFollowsTheNodes) {
  int deleted = 0;
  auto* ref = new CountingReference(&deleted);
  std::unique_ptr<ZtExpression> tree(node("+", leaf("2"), leaf("3")));
  tree->reference(ref);
  // One count per node: root plus two leaves makes 3.
  EXPECT_EQ(ref->count(), 3);
  // A holder of the test's own keeps it alive past the tree.
  ref->increment();
  ZtExpression* right = tree->b();
  // Detached first so the root no longer points at the leaf; deleting the leaf then drops the
  // count from 4 to 3.
  tree->b(nullptr);
  delete right;
  EXPECT_EQ(ref->count(), 3);
  tree.reset();
  // Root and left leaf let go: 3 - 2 = 1, the test's own hold.
  EXPECT_EQ(ref->count(), 1);
  EXPECT_EQ(deleted, 0);

  // The node that brings the count below 1 deletes, exactly once.
  std::unique_ptr<ZtExpression> single(leaf("a"));
  single->reference(ref);
  // Undoing the test's hold takes 2 to 1, held only by single.
  ref->decrement();
  EXPECT_EQ(ref->count(), 1);
  // single takes the count to 0 and deletes the resolver.
  single.reset();
  EXPECT_EQ(deleted, 1);
}

TEST(ZtExpression, ReplacingTheResolverReleasesTheOneHeldBefore) {
  int firstDeleted = 0;
  int secondDeleted = 0;
  auto* first = new CountingReference(&firstDeleted);
  auto* second = new CountingReference(&secondDeleted);
  std::unique_ptr<ZtExpression> tree(node("+", leaf("2"), leaf("3")));
  tree->reference(first);
  ASSERT_EQ(first->count(), 3);

  // Setting the same resolver again keeps one holder per node.
  tree->reference(first);
  EXPECT_EQ(first->count(), 3);
  EXPECT_EQ(firstDeleted, 0);

  // Another resolver: the first loses every holder and goes.
  tree->reference(second);
  EXPECT_EQ(firstDeleted, 1);
  EXPECT_EQ(second->count(), 3);

  // A holder of the test's own keeps the second alive past a null resolver.
  second->increment();
  // A null resolver releases all three node holds: 4 - 3 = 1.
  tree->reference(nullptr);
  EXPECT_EQ(second->count(), 1);
  EXPECT_EQ(secondDeleted, 0);
  tree.reset();
  EXPECT_EQ(secondDeleted, 0);
  // decrement to 0 does not delete by itself; only a releasing node does, so the test deletes it.
  second->decrement();
  delete second;
  EXPECT_EQ(secondDeleted, 1);
}

TEST(ZtExpression, OperandSettersDoNotDelete) {
  ZtExpression root;
  ZtExpression* first = leaf("first");
  // a() replaces the pointer without deleting the old operand, so the caller owns it again.
  root.a(first);
  root.a(leaf("second"));
  EXPECT_EQ(str(first->name()), "first");  // still alive, and ours again
  delete first;
  EXPECT_EQ(str(root.a()->name()), "second");
}

// display prints one node per line, indented two spaces per depth after the given base, and skips
// a null a.
TEST(ZtExpression, Display) {
  std::unique_ptr<ZtExpression> tree(node("+", leaf("2"), node("--", nullptr, leaf("3"))));
  testing::internal::CaptureStdout();
  tree->display(0);
  // Base 3 shifts every line by three spaces, giving depths at 3, 5 and 7 spaces.
  tree->display(3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "+\n  2\n  --\n    3\n"
            "   +\n     2\n     --\n       3\n");
}

// The record form: an expression has no fields.
const std::string kEmptyRecord("\x00\x00\x00\x01", 4);

// An expression packs to an empty record: its operator, name and operands do not travel.
TEST(ZtExpressionRecord, TravelsAsAnEmptyRecord) {
  std::unique_ptr<ZtExpression> tree(node("+", leaf("2"), leaf("3")));
  EXPECT_EQ(tree->type(), 65);
  EXPECT_STREQ(tree->typeXML(), "expression");
  tree->pack();
  EXPECT_EQ(std::string(tree->packContents(), tree->packSize()), kEmptyRecord);
  // The XML text takes the place of the binary bytes in the pack buffer.
  tree->packXML();
  EXPECT_EQ(std::string(tree->packContents(), tree->packSize()),
            "<version>1</version>\n<object type = 'expression'>\n</object>");

  // Items that name fields of other records are passed over.
  const std::string withItems = kEmptyRecord +
                                std::string("\x00\x01\x00\x03\x00\x00\x00\x01+", 9) +
                                std::string("\x00\x05\x00\x01\x00\x00\x00\x07", 8);
  ZtExpression back;
  // unpack answers 0 and the result stays an empty record whatever items follow.
  EXPECT_EQ(back.unpack(withItems.data(), static_cast<int>(withItems.size())), 0);
  EXPECT_EQ(render(&back), "{}");
  std::string xml =
      "<zt><version>1</version>\n<object type = 'expression'>\n\t<op>+</op>\n"
      "\t<name>x</name>\n</object></zt>";
  // XML children op and name are ignored in the same way.
  EXPECT_EQ(back.unpackXML(&xml[0], static_cast<int>(xml.size())), 0);
  EXPECT_EQ(render(&back), "{}");
}

// Count 3 under tag 1, then three empty expression records (type 65,
// length 0) under tag 10.
const std::string kListOfThree = kEmptyRecord +
                                 std::string("\x00\x01\x00\x01\x00\x00\x00\x03", 8) +
                                 std::string("\x00\x0a\x00\x04\x00\x00\x00\x41\x00\x00\x00\x00"
                                             "\x00\x0a\x00\x04\x00\x00\x00\x41\x00\x00\x00\x00"
                                             "\x00\x0a\x00\x04\x00\x00\x00\x41\x00\x00\x00\x00",
                                             36);

const char kListOfThreeXml[] =
    "<version>1</version>\n"
    "<object type = 'expression_list'>\n"
    "\t<item>\n\t\t<object type = 'expression'>\n\t\t</object>\n\t</item>\n"
    "\t<item>\n\t\t<object type = 'expression'>\n\t\t</object>\n\t</item>\n"
    "\t<item>\n\t\t<object type = 'expression'>\n\t\t</object>\n\t</item>\n"
    "</object>";

// Three nodes of different shapes pack to identical empty elements; only their number survives.
TEST(ZtExpressionRecord, ListCarriesCountAndEmptyElements) {
  ZtExpressionList list;
  EXPECT_EQ(list.type(), 66);
  EXPECT_STREQ(list.typeXML(), "expression_list");
  list.push(node("+", leaf("2"), leaf("3")));
  list.push(leaf("a"));
  list.push(std::make_unique<ZtExpression>());
  list.pack();
  EXPECT_EQ(packtest::hex(list), packtest::hex(kListOfThree.data(), static_cast<int>(kListOfThree.size())));
  list.packXML();
  EXPECT_EQ(std::string(list.packContents(), list.packSize()), kListOfThreeXml);

  ZtExpressionList back;
  // Decoding gives back three empty expressions.
  EXPECT_EQ(back.unpack(kListOfThree.data(), static_cast<int>(kListOfThree.size())), 0);
  ASSERT_EQ(back.length(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(render(back.get(i)), "{}");

  ZtExpressionList fromXml;
  // The list XML is wrapped in an outer element before decoding, as in every XML decode here.
  std::string doc = std::string("<zt>") + kListOfThreeXml + "</zt>";
  EXPECT_EQ(fromXml.unpackXML(&doc[0], static_cast<int>(doc.size())), 0);
  EXPECT_EQ(fromXml.length(), 3);
}

TEST(ZtExpressionRecord, EveryTruncatedListDecodesSafely) {
  // Decodes every proper prefix, 0 to 47 bytes, and counts the elements that come out.
  for (size_t n = 0; n < kListOfThree.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so that reading past it is caught.
    std::vector<char> bytes(kListOfThree.begin(), kListOfThree.begin() + static_cast<long>(n));
    ZtExpressionList back;
    // The answer is not checked: only what was appended matters.
    back.unpack(bytes.data(), static_cast<int>(n));
    // Element items start at byte 12 and take 12 bytes each; an element
    // whose item head (4 bytes) was read is appended.
    const int started = n < 16 ? 0 : static_cast<int>((n - 16) / 12) + 1;
    ASSERT_EQ(back.length(), started);
    for (int i = 0; i < started; ++i) EXPECT_EQ(render(back.get(i)), "{}");
  }
}

}  // namespace

}  // namespace zt_expression_test
