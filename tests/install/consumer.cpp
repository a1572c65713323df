// Uses the installed libzt as a farm tool would: a string list through its
// binary and XML forms, a small and a large compressed buffer and a regular
// expression (so that expat, zlib, libdeflate and pcre2 are all part of the
// link).  Exits 0 when all agree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/base/ZtString.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtCompress.h"
#include "utils/text/ZtRegEx.h"

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  if (!ok) ++failures;
}

}  // namespace

int main() {
  ZtStringList list;
  for (const char* s : {"render", "frame 0042", ""}) list.push(new ZtString(s));

  check(list.pack(), "pack");
  ZtStringList fromBinary;
  check(fromBinary.unpack(list.packContents(), list.packSize()) == 0 &&
            fromBinary.join(",") == ZtString("render,frame 0042,"),
        "unpack");

  // The XML form is a fragment (a version element and the object); a
  // document wraps it in one root element.
  list.packXML();
  const std::string doc = "<d>" + std::string(list.packContents(), list.packSize()) + "</d>";
  ZtStringList fromXml;
  check(fromXml.unpackXML(doc.data(), static_cast<int>(doc.size())) == 0 &&
            fromXml.join(",") == ZtString("render,frame 0042,"),
        "XML round trip");

  char text[] = "frame frame frame frame frame frame frame frame";
  int packed = 0;
  char* small = ZtCompress::compact(packed, text, static_cast<int>(sizeof text));
  int size = static_cast<int>(sizeof text);
  char* back = small ? ZtCompress::uncompact(size, small, packed) : nullptr;
  check(back && std::memcmp(back, text, sizeof text) == 0, "compression round trip");
  delete[] small;
  delete[] back;

  std::string many;
  for (int i = 0; i < 400; ++i) many += "frame " + std::to_string(i) + " ";
  int largePacked = 0;
  char* large = ZtCompress::compact(largePacked, &many[0], static_cast<int>(many.size()));
  int largeSize = static_cast<int>(many.size());
  char* largeBack = large ? ZtCompress::uncompact(largeSize, large, largePacked) : nullptr;
  check(largeBack && std::memcmp(largeBack, many.data(), many.size()) == 0,
        "large compression round trip");
  delete[] large;
  delete[] largeBack;

  ZtRegEx frame("^frame [0-9]+$");
  check(frame.match(ZtString("frame 0042")) && !frame.match(ZtString("render")), "regular expression");

  return failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
