// The XML form of the record base: writing the indented text and reading
// it back through the parse-node tree.
#include "utils/record/ZtPack.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <expat.h>

#include "utils/record/ZtPackObj.h"
#include "utils/record/ZtPackObjList.h"

void ZtPack::_growXML(const char* text, int n) {
  // One byte more than the text for the trailing zero.
  if (!_reserve(static_cast<long long>(m_packLength) + n + 1)) {
    m_packFailed = true;
    return;
  }
  std::memcpy(m_packBuffer + m_packLength, text, static_cast<size_t>(n));
  m_packLength += n;
  m_packBuffer[m_packLength] = 0;
}

void ZtPack::_xmlTabs() {
  static const char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  const int most = static_cast<int>(sizeof kTabs) - 1;
  for (int left = m_packDepth; left > 0; left -= most) _storeXML(kTabs, left < most ? left : most);
}

namespace {

// What a byte of a value asks of the writer.
enum ByteClass : unsigned char {
  kPlain,    // written as it is
  kEntity,   // & < > " : a standard entity
  kReturn,   // carriage return: a character reference, which readers keep
  kControl,  // below 0x20 (not tab or line feed) or NUL: no XML text holds it
  kHigh      // 0x80 and above: the start of a UTF-8 sequence, checked whole
};

struct ByteClasses {
  unsigned char of[256];
  constexpr ByteClasses() : of() {
    for (int c = 0; c < 0x20; ++c) of[c] = kControl;
    of[static_cast<unsigned char>('\t')] = kPlain;
    of[static_cast<unsigned char>('\n')] = kPlain;
    of[static_cast<unsigned char>('\r')] = kReturn;
    of[static_cast<unsigned char>('&')] = kEntity;
    of[static_cast<unsigned char>('<')] = kEntity;
    of[static_cast<unsigned char>('>')] = kEntity;
    of[static_cast<unsigned char>('"')] = kEntity;
    for (int c = 0x80; c < 0x100; ++c) of[c] = kHigh;
  }
};

constexpr ByteClasses kByteClasses;

// The length of the well-formed UTF-8 sequence at p (at most n bytes)
// whose character XML allows, or 0: overlong forms, surrogates, code
// points past U+10FFFF and the non-characters U+FFFE and U+FFFF are not
// characters of an XML text.
int utf8Length(const unsigned char* p, int n) {
  const unsigned c = p[0];
  int length;
  unsigned point;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, point = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, point = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, point = c & 0x07;
  } else {
    return 0;
  }
  if (n < length) return 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    point = (point << 6) | (p[i] & 0x3F);
  }
  if (length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF) || point >= 0xFFFE))
    return 0;
  if (length == 4 && (point < 0x10000 || point > 0x10FFFF)) return 0;
  return length;
}

// Names the first field whose text an XML encoding on this thread could
// not write, until the next packXML.
struct Refusal {
  bool set = false;
  ZtString field;
  ZtString record;
};

thread_local Refusal t_refusal;

}  // namespace

thread_local int ZtPack::s_showing = 0;

bool ZtPack::_xmlRefusal(ZtString& field, ZtString& record) {
  if (!t_refusal.set) return false;
  field = t_refusal.field;
  record = t_refusal.record;
  return true;
}

// The pieces go straight into the buffer: no temporary strings per element.
void ZtPack::_xmlScalar(const ZtString& name, const char* p, int n) {
  _xmlTabs();
  _storeXML("<", 1);
  _storeXML(name.value(), name.length());
  _storeXML(">", 1);
  // The value goes in run by run, so that a long value needs no escaped
  // copy of its own.
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  int run = 0;
  for (int i = 0; i < n; ++i) {
    const unsigned char cls = kByteClasses.of[u[i]];
    if (cls == kPlain) continue;
    const char* entity = nullptr;
    int length = 0;
    char shown[4];
    if (cls == kHigh) {
      const int k = utf8Length(u + i, n - i);
      if (k > 0) {
        i += k - 1;
        continue;
      }
    }
    switch (p[i]) {
      case '&': entity = "&amp;", length = 5; break;
      case '<': entity = "&lt;", length = 4; break;
      case '>': entity = "&gt;", length = 4; break;
      case '"': entity = "&quot;", length = 6; break;
      case '\r': entity = "&#13;", length = 5; break;
      default: {
        // A control character or a byte outside any UTF-8 sequence: no
        // reader would give it back.  The dumps, which are for people,
        // show it as \xHH; the XML form refuses the whole text.
        if (s_showing == 0) {
          if (!t_refusal.set) {
            t_refusal.set = true;
            t_refusal.field = name;
            const char* type = typeXML();
            t_refusal.record = type ? type : "";
          }
          // What was written is dropped with the whole form.
          m_packFailed = true;
          return;
        }
        static const char kHex[] = "0123456789abcdef";
        shown[0] = '\\';
        shown[1] = 'x';
        shown[2] = kHex[u[i] >> 4];
        shown[3] = kHex[u[i] & 0xF];
        entity = shown, length = 4;
        break;
      }
    }
    _storeXML(p + run, i - run);
    _storeXML(entity, length);
    run = i + 1;
  }
  _storeXML(p + run, n - run);
  _storeXML("</", 2);
  _storeXML(name.value(), name.length());
  _storeXML(">\n", 2);
}

