#ifndef JOB_TEST_SUPPORT_H
#define JOB_TEST_SUPPORT_H

// What the job-model tests share: a fixed time zone for time texts and
// builders of hand-written binary items.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <string>

#include "utils/base/ZtString.h"

namespace jobtest {

inline std::string str(const ZtString& s) { return std::string(s.value(), s.length()); }

// Runs the test in UTC, restoring the zone afterwards.
class FixedZone : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    m_had = tz != nullptr;
    if (m_had) m_saved = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  void TearDown() override {
    if (m_had) setenv("TZ", m_saved.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_saved;
};

// Big-endian pieces of the binary record form.
inline std::string be16(int v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>((static_cast<uint32_t>(v) >> 8) & 0xFF);
  s[1] = static_cast<char>(static_cast<uint32_t>(v) & 0xFF);
  return s;
}
inline std::string be32(int v) {
  uint32_t u = static_cast<uint32_t>(v);
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((u >> (24 - 8 * i)) & 0xFF);
  return s;
}
inline std::string version() { return be32(1); }
inline std::string intItem(int tag, int v) { return be16(tag) + be16(1) + be32(v); }
inline std::string strItem(int tag, const std::string& v) {
  return be16(tag) + be16(3) + be32(static_cast<int>(v.size())) + v;
}
// A nested record: its type number, the length of its items, the items.
inline std::string objItem(int tag, int type, const std::string& items) {
  return be16(tag) + be16(4) + be32(type) + be32(static_cast<int>(items.size())) + items;
}
// A time record (type 33) holding seconds.
inline std::string timeItem(int tag, int seconds) { return objItem(tag, 33, intItem(1, seconds)); }

}  // namespace jobtest

#endif
