#ifndef ZT_LIST_CUT_H
#define ZT_LIST_CUT_H

#include <cstddef>
#include <string>
#include <vector>

// Walks a packed record (the binary form of ZtPack.h: version word, then
// items) as its bytes stream by, without holding them, and finds the lists
// whose stated count is beyond a limit: records of the named list types
// (ZtList.h) whose first item, an int under tag 1, is above `most`.  Given
// an output, it writes the same form with the elements of each such list
// left out: the list keeps only its count item, and every record around it
// states its new, shorter length.  A list decoded from that form reads its
// count (ZtList::stated) and no element, so a peer that states a million
// elements costs what its count costs.
//
// The walk follows the decoder's reading: item heads while at least four
// bytes of the record are left, a nested record's type and length, a
// string's length.  Whatever it cannot take as the decoder would (a length
// beyond its record, a kind it does not know, nesting deeper than the
// decoder goes) it passes on as it is, to the end of the record holding
// it, for the decoder to judge; so a form with nothing to cut comes out
// byte for byte as it went in.
class ZtListCut {
 public:
  // out null: only looks (cut() and largest() still tell).
  ZtListCut(std::vector<int> listTypes, long long most, std::string* out);

  // The next n bytes of the form; total is the form's whole length,
  // stated before the first byte.
  void begin(long long total);
  void feed(const char* bytes, size_t n);

  // Whether a list was beyond the limit, and the largest count stated.
  bool cut() const { return m_largest > m_most; }
  long long largest() const { return m_largest; }

 private:
  struct Open {
    long long end;      // input offset where the record ends
    size_t lengthAt;    // output offset of its length field
    size_t itemsAt;     // output offset of its first item
    bool list;          // of a listed type
    bool first = true;  // before its first item head
    bool dropping = false;
  };
  enum class Want { Version, Head, Int, StringLength, Nested, Pass, Drop };

  void step(const char* bytes, size_t n, size_t& at);
  void close();
  void emit(const char* bytes, size_t n);
  long long left() const;  // input bytes left in the innermost record
  void wantBytes(Want want, int n);
  void passRest();

  std::vector<int> m_types;
  long long m_most;
  std::string* m_out;
  long long m_total = 0;
  long long m_at = 0;  // input bytes taken
  std::vector<Open> m_open;
  Want m_want = Want::Version;
  char m_part[8] = {};
  int m_have = 0;
  int m_need = 4;
  long long m_run = 0;  // bytes still to pass or drop
  int m_tag = 0;
  long long m_largest = 0;
};

#endif
