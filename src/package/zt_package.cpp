#include "package/zt_package.h"

#include "utils/config/ZtPackageText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// --- process-wide state, for one thread at a time

// Output text of the writers, returned to their callers.
char* cache = nullptr;
int length = 0;
int cache_capacity = 0;
// Set when the output text could not grow; the writer then answers null.
bool cache_failed = false;
// Nesting depth of the XML-like writer.
int indent = 0;

// The text being read, its read position and length.  pos_len moves back
// to pos when the nesting bound is reached, so the rest reads as absent.
const char* input = nullptr;
int pos = 0;
int pos_len = 0;

// The XML-like reader's token: a name, an attribute value or a content.
char* cache_temp = nullptr;
int cache_pos = 0;
int cache_size = 0;

long growths = 0;

// Files larger than this cannot be read as one text.
const long long kMaxArchiveBytes = INT_MAX - 1;

enum Tag { kFailed, kScalar, kArray, kHash, kOther };

// --- output text

// The child array of a node with n children holds this many slots: it
// grows geometrically, and its size follows from n alone, so the node
// needs no field for it.
long long listCapacity(long long n) {
  if (n <= 0) return 0;
  long long c = 4;
  while (c < n) c *= 2;
  return c;
}

void _package_reset() {
  free(cache);
  cache = nullptr;
  length = 0;
  cache_capacity = 0;
  cache_failed = false;
}

void _package_append(const char* text, int n) {
  if (cache_failed || n <= 0) return;
  if (n > INT_MAX - 1 - length) {
    cache_failed = true;
    return;
  }
  int need = length + n + 1;
  if (need > cache_capacity) {
    long long c = cache_capacity > 0 ? cache_capacity : 64;
    while (c < need) c *= 2;
    if (c > INT_MAX) c = INT_MAX;
    char* grown = static_cast<char*>(realloc(cache, static_cast<size_t>(c)));
    if (grown == nullptr) {
      cache_failed = true;
      return;
    }
    cache = grown;
    cache_capacity = static_cast<int>(c);
    ++growths;
  }
  memcpy(cache + length, text, static_cast<size_t>(n));
  length += n;
  cache[length] = 0;
}

void _package_append(const char* text) { _package_append(text, static_cast<int>(strlen(text))); }

