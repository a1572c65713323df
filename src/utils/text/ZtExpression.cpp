/*
 * Cuts expression and list texts into pieces for the expression code. Each tokenizer scans the
 * text once from left to right, skips white space and appends each finished piece to the caller's
 * list. The split functions cut on commas, tabs, slashes, white space, a period, an equals sign or
 * a colon. Nothing clears its output first, so repeated calls accumulate. The tokenizers differ in
 * which bytes end a word and which sections stay whole: quotes, parentheses, braces or square
 * brackets.
 */
#include "utils/text/ZtExpression.h"

#include <cstring>
#include <string>

namespace {

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isQuote(char c) { return c == '"' || c == '\''; }

bool isParen(char c) { return c == '(' || c == ')'; }

// Pieces are built in a std::string and handed over once finished, so a
// piece costs one ZtString allocation whatever its length.
void pushPiece(ZtStringList& out, const char* p, size_t n) {
  // The list takes each new string as one of its owned elements.
  out.push(new ZtString(p, static_cast<int>(n)));
}

void pushPiece(ZtStringList& out, const std::string& s) {
  pushPiece(out, s.data(), s.size());
}

// Reads the quoted section that starts at p[i] (an opening quote) and
// answers its content with the quotes and escaping backslashes removed;
// i ends after the closing quote, or at n when the quote is unterminated.
std::string readQuoted(const char* p, int n, int& i) {
  const char q = p[i++];
  std::string tok;
  while (i < n) {
    const char c = p[i];
    // A backslash keeps the byte after it, whatever it is, so 'it\'s' reads as it's. A backslash
    // as the very last byte is kept as itself.
    if (c == '\\' && i + 1 < n) {
      tok += p[i + 1];
      i += 2;
      continue;
    }
    ++i;
    // The closing quote ends the section but is not copied. Without a closing quote the section
    // runs to the end of the text.
    if (c == q) break;
    tok += c;
  }
  return tok;
}

bool isRelation(char c) { return c == '<' || c == '=' || c == '>'; }

// True when c is one of the bytes of set.  A zero byte is data, never one of
// them (strchr would find the terminator).
bool isOneOf(char c, const char* set) {
  return c != '\0' && std::strchr(set, c) != nullptr;
}

// Bytes that end a word of tokenize.
bool endsExpressionWord(char c) {
  return isWhite(c) || isQuote(c) || isOneOf(c, "+*/?:)(-&|><=!");
}

}  // namespace

void ZtExpression::tokenize(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    const char c = p[i];
    if (isWhite(c)) {
      ++i;
      continue;
    }
    // "!!" gives two "!" pieces, and a lone "&" or "|" stays one byte.
    if (c == '!' || c == '&' || c == '|') {
      // "!" pairs with "=", "&" and "|" with themselves.
      const char second = c == '!' ? '=' : c;
      const int len = (i + 1 < n && p[i + 1] == second) ? 2 : 1;
      pushPiece(out, p + i, len);
      i += len;
    } else if (isRelation(c)) {
      // Any two relation bytes join, "=<" and "<>" included. A third starts a new piece: "<<="
      // gives "<<" and "=".
      const int len = (i + 1 < n && isRelation(p[i + 1])) ? 2 : 1;
      pushPiece(out, p + i, len);
      i += len;
    } else if (isOneOf(c, "()*+-/:?")) {
      pushPiece(out, p + i, 1);
      ++i;
    } else if (isQuote(c)) {
      // A quoted section becomes one piece without its quotes. An empty pair still gives an empty
      // piece.
      pushPiece(out, readQuoted(p, n, i));
    } else {
      const int start = i;
      while (i < n && !endsExpressionWord(p[i])) ++i;
      pushPiece(out, p + start, i - start);
    }
  }
}

