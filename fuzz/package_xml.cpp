// The XML-like package reader on arbitrary text.
// Properties: no tree is deeper than the bound nor has more nodes than the
// text has bytes; the tree's shape and its plain names and scalar values
// read back from the text the writer makes of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "package/zt_package.h"

namespace {

int count(const _zt_package_pack* n, int level, int* deepest) {
  if (level > *deepest) *deepest = level;
  int c = 1;
  for (int i = 0; i < n->list_len; ++i) c += count(n->list[i], level + 1, deepest);
  return c;
}

std::string plain(const char* s) {
  std::string out;
  for (; s && *s; ++s)
    if ((*s >= 'a' && *s <= 'z') || (*s >= '0' && *s <= '9')) out += *s;
  return out;
}

// A copy whose names and values keep only letters and digits, which the
// XML-like form carries unchanged.
_zt_package_pack* plainCopy(const _zt_package_pack* n) {
  _zt_package_pack* c = zt_package_new();
  if (n->name) zt_package_set_name(c, plain(n->name).c_str());
  if (n->value) zt_package_set_value(c, plain(n->value).c_str());
  for (int i = 0; i < n->list_len; ++i) zt_package_list_push(c, plainCopy(n->list[i]));
  return c;
}

// Shape, names and scalar values; null and empty texts alike.
std::string show(const _zt_package_pack* n) {
  std::string out = std::string(n->name ? n->name : "") + "=";
  if (n->list_len == 0) return out + (n->value ? n->value : "");
  out += "{";
  for (int i = 0; i < n->list_len; ++i) out += show(n->list[i]) + ";";
  return out + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  _zt_package_pack* tree = zt_package_xml_expand(text.c_str());
  if (tree == nullptr) {
    if (text[0] != 0) abort();
    return 0;
  }
  int deepest = 0;
  int nodes = count(tree, 1, &deepest);
  if (deepest > ZT_PACKAGE_MAX_DEPTH || static_cast<size_t>(nodes) > size + 1) abort();

  _zt_package_pack* copy = plainCopy(tree);
  std::string xml = zt_package_xml_compact(copy);
  _zt_package_pack* back = zt_package_xml_expand(xml.c_str());
  if (show(back) != show(copy)) abort();
  zt_package_destroy(back);
  zt_package_destroy(copy);
  zt_package_destroy(tree);
  return 0;
}
