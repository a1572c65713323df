// ztfarm's reader of /proc/PID/stat lines (the session sweep) on arbitrary
// bytes.  Properties: it reads nothing past the text (the bytes are copied
// to a buffer of exactly their size); a line it takes has its state right
// after the last ") ", and group and session ids an int holds; a line it
// takes reads the same with more fields appended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzParts.h"
#include "ProcessGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> text(new char[size ? size : 1]);
  if (size) std::memcpy(text.get(), data, size);
  procs::Stat st;
  if (!procs::parseStat(text.get(), size, st)) return 0;
  const std::string line(text.get(), size);
  const size_t close = line.rfind(')');
  FUZZ_CHECK(close != std::string::npos && close + 2 < size && line[close + 1] == ' ');
  FUZZ_CHECK(line[close + 2] == st.state);
  FUZZ_CHECK(st.pgrp >= -0x7fffffffLL && st.pgrp <= 0x7fffffffLL);
  FUZZ_CHECK(st.session >= -0x7fffffffLL && st.session <= 0x7fffffffLL);
  const std::string longer = line + " 1 2 3\n";
  procs::Stat again;
  FUZZ_CHECK(procs::parseStat(longer.data(), longer.size(), again));
  FUZZ_CHECK(again.state == st.state && again.pgrp == st.pgrp && again.session == st.session &&
        again.start == st.start);
  return 0;
}
