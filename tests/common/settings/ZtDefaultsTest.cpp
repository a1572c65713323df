/*
 * Checks the built-in defaults: text defaults by id, number defaults, the OEM variants, and the
 * warning for ids with no default. The fixture sends debug output to a file in a fresh folder, so
 * a test can read back exactly what was logged, and it resets the installation directory before
 * and after each test. Text defaults built from the installation directory follow
 * zt_default_set_ztdir(). A ZtDefaultsTesting object puts a test root in front of system paths for
 * as long as it lives.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/FilesTestFolder.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaults.h"
#include "common/settings/ZtDefaultsTesting.h"

// Apart from the other test files compiled in the same batch.
namespace zt_defaults_test {

namespace {

// Debug output goes to a file of a fresh folder; the installation directory
// starts from its built-in value.
class ZtDefaults : public testing::Test {
 protected:
  // Resetting first keeps a directory set by an earlier test from changing the text defaults
  // checked here.
  void SetUp() override {
    ZtDefaultsTesting::resetInstallationDirectory();
    zt_debug_filename(ZtString(debugPath().c_str()), 0);
  }
  // Swaps out the debug filename before the folder member is destroyed, and restores the built-in
  // directory for later tests that do not use this fixture.
  void TearDown() override {
    zt_debug_filename(ZtString(""), 0);
    ZtDefaultsTesting::resetInstallationDirectory();
  }
  std::string debugPath() const { return folder / "debug.log"; }
  std::string debugText() const { return FilesTestFolder::read(debugPath()); }

  FilesTestFolder folder;
};

// One expected text default: the id passed to zt_default_string() and the exact text it must
// return.
struct StringRow {
  int id;
  const char* text;
};

// Every text default of the built-in tables with the built-in directory.
const StringRow kStrings[] = {
    {0, "/Applications/brm/zeft"},
    {1, "/etc/zt.conf"},
    {3, "/"},
    {8, "/var/spool/zeft"},
    {9, "/var/spool/zeft/backup"},
    {12, "/var/log/manifestlog"},
    {13, "/var/log/supelog"},
    {16, "Internal"},
    {17, "cluster"},
    {19, "/etc/ztwrk.conf"},
    {20, "open"},
    {21, "enabled"},
    {30, "/var/spool/zeft/supe.jnl"},
    {32, "/tmp"},
    {33, "Internal"},
    {34, "none"},
    {35, "/var/run/supervisor.pid"},
    {37, "/etc/ztsslcert.pem"},
    {38, "/etc/ztsslkey.pem"},
    {47, "/Applications/brm/zeft/public"},
    {49, "/Applications/brm/zeft/html"},
    {55, "/var/spool/zeft/data"},
    {59, ""},
    {70, ""},
    {78, "/Applications/brm/zeft/callback"},
    {80, "localhost"},
    {101, "/etc/zt.conf"},
    {102, "/Applications/brm/zeft/sbin/proxy"},
    {103, "/var/spool/zeft/worker.jnl"},
    {104, "/"},
    {109, "proxy"},
    {111, "/var/spool/zeft"},
    {112, "/Applications/brm/zeft/types:/Applications/brm/jobtypes"},
    {114, "/var/log/workerlog"},
    {117, "remote"},
    {121, ""},
    {122, "/var/run/worker.pid"},
    {123, "local,supervisor"},
    {124, "/etc/ztsslcert.pem"},
    {125, "/etc/ztsslkey.pem"},
    {129, "zeftproxy"},
    {130, "\\"},
    {136, "/Applications/brm/zeft/flightCheck"},
    {201, "/src/api/perl/zt"},
    {301, "/etc/zt.conf"},
    {302, "/Applications/brm/zeft/types:/Applications/brm/jobtypes"},
    {304, "/tmp"},
    {401, "/etc/zt.conf"},
    {402, "/Applications/brm/zeft/types:/Applications/brm/jobtypes"},
    {403, "/Applications/brm/zeft/lib/gui/icons"},
    {404, "/Applications/brm/zeft/lib/gui/html"},
    {405, "/Applications/brm/zeft/docs"},
    {406, "/tmp"},
    {407, "/Applications/brm/zeft/lib/gui/pr"},
    {408, "/Applications/brm/zeft/lib/wizard"},
    {501, "/etc/zt.conf"},
    {502, "/tmp/mysql.sock"},
    {503, "127.0.0.1"},
    {505, "root"},
    {506, ""},
    {601, "/etc/zt.conf"},
    {605, "/Applications/brm/zeft/etc/job.mail"},
    {606, "/Applications/brm/zeft/etc/subjob.mail"},
    {607, "/Applications/brm/zeft/etc/work.mail"},
    {609, "/Applications/brm/zeft/etc/report.mail"},
    {611, "zeft"},
    {612, "/Applications/brm/zeft/etc/notification.mail"},
    {801, "/etc/zt.conf"},
};

// Known ids must not log anything, so the debug file is still empty after the whole table has been
// read.
TEST_F(ZtDefaults, EveryStringWithoutWarning) {
  for (const auto& r : kStrings) {
    SCOPED_TRACE(r.id);
    EXPECT_STREQ(zt_default_string(r.id).value(), r.text);
  }
  EXPECT_EQ(debugText(), "");
}

// Only the shape of id 202 is checked: exactly 64 characters, each a digit or a lowercase letter
// from a to f.
TEST_F(ZtDefaults, DigestIs64LowerCaseHexDigits) {
  ZtString d = zt_default_string(202);
  ASSERT_EQ(d.length(), 64);
  for (int i = 0; i < d.length(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(d.get(i))) || (d.get(i) >= 'a' && d.get(i) <= 'f'));
  }
}

// Ids such as 2 and 305, which only have a number default, warn just like ids out of range.
// Reading the file before each call and cutting that prefix off afterwards isolates the output of
// that one call, so a warning that is logged only once would fail here.
TEST_F(ZtDefaults, UnknownStringIdsWarnEachTime) {
  for (int id : {-1, 10, 1000, 2, 107, 305}) {
    SCOPED_TRACE(id);
    std::string before = debugText();
    EXPECT_EQ(zt_default_string(id).length(), 0);
    std::string line = debugText().substr(before.size());
    std::string warning = "WARNING: zt_default_string() unknown value[" + std::to_string(id) + "]\n";
    ASSERT_GE(line.size(), warning.size());
    // The warning ends the new output; anything before it is the time and process mark checked
    // below.
    EXPECT_EQ(line.substr(line.size() - warning.size()), warning);
    // The mark comes first: "[Mon D, YYYY H:MM:SS] host[pid]: ".
    EXPECT_EQ(line[0], '[');
    EXPECT_NE(line.find("[" + std::to_string(getpid()) + "]: WARNING"), std::string::npos);
  }
}

// The warning is written even at verbosity 0; the saved verbosity is put back right after the
// call.
TEST_F(ZtDefaults, UnknownStringIdWarnsWhateverTheVerbosity) {
  int saved = zt_debug_verb();
  zt_debug_verbosity(0);
  zt_default_string(10);
  zt_debug_verbosity(saved);
  EXPECT_NE(debugText().find("unknown value[10]"), std::string::npos);
}

// Traced through kSteps: /opt/z at level 3 sets the directory; level 2 and the equal level 3 are
// ignored; the empty text at level 9 is ignored; /opt/api at level 4 wins; level -1 is ignored. So
// a new directory takes effect only with a strictly higher level and non-empty text.
TEST_F(ZtDefaults, InstallationDirectoryLevels) {
  struct Step {
    const char* dir;
    int level;
    const char* expected;
  };
  const Step kSteps[] = {
      {"/opt/z", 3, "/opt/z"},      {"/opt/low", 2, "/opt/z"}, {"", 9, "/opt/z"},
      {"/opt/same", 3, "/opt/z"},   {"/opt/api", 4, "/opt/api"}, {"/opt/neg", -1, "/opt/api"},
  };
  EXPECT_STREQ(zt_default_get_ztdir().value(), "/Applications/brm/zeft");
  for (const auto& s : kSteps) {
    SCOPED_TRACE(std::string(s.dir) + " level " + std::to_string(s.level));
    zt_default_set_ztdir(s.dir, s.level);
    EXPECT_STREQ(zt_default_get_ztdir().value(), s.expected);
  }
}

// Derived paths are rebuilt from the directory. The second part of the types path sits in the
// directory's parent, so /opt/z gives /opt/jobtypes and /z gives /jobtypes.
TEST_F(ZtDefaults, DirectoryDefaultsFollowTheDirectory) {
  zt_default_set_ztdir("/opt/z", 3);
  EXPECT_STREQ(zt_default_string(47).value(), "/opt/z/public");
  EXPECT_STREQ(zt_default_string(112).value(), "/opt/z/types:/opt/jobtypes");
  EXPECT_STREQ(zt_default_string(612).value(), "/opt/z/etc/notification.mail");
  // The built-in value itself does not move.
  EXPECT_STREQ(zt_default_string(0).value(), "/Applications/brm/zeft");
  zt_default_set_ztdir("/z", 4);
  EXPECT_STREQ(zt_default_string(402).value(), "/z/types:/jobtypes");
}

// Every default built from the installation directory, after ZT_DIR's level
// has set it; every other text default stays as it is built in.
TEST_F(ZtDefaults, EveryDirectoryDefaultFollowsTheDirectory) {
  const StringRow kDerived[] = {
      {47, "/opt/z/public"},
      {49, "/opt/z/html"},
      {78, "/opt/z/callback"},
      {102, "/opt/z/sbin/proxy"},
      {112, "/opt/z/types:/opt/jobtypes"},
      {136, "/opt/z/flightCheck"},
      {302, "/opt/z/types:/opt/jobtypes"},
      {402, "/opt/z/types:/opt/jobtypes"},
      {403, "/opt/z/lib/gui/icons"},
      {404, "/opt/z/lib/gui/html"},
      {405, "/opt/z/docs"},
      {407, "/opt/z/lib/gui/pr"},
      {408, "/opt/z/lib/wizard"},
      {605, "/opt/z/etc/job.mail"},
      {606, "/opt/z/etc/subjob.mail"},
      {607, "/opt/z/etc/work.mail"},
      {609, "/opt/z/etc/report.mail"},
      {612, "/opt/z/etc/notification.mail"},
  };
  zt_default_set_ztdir("/opt/z", 3);
  for (const auto& r : kStrings) {
    SCOPED_TRACE(r.id);
    const char* expected = r.text;
    // An id not listed in kDerived keeps its built-in text; a listed id takes the derived text
    // instead.
    for (const auto& d : kDerived)
      if (d.id == r.id) expected = d.text;
    EXPECT_STREQ(zt_default_string(r.id).value(), expected);
  }
  EXPECT_EQ(debugText(), "");
}

// Plain TEST rather than the fixture, so debug output is not captured. Ids with no number default
// return 0, whether they are negative or only have a text default; id 56 shows that a default can
// itself be negative.
TEST(ZtDefaultInt, Table) {
  struct Row {
    int id;
    int value;
  };
  const Row kRows[] = {
      {2, 9999},     {4, 100},       {5, 256},       {6, 64},        {7, 1},
      {10, 50001},   {11, 127},      {15, 600},      {22, 127},      {23, 360},
      {24, 6150},    {25, 720},      {29, 8},        {31, 9999},     {36, 1200},
      {39, 8},       {40, 86400},    {41, 16},       {42, 45},       {43, 600},
      {44, 524288},  {46, 600},      {48, 44444},    {49, 50002},    {50, 524288},
      {52, 10},      {53, 5242880},  {54, 136314867}, {56, -4097},   {57, 16384},
      {58, -1},      {60, -1},       {71, 1},        {73, 1},        {74, 1},
      {75, 100},     {76, -1},       {77, 2},        {79, -1},       {81, 50005},
      {105, 500},    {106, 512},     {110, 1800},    {113, 50011},   {116, 43200},
      {118, 10},     {119, 12},      {120, 120},     {126, 32},      {127, 256},
      {128, 4},      {131, 524288},  {132, 30},      {133, 1},       {134, 30},
      {305, 8},      {306, 600000},  {504, 3306},    {507, 1},       {610, 144},
      {701, 50002},  {802, 3},       {803, 5},
      // Without a number default.
      {0, 0},        {1, 0},         {-5, 0},        {3, 0},         {107, 0},
      {804, 0},      {-4097, 0},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(zt_default_int(r.id), r.value);
  }
}

// The OEM text lookup is empty for every id whose built-in text is /etc/zt.conf. It changes id 17,
// keeps ids 19 and 80, and warns on unknown ids just as the plain lookup does. Its numbers differ
// for ids 22, 24, 54 and 107, while ids 10, 56 and 1 match zt_default_int().
TEST_F(ZtDefaults, OemVariants) {
  for (int id : {1, 101, 301, 401, 501, 601, 801}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zt_oem_default_string(id).length(), 0);
  }
  EXPECT_STREQ(zt_oem_default_string(17).value(), "priority");
  EXPECT_STREQ(zt_oem_default_string(19).value(), "/etc/ztwrk.conf");
  EXPECT_STREQ(zt_oem_default_string(80).value(), "localhost");
  EXPECT_EQ(debugText(), "");
  zt_oem_default_string(10);
  EXPECT_NE(debugText().find("unknown value[10]"), std::string::npos);

  struct Row {
    int id;
    int value;
  };
  const Row kInts[] = {{22, 16}, {24, 4630}, {54, -1}, {107, 1}, {10, 50001}, {56, -4097}, {1, 0}};
  for (const auto& r : kInts) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(zt_oem_default_int(r.id), r.value);
  }
}

// While the object lives, each built-in text starting with /etc/, /var/ or /tmp comes back with
// the root in front: /tmp under /tmp/t1 becomes /tmp/t1/tmp. Other texts are unchanged.
TEST_F(ZtDefaults, TestRootMovesEverySystemPath) {
  ZtDefaultsTesting outer("/tmp/t1");
  for (const auto& r : kStrings) {
    SCOPED_TRACE(r.id);
    std::string builtin = r.text;
    // rfind with start 0 can only match at the front, so each call is a prefix check; /tmp without
    // a slash also covers /tmp/mysql.sock.
    bool system = builtin.rfind("/etc/", 0) == 0 || builtin.rfind("/var/", 0) == 0 ||
                  builtin.rfind("/tmp", 0) == 0;
    std::string expected = system ? "/tmp/t1" + builtin : builtin;
    EXPECT_EQ(std::string(zt_default_string(r.id).value()), expected);
  }
  {
    // A nested root replaces the outer one; leaving its scope brings /tmp/t1 back, as the check
    // after the block shows.
    ZtDefaultsTesting inner("/x");
    EXPECT_STREQ(zt_default_string(304).value(), "/x/tmp");
    EXPECT_STREQ(ZtDefaultsTesting::root().value(), "/x");
  }
  EXPECT_STREQ(zt_default_string(304).value(), "/tmp/t1/tmp");
  EXPECT_EQ(zt_oem_default_string(301).length(), 0);
}

// Without the fixture: a root that is set and dropped at once must leave no root and the
// unprefixed path.
TEST(ZtDefaultsTestRoot, RestoredAfterwards) {
  { ZtDefaultsTesting root("/r"); }
  EXPECT_EQ(ZtDefaultsTesting::root().length(), 0);
  EXPECT_STREQ(zt_default_string(1).value(), "/etc/zt.conf");
}

}  // namespace

}  // namespace zt_defaults_test
