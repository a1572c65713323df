#ifndef ZT_CONFIG_H
#define ZT_CONFIG_H

#include "utils/net/ZtAddress.h"
#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

// An ordered set of named text options (type 50, XML "config"): what the
// flat configuration files ("zt.conf", a job type's "job.conf") hold, one
// section of a sectioned configuration, and a record that travels in
// messages.
//
// Names compare byte for byte; values are any bytes.  The option order
// lists each name once, in the order of its first insertion.  Loading and
// parsing add to the options held: a second file merges into the first.
//
// Flat file grammar, statement by statement (blanks are SPACE, TAB, CR):
//   # comment            through the end of the line
//   [anything]           skipped; what follows on the line is read on
//   name = value         blanks inside the name are dropped; a line end or
//                        "#" before "=" drops the statement
// A value is 'single-quoted' or "double-quoted" (up to the closing quote
// or the line end), {braced} (up to the matching brace, over several lines
// if need be), or bare (up to a blank, "#", the line end or a byte of 0x80
// and above).  CR bytes inside quotes and braces are dropped; the rest of
// the line after a value is ignored.
//
// Writing (convert, usetemplate) puts each option on a line of its own,
// "name = value", the value in the first form that reads back exactly:
// bare, double-quoted, single-quoted, braced.  A name or value that no form
// carries is refused: nothing is written and false is answered.
//
// Record form: address under tag 1, option order under tag 3, options
// under tag 0, name under tag 2 (XML "address", "optionlist", "options",
// "name").  Text, cursor and valid flag never travel.
class ZtConfig : public ZtPack {
 public:
  // Empty, unnamed, blank address, not valid.
  ZtConfig();
  // An empty set, then load(path).
  explicit ZtConfig(const ZtString& path);
  // An empty set (not valid), then copy(o).
  ZtConfig(const ZtConfig& o);
  // copy(o).
  ZtConfig& operator=(const ZtConfig& o);
  ~ZtConfig() override;

  ZT_RECORD(Config)

  // --- loading
  // Reads the whole file at path and parses it into this set.  When the
  // file cannot be opened or read through to its end (a directory, a read
  // error), the valid flag is cleared and nothing else changes.
  void load(const ZtString& path);
  // Replaces the text by a copy of text, resets the cursor, sets the valid
  // flag and parses.  Always true.
  bool parse(const ZtString& text);
  // The same as parse.
  bool revert(const ZtString& text);
  bool valid() const { return m_valid != 0; }

  // --- options
  // The value stored under name, or an empty text when there is none.  The
  // reference stays good until that option is stored again or removed.
  const ZtString& option(const ZtString& name) const;
  // Stores a copy of value under name.  A new name goes to the end of the
  // order; a known name keeps its place.
  void option(const ZtString& name, const ZtString& value);
  bool exists(const ZtString& name) const;
  // Removes the option and its place in the order; true only when the name
  // was found in both.
  bool remove(const ZtString& name);
  // Copies of the option names in order.
  ZtStringList optionlist() const;
  // Replaces the contents of list by copies of the option names in order.
  void labels(ZtStringList& list) const;
  // True when every option of other holds the same value here (an absent
  // option counts as the empty value); true for an empty other.
  bool matchsubset(const ZtConfig& other) const;
  // Stores every option of other here, in other's order.
  void inherit(const ZtConfig& other);

  const ZtString& name() const { return m_name; }
  void name(const ZtString& n) { m_name = n; }
  // The network address the set belongs to; blank in a new set.  Set and
  // read only by callers, never by parsing.
  const ZtAddress& address() const { return m_address; }
  void address(const ZtAddress& a) { m_address = a; }

  // The local machine's host name; empty when the system cannot tell.
  static ZtString host();

  // --- text
  // Sets out to every option in order, one "name = value" line each.
  // False, out unchanged, when a name or value cannot be written so that
  // it reads back exactly.
  bool convert(ZtString& out) const;
  // Sets out to the template rewritten with this set's values: a template
  // line that assigns an option of this set (a commented one included)
  // becomes "name = value" once; a live assignment of an option this set
  // lacks is commented out; every other line is kept as it stands.
  // Options that no template line names follow the line
  // "# these are not included in the template".  False, out unchanged,
  // when a name or value cannot be written so that it reads back exactly.
  bool usetemplate(const ZtString& tmpl, ZtString& out) const;
  // usetemplate on the contents of the file at path (empty when the file
  // is missing or unreadable).
  bool loadtemplate(const ZtString& path, ZtString& out) const;
  // Writes "items: N", then "i: name=value" per option in order, to
  // standard output.
  void display() const;

  // The line "name = value\n" with the value in the first form that reads
  // back exactly; false, line unchanged, when no form does.
  static bool writeline(const ZtString& name, const ZtString& value, ZtString& line);

  // --- copying
  // Copies address, name and options, with their order, from other.  When
  // other's order is empty the order is rebuilt from the copied names in
  // the options' slot order.  Text, cursor and valid flag stay.  Copying a set
  // into itself changes nothing.
  void copy(const ZtConfig& other);

  // --- parser steps, over the text from the cursor on
  void _parse();
  void _whitespace();
  void _comment();
  void _header();
  void _option();
  // Reads the value after "=" into value; false when the text ended right
  // after the "=" (nothing is to be stored).
  bool _value(ZtString& value);
  // Cursor operations (not used by the parser).
  bool eof() const;
  // The byte at the cursor, then the cursor advances; 0 at the end.
  char get();
  // The byte at the cursor; 0 at the end.
  char peek() const;

  ZT_PACK_FIELDS(ZtConfig, ZtPack)

 protected:
  void _decoded() override;

 private:
  bool atEnd() const { return m_cursor >= m_viewLength; }
  void skipLine();

  ZtAddress m_address;
  ZtString m_name;
  ZtStringList m_order;
  ZtStringHash m_options;
  int m_cursor = 0;
  ZtString m_text;
  unsigned char m_valid = 0;
  ZtString m_empty;
  // The text's bytes, taken at the start of each parse.
  const char* m_view = nullptr;
  int m_viewLength = 0;
  // False while the order may disagree with the options (after decoding
  // outside input): storing a new name then checks the order first.
  bool m_orderExact = true;
};

// 1 when *a is greater than *b, -1 when smaller, 0 when equal, in ZtString
// order; for ZtStringList::sort.
int zt_config_sort_func(const ZtString* a, const ZtString* b);
int _zt_config_cmp(const ZtString* a, const ZtString* b);

#endif