namespace {

// "%lld" of v, without the cost of a formatted print.
int decimal(long long v, char* out) {
  char digits[24];
  int n = 0;
  unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  int k = 0;
  if (v < 0) out[k++] = '-';
  while (n) out[k++] = digits[--n];
  return k;
}

}  // namespace

void ZtPack::storeXML(const ZtString& name, const ZtString& value) {
  _xmlScalar(name, value.value(), value.length());
}

void ZtPack::storeXML(const ZtString& name, const char* text) {
  _xmlScalar(name, text ? text : "", text ? static_cast<int>(std::strlen(text)) : 0);
}

void ZtPack::storeXML(const ZtString& name, int value) {
  char text[24];
  _xmlScalar(name, text, decimal(value, text));
}

void ZtPack::storeXML(const ZtString& name, long long value) {
  char text[24];
  _xmlScalar(name, text, decimal(value, text));
}

void ZtPack::storeXML(const ZtString& name, unsigned char value) {
  _xmlScalar(name, value ? "1" : "0", 1);
}

void ZtPack::storeXML(const ZtString& name, char value) {
  // A zero char writes an empty element.
  _xmlScalar(name, &value, value ? 1 : 0);
}

void ZtPack::storeXML(const ZtString& name, float value) {
  ZtString text(value);
  _xmlScalar(name, text.value(), text.length());
}

void ZtPack::storeXML(const ZtString& name, ZtPack& record) {
  _xmlTabs();
  _storeXML("<", 1);
  _storeXML(name.value(), name.length());
  _storeXML(">\n", 2);
  // While a dump is being built, a nested record with secrets is written
  // as its masked copy.
  std::unique_ptr<ZtPack> masked(s_masking > 0 ? record._maskedCopy() : nullptr);
  ZtPack& r = masked ? *masked : record;
  // The fields of a secure record are its secrets: the buffer it writes
  // into is wiped as its own would be.
  SecureScope scope(r, _holdsSecret());
  ++m_packDepth;
  if (!_storeNested(r, true)) m_packFailed = true;
  if (r._holdsSecret()) m_packHoldsSecret = true;
  --m_packDepth;
  _xmlTabs();
  _storeXML("</", 2);
  _storeXML(name.value(), name.length());
  _storeXML(">\n", 2);
}

void ZtPack::_packageXML() {
  _begin();
  _xmlObject();
  if (!m_packFailed) m_packForm = kXMLBlock;
}

void ZtPack::_xmlObject() {
  _xmlTabs();
  _storeXML("<object type = '", 16);
  const char* name = typeXML();
  if (name) _storeXML(name, static_cast<int>(std::strlen(name)));
  _storeXML("'>\n", 3);
  ++m_packDepth;
  encodeXML();
  --m_packDepth;
  _xmlTabs();
  _storeXML("</object>\n", 10);
}

void ZtPack::packXML() {
  _begin();
  t_refusal.set = false;
  m_packDepth = 0;
  storeXML("version", "1");
  _storeXML("<object type = '", 16);
  const char* name = typeXML();
  if (name) _storeXML(name, static_cast<int>(std::strlen(name)));
  _storeXML("'>\n", 3);
  ++m_packDepth;
  encodeXML();
  --m_packDepth;
  _storeXML("</object>", 9);
  if (m_packFailed) {
    _wipeFrom(0);
    m_packLength = 0;
  } else {
    m_packForm = kXML;
  }
}

struct ZtPackShowingGuard {
  ZtPackShowingGuard() { ++ZtPack::s_showing; }
  ~ZtPackShowingGuard() { --ZtPack::s_showing; }
  ZtPackShowingGuard(const ZtPackShowingGuard&) = delete;
  ZtPackShowingGuard& operator=(const ZtPackShowingGuard&) = delete;
};

