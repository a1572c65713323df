// The compact package readers (the package node's and the plain
// functions') on arbitrary text.
// Properties: both readers give the same tree; a tree read back from its
// own text writes the same text again; no tree is deeper than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/config/ZtPackage.h"
#include "package/zt_package.h"

namespace {

int depth(const ZtPackage& p) {
  int d = 1;
  for (int i = 0; i < p.length(); ++i) {
    int c = depth(*p.get(i)) + 1;
    if (c > d) d = c;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  ZtString text(reinterpret_cast<const char*>(data), static_cast<int>(size));

  ZtPackage tree;
  tree.expand(text);
  if (depth(tree) > ZtPackage::maxDepth) abort();
  ZtString written = tree.compact();
  ZtPackage again;
  again.expand(written);
  if (again.compact() != written) abort();

  // The plain reader stops at the first zero byte; up to there both
  // readers agree.
  std::string plain(reinterpret_cast<const char*>(data), size);
  plain.resize(strlen(plain.c_str()));
  _zt_package_pack* node = zt_package_expand(plain.c_str());
  if (node == nullptr) {
    if (!plain.empty()) abort();
    return 0;
  }
  ZtPackage same;
  same.expand(ZtString(plain.data(), static_cast<int>(plain.size())));
  std::string out = zt_package_compact(node);
  if (out != std::string(same.compact().value())) abort();
  _zt_package_pack* back = zt_package_expand(out.c_str());
  if (out != zt_package_compact(back)) abort();
  zt_package_destroy(back);
  zt_package_destroy(node);
  return 0;
}
