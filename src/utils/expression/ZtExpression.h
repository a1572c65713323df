#ifndef ZT_EXPRESSION_H
#define ZT_EXPRESSION_H

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtSplit.h"

class ZtReference;
class ZtScalar;

// Expression trees the readers build are never deeper than this many
// levels; a text that would nest deeper is read as if it ended there.
constexpr int ZT_EXPRESSION_MAX_NESTING = 256;

// A node of the library's expression language, and the library's common
// text splitters.
//
// Expression trees
// ----------------
// A tree is made of nodes of three kinds:
//  - leaf: name() is not empty; its value is value() when that is not
//    empty, else what the resolver, else what the value callback answers
//    for the name, else the name itself;
//  - operator node: name() empty and b() set; op() names the operator.
//    "not", "!" and "--" are unary and take b() as their only operand;
//    every other op is binary with a() on the left and b() on the right;
//  - empty node: name() empty and b() null.
// A node owns its operands and deletes them when it goes.  The resolver
// (ZtReference) is shared: every node that takes it adds one holder, every
// node that goes removes one, and the node that brings the count below 1
// deletes it.  The caller owns the root.
//
// A node is a record (type 65, XML "expression") with no fields: it packs
// as an empty record and decoding sets nothing, so a decoded fresh node is
// an empty node; a tree does not travel.
//
// Splitters
// ---------
// The library's common text splitters are static members under the names
// it gives them; each forwards to the ZtSplit function of the same name
// (utils/text/ZtSplit.h, where their rules are written), which code below
// the expression language calls directly.
class ZtExpression : public ZtPack {
 public:
  using ValueRequest = void (*)(const ZtString& name, ZtString& out);
  using ValidRequest = unsigned char (*)(const ZtString& name);

  // An empty node: empty texts, no operands, callbacks or resolver.
  ZtExpression();
  // Releases the resolver (deleting it when this was its last holder),
  // then deletes a(), then b().
  ~ZtExpression() override;
  // A node owns its subtrees: nodes are not copied.
  ZtExpression(const ZtExpression&) = delete;
  ZtExpression& operator=(const ZtExpression&) = delete;

  ZT_RECORD(Expression)
  ZT_PACK_FIELDS(ZtExpression, ZtPack)

 public:
  const ZtString& op() const { return m_op; }
  void op(const ZtString& s) { m_op = s; }
  const ZtString& value() const { return m_value; }
  void value(const ZtString& s) { m_value = s; }
  const ZtString& name() const { return m_name; }
  void name(const ZtString& s) { m_name = s; }

  // The operands.  Setting one hands e to this node, which deletes it when
  // it goes; the operand it replaces is NOT deleted (the caller keeps it).
  ZtExpression* a() const { return m_a; }
  void a(ZtExpression* e) { m_a = e; }
  ZtExpression* b() const { return m_b; }
  void b(ZtExpression* e) { m_b = e; }

  // Set the value callback, the validity callback or the resolver on this
  // node and every node below it.  reference() adds one holder to r for
  // every node it reaches (none for null) and releases the resolver each
  // of them held before, as a node that goes does.
  void valuereq(ValueRequest fn);
  void validreq(ValidRequest fn);
  void reference(ZtReference* r);

  // Reads text (split with tokenize) into this node: mode 2 prefix, mode 1
  // postfix, any other mode infix notation.  Every node the reader makes
  // takes this node's callbacks and resolver as they are now.  True when
  // the tokens formed exactly one expression; see _parse.
  bool parse(const ZtString& text, int mode);
  // The same over the tokens of callbacktokenize or valuetokenize, in infix
  // notation; the result is dropped.
  void callbackparse(const ZtString& text);
  void valueparse(const ZtString& text);

