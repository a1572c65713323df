#ifndef ZT_MAC_ADDRESS_H
#define ZT_MAC_ADDRESS_H

#include <iosfwd>

#include "utils/record/ZtFieldTable.h"
#include "utils/record/ZtPack.h"
#include "utils/base/ZtString.h"

class ZtDebug;

// The text form of every blank MAC address: "00:00:00:00:00:00".
extern const ZtString zt_mac_address_blank;

// A hardware (MAC) address (record type 155, XML "macaddress"), held as
// colon-separated parts of two upper-case hexadecimal digits.  An address
// whose parts are all zero is held as the empty text and is blank.
//
// Record form: the text (tag 1, string; XML "value"), stored and read back
// unchanged: decoding does not normalise.
class ZtMacAddress : public ZtPack {
 public:
  // Blank (empty text).
  ZtMacAddress() = default;
  // Normalises text: it is split at every ":" (an empty part counts), each
  // part's first two characters (or its only one) are read as a hex byte,
  // a character that is no hexadecimal digit counting as 0 and further
  // characters ignored, and the bytes are written as two upper-case digits
  // joined by ":".  The result has as many parts as the input; an empty
  // input or all-zero bytes give the empty text.
  explicit ZtMacAddress(const ZtString& text);
  // Copy the stored text unchanged.
  ZtMacAddress(const ZtMacAddress& other);
  ZtMacAddress& operator=(const ZtMacAddress& other);
  ~ZtMacAddress() override = default;
  void copy(const ZtMacAddress& other);

  // The text, or "00:00:00:00:00:00" when it is empty.
  ZtString value() const;
  // True when the text is empty or every part reads as 0.
  bool blank() const;

  // True when text is exactly six groups of one or more hexadecimal digits
  // (either case, leading zeros allowed), each below 256, joined by ":".
  static bool isaddress(const ZtString& text);

  ZT_RECORD(MacAddress)
  ZT_PACK_FIELDS(ZtMacAddress, ZtPack)

 private:
  ZtString m_text;
};

// Writes value().
std::ostream& operator<<(std::ostream& out, const ZtMacAddress& m);
ZtDebug& operator<<(ZtDebug& out, const ZtMacAddress& m);

#endif
