// The environment text form and ZtEnv's binary and XML record forms on
// arbitrary input.  Property: a record written to its text form reads back
// equal wherever the form can carry its fields (see carried()); decoding
// never reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringList.h"

namespace {

bool holds(const ZtString& s, char c) {
  for (int i = 0; i < s.length(); ++i)
    if (s.get(i) == c) return true;
  return false;
}

// Byte for byte, NUL bytes included.
bool same(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0;
}

bool startsWith(const ZtString& s, const char* prefix) {
  int n = static_cast<int>(std::strlen(prefix));
  return s.length() >= n && std::memcmp(s.value(), prefix, static_cast<size_t>(n)) == 0;
}

// A shell-function value is read up to its first line beginning with "}":
// it must end there.
bool functionValue(const ZtString& v) {
  int n = v.length();
  if (n < 2 || v.get(n - 2) != '\n' || v.get(n - 1) != '}') return false;
  for (int i = 0; i + 1 < n - 2; ++i)
    if (v.get(i) == '\n' && v.get(i + 1) == '}') return false;
  return true;
}

// Whether the text form can carry every field of e.
bool carried(ZtEnv& e) {
  if (e.mask() < 0 || holds(e.cwd(), '\n')) return false;
  ZtStringList drives;
  e.mounts(drives);
  for (int i = 0; i < drives.length(); ++i) {
    const ZtString& d = *drives.get(i);
    ZtString m = e.mount(d);
    if (holds(d, '|') || holds(d, '\n') || holds(m, '|') || holds(m, '\n')) return false;
  }
  if (e.keys().length() != e.values().length()) return false;
  for (int i = 0; i < e.keys().length(); ++i) {
    const ZtString& k = *e.keys().get(i);
    const ZtString& v = *e.values().get(i);
    if (k.length() == 0 || holds(k, '=') || k == ZtString("drivemap")) return false;
    if (startsWith(v, "() {") ? !functionValue(v) : holds(v, '\n')) return false;
  }
  return true;
}

bool sameFields(ZtEnv& a, ZtEnv& b) {
  if (a.mask() != b.mask() || !same(a.cwd(), b.cwd())) return false;
  if (a.mountcount() != b.mountcount()) return false;
  ZtStringList drives;
  a.mounts(drives);
  for (int i = 0; i < drives.length(); ++i) {
    const ZtString& d = *drives.get(i);
    if (!same(a.mount(d), b.mount(d))) return false;
  }
  int n = a.keys().length();
  if (b.keys().length() != n || a.values().length() != n || b.values().length() != n)
    return false;
  for (int i = 0; i < n; ++i)
    if (!same(*a.keys().get(i), *b.keys().get(i)) || !same(*a.values().get(i), *b.values().get(i)))
      return false;
  return true;
}

// Reads back e's text form; aborts when a carried record changes.
void checkText(ZtEnv& e) {
  ZtString text = e.convert();
  ZtEnv back;
  back.revert(text);
  if (carried(e) && !sameFields(e, back)) abort();
  // The drive-map helpers on whatever was read.
  ZtStringList drives;
  e.mounts(drives);
  for (int i = 0; i < drives.length(); ++i) {
    ZtString user, password, share;
    if (!e.mount(*drives.get(i), user, password, share)) abort();
    (void)ZtEnv::maskmapping(e.mount(*drives.get(i)));
  }
}

// Whether every text of e survives the XML form: XML readers turn a
// carriage return and line feed into a line feed.
bool noCarriageReturn(ZtEnv& e) {
  if (holds(e.cwd(), '\r')) return false;
  ZtStringList drives;
  e.mounts(drives);
  for (int i = 0; i < drives.length(); ++i)
    if (holds(*drives.get(i), '\r') || holds(e.mount(*drives.get(i)), '\r')) return false;
  for (int i = 0; i < e.keys().length(); ++i)
    if (holds(*e.keys().get(i), '\r')) return false;
  for (int i = 0; i < e.values().length(); ++i)
    if (holds(*e.values().get(i), '\r')) return false;
  return true;
}

// Writes e's XML form and reads it back.  Texts XML cannot hold (control
// characters, bytes that are no UTF-8) make the document unreadable; a
// document that reads back gives the same fields.
void checkXML(ZtEnv& e) {
  e.packXML();
  ZtString doc("<doc>");
  doc.append(e.packContents(), e.packSize());
  doc += "</doc>";
  e._clear();
  ZtEnv back;
  if (back.unpackXML(doc.value(), doc.length()) == 0 && noCarriageReturn(e) &&
      !sameFields(e, back))
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  // Exact-size copies, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  ZtString text(bytes.get(), static_cast<int>(size));

  ZtEnv fromText;
  fromText.revert(text);
  checkText(fromText);
  ZtEnv lines;
  lines.mountmap(text);
  checkText(lines);

  ZtEnv decoded;
  if (decoded.unpack(bytes.get(), static_cast<int>(size)) == 0) {
    checkText(decoded);
    // The binary form carries every field.
    if (!decoded.pack()) abort();
    ZtEnv again;
    if (again.unpack(decoded.packContents(), decoded.packSize()) != 0) abort();
    if (!sameFields(decoded, again)) abort();
  }

  ZtEnv fromXML;
  if (fromXML.unpackXML(bytes.get(), static_cast<int>(size)) == 0) {
    checkText(fromXML);
    checkXML(fromXML);
  }
  if (decoded.unpack(bytes.get(), static_cast<int>(size)) == 0) checkXML(decoded);
  return 0;
}
