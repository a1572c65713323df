// The list cutter on packed records written out by hand from the binary
// form's rules: items of a 16-bit tag, a 16-bit kind and the value, a
// nested record as its type and length before its items, a list as its
// count (tag 1, an int) before its elements (tag 10).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/job/ZtWork.h"
#include "common/job/ZtWorkList.h"
#include "support/ChildProcess.h"
#include "utils/record/ZtListCut.h"

namespace zt_list_cut_test {

namespace {

std::string i32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string head(int tag, int kind) {
  return {static_cast<char>(tag >> 8), static_cast<char>(tag), static_cast<char>(kind >> 8), static_cast<char>(kind)};
}
std::string nested(int tag, int type, const std::string& items) {
  return head(tag, 4) + i32(static_cast<uint32_t>(type)) + i32(static_cast<uint32_t>(items.size())) + items;
}
std::string text(int tag, const std::string& s) { return head(tag, 3) + i32(static_cast<uint32_t>(s.size())) + s; }
std::string integer(int tag, int v) { return head(tag, 1) + i32(static_cast<uint32_t>(v)); }
// A work item (type 14) of that name.
std::string work(const std::string& name) { return nested(10, 14, text(1, name)); }
// A work list (type 15) stating `count` and holding the named items.
std::string works(int tag, int count, const std::vector<std::string>& names) {
  std::string items = integer(1, count);
  for (const auto& n : names) items += work(n);
  return nested(tag, 15, items);
}
const std::string kVersion = i32(1);

// The cut form, in a child process given 10 s: a cutter that never
// ends answers so, and the row fails on that instead of holding the suite
// (the rows after it too, at once).
std::string cut(const std::string& form, long long most, size_t piece, long long* largest = nullptr) {
  static bool hung = false;
  if (hung) return "(not cut: an earlier cut did not end)";
  int status = 0;
  const std::string got = runInChild(
      [&] {
        std::string out;
        ZtListCut cutter({15}, most, &out);
        cutter.begin(static_cast<long long>(form.size()));
        for (size_t at = 0; at < form.size(); at += piece) cutter.feed(form.data() + at, std::min(piece, form.size() - at));
        const std::string size = std::to_string(out.size());
        std::fwrite(size.data(), 1, size.size(), stdout);
        std::fputc(' ', stdout);
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fprintf(stdout, " %lld", cutter.largest());
      },
      &status, 10);
  const size_t space = got.find(' ');
  const size_t n = space == std::string::npos ? 0 : static_cast<size_t>(std::atoll(got.c_str()));
  if (space == std::string::npos || got.size() < space + 1 + n + 2) {
    hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    return "(the cutter did not end within 10 s, or died: status " + std::to_string(status) + ")";
  }
  if (largest) *largest = std::atoll(got.c_str() + space + 1 + n + 1);
  return got.substr(space + 1, n);
}

}  // namespace

TEST(ZtListCut, ListsBeyondTheLimitLoseTheirElementsAndTheLengthsAroundThemFollow) {
  // A job (type 3) in a job list (type 5), its agenda under tag 11.
  const auto job = [](const std::string& agenda) {
    return nested(3, 5, integer(1, 1) + nested(10, 3, text(1, "big") + agenda + integer(20, 7)));
  };
  struct Case {
    const char* name;
    std::string form;
    long long most;
    std::string want;  // empty: comes out as it went in
    long long largest;
  };
  const std::vector<std::string> three = {"a", "b", "c"};
  const Case kCases[] = {
      {"at the limit", kVersion + job(works(11, 3, three)), 3, "", 3},
      {"beyond it", kVersion + job(works(11, 3, three)), 2, kVersion + job(works(11, 3, {})), 3},
      {"a count beyond the items held", kVersion + job(works(11, 1000000, {"a"})), 5,
       kVersion + job(works(11, 1000000, {})), 1000000},
      {"two lists, the second beyond", kVersion + works(3, 1, {"x"}) + works(4, 4, {"p", "q", "r", "s"}) + integer(9, 1),
       3, kVersion + works(3, 1, {"x"}) + works(4, 4, {}) + integer(9, 1), 4},
      // A record of another type is no list, whatever its first item.
      {"another type", kVersion + nested(3, 14, integer(1, 99) + text(2, "keep")), 2, "", 0},
      // What the decoder would not read is passed on as it is.
      {"a length beyond its record", kVersion + head(3, 4) + i32(15) + i32(1000) + integer(1, 50), 2, "", 0},
      // A string one byte longer than its record holds is not read into
      // what follows the record: the list there is still cut.
      {"a string one byte past its record",
       kVersion + nested(3, 14, head(1, 3) + i32(3) + "ab") + works(4, 4, {"p", "q", "r", "s"}), 3,
       kVersion + nested(3, 14, head(1, 3) + i32(3) + "ab") + works(4, 4, {}), 4},
      {"a kind of no value", kVersion + head(3, 9) + works(4, 9, three), 2, "", 0},
      {"short of a version word", std::string("\0\0", 2), 0, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string want = c.want.empty() ? c.form : c.want;
    for (size_t piece : {c.form.size() + 1, size_t{1}, size_t{5}}) {
      long long largest = -1;
      EXPECT_EQ(cut(c.form, c.most, piece, &largest), want) << "in pieces of " << piece;
      EXPECT_EQ(largest, c.largest);
    }
  }
}

// A cut work list decodes to its stated count and no element.
TEST(ZtListCut, ACutListDecodesToItsCountAlone) {
  ZtWorkList list;
  for (const char* n : {"1", "2", "3", "4"}) {
    auto* w = new ZtWork;
    w->name(ZtString(n));
    list.push(w);
  }
  ASSERT_TRUE(list.pack());
  const std::string form(list.packContents(), static_cast<size_t>(list.packSize()));
  // The list as the record of a job list's content, so that it is nested.
  const std::string outer = kVersion + head(3, 4) + i32(15) + i32(static_cast<uint32_t>(form.size() - 4)) + form.substr(4);
  const std::string out = cut(outer, 3, 7);
  ASSERT_LT(out.size(), outer.size());
  ZtWorkList whole, left;
  whole.unpack(form.data(), static_cast<int>(form.size()));
  EXPECT_EQ(whole.length(), 4);
  EXPECT_EQ(whole.stated(), 4);
  const std::string inner = kVersion + out.substr(4 + 12);
  left.unpack(inner.data(), static_cast<int>(inner.size()));
  EXPECT_EQ(left.length(), 0);
  EXPECT_EQ(left.stated(), 4);
}

}  // namespace zt_list_cut_test