// Besides white space, only parentheses and quotes separate: "f(a,b)" gives "f", "(", "a,b" and
// ")".
void ZtExpression::callbacktokenize(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    const char c = p[i];
    if (isWhite(c)) {
      ++i;
    } else if (isParen(c)) {
      pushPiece(out, p + i, 1);
      ++i;
    } else if (isQuote(c)) {
      pushPiece(out, readQuoted(p, n, i));
    } else {
      const int start = i;
      while (i < n && !isWhite(p[i]) && !isParen(p[i]) && !isQuote(p[i])) ++i;
      pushPiece(out, p + start, i - start);
    }
  }
}

// Commas become pieces only where a word does not swallow them: "a,b" stays one piece, while ", b"
// gives "," and "b".
void ZtExpression::valuetokenize(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    const char c = p[i];
    if (isWhite(c)) {
      ++i;
    } else if (c == ',' || isParen(c)) {
      pushPiece(out, p + i, 1);
      ++i;
    } else if (isQuote(c)) {
      pushPiece(out, readQuoted(p, n, i));
    } else if (c == '{') {
      const int start = ++i;
      int depth = 1;
      while (i < n) {
        if (p[i] == '{') {
          ++depth;
        } else if (p[i] == '}' && --depth == 0) {
          break;
        }
        ++i;
      }
      pushPiece(out, p + start, i - start);
      if (i < n) ++i;  // the closing brace
    } else {
      const int start = i;
      while (i < n && !isWhite(p[i]) && !isParen(p[i]) && !isQuote(p[i])) ++i;
      pushPiece(out, p + start, i - start);
    }
  }
}

// Square brackets are pieces of their own and quotes have no meaning: "[1 5]" gives "[", "1", "5"
// and "]".
void ZtExpression::rangetokenize(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    const char c = p[i];
    if (isWhite(c)) {
      ++i;
    } else if (c == '[' || c == ']') {
      pushPiece(out, p + i, 1);
      ++i;
    } else {
      const int start = i;
      while (i < n && !isWhite(p[i]) && p[i] != '[' && p[i] != ']') ++i;
      pushPiece(out, p + start, i - start);
    }
  }
}

// Cuts into runs of capitals and underscores, runs of other bytes, single parentheses and quoted
// sections with their quotes kept. White space stays inside the runs: "GET name(x)" gives "GET", "
// name", "(", "x" and ")". A quote counts only at the start of a piece.
void ZtExpression::commandtokenize(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  int i = 0;
  while (i < n) {
    const char c = p[i];
    const int start = i;
    if (isQuote(c)) {
      ++i;
      while (i < n && !(p[i] == c && p[i - 1] != '\\')) ++i;
      if (i < n) ++i;  // the closing quote belongs to the token
    } else if (isParen(c)) {
      ++i;
    } else if (isUpper(c) || c == '_') {
      while (i < n && (isUpper(p[i]) || p[i] == '_')) ++i;
    } else {
      while (i < n && !isParen(p[i]) && !isUpper(p[i])) ++i;
    }
    pushPiece(out, p + start, i - start);
  }
}

namespace {

// Appends one finished item of split: an empty item unchanged, any other
// trimmed of white space at both ends.
void finishItem(ZtStringList& out, const std::string& item) {
  size_t b = 0;
  size_t e = item.size();
  while (b < e && isWhite(item[b])) ++b;
  while (e > b && isWhite(item[e - 1])) --e;
  pushPiece(out, item.data() + b, e - b);
}

}  // namespace

void ZtExpression::split(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  // An empty text gives no item. "a," gives one item, while ",a" gives an empty item and then "a".
  if (n <= 0) return;
  std::string item;
  int i = 0;
  while (i < n) {
    const char c = p[i];
    if (c == ',') {
      finishItem(out, item);
      item.clear();
      if (++i == n) return;  // nothing follows the last comma
    } else if (isQuote(c)) {
      // Copied whole, with the quotes and every escape.
      item += c;
      ++i;
      bool closed = false;
      while (i < n && !closed) {
        const char d = p[i++];
        item += d;
        if (d == '\\') {
          if (i < n) item += p[i++];
        } else if (d == c) {
          closed = true;
        }
      }
      if (!closed) item += c;
    } else if (c == '{') {
      // Commas inside braces do not split. Missing closing braces are appended, so "{a,{b" becomes
      // "{a,{b}}".
      int depth = 0;
      while (i < n) {
        const char d = p[i++];
        item += d;
        if (d == '{') {
          ++depth;
        } else if (d == '}' && --depth == 0) {
          break;
        }
      }
      item.append(static_cast<size_t>(depth), '}');
    } else {
      item += c;
      ++i;
    }
  }
  finishItem(out, item);
}