// Length of a node's text up to its first zero byte; 0 for none.
int textLength(const char* text) {
  if (text == nullptr) return 0;
  size_t n = strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// Appends text with a "\" before each "(", ")", "=" and "\".
void _package_filter_append(const char* text) {
  ZtPackageText::escape(text, textLength(text),
                        [](const char* bytes, int n) { _package_append(bytes, n); });
}

// Replaces *out by a new copy of a field of the compact form as it stands
// in the text (raw[0, n)), its escapes removed; an empty field leaves it
// null.  False when memory runs out.
bool takeField(const char* raw, int n, char** out, int32_t* outLen) {
  int k = ZtPackageText::unescapedLength(raw, n);
  if (k == 0) return true;
  char* field = static_cast<char*>(malloc(static_cast<size_t>(k) + 1));
  if (field == nullptr) return false;
  char* at = field;
  ZtPackageText::unescape(raw, n, [&at](const char* bytes, int m) {
    memcpy(at, bytes, static_cast<size_t>(m));
    at += m;
  });
  field[k] = 0;
  free(*out);
  *out = field;
  *outLen = k;
  return true;
}

bool _package_expand_name(_zt_package_pack* node, const char* raw, int n) {
  return takeField(raw, n, &node->name, &node->name_len);
}

bool _package_expand_value(_zt_package_pack* node, const char* raw, int n) {
  return takeField(raw, n, &node->value, &node->value_len);
}

// How the compact form's reader and writer (ZtPackageText) see a node.
struct Adapter {
  static const char* name(const _zt_package_pack& node, int& n) {
    n = textLength(node.name);
    return node.name;
  }
  static const char* value(const _zt_package_pack& node, int& n) {
    n = textLength(node.value);
    return node.value;
  }
  static int children(const _zt_package_pack& node) { return node.list_len; }
  static const _zt_package_pack* child(const _zt_package_pack& node, int i) {
    return node.list[i];
  }

  static bool name(_zt_package_pack& node, const char* raw, int n) {
    return _package_expand_name(&node, raw, n);
  }
  static bool value(_zt_package_pack& node, const char* raw, int n) {
    return _package_expand_value(&node, raw, n);
  }
  static _zt_package_pack* newChild() { return zt_package_new(); }
  static bool push(_zt_package_pack& node, _zt_package_pack* child) {
    return zt_package_list_push(&node, child) != 0;
  }
  static void destroy(_zt_package_pack* child) { zt_package_destroy(child); }
};

void _package_compact(const _zt_package_pack* node) {
  ZtPackageText::write(Adapter(), *node,
                       [](const char* bytes, int n) { _package_append(bytes, n); });
}

void _package_tabs() {
  for (int i = 0; i < indent; ++i) _package_append("\t", 1);
}

void _package_name_attribute(const _zt_package_pack* node) {
  if (node->name == nullptr) return;
  _package_append(" name = \"");
  _package_filter_append(node->name);
  _package_append("\"", 1);
}

void _package_xml_compact(const _zt_package_pack* node) {
  _package_tabs();
  if (node->list_len > 0) {
    const _zt_package_pack* first = node->list[0];
    bool hash = first != nullptr && first->name_len != 0;
    _package_append(hash ? "<hash" : "<array");
    _package_name_attribute(node);
    _package_append(">\n");
    ++indent;
    for (int i = 0; i < node->list_len; ++i)
      if (node->list[i] != nullptr) _package_xml_compact(node->list[i]);
    --indent;
    _package_tabs();
    _package_append(hash ? "</hash>\n" : "</array>\n");
  } else {
    _package_append("<scalar");
    _package_name_attribute(node);
    _package_append(">");
    _package_filter_append(node->value);
    _package_append("</scalar>\n");
  }
}

// The shared text once a writer is done: null when it could not be built.
const char* _package_finish() {
  if (cache_failed) {
    _package_reset();
    return nullptr;
  }
  return cache;
}

// --- readers

char byteAt(int p) { return p < pos_len ? input[p] : 0; }

void step() {
  if (pos < pos_len) ++pos;
}

// Starts a reading of text.  A text that lies inside the shared output
// text is read from a copy: the reading may free the shared text.  Answers
// the copy to free afterwards, if one was made.
char* _package_begin(const char* text) {
  char* own = nullptr;
  uintptr_t at = reinterpret_cast<uintptr_t>(text);
  uintptr_t shared = reinterpret_cast<uintptr_t>(cache);
  if (cache != nullptr && at >= shared && at <= shared + static_cast<uintptr_t>(length)) {
    own = strdup(text);
    if (own != nullptr) text = own;
  }
  size_t n = strlen(text);
  input = text;
  pos = 0;
  pos_len = n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  return own;
}

void _package_end(char* own) {
  input = nullptr;
  pos = pos_len = 0;
  free(own);
}

// Reads one node in compact form at pos into node.
void _package_expand_pack(_zt_package_pack* node) {
  ZtPackageText::Cursor c{input, pos_len, pos};
  Adapter tree;
  ZtPackageText::read(c, tree, *node, 1, ZT_PACKAGE_MAX_DEPTH);
  pos = c.pos;
  pos_len = c.end;
}

bool isPackageWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }

void _package_xml_whitespace() {
  while (pos < pos_len && isPackageWhite(input[pos])) ++pos;
}

void _package_cache_init() {
  if (cache_temp == nullptr) {
    cache_temp = static_cast<char*>(malloc(100));
    if (cache_temp == nullptr) return;
    cache_size = 100;
  }
  cache_pos = 0;
  cache_temp[0] = 0;
}

// A byte that does not fit and cannot be made room for is dropped.
void _package_cache_append(char c) {
  if (cache_temp == nullptr) return;
  if (cache_pos + 1 >= cache_size) {
    long long n = 4LL * cache_size;
    if (n > INT_MAX) n = INT_MAX;
    if (n <= cache_pos + 1) return;
    char* grown = static_cast<char*>(realloc(cache_temp, static_cast<size_t>(n)));
    if (grown == nullptr) return;
    cache_temp = grown;
    cache_size = static_cast<int>(n);
  }
  cache_temp[cache_pos++] = c;
  cache_temp[cache_pos] = 0;
}

const char* token() { return cache_temp != nullptr ? cache_temp : ""; }

