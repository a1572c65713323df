#include "utils/text/ZtSplit.h"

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
  out.push(std::make_unique<ZtString>(p, static_cast<int>(n)));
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
    if (c == '\\' && i + 1 < n) {
      tok += p[i + 1];
      i += 2;
      continue;
    }
    ++i;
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

namespace {

// The scan loop that every tokenizer shares: a cursor over the text that
// appends one token at a time.  A tokenizer looks at the byte at the cursor
// and calls exactly one of the readers, each of which moves past at least
// that byte, so every scan ends.
class TokenScan {
 public:
  TokenScan(const ZtString& text, ZtStringList& out)
      : m_p(text.value()), m_n(text.length()), m_out(out) {}

  // Runs next at every position of the text; white space between tokens
  // is passed over first when skipWhite is set.
  template <class Next>
  void run(bool skipWhite, Next next) {
    while (m_i < m_n) {
      if (skipWhite && isWhite(m_p[m_i])) {
        ++m_i;
        continue;
      }
      next(m_p[m_i], *this);
    }
  }

  // The byte after the cursor, or 0 at the end.
  char next() const { return m_i + 1 < m_n ? m_p[m_i + 1] : '\0'; }

  // The next len bytes as a token.
  void bytes(int len) {
    pushPiece(m_out, m_p + m_i, static_cast<size_t>(len));
    m_i += len;
  }
  // The byte at the cursor and every byte after it up to the first for
  // which ends is true (or the end).
  template <class Ends>
  void word(Ends ends) {
    const int start = m_i++;
    while (m_i < m_n && !ends(m_p[m_i])) ++m_i;
    pushPiece(m_out, m_p + start, static_cast<size_t>(m_i - start));
  }
  // A quoted section as its content (see readQuoted).
  void quoted() { pushPiece(m_out, readQuoted(m_p, m_n, m_i)); }
  // A braced group as everything up to the matching closing brace, the
  // outer braces removed; an unterminated group runs to the end.
  void braced() {
    const int start = ++m_i;
    int depth = 1;
    while (m_i < m_n) {
      if (m_p[m_i] == '{') {
        ++depth;
      } else if (m_p[m_i] == '}' && --depth == 0) {
        break;
      }
      ++m_i;
    }
    pushPiece(m_out, m_p + start, static_cast<size_t>(m_i - start));
    if (m_i < m_n) ++m_i;  // the closing brace
  }
  // A quoted section kept whole: to and including the next quote of the
  // same kind not directly preceded by a backslash (or to the end).
  void quotedWhole() {
    const char q = m_p[m_i];
    const int start = m_i++;
    while (m_i < m_n && !(m_p[m_i] == q && m_p[m_i - 1] != '\\')) ++m_i;
    if (m_i < m_n) ++m_i;
    pushPiece(m_out, m_p + start, static_cast<size_t>(m_i - start));
  }

 private:
  const char* m_p;
  int m_n;
  int m_i = 0;
  ZtStringList& m_out;
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

void ZtSplit::tokenize(const ZtString& text, ZtStringList& out) {
  TokenScan(text, out).run(true, [](char c, TokenScan& s) {
    if (c == '!' || c == '&' || c == '|') {
      // "!" pairs with "=", "&" and "|" with themselves.
      s.bytes(s.next() == (c == '!' ? '=' : c) ? 2 : 1);
    } else if (isRelation(c)) {
      s.bytes(isRelation(s.next()) ? 2 : 1);
    } else if (isOneOf(c, "()*+-/:?")) {
      s.bytes(1);
    } else if (isQuote(c)) {
      s.quoted();
    } else {
      s.word(endsExpressionWord);
    }
  });
}

void ZtSplit::callbacktokenize(const ZtString& text, ZtStringList& out) {
  TokenScan(text, out).run(true, [](char c, TokenScan& s) {
    if (isParen(c)) {
      s.bytes(1);
    } else if (isQuote(c)) {
      s.quoted();
    } else {
      s.word([](char d) { return isWhite(d) || isParen(d) || isQuote(d); });
    }
  });
}

void ZtSplit::valuetokenize(const ZtString& text, ZtStringList& out) {
  TokenScan(text, out).run(true, [](char c, TokenScan& s) {
    if (c == ',' || isParen(c)) {
      s.bytes(1);
    } else if (isQuote(c)) {
      s.quoted();
    } else if (c == '{') {
      s.braced();
    } else {
      s.word([](char d) { return isWhite(d) || isParen(d) || isQuote(d); });
    }
  });
}

void ZtSplit::rangetokenize(const ZtString& text, ZtStringList& out) {
  TokenScan(text, out).run(true, [](char c, TokenScan& s) {
    if (c == '[' || c == ']') {
      s.bytes(1);
    } else {
      s.word([](char d) { return isWhite(d) || d == '[' || d == ']'; });
    }
  });
}

void ZtSplit::commandtokenize(const ZtString& text, ZtStringList& out) {
  TokenScan(text, out).run(false, [](char c, TokenScan& s) {
    if (isQuote(c)) {
      s.quotedWhole();
    } else if (isParen(c)) {
      s.bytes(1);
    } else if (isUpper(c) || c == '_') {
      s.word([](char d) { return !isUpper(d) && d != '_'; });
    } else {
      s.word([](char d) { return isParen(d) || isUpper(d); });
    }
  });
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

void ZtSplit::split(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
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

void ZtSplit::split(const ZtString& text, ZtStringHash& out) {
  ZtStringList items;
  split(text, items);
  for (int i = 0; i < items.length(); ++i) {
    const ZtString* item = items.get(i);
    out.set(new ZtString(*item), *item);
  }
}

void ZtSplit::splitcomma(const ZtString& text, ZtStringList& out) {
  const char* p = text.value();
  const int n = text.length();
  std::string item;
  int i = 0;
  while (i < n) {
    const char c = p[i];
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

void ZtSplit::splitchar(const ZtString& text, char c, ZtStringList& out) {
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

void ZtSplit::splittab(const ZtString& text, ZtStringList& out) {
  splitchar(text, '\t', out);
}

void ZtSplit::splitslash(const ZtString& text, ZtStringList& out) {
  splitchar(text, '/', out);
}

void ZtSplit::splitspace(const ZtString& text, ZtStringList& out) {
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

void ZtSplit::splitperiod(const ZtString& text, ZtString& left,
                               ZtString& right) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  while (i < n && p[i] != '.') ++i;
  left.append(p, i);
  if (i < n) right.append(p + i + 1, n - i - 1);
}

bool ZtSplit::splitequal(const ZtString& text, ZtString& key,
                              ZtString& value) {
  const char* p = text.value();
  const int n = text.length();
  int i = 0;
  for (; i < n && p[i] != '='; ++i) {
    if (!isWhite(p[i])) key.append(p[i]);
  }
  if (i == n) return false;
  ++i;
  while (i < n && isWhite(p[i])) ++i;
  value.append(p + i, n - i);
  return true;
}

bool ZtSplit::splitbecomes(const ZtString& text, ZtString& left,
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
  right.append(p + i, n - i);
  return true;
}
