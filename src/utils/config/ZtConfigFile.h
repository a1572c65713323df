#ifndef ZT_CONFIG_FILE_H
#define ZT_CONFIG_FILE_H

#include <vector>

#include "utils/base/ZtBase.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"

// A sectioned configuration: named sections of options (each a ZtConfig
// carrying its section's name), read from a text such as
//
//   # callbacks of a job type
//   [base]
//   language = perl
//   [done, failed] : base          sections "done" and "failed", both
//   code = "echo ${_}"             inheriting the options of "base"
//   web . port = 8080              key "port" of section "web"
//   url = "http://${web.port}"     reference into another section
//
// Grammar.  Bytes outside SPACE to "~" other than TAB, LF and CR are
// dropped first.  "#" starts a comment to the line end.  A header "[...]"
// names one or more sections (comma lists and numeric ranges such as
// node[1-3] expand) and makes them current; ": parent ..." after it copies
// the options the parents hold at that point (a parent not yet defined is
// reported on standard error and skipped).  An assignment is a key (a word
// or a "quoted" text), optionally "section ." before it, "=" and a value:
// a "quoted" text (\" and \\ escaped), a {braced} text (\} escaped; may
// span lines) or the words to the line end joined without their blanks.
// Keys before the first header go to the default section.  A statement
// that does not fit (a word without "=") ends the reading quietly; what was
// read before stays.  Names and keys compare exactly; the lower-case flag
// lower-cases header and parent names only.
//
// References, resolved once the text is read: "$name" or "${name}" is the
// option name of the section being resolved (in its stored form), "${_}"
// that section's name, "${sec.key}" the option key of section sec resolved
// again with sec as "self", "${sec._}" the name sec; "self" and "this"
// stand for the section a value was written in.  Outside a quoted value
// the braces of "${...}" are read as a braced value and vanish, so
// ${a}/x names the option "a/x" there.  An absent option or section gives
// the empty text.  A value whose references nest deeper than
// ZT_CONFIG_FILE_MAX_NESTING (a cycle) or that needs more than
// ZT_CONFIG_FILE_MAX_EXPANSIONS nested resolutions yields the empty text.
//
// Limit.  The headers of one text name at most ZT_CONFIG_FILE_MAX_SECTIONS
// sections in all (every name a header selects counts, whether or not the
// section exists already).  The header that reaches the limit selects the
// names up to it; later headers select no section, so the keys assigned
// under them are dropped (a "section . key" assignment still works), and a
// warning goes to the debug stream once.  An assignment sets its key in
// every current section; one text sets at most ZT_CONFIG_FILE_MAX_SETTINGS
// options in all: the assignment that would pass the limit ends the
// reading (what was read before stays, and is resolved), with a warning on
// the debug stream.
//
// Type 80; not a record.
class ZtConfigFile : public ZtBase {
 public:
  // No sections, default section name "default", no lower-casing.
  ZtConfigFile();
  // As the empty configuration with the lower-case flag set from lower,
  // then parse of the whole file at path (a missing or unreadable file
  // reads as the empty text).
  ZtConfigFile(const ZtString& path, unsigned char lower);
  ZtConfigFile(const ZtConfigFile&) = delete;
  ZtConfigFile& operator=(const ZtConfigFile&) = delete;
  ~ZtConfigFile() override;

  int type() const override;  // 80

  // Reads text into this configuration; sections that exist already are
  // added to.  Only sections created by this call have their references
  // resolved.
  void parse(const ZtString& text);

  // The section receiving keys before the first header; set it before
  // parse.
  void default_section_name(const ZtString& name);
  const ZtString& default_section_name() const;

  // The section of exactly that name, or null; the configuration keeps it.
  ZtConfig* config(const ZtString& name) const;
  // Appends copies of the section names, in the hash's slot order.
  void keys(ZtStringList& list) const;
  // A new hash of deep copies of every section; the caller owns it.
  ZtConfigHash* export_hash() const;
  // Empties the section hash without deleting the sections (whoever holds
  // pointers from config() owns them now) and returns it.
  ZtConfigHash& release();
  // Writes every section to standard output: "[name]", then
  // "key = 'value'" per option in order.
  void display() const;

  // Test seam: the limits parse applies (ZT_CONFIG_FILE_MAX_SECTIONS and
  // ZT_CONFIG_FILE_MAX_SETTINGS unless set here).
  void _limits(int sections, int settings);

  // --- reader steps
  // Appends the statement tokens of text to list: words, "{braced}"
  // contents, a quoted text as three tokens (a double quote, the content,
  // a double quote), and LF, CR, ":", "[", "]", "=", "}" and backslash
  // each alone.  Blanks and comments give no tokens, except that blanks at
  // the very end of the text give one empty token.
  static void tokenize(const ZtString& text, ZtStringList& list);
  // Appends the value tokens of text to list: each run of blanks, ".",
  // "{", "}", backslash, "$" and CR alone, and the words between them (LF
  // included).  Joining the tokens gives the text back.
  static void stringtokenize(const ZtString& text, ZtStringList& list);
  // The value with "self" or "this" after "$" or "${" replaced by section.
  static ZtString _localvalue(const ZtString& section, const ZtString& value);
  // The value with its references resolved, scope being the section whose
  // option is resolved and self the section the value came from.
  ZtString _value(const ZtString& scope, const ZtString& self, const ZtString& value) const;

 private:
  struct Resolution;
  struct ValueTokens;
  // The section of that name, made (and appended to created) when absent.
  ZtConfig* section(const ZtString& name, std::vector<ZtConfig*>& created);
  void inheritParents(const ZtStringList& tokens, int& i, const ZtString& header,
                      const ZtStringList& current);
  ZtString resolve(const ZtString& scope, const ZtString& self, const ZtString& value,
                   int depth, Resolution& r) const;

  ZtConfigHash m_sections;
  ZtString m_defaultSection;
  unsigned char m_lower = 0;
  int m_maxSections;
  int m_maxSettings;
};

#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Nesting depth at which reference resolution gives up (reference cycles).
constexpr int ZT_CONFIG_FILE_MAX_NESTING = 32;
// Nested resolutions one value may need before it gives up.
constexpr int ZT_CONFIG_FILE_MAX_EXPANSIONS = 4096;
// Section names the headers of one text may select in all.
constexpr int ZT_CONFIG_FILE_MAX_SECTIONS = 10000;
// Options one text may set in all (an assignment counts once per current
// section).
constexpr int ZT_CONFIG_FILE_MAX_SETTINGS = 100000;
#else
// Fuzz builds: the same limit logic at sizes an input reaches quickly (and
// at a cost per input that keeps the fuzzer running thousands of them a
// second under the sanitizers).
constexpr int ZT_CONFIG_FILE_MAX_NESTING = 8;
constexpr int ZT_CONFIG_FILE_MAX_EXPANSIONS = 32;
constexpr int ZT_CONFIG_FILE_MAX_SECTIONS = 20;
constexpr int ZT_CONFIG_FILE_MAX_SETTINGS = 200;
#endif

#endif
