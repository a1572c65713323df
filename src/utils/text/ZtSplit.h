#ifndef ZT_SPLIT_H
#define ZT_SPLIT_H

#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// The library's common text splitters, static and without state; the
// expression node (ZtExpression) answers them under the same names.
// Shared rules:
//  - only the first length() bytes of the input are read;
//  - every piece is a new ZtString appended to the given list, which owns it;
//    the list is never cleared first, so the pieces of several calls
//    accumulate; the two-part splitters append to the two strings they are
//    given, which are not cleared either;
//  - white space is space, tab, CR and LF;
//  - a quoted section starts with a double or single quote and ends at the
//    next quote of the same kind that is not escaped; inside it a backslash
//    escapes the following byte, except that a backslash in the last byte
//    of the input is a plain backslash; an unterminated quote runs to the
//    end of the input;
//  - no splitter fails: every input gives some, possibly empty, set of
//    pieces.
class ZtSplit {
 public:
  ZtSplit() = delete;

  // Expression tokens.  Skips white space; then "!" or "!=", "&" or "&&",
  // "|" or "||"; one of < = > alone, or followed by the next byte when that
  // is also one of < = >; one of ( ) * + - / : ? as a one-byte token; a
  // quoted section as its content with the quotes and escaping backslashes
  // removed (possibly empty); otherwise a word (zero bytes included) that
  // runs up to the next white space or any of + * / ? : ) ( - & | > < = ! "
  // '.  So "a,b" and "1.5" are single words, while "-5" gives "-" and "5".
  static void tokenize(const ZtString& text, ZtStringList& out);

  // Callback trigger tokens: white space skipped; "(" and ")" alone; a
  // quoted section as in tokenize; otherwise a word up to the next white
  // space, parenthesis or quote.
  static void callbacktokenize(const ZtString& text, ZtStringList& out);

  // Value tokens: white space skipped; "," alone; "(" and ")" alone; a
  // quoted section as in tokenize; a braced group as everything up to the
  // matching closing brace (inner braces kept and counted, no escapes,
  // outer braces removed, an unterminated group runs to the end); otherwise
  // a word up to the next white space, parenthesis or quote (commas and
  // braces inside a word belong to it).
  static void valuetokenize(const ZtString& text, ZtStringList& out);

  // Range-pattern tokens: white space skipped; "[" and "]" alone; otherwise
  // a word up to the next white space or square bracket.
  static void rangetokenize(const ZtString& text, ZtStringList& out);

  // Command tokens; white space is not skipped.  A quote starts a token
  // that runs to and including the next quote of the same kind not directly
  // preceded by a backslash (or to the end), quotes and backslashes kept;
  // "(" and ")" alone; A-Z or "_" starts a run of upper-case letters and
  // underscores; anything else runs up to the next parenthesis or
  // upper-case letter.
  static void commandtokenize(const ZtString& text, ZtStringList& out);

  // Comma-separated items.  Quoted sections are kept whole with their
  // quotes and escapes, braced sections whole with their braces (nesting
  // counted); a missing closing quote or brace is supplied at the end (one
  // closing brace per open level).  A finished item is trimmed of white
  // space at both ends and appended, also when empty.  The input ending
  // directly after a comma adds no further item; white space after a final
  // comma adds one empty item; an empty text gives nothing.
  static void split(const ZtString& text, ZtStringList& out);

  // The items of split(text, list), each stored in out as a key mapping to
  // a copy of itself; duplicates collapse into one entry.
  static void split(const ZtString& text, ZtStringHash& out);

  // Frame-range lists: comma-separated items with white space outside
  // square-bracket groups dropped.  "[" copies everything up to and
  // including the next "]" (or to the end) unchanged; a "[" directly after
  // such a group is an ordinary byte.  A comma appends the item, also an
  // empty one; at the end a non-empty item is appended.
  static void splitcomma(const ZtString& text, ZtStringList& out);

  // Pieces between occurrences of c.  Every separator appends the piece
  // before it, also an empty one; the last piece is appended only when it
  // is not empty.
  static void splitchar(const ZtString& text, char c, ZtStringList& out);
  static void splittab(const ZtString& text, ZtStringList& out);
  static void splitslash(const ZtString& text, ZtStringList& out);

  // The non-empty runs between white space.
  static void splitspace(const ZtString& text, ZtStringList& out);

  // Appends the bytes before the first period to left and those after it
  // to right; without a period, all bytes go to left.
  static void splitperiod(const ZtString& text, ZtString& left,
                          ZtString& right);

  // Appends every non-white byte before the first "=" to key.  Without an
  // "=" answers false.  Otherwise skips the white space after the "=",
  // appends every remaining byte (trailing white space included) to value
  // and answers true.
  static bool splitequal(const ZtString& text, ZtString& key,
                         ZtString& value);

  // Appends every non-white byte before the first ":" or "=" to left.  A
  // ":" found before any "=" appends the bytes after it, less leading white
  // space, to right and answers true.  A ":" in the last byte of the text is
  // not taken as the separator: it is appended to left like any other byte
  // and the answer is false.  An "=" first, or no ":", answers false.
  static bool splitbecomes(const ZtString& text, ZtString& left,
                           ZtString& right);
};

#endif