  // Reads a token list into this node: notation 2 prefix, 1 postfix, any
  // other value infix.  An empty reading answers false and leaves the node
  // as it was.  Otherwise the node takes the op, name, value and operands
  // of the first operand the reading left (deleting the operands it held
  // before) and every other node made is deleted; the answer is true when
  // exactly one operand was left, no binary operator of prefix or postfix
  // text missed its second operand, and the text stayed within
  // ZT_EXPRESSION_MAX_NESTING.
  //
  // Infix: operators of higher precedence bind tighter, binary operators of
  // equal precedence group to the left (a - b - c is (a - b) - c), the
  // unary "not", "!" and "--" to the right; "(" and ")" group; a "-" where
  // an operand is expected is the unary "--" (the token in the list is
  // rewritten so); any other operator word there is an operand.  An
  // unmatched ")" is ignored; an unclosed "(" becomes an operator node
  // "(" holding its group in b.  Prefix and postfix: "-" is binary, "(" and
  // ")" are operands.  Operator words (case matters): ; not ! / * div mul
  // % mod + - add sub & | ^ xor = == eq <> =~ != ne < lt > gt <= le >= ge
  // in has && and || or << >> rs ls min max :
  bool _parse(ZtStringList& tokens, int notation);
  bool _parseInFix(ZtStringList& tokens);
  bool _parsePreFix(ZtStringList& tokens);
  bool _parsePostFix(ZtStringList& tokens);

  // Evaluates the tree into result.  Operands go through ZtScalar::eval,
  // the right one evaluated before the left one; an operator node without
  // b, a binary one without a, and an empty node leave result as it was.
  void eval(ZtScalar& result);
  // False when a leaf of the tree is refused: by the resolver when the
  // node has one, else by the validity callback.  Leaves with a value, and
  // empty nodes, are valid.
  bool isvalid();
  // Appends the names of the leaves that the resolver calls variables,
  // right operand first, repeats kept.  Nodes without a resolver add
  // nothing and are not descended into.
  void variables(ZtStringList& names);
  // Writes the tree to standard output, one node per line: indent blanks,
  // then a leaf's name or an operator's op; operands (a, then b) two
  // blanks further in.
  void display(int indent);

  // The binding strength of an operator text (exact match); larger binds
  // tighter.  1024 , ;  256 ( )  128 -- ! not  64 / * div mul % mod
  // 32 + - add sub  16 & | ^ xor  8 = == eq <> =~ != ne < lt > gt <= le
  // >= ge in has  4 && and || or  2 << >> rs ls  1 anything else.
  static int precedence(const ZtString& op);

  // The splitters, forwarding to ZtSplit (utils/text/ZtSplit.h).
  static void tokenize(const ZtString& text, ZtStringList& out);
  static void callbacktokenize(const ZtString& text, ZtStringList& out);
  static void valuetokenize(const ZtString& text, ZtStringList& out);
  static void rangetokenize(const ZtString& text, ZtStringList& out);
  static void commandtokenize(const ZtString& text, ZtStringList& out);
  static void split(const ZtString& text, ZtStringList& out);
  static void split(const ZtString& text, ZtStringHash& out);
  static void splitcomma(const ZtString& text, ZtStringList& out);
  static void splitchar(const ZtString& text, char c, ZtStringList& out);
  static void splittab(const ZtString& text, ZtStringList& out);
  static void splitslash(const ZtString& text, ZtStringList& out);
  static void splitspace(const ZtString& text, ZtStringList& out);
  static void splitperiod(const ZtString& text, ZtString& left,
                          ZtString& right);
  static bool splitequal(const ZtString& text, ZtString& key,
                         ZtString& value);
  static bool splitbecomes(const ZtString& text, ZtString& left,
                           ZtString& right);

 private:
  // A new node carrying this node's callbacks and resolver (one holder).
  ZtExpression* _node() const;
  // Removes one holder from r (none for null) and deletes it when that
  // was the last.
  static void release(ZtReference* r);

  ZtString m_op;
  ZtExpression* m_a = nullptr;
  ZtExpression* m_b = nullptr;
  ZtString m_value;
  ZtString m_name;
  ValueRequest m_valuereq = nullptr;
  ValidRequest m_validreq = nullptr;
  ZtReference* m_reference = nullptr;
};

#endif