// Collects bytes up to the end or a byte for which stop is true.
template <class Stop>
void collect(Stop stop) {
  _package_cache_init();
  while (pos < pos_len && !stop(input[pos])) _package_cache_append(input[pos++]);
}

bool endsName(char c) { return c == '>' || isPackageWhite(c); }

Tag _package_expand_xml_tag_name() {
  _package_xml_whitespace();
  if (pos >= pos_len || input[pos] != '<') return kFailed;
  if (byteAt(pos + 1) == '/') return kFailed;
  ++pos;
  _package_xml_whitespace();
  collect(endsName);
  if (strcmp(token(), "scalar") == 0) return kScalar;
  if (strcmp(token(), "array") == 0) return kArray;
  if (strcmp(token(), "hash") == 0) return kHash;
  return kOther;
}

// The attribute name is the token afterwards; empty when there is none.
bool _package_expand_xml_option_name() {
  _package_xml_whitespace();
  collect([](char c) { return endsName(c) || c == '='; });
  return token()[0] != 0;
}

// True when the attribute has a value, which is then the token.
bool _package_expand_xml_option_value() {
  _package_xml_whitespace();
  if (byteAt(pos) != '=') return false;
  ++pos;
  _package_xml_whitespace();
  _package_cache_init();
  if (pos >= pos_len) return true;
  char quote = input[pos];
  if (quote == '"' || quote == '\'') {
    ++pos;
    collect([quote](char c) { return c == quote; });
    step();
  } else {
    collect([](char c) { return endsName(c) || c == '='; });
  }
  return true;
}

void _package_expand_xml_tag_close() {
  _package_xml_whitespace();
  while (pos < pos_len && input[pos] != '>') ++pos;
  step();
}

void _package_expand_xml_content() {
  _package_xml_whitespace();
  collect([](char c) { return c == '<'; });
}

bool _package_expand_xml_endtag_name() {
  _package_xml_whitespace();
  if (byteAt(pos) != '<') return false;
  if (pos + 1 < pos_len && input[pos + 1] != '/') return false;
  step();
  step();
  collect(endsName);
  while (pos < pos_len && input[pos] != '>') ++pos;
  step();
  return true;
}

// Reads one element at pos into node; 0 when it fails.
int _package_xml_expand(_zt_package_pack* node, int depth) {
  _package_xml_whitespace();
  if (depth > ZT_PACKAGE_MAX_DEPTH && byteAt(pos) == '<' && byteAt(pos + 1) != '/') {
    pos_len = pos;
    return 0;
  }
  Tag tag = _package_expand_xml_tag_name();
  if (tag == kFailed) return 0;
  if (tag == kOther) return 1;
  while (_package_expand_xml_option_name()) {
    bool isName = strcmp(token(), "name") == 0;
    bool hasValue = _package_expand_xml_option_value();
    if (isName) zt_package_set_name(node, hasValue ? token() : "");
  }
  _package_expand_xml_tag_close();
  _package_expand_xml_content();
  if (tag == kScalar) {
    zt_package_set_value(node, token());
  } else {
    for (;;) {
      _zt_package_pack* child = zt_package_new();
      if (child == nullptr) {
        pos_len = pos;
        break;
      }
      if (!_package_xml_expand(child, depth + 1)) {
        zt_package_destroy(child);
        break;
      }
      if (!zt_package_list_push(node, child)) {
        zt_package_destroy(child);
        pos_len = pos;
        break;
      }
    }
  }
  return _package_expand_xml_endtag_name() ? 1 : 0;
}

// Replaces *field by a copy of text.
int setText(char** field, int32_t* fieldLen, const char* text) {
  size_t n = strlen(text);
  if (n > static_cast<size_t>(INT32_MAX)) return 0;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return 0;
  memcpy(copy, text, n + 1);
  free(*field);
  *field = copy;
  *fieldLen = static_cast<int32_t>(n);
  return 1;
}

}  // namespace

_zt_package_pack* zt_package_new(void) {
  return static_cast<_zt_package_pack*>(calloc(1, sizeof(_zt_package_pack)));
}

int zt_package_set_name(_zt_package_pack* node, const char* text) {
  if (node == nullptr || text == nullptr) return 0;
  return setText(&node->name, &node->name_len, text);
}

int zt_package_set_value(_zt_package_pack* node, const char* text) {
  if (node == nullptr || text == nullptr) return 0;
  return setText(&node->value, &node->value_len, text);
}

