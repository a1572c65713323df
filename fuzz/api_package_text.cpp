// The job process's package text decoders on arbitrary text.
// Properties: the readable form is never empty and ends with a line feed,
// holds no more lines than the text has bytes plus one, and the XML-like
// form of a text equals what the package functions write for its tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/ZtApiJob.h"
#include "package/zt_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  // A zero-terminated copy: the decoders read a C text.
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ZtString text(bytes.c_str());

  ZtString readable = ztdecodepackage(text);
  if (readable.length() == 0 || readable.get(readable.length() - 1) != '\n') abort();
  int lines = 0;
  for (int i = 0; i < readable.length(); ++i) lines += readable.get(i) == '\n';
  if (static_cast<size_t>(lines) > std::strlen(bytes.c_str()) + 1) abort();

  ZtString xml = ztdecodepackagexml(text);
  _zt_package_pack* root = zt_package_expand(bytes.c_str());
  const char* want = zt_package_xml_compact(root);
  if (xml != ZtString(want != nullptr ? want : "")) abort();
  zt_package_destroy(root);
  return 0;
}
