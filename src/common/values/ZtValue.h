#ifndef ZT_VALUE_H
#define ZT_VALUE_H

#include <iosfwd>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"
#include "utils/record/ZtStringHash.h"

// A record carrying one text value (type 200, XML "value").  Its
// subclasses, the value kinds, recompute that text from host readings on
// each refresh(); the owner then reads value().  Every kind keeps the type
// number, XML name and record forms of ZtValue: only the value text
// travels, so a kind that is sent arrives as a plain ZtValue.
//
// Record forms: binary, tag 1 the value text; XML, one element "value".
class ZtValue : public ZtPack {
 public:
  // Empty value text.
  ZtValue();
  explicit ZtValue(const ZtString& value);
  // Copies the value text.
  ZtValue(const ZtValue& o);
  ~ZtValue() override;
  // Set the value text.
  ZtValue& operator=(const ZtValue& o);
  ZtValue& operator=(const ZtString& value);
  void copy(const ZtString& value);

  const ZtString& value() const { return m_value; }
  void value(const ZtString& value) { m_value = value; }

  ZT_RECORD(Value)
  ZT_PACK_FIELDS(ZtValue, ZtPack)

  // Recomputes the value text from the readings (named texts of the
  // host).  A kind may consume a reading by rewriting it.  The plain value
  // does nothing.
  virtual void refresh(ZtStringHash& readings);
  // Configures the kind from its argument text; the plain value takes the
  // argument as its value text.  An argument a kind cannot read is ignored.
  virtual void parse(const ZtString& argument);
  // The argument text that parse() reads back; the plain value's text.
  virtual ZtString compose();
  // The kind's class word: "value" here.
  virtual ZtString cls();

 protected:
  ZtString m_value;
};

// Writes the value text.
std::ostream& operator<<(std::ostream& out, const ZtValue& v);

// The typed-value part of an item text ("name=class argument" in
// properties and resources): the kind's class word, then its argument
// (compose()) after " {" and before "}" when it spans lines, after " '"
// and before "'" when it holds a blank or tab, after a blank otherwise.
ZtString zt_value_item_text(ZtValue& kind);

// Builds a value kind from its text form: optional leading white space,
// a class word ("value", "weekcalendar", "loadmonitor", "watchdog" or
// "screensaver", exactly), then the argument.  The first token of the
// argument (ZtExpression::valuetokenize) is handed to the new kind's
// parse(); without one the kind keeps its defaults.  Returns a new object
// that the caller owns, or null for any other class word.
ZtValue* parsevalue(const ZtString& text);

#endif