const char* zt_package_get_name(const _zt_package_pack* node) {
  return node != nullptr ? node->name : nullptr;
}

const char* zt_package_get_value(const _zt_package_pack* node) {
  return node != nullptr ? node->value : nullptr;
}

int zt_package_name_len(const _zt_package_pack* node) {
  return node != nullptr ? node->name_len : 0;
}

int zt_package_value_len(const _zt_package_pack* node) {
  return node != nullptr ? node->value_len : 0;
}

int zt_package_list_len(const _zt_package_pack* node) {
  return node != nullptr ? node->list_len : 0;
}

_zt_package_pack* zt_package_list_get(const _zt_package_pack* node, int index) {
  if (node == nullptr || index < 0 || index >= node->list_len) return nullptr;
  return node->list[index];
}

int zt_package_list_push(_zt_package_pack* node, _zt_package_pack* child) {
  if (node == nullptr || child == nullptr) return 0;
  long long n = node->list_len;
  if (n >= INT32_MAX) return 0;
  if (n == listCapacity(n)) {
    long long c = listCapacity(n + 1);
    if (c > INT32_MAX) c = INT32_MAX;
    void* grown = realloc(node->list, static_cast<size_t>(c) * sizeof(_zt_package_pack*));
    if (grown == nullptr) return 0;
    node->list = static_cast<_zt_package_pack**>(grown);
    ++growths;
  }
  node->list[node->list_len++] = child;
  return 1;
}

int zt_package_destroy(_zt_package_pack* node) {
  if (node == nullptr) return 0;
  free(node->name);
  free(node->value);
  for (int i = 0; i < node->list_len; ++i) zt_package_destroy(node->list[i]);
  free(node->list);
  _package_reset();
  free(node);
  return 1;
}

const char* zt_package_compact(const _zt_package_pack* node) {
  if (node == nullptr) return nullptr;
  _package_reset();
  _package_compact(node);
  return _package_finish();
}

const char* zt_package_xml_compact(const _zt_package_pack* node) {
  indent = 0;
  if (node == nullptr) return nullptr;
  _package_reset();
  _package_xml_compact(node);
  return _package_finish();
}

_zt_package_pack* zt_package_expand(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  _zt_package_pack* node = zt_package_new();
  if (node == nullptr) return nullptr;
  char* own = _package_begin(text);
  _package_expand_pack(node);
  _package_end(own);
  return node;
}

_zt_package_pack* zt_package_xml_expand(const char* text) {
  if (text == nullptr || *text == 0) return nullptr;
  _zt_package_pack* node = zt_package_new();
  if (node == nullptr) return nullptr;
  char* own = _package_begin(text);
  _package_xml_expand(node, 1);
  _package_end(own);
  return node;
}

int zt_package_archive(const _zt_package_pack* node, const char* path) {
  if (node == nullptr || path == nullptr) return 0;
  FILE* f = fopen(path, "wbe");
  if (f == nullptr) return 0;
  const char* text = zt_package_compact(node);
  bool ok = text != nullptr &&
            fwrite(text, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok ? 1 : 0;
}

_zt_package_pack* zt_package_recover(const char* path) {
  if (path == nullptr) return nullptr;
  FILE* f = fopen(path, "rbe");
  if (f == nullptr) return nullptr;
  size_t capacity = 128;
  size_t n = 0;
  char* text = static_cast<char*>(malloc(capacity));
  bool ok = text != nullptr;
  while (ok) {
    if (n + 1 == capacity) {
      if (capacity > static_cast<size_t>(kMaxArchiveBytes)) {
        ok = false;
        break;
      }
      char* grown = static_cast<char*>(realloc(text, 2 * capacity));
      if (grown == nullptr) {
        ok = false;
        break;
      }
      text = grown;
      capacity *= 2;
    }
    size_t want = capacity - 1 - n;
    size_t got = fread(text + n, 1, want, f);
    n += got;
    if (got < want) {
      if (ferror(f)) ok = false;
      break;
    }
  }
  fclose(f);
  _zt_package_pack* node = nullptr;
  if (ok) {
    text[n] = 0;
    node = zt_package_expand(text);
  }
  free(text);
  return node;
}

long _zt_package_growths(void) { return growths; }