// Each item is stored as its own value under a new key string handed to the hash, which owns its
// keys.
void ZtExpression::split(const ZtString& text, ZtStringHash& out) {
  ZtStringList items;
  split(text, items);
  for (int i = 0; i < items.length(); ++i) {
    const ZtString* item = items.get(i);
    out.set(new ZtString(*item), *item);
  }
}

// White space outside brackets is dropped everywhere, not only at the ends: "a b, c" gives "ab"
// and "c". A final empty item is not pushed, but ",a" gives an empty piece first.
void ZtExpression::splitcomma(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  std::string item;
  int i = 0;
  while (i < n) {
    const char c = p[i];
    // Everything up to and including the next "]" is copied, white space and commas too, so "[a,
    // b]" stays one piece.
    if (c == '[') {
      while (i < n) {
        const char d = p[i++];
        item += d;
        if (d == ']') break;
      }
      if (i < n && p[i] == '[') item += p[i++];  // an ordinary byte here
    } else if (c == ',') {
      pushPiece(out, item);
      item.clear();
      ++i;
    } else {
      if (!isWhite(c)) item += c;
      ++i;
    }
  }
  if (!item.empty()) pushPiece(out, item);
}

// Each separator ends a piece, so adjacent separators give an empty piece, but a trailing one adds
// nothing: "a//b/" split on '/' gives "a", "" and "b".
void ZtExpression::splitchar(const ZtString& text, char c, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int start = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] == c) {
      pushPiece(out, p + start, i - start);
      start = i + 1;
    }
  }
  if (start < n) pushPiece(out, p + start, n - start);
}

void ZtExpression::splittab(const ZtString& text, ZtStringList& out) {
  splitchar(text, '\t', out);
}

void ZtExpression::splitslash(const ZtString& text, ZtStringList& out) {
  splitchar(text, '/', out);
}

// Runs of white space separate the pieces, so no piece is ever empty.
void ZtExpression::splitspace(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n) {
    while (i < n && isWhite(p[i])) ++i;
    const int start = i;
    while (i < n && !isWhite(p[i])) ++i;
    if (i > start) pushPiece(out, p + start, i - start);
  }
}

// Cuts at the first period only: "a.b.c" gives "a" and "b.c". Without a period, right is left
// untouched.
void ZtExpression::splitperiod(const ZtString& text, ZtString& left,
                               ZtString& right) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n && p[i] != '.') ++i;
  left.append(p, i);
  if (i < n) right.append(p + i + 1, n - i - 1);
}

bool ZtExpression::splitequal(const ZtString& text, ZtString& key,
                              ZtString& value) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  // All white space is dropped from the key: "a b = c" gives key "ab" and value "c". The key has
  // been appended even when the answer is false.
  for (; i < n && p[i] != '='; ++i) {
    if (!isWhite(p[i])) key.append(p[i]);
  }
  if (i == n) return false;
  ++i;
  while (i < n && isWhite(p[i])) ++i;
  value.append(p + i, n - i);
  return true;
}

bool ZtExpression::splitbecomes(const ZtString& text, ZtString& left,
                                ZtString& right) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  // A colon in the last byte has nothing after it and is not the separator.
  for (; i < n && p[i] != '=' && !(p[i] == ':' && i < n - 1); ++i) {
    if (!isWhite(p[i])) left.append(p[i]);
  }
  if (i == n || p[i] != ':') return false;
  ++i;
  while (i < n && isWhite(p[i])) ++i;
  // Trailing white space stays in right, and only the white space after the colon is skipped.
  right.append(p + i, n - i);
  return true;
}
