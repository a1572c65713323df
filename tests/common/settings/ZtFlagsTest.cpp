/*
 * Checks each flag vocabulary's conversion between bit sets and comma-separated name lists against
 * hand-written tables. Each Vocabulary pairs a to-names function and a to-bits function with its
 * rows, and each test loops over vocabularies() or over its own case list. Names come out in table
 * order, not bit order, with "0" when no named bit is set. Parsing ORs the known names together,
 * skips empty and unknown items, accepts a lone decimal number with clamping, and is
 * case-sensitive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "utils/base/ZtString.h"
#include "common/settings/zt_flags.h"

// Apart from the other test files compiled in the same batch.
namespace zt_flags_test {

// The tables below are written out by hand, row for row, from the
// vocabulary's published names and bits; they are the contract the code
// must meet, not a copy of its data.
namespace {

// Builds the ZtString with an explicit length so embedded NULs reach the parser; str() does the
// same in the other direction.
ZtString text(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

std::string str(const ZtString& s) {
  return std::string(s.value(), static_cast<size_t>(s.length()));
}

struct Row {
  const char* name;
  int bit;
};

// Two vocabularies can share the same rows with different functions, as supelog and supervisor
// verbosity do.
struct Vocabulary {
  const char* label;
  ZtString (*toNames)(int);
  int (*toBits)(const ZtString&);
  std::vector<Row> rows;  // in table order
};

// Bit 0x200000 has no name, so it never appears in a name list.
const std::vector<Row> kSupelog = {
    {"startup", 0x1},     {"work", 0x2},      {"subjob", 0x4},    {"job", 0x8},
    {"host", 0x10},       {"log", 0x20},      {"admin", 0x40},    {"command", 0x80},
    {"query", 0x100},     {"sync", 0x200},    {"queue", 0x400},   {"callback", 0x800},
    {"debug", 0x1000},    {"error", 0x2000},  {"warning", 0x4000}, {"security", 0x8000},
    {"auth", 0x10000},    {"preempt", 0x20000}, {"memory", 0x40000}, {"web", 0x80000},
    {"info", 0x100000},   {"file", 0x400000},
};

// The function-local static is built once, on the first call.
const std::vector<Vocabulary>& vocabularies() {
  static const std::vector<Vocabulary> v = {
      {"supelog", zt_supelog_flag_string, zt_supelog_flag_int, kSupelog},
      {"supervisor verbosity", zt_supervisor_verbosity_string, zt_supervisor_verbosity_int,
       kSupelog},
      {"supervisor mode", zt_supervisor_mode_flag_string, zt_supervisor_mode_flag_int,
       {{"reject_submit", 0x1}, {"stop_activity", 0x2}, {"enforce_password", 0x4}}},
      {"worker", zt_worker_flag_string, zt_worker_flag_int,
       {{"dynamic", 0x2}, {"dedicated", 0x1}, {"auto_mount", 0x4}, {"remove_logs", 0x8},
        {"load_profile", 0x10}, {"rotate_logs", 0x40}, {"ssl", 0x20},
        {"enable_winbind", 0x80}, {"disable_quickboot", 0x100}, {"auto_remove", 0x200}}},
      {"supervisor", zt_supervisor_flag_string, zt_supervisor_flag_int,
       {{"enforce_password", 0x1}, {"host_recontact", 0x2}, {"heartbeat_monitor", 0x4},
        {"running_monitor", 0x800}, {"clone_logs", 0x8}, {"remove_logs", 0x10},
        {"master", 0x20}, {"ssl", 0x40}, {"multicast", 0x80}, {"schedule", 0x100},
        {"stub_optimize", 0x400}, {"rotate_logs", 0x200}, {"retry_busy", 0x1000},
        {"ignore_duplicate_peer", 0x2000}, {"enable_max_connections", 0x4000},
        {"enable_prediction", 0x8000}, {"disable_submit_check", 0x10000},
        {"archive_jobs", 0x20000}}},
      {"supervisor language", zt_supervisor_language_flag_string,
       zt_supervisor_language_flag_int,
       {{"zeft", 0x1}, {"perl", 0x2}, {"python", 0x4}, {"post", 0x8}, {"mail", 0x10},
        {"dependency", 0x20}, {"auto_wrangling", 0x40}}},
      {"supervisor log", zt_supervisor_log_flag_string, zt_supervisor_log_flag_int,
       {{"job", 0x1}, {"subjob", 0x2}, {"work", 0x4}, {"callback", 0x8}, {"user", 0x10},
        {"admin", 0x20}, {"mail", 0x40}}},
      {"supervisor manifest", zt_supervisor_manifest_flag_string,
       zt_supervisor_manifest_flag_int, {{"job", 0x1}, {"subjob", 0x2}, {"work", 0x4}}},
      {"client", zt_client_flag_string, zt_client_flag_int,
       {{"ssl", 0x40}, {"restrict_domain", 0x80}}},
      {"database", zt_database_flag_string, zt_database_flag_int,
       {{"lazy", 0x1}, {"log_times", 0x2}}},
      {"job", zt_job_flag_string, zt_job_flag_int,
       {{"uninterruptible", 0x1}, {"memory_hard_limit", 0x2}, {"grid", 0x4},
        {"thrifty", 0x40}, {"expand", 0x20}, {"auto_mount", 0x8},
        {"export_environment", 0x10}, {"host_list", 0x100}, {"elite", 0x200},
        {"mail", 0x400}, {"disable_windows_job_object", 0x800},
        {"disable_cpu_limit", 0x1000}, {"disable_auto_complete", 0x2000},
        {"auto_wrangling", 0x4000}, {"p_agenda", 0x8000},
        {"migrate_on_frame_retry", 0x10000}, {"convert_path", 0x20000},
        {"enable_windows_job_object", 0x40000}, {"no_defaults", 0x80000}}},
      {"permission", zt_permission_flag_string, zt_permission_flag_int,
       {{"submit_job", 0x1}, {"submit_callback", 0x2}, {"submit_global_callback", 0x4},
        {"bump", 0x8}, {"kill", 0x10}, {"remove", 0x20}, {"modify", 0x40},
        {"preempt", 0x80}, {"block", 0x100}, {"interrupt", 0x200}, {"complete", 0x400},
        {"unblock", 0x800}, {"suspend", 0x1000}, {"resume", 0x2000}, {"retry", 0x4000},
        {"reset", 0x100000}, {"requeue", 0x8000}, {"migrate", 0x10000},
        {"shove", 0x20000}, {"fail", 0x40000}, {"retire", 0x80000},
        {"lock_host", 0x8000000}, {"sudo_admin", 0x10000000},
        {"impersonate", 0x20000000}, {"admin", 0x40000000}}},
  };
  return v;
}

TEST(FlagTables, EachRowBothWays) {
  for (const auto& v : vocabularies()) {
    for (const auto& r : v.rows) {
      SCOPED_TRACE(std::string(v.label) + ": " + r.name);
      // Each single bit must print as its own name, and each name must parse back to that bit.
      EXPECT_EQ(str(v.toNames(r.bit)), r.name);
      EXPECT_EQ(v.toBits(ZtString(r.name)), r.bit);
    }
  }
}

// Rows are listed in the order the functions print names, which is not always ascending bit order
// (worker lists 0x2 before 0x1), so joining the rows gives the exact expected text.
TEST(FlagTables, WholeTableInTableOrder) {
  for (const auto& v : vocabularies()) {
    SCOPED_TRACE(v.label);
    std::string all, reversed;
    int bits = 0;
    for (const auto& r : v.rows) {
      all += (all.empty() ? "" : ",") + std::string(r.name);
      // Prepending builds the same names in reverse, which shows that the order of items in the
      // input does not change the bits.
      reversed = std::string(r.name) + (reversed.empty() ? "" : ",") + reversed;
      bits |= r.bit;
    }
    // Every bit, a negative set included, lists the names in table order.
    EXPECT_EQ(str(v.toNames(-1)), all);
    // Printing the full set, and parsing the printed names back, must both be lossless.
    EXPECT_EQ(str(v.toNames(bits)), all);
    EXPECT_EQ(v.toBits(text(all)), bits);
    EXPECT_EQ(v.toBits(text(reversed)), bits);
    EXPECT_EQ(str(v.toNames(v.toBits(text(reversed)))), all);
    // No named bit: "0", whatever unnamed bits (bit 31 among them) are set.
    EXPECT_EQ(str(v.toNames(0)), "0");
    // ~bits sets every unnamed bit, the sign bit included, and still prints 0.
    EXPECT_EQ(str(v.toNames(~bits)), "0");
  }
}

// A lone number is read as decimal with one optional leading minus; a plus sign, blanks or any
// other character give 0, and so does a lone minus.
TEST(FlagTables, NumberFormCommonCases) {
  struct Case {
    std::string in;
    int bits;
  };
  // 4294967360 is 2^32 plus 64; truncating it would give 64, which is a named bit in several
  // tables, so the result must be clamped to INT_MAX instead.
  const Case kCases[] = {
      {"0", 0},
      {"-1", -1},
      {"-", 0},
      {"64", 64},
      {"007", 7},
      {"-0", 0},
      {"+64", 0},
      {" 64", 0},
      {"64 ", 0},
      {"", 0},
      {"   ", 0},
      {",", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // Beyond 32 bits: clamped, never wrapped into other bits.
      {"2147483648", INT_MAX},
      {"4294967360", INT_MAX},
      {"-2147483649", INT_MIN},
      {"99999999999999999999999999999", INT_MAX},
      {"-99999999999999999999999999999", INT_MIN},
  };
  for (const auto& v : vocabularies()) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(v.label) + ": \"" + c.in + "\"");
      EXPECT_EQ(v.toBits(text(c.in)), c.bits);
    }
  }
}

TEST(FlagTables, NameListsCombineByOr) {
  for (const auto& v : vocabularies()) {
    SCOPED_TRACE(v.label);
    // front() and back() are safe to call here because every table above has at least one row.
    const Row& first = v.rows.front();
    const Row& last = v.rows.back();
    const std::string a = first.name, b = last.name;
    EXPECT_EQ(v.toBits(text(a + "," + a)), first.bit);
    EXPECT_EQ(v.toBits(text(a + "," + a + "," + a)), first.bit);
    // Blanks, tabs and CR LF around an item are trimmed, and empty or unknown items add nothing.
    EXPECT_EQ(v.toBits(text(" " + a + " ,\t" + b + "\r\n")), first.bit | last.bit);
    EXPECT_EQ(v.toBits(text(a + ",,bogus," + b)), first.bit | last.bit);
    EXPECT_EQ(v.toBits(text(a + ",")), first.bit);
    // A number is only read when it is the whole text; next to a name it counts as an unknown
    // item.
    EXPECT_EQ(v.toBits(text(a + ",64")), first.bit);
    std::string upper = a;
    for (auto& ch : upper) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    // Upper-casing the ASCII letters shows that names are matched case-sensitively.
    EXPECT_EQ(v.toBits(text(upper)), 0);
    EXPECT_EQ(v.toBits(text("\"" + a + "\"")), 0);
    EXPECT_EQ(v.toBits(text("'" + a + "'")), 0);
    EXPECT_EQ(v.toBits(text("{" + a + "}")), 0);
    EXPECT_EQ(v.toBits(text(a + "x")), 0);
    EXPECT_EQ(v.toBits(text(a.substr(0, a.size() - 1))), 0);
    // The NUL becomes part of the item because text() passes the length, so the name no longer
    // matches.
    EXPECT_EQ(v.toBits(text(a + std::string(1, '\0'))), 0);
  }
}

// 2056 is 0x808: running_monitor (0x800) prints before clone_logs (0x8) because its row comes
// first. 0x84 prints only grid, since the job table has no name for 0x80.
TEST(FlagTables, NamedExamples) {
  struct Case {
    const char* label;
    ZtString (*toNames)(int);
    int bits;
    const char* names;
  };
  const Case kCases[] = {
      {"worker dynamic before dedicated", zt_worker_flag_string, 3, "dynamic,dedicated"},
      {"worker ssl after rotate_logs", zt_worker_flag_string, 0x60, "rotate_logs,ssl"},
      {"supervisor running_monitor fourth", zt_supervisor_flag_string, 2056,
       "running_monitor,clone_logs"},
      {"supervisor stub_optimize first", zt_supervisor_flag_string, 0x600,
       "stub_optimize,rotate_logs"},
      {"job thrifty before expand", zt_job_flag_string, 0x78,
       "thrifty,expand,auto_mount,export_environment"},
      {"job unnamed 0x80", zt_job_flag_string, 128, "0"},
      {"job 0x80 among named bits", zt_job_flag_string, 0x84, "grid"},
      {"job writes uninterruptible", zt_job_flag_string, 1, "uninterruptible"},
      {"permission reset before requeue", zt_permission_flag_string, 0x108000,
       "reset,requeue"},
      {"permission unnamed 0x200000..0x4000000", zt_permission_flag_string, 0x7e00000, "0"},
      {"client unnamed 0x1", zt_client_flag_string, 1, "0"},
      {"client unnamed 0x3f", zt_client_flag_string, 0x3f, "0"},
      {"client all bits", zt_client_flag_string, -1, "ssl,restrict_domain"},
      {"supelog unnamed 0x200000", zt_supelog_flag_string, 0x200000, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(str(c.toNames(c.bits)), c.names);
  }
}

// Quotes and braces keep a comma inside one item: {ssl,x} is a single unknown item, so only
// restrict_domain (128) counts. The job alias uninterruptable sets 0x1, so grid, the alias and
// expand give 0x4|0x1|0x20 = 0x25.
TEST(FlagTables, NumberFormExamples) {
  struct Case {
    const char* label;
    int (*toBits)(const ZtString&);
    std::string in;
    int bits;
  };
  const Case kCases[] = {
      {"client both", zt_client_flag_int, "ssl,restrict_domain", 192},
      {"client blanks round comma", zt_client_flag_int, "ssl , restrict_domain", 192},
      {"client upper case", zt_client_flag_int, "SSL", 0},
      {"client twice", zt_client_flag_int, "ssl,ssl", 64},
      {"client empty and unknown item", zt_client_flag_int, "ssl,,bogus", 64},
      {"client quoted", zt_client_flag_int, "\"ssl\"", 0},
      {"client quoted comma stays in item", zt_client_flag_int, "\"ssl,restrict_domain\"", 0},
      {"client braced comma stays in item", zt_client_flag_int, "{ssl,x},restrict_domain",
       128},
      {"mode twice is one bit", zt_supervisor_mode_flag_int, "reject_submit,reject_submit", 1},
      {"mode all", zt_supervisor_mode_flag_int,
       "enforce_password,stop_activity,reject_submit", 7},
      {"job alias", zt_job_flag_int, "uninterruptable", 1},
      {"job alias and name", zt_job_flag_int, "uninterruptable,uninterruptible", 1},
      {"job alias with others", zt_job_flag_int, "grid,uninterruptable,expand", 0x25},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.toBits(text(c.in)), c.bits);
  }
}

// One name, a different bit in each vocabulary.
TEST(FlagTables, SharedNamesKeepTheirTablesBits) {
  struct Case {
    const char* name;
    int (*toBits)(const ZtString&);
    int bit;
  };
  const Case kCases[] = {
      {"ssl", zt_worker_flag_int, 0x20},
      {"ssl", zt_supervisor_flag_int, 0x40},
      {"ssl", zt_client_flag_int, 0x40},
      {"enforce_password", zt_supervisor_flag_int, 0x1},
      {"enforce_password", zt_supervisor_mode_flag_int, 0x4},
      {"remove_logs", zt_worker_flag_int, 0x8},
      {"remove_logs", zt_supervisor_flag_int, 0x10},
      {"rotate_logs", zt_worker_flag_int, 0x40},
      {"rotate_logs", zt_supervisor_flag_int, 0x200},
      {"auto_mount", zt_worker_flag_int, 0x4},
      {"auto_mount", zt_job_flag_int, 0x8},
      {"mail", zt_supervisor_language_flag_int, 0x10},
      {"mail", zt_supervisor_log_flag_int, 0x40},
      {"mail", zt_job_flag_int, 0x400},
      {"admin", zt_supelog_flag_int, 0x40},
      {"admin", zt_supervisor_log_flag_int, 0x20},
      {"admin", zt_permission_flag_int, 0x40000000},
      {"preempt", zt_supelog_flag_int, 0x20000},
      {"preempt", zt_permission_flag_int, 0x80},
      {"job", zt_supelog_flag_int, 0x8},
      {"job", zt_supervisor_log_flag_int, 0x1},
      {"job", zt_supervisor_manifest_flag_int, 0x1},
      {"callback", zt_supelog_flag_int, 0x800},
      {"callback", zt_supervisor_log_flag_int, 0x8},
      // A name of another vocabulary only is unknown here.
      {"grid", zt_worker_flag_int, 0},
      {"uninterruptable", zt_permission_flag_int, 0},
      {"lazy", zt_client_flag_int, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.bit));
    EXPECT_EQ(c.toBits(ZtString(c.name)), c.bit);
  }
}

// Validity is stricter than parsing. The empty text and a lone number are valid, even - or a
// number beyond 32 bits. So are known names or the alias, separated by commas, with blanks allowed
// after a comma and one optional trailing comma. After names, a nonzero number item is accepted.
// 0, -0, empty items, a blank item, wrong case, quotes and another vocabulary's name are all
// rejected.
TEST(FlagTables, JobFlagValidity) {
  struct Case {
    std::string in;
    bool valid;
  };
  const Case kCases[] = {
      {"", true},
      {"-", true},
      {"0", true},
      {"-5", true},
      {"8", true},
      {"99999999999999999999", true},
      {"grid", true},
      {"grid, expand", true},
      {"grid,", true},
      {"uninterruptable", true},
      {"uninterruptible,no_defaults", true},
      {"grid,8", true},
      {"grid,-5", true},
      {"grid,99999999999999999999", true},
      {"Grid", false},
      {"grid,bogus", false},
      {"grid,0", false},
      {"grid,-0", false},
      {"grid,,expand", false},
      {",", false},
      {"grid, ", false},
      {" ", false},
      {"+8", false},
      {"\"grid\"", false},
      {"ssl", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE("\"" + c.in + "\"");
    EXPECT_EQ(zt_job_flag_valid(text(c.in)), c.valid);
  }
}

}  // namespace

}  // namespace zt_flags_test
