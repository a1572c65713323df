/*
 * Tests how ZtExpression reads a text into a tree in three notations (mode 0 infix, 1 postfix, 2
 * prefix) and how that tree evaluates into a ZtScalar. Tables give the expected success flag and
 * the tree left behind, rendered as parenthesized prefix lists, including partial trees kept on
 * malformed input. The nesting tests build texts at and past ZT_EXPRESSION_MAX_NESTING and check
 * that deeper input is refused with a tree held within the bound. A CountingReference set on the
 * expression counts the nodes holding it and records its deletion, which the release tests use to
 * check that replaced and leftover nodes let go of it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/ExpressionTestTools.h"
#include "utils/expression/ZtExpression.h"
#include "utils/scalar/ZtScalar.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_expression_parse_test {

using exprtest::CountingReference;
using exprtest::depth;
using exprtest::nodes;
using exprtest::render;
using exprtest::str;
using exprtest::zs;

namespace {

struct Case {
  const char* text;
  bool ok;
  // What render shows after parse, whether or not the parse succeeded.
  const char* tree;
};

void runTable(int mode, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh expression for each case, so no tree from an earlier text carries over.
    ZtExpression e;
    EXPECT_EQ(e.parse(c.text, mode), c.ok);
    EXPECT_EQ(render(&e), c.tree);
  }
}

TEST(ZtExpressionInfix, PrecedenceAndGrouping) {
  // Some malformed texts still return true: "a +" and "(a + b" keep a partial node and "a )"
  // ignores the stray ")", while "a b" and "a + * b" fail and keep only a. Operator words are case
  // sensitive, so "AND" reads as a name. << binds looser than and, ; tighter than +, and min
  // looser than +.
  runTable(0, {
      {"a", true, "a"},
      {"a + b * c", true, "(+ a (* b c))"},
      {"a * b + c", true, "(+ (* a b) c)"},
      // Equal precedence groups to the left.
      {"a - b - c", true, "(- (- a b) c)"},
      {"a / b / c", true, "(/ (/ a b) c)"},
      {"a - b + c", true, "(+ (- a b) c)"},
      {"a and b or c", true, "(or (and a b) c)"},
      {"a == b != c", true, "(!= (== a b) c)"},
      {"a ; b ; c", true, "(; (; a b) c)"},
      {"a max b min c", true, "(min (max a b) c)"},
      {"(a - b) - c", true, "(- (- a b) c)"},
      {"a - (b - c)", true, "(- a (- b c))"},
      // Unary operators nest to the right.
      {"not not a", true, "(not (not a))"},
      {"!!a", true, "(! (! a))"},
      {"- a", true, "(-- a)"},
      {"- - a", true, "(-- (-- a))"},
      {"- not a", true, "(-- (not a))"},
      {"a - - b", true, "(- a (-- b))"},
      {"- a - b", true, "(- (-- a) b)"},
      {"a * - b", true, "(* a (-- b))"},
      {"not a and b", true, "(and (not a) b)"},
      {"a < b and not c", true, "(and (< a b) (not c))"},
      // The looser operators.
      {"a << b and c", true, "(<< a (and b c))"},
      {"a + b min c", true, "(min (+ a b) c)"},
      {"a + b ; c", true, "(+ a (; b c))"},
      {"host in a,b,c", true, "(in host a,b,c)"},
      {"AND", true, "AND"},
      {"a Or b", false, "a"},
      // Malformed texts.
      {"a + * b", false, "a"},
      {"a b", false, "a"},
      {"a +", true, "(+ a)"},
      {"(a + b", true, "(( (+ a b))"},
      {"a )", true, "a"},
  });
}

TEST(ZtExpressionInfix, NothingReadLeavesTheTargetAlone) {
  // A text with no operand, including "()" or a lone ")", returns false and leaves the name set
  // before parsing.
  for (const char* text : {"", "  ", "()", ")"}) {
    SCOPED_TRACE(text);
    ZtExpression e;
    e.name("kept");
    EXPECT_FALSE(e.parse(text, 0));
    EXPECT_EQ(render(&e), "kept");
  }
}

TEST(ZtExpressionInfix, MinusInOperandPositionIsRewrittenInTheTokenList) {
  ZtStringList tokens;
  // tokenize only splits the text; _parse then rewrites a '-' in operand position to the unary
  // token "--" in that same list, as the join shows.
  ZtExpression::tokenize("-a - b", tokens);
  ZtExpression e;
  EXPECT_TRUE(e._parse(tokens, 0));
  EXPECT_EQ(str(tokens.join(" ")), "-- a - b");
  EXPECT_EQ(render(&e), "(- (-- a) b)");
}

TEST(ZtExpressionInfix, Evaluation) {
  struct EvalCase {
    const char* text;
    const char* result;
  };
  // "7 / 2.0" gives 3.500000 because a real operand makes the division real; with integers it is
  // whole, as 100 / 10 / 5 = 2. "1 << 2 + 1" is 1 << 3 = 8 because + binds tighter, and "9 max 5
  // min 4" is min(max(9, 5), 4) = 4.
  const EvalCase kCases[] = {
      {"10 - 4 - 3", "3"},
      {"100 / 10 / 5", "2"},
      {"2 * 3 + 4", "10"},
      {"2 + 3 * 4", "14"},
      {"(1 + 2) * 3", "9"},
      {"- 2 - 3", "-5"},
      {"7 - - 2", "9"},
      {"not 0", "1"},
      {"not not 5", "1"},
      {"2 < 1 or 3 > 2", "1"},
      {"9 max 5 min 4", "4"},
      {"x in a,b,x", "1"},
      {"1 << 2 + 1", "8"},
      {"7 / 2.0", "3.500000"},
  };
  for (const EvalCase& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtExpression e;
    ASSERT_TRUE(e.parse(c.text, 0));
    ZtScalar r;
    e.eval(r);
    EXPECT_EQ(str(r.stringvalue()), c.result);
  }
}

TEST(ZtExpressionPrefixPostfix, Notations) {
  // In prefix, "+ a" leaves an operator with a placeholder operand, parentheses are not grouping
  // and "( a )" fails, and an empty text fails with the rendered empty tree.
  runTable(2, {
      {"- 5 3", true, "(- 5 3)"},
      {"not x", true, "(not x)"},
      {"* + a b c", true, "(* (+ a b) c)"},
      {"- a - b c", true, "(- a (- b c))"},
      {"+ a", false, "(+ a _)"},
      {"( a )", false, ")"},
      {"a b", false, "b"},
      {"", false, "{}"},
  });
  // Postfix failures keep what was built: "a +" holds a one-operand node and "a b" only the first
  // operand.
  runTable(1, {
      {"5 3 -", true, "(- 5 3)"},
      {"x not", true, "(not x)"},
      {"a b + c *", true, "(* (+ a b) c)"},
      {"a b c - -", true, "(- a (- b c))"},
      {"a +", false, "(+ a)"},
      {"a b", false, "a"},
      {"x ! !", true, "(! (! x))"},
  });
}

TEST(ZtExpressionPrefixPostfix, Evaluation) {
  ZtExpression pre;
  // Both notations keep operand order, so each gives 5 - 3 = 2.
  ASSERT_TRUE(pre.parse("- 5 3", 2));
  ZtExpression post;
  ASSERT_TRUE(post.parse("5 3 -", 1));
  ZtScalar r1, r2;
  pre.eval(r1);
  post.eval(r2);
  EXPECT_EQ(r1.integervalue(), 2);
  EXPECT_EQ(r2.integervalue(), 2);
}

TEST(ZtExpressionReaders, CallbackAndValueTokens) {
  ZtExpression cb;
  // callbackparse reads hyphenated words such as done-job-12 as single names rather than
  // subtractions; and still groups to the left.
  cb.callbackparse("done-job-12 and (done-job-13 or failed-job-14)");
  EXPECT_EQ(render(&cb), "(and done-job-12 (or done-job-13 failed-job-14))");
  ZtExpression chain;
  chain.callbackparse("done-a and done-b and done-c");
  EXPECT_EQ(render(&chain), "(and (and done-a done-b) done-c)");

  ZtExpression list;
  // valueparse stops at the comma and keeps only a; the braced {x y} becomes one operand whose
  // text holds the space.
  list.valueparse("a , b");
  EXPECT_EQ(render(&list), "a");
  ZtExpression braced;
  braced.valueparse("{x y} == z");
  EXPECT_EQ(render(&braced), "(== x y z)");
}

TEST(ZtExpressionReaders, NodesTakeTheTargetsCallbacksAndResolver) {
  int deleted = 0;
  // The expression takes over ref: it is deleted exactly once, when e is destroyed, which deleted
  // records.
  auto* ref = new CountingReference(&deleted);
  ref->values = {{"x", "5"}};
  ref->vars = {"x", "y"};
  {
    ZtExpression e;
    e.reference(ref);
    ASSERT_TRUE(e.parse("x - y * 2", 0));
    // Each node holds the reference, so the count equals the node count, here 5 for -, x, *, y and
    // 2.
    EXPECT_EQ(ref->count(), nodes(&e));
    ZtStringList vars;
    e.variables(vars);
    EXPECT_EQ(str(vars.join(",")), "y,x");
    ZtScalar r;
    e.eval(r);
    EXPECT_EQ(r.integervalue(), 5);  // "y" * 2 is 0 for a string
  }
  EXPECT_EQ(deleted, 1);
}

// ---- the nesting bound ----------------------------------------------------

std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct DeepCase {
  const char* name;
  int mode;
  std::string text;
  bool ok;
};

// Each text nests n levels in its own way; ok holds only below the bound, so n = bound - 1 must
// parse and n = bound must fail.
std::vector<DeepCase> deepCases(int n) {
  return {
      {"unary chain", 0, repeat("not ", n) + "a", n < ZT_EXPRESSION_MAX_NESTING},
      {"parentheses", 0, repeat("(", n) + "a" + repeat(")", n), n < ZT_EXPRESSION_MAX_NESTING},
      {"left chain", 0, "a" + repeat(" - a", n), n < ZT_EXPRESSION_MAX_NESTING},
      {"prefix chain", 2, repeat("- ", n) + "a" + repeat(" a", n), n < ZT_EXPRESSION_MAX_NESTING},
      {"postfix chain", 1, "a" + repeat(" a -", n), n < ZT_EXPRESSION_MAX_NESTING},
      {"postfix unary", 1, "a" + repeat(" not", n), n < ZT_EXPRESSION_MAX_NESTING},
  };
}

TEST(ZtExpressionNesting, TextsUpToTheBoundReadAsBefore) {
  for (const DeepCase& c : deepCases(ZT_EXPRESSION_MAX_NESTING - 1)) {
    SCOPED_TRACE(c.name);
    ZtExpression e;
    EXPECT_TRUE(e.parse(zs(c.text), c.mode));
    EXPECT_LE(depth(&e), ZT_EXPRESSION_MAX_NESTING);
  }
  // The left chain a - a - ... evaluates left to right.
  ZtExpression sum;
  // 1000 minus 1, bound - 1 times; left grouping gives 1000 - (bound - 1), where right grouping
  // would alternate the signs.
  ASSERT_TRUE(sum.parse(zs("1000" + repeat(" - 1", ZT_EXPRESSION_MAX_NESTING - 1)), 0));
  ZtScalar r;
  sum.eval(r);
  EXPECT_EQ(r.integervalue(), 1000 - (ZT_EXPRESSION_MAX_NESTING - 1));
}

TEST(ZtExpressionNesting, DeeperTextEndsTheReading) {
  const auto start = std::chrono::steady_clock::now();
  // At, just past and far past the bound; the 200000 case must also be refused, within the 60
  // seconds checked after the loop.
  for (int n : {ZT_EXPRESSION_MAX_NESTING, ZT_EXPRESSION_MAX_NESTING + 1, 200000}) {
    for (const DeepCase& c : deepCases(n)) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
      int deleted = 0;
      auto* ref = new CountingReference(&deleted);
      {
        ZtExpression e;
        e.reference(ref);
        EXPECT_FALSE(e.parse(zs(c.text), c.mode));
        EXPECT_LE(depth(&e), ZT_EXPRESSION_MAX_NESTING);
        // Every node made and dropped released its holder.
        EXPECT_EQ(ref->count(), nodes(&e));
        ZtScalar r;
        // Evaluation and validation must still complete on whatever partial tree was kept.
        e.eval(r);
        e.isvalid();
      }
      EXPECT_EQ(deleted, 1);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

// ---- what parse replaces is released ---------------------------------------

TEST(ZtExpressionParseRelease, ReparsingReleasesTheOldTree) {
  int deleted = 0;
  auto* ref = new CountingReference(&deleted);
  {
    ZtExpression e;
    e.reference(ref);
    ASSERT_TRUE(e.parse("a + b * c", 0));
    // Each count is the new tree's node count alone (5, 1, 3, then 2), so the replaced tree's
    // nodes released the reference.
    EXPECT_EQ(ref->count(), 5);
    ASSERT_TRUE(e.parse("d", 0));
    EXPECT_EQ(render(&e), "d");
    EXPECT_EQ(ref->count(), 1);
    ASSERT_TRUE(e.parse("x y -", 1));
    EXPECT_EQ(ref->count(), 3);
    ASSERT_TRUE(e.parse("not z", 2));
    EXPECT_EQ(render(&e), "(not z)");
    EXPECT_EQ(ref->count(), 2);
  }
  EXPECT_EQ(deleted, 1);
}

TEST(ZtExpressionParseRelease, LeftoverOperandsAreDeleted) {
  struct LeftoverCase {
    const char* text;
    int mode;
  };
  // Every text fails; the count must equal the kept tree's nodes, so dropped operands such as "(c
  // + d)" in the first case released the reference, and it is still deleted only once.
  const LeftoverCase kCases[] = {
      {"a b (c + d)", 0}, {"a + * b", 0}, {"( x )", 2}, {"+ a", 2}, {"a b c +", 1},
  };
  for (const LeftoverCase& c : kCases) {
    SCOPED_TRACE(c.text);
    int deleted = 0;
    auto* ref = new CountingReference(&deleted);
    {
      ZtExpression e;
      e.reference(ref);
      EXPECT_FALSE(e.parse(c.text, c.mode));
      EXPECT_EQ(ref->count(), nodes(&e));
    }
    EXPECT_EQ(deleted, 1);
  }
}

}  // namespace

}  // namespace zt_expression_parse_test