void ZtPack::_showXMLForm() {
  ZtPackShowingGuard guard;
  packXML();
  if (m_packForm == kXML) m_packForm = kXMLShown;
}

void ZtPack::showXML() {
  _showXMLForm();
  if (_holdsSecret()) {
    ZtString shown = _maskedDump();
    if (shown.length() > 0) std::fwrite(shown.value(), 1, static_cast<size_t>(shown.length()), stdout);
  } else if (m_packLength > 0) {
    std::fwrite(m_packBuffer, 1, static_cast<size_t>(m_packLength), stdout);
  }
  std::fputc('\n', stdout);
}

// --- reading -----------------------------------------------------------------

const ZtString* ZtPack::_xmlVariable(const ZtString& name) const {
  return m_packNode ? m_packNode->variables().get(name) : nullptr;
}

namespace {

// A number or flag read from a text, through the string conversions; the
// copy is wiped when the record holds secrets.
struct NumberText {
  ZtString s;
  NumberText(const char* p, int n, bool secure) : s(p, n) {
    if (secure) s.secure(1);
  }
};

}  // namespace

void ZtPack::restoreXML(const ZtString& name, ZtString& target) {
  const char* p;
  int n;
  // copy(bytes, n) keeps the target's secure flag.
  if (m_packNode && m_packNode->text(name, p, n)) target.copy(p, n);
}

void ZtPack::restoreXML(const ZtString& name, int& target) {
  const char* p;
  int n;
  if (m_packNode && m_packNode->text(name, p, n)) target = NumberText(p, n, m_packSecure).s.integervalue();
}

void ZtPack::restoreXML(const ZtString& name, long long& target) {
  const char* p;
  int n;
  if (m_packNode && m_packNode->text(name, p, n))
    target = NumberText(p, n, m_packSecure).s.longlongvalue();
}

void ZtPack::restoreXML(const ZtString& name, unsigned char& target) {
  const char* p;
  int n;
  if (m_packNode && m_packNode->text(name, p, n))
    target = NumberText(p, n, m_packSecure).s.integervalue() != 0 ? 1 : 0;
}

void ZtPack::restoreXML(const ZtString& name, char& target) {
  const char* p;
  int n;
  if (m_packNode && m_packNode->text(name, p, n) && n > 0) target = p[0];
}

void ZtPack::restoreXML(const ZtString& name, float& target) {
  const char* p;
  int n;
  if (m_packNode && m_packNode->text(name, p, n)) target = NumberText(p, n, m_packSecure).s.floatvalue();
}

void ZtPack::restoreXML(const ZtString& name, ZtPack& record) {
  if (!m_packNode) return;
  if (ZtPackObj* node = m_packNode->child(name)) record._unpackXML(node);
}

int ZtPack::_unpackXML(ZtPackObj* node) {
  if (!node) return 0;
  // A secure record nested in a plain one: the texts it reads are zeroed
  // when the tree goes.
  if (m_packSecure) node->arena().wipeOnRelease();
  ZtPackObj* outer = m_packNode;
  m_packNode = node;
  decodeXML();
  m_packNode = outer;
  _decoded();
  return 0;
}

int ZtPack::unpackXML(const char* text, int size) {
  XML_Parser parser = XML_ParserCreate(nullptr);
  if (!parser) return 5;
  // Nothing outside the text is read: no external entities, no DTD.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  ZtPackObjList stack;
  stack.secure = m_packSecure;
  ZtPackObj* root = new ZtPackObj;
  // The texts of a record with secrets are zeroed when the tree goes.
  if (stack.secure) root->arena().wipeOnRelease();
  stack.push(root);
  stack.parser = parser;
  XML_SetUserData(parser, &stack);
  XML_SetElementHandler(parser, ZtPackStartElement, ZtPackEndElement);
  XML_SetCharacterDataHandler(parser, ZtPackData);
  XML_Status status = XML_Parse(parser, text ? text : "", text && size > 0 ? size : 0, XML_TRUE);
  XML_ParserFree(parser);
  stack.parser = nullptr;
  if (status != XML_STATUS_OK) return 4;
  root = stack.pop();
  if (!root) return 5;
  int result = 0;
  const char* version;
  int length;
  if (!root->text("version", version, length)) {
    result = 1;
  } else if (NumberText(version, length, false).s.integervalue() != 1) {
    result = 3;
  } else if (ZtPackObj* object = root->child("undef_obj")) {
    _unpackXML(object);
  }
  delete root;
  return result;
}
