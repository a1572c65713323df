/*
 * Answers numbered built-in defaults from two id-sorted tables and keeps two pieces of
 * process-wide state that shape text answers: the installation directory with the level of its
 * source, and the test root that ZtDefaultsTesting swaps in and out. Paths below either are
 * assembled anew at each call from the state at that moment; the variant functions intercept a few
 * ids and otherwise defer to the plain tables.
 */
#include "common/settings/ZtDefaults.h"

#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/files/ZtPath.h"

// A 64-digit digest chosen at configuration time (CMake cache setting
// ZT_DEFAULT_DIGEST); nothing in the library reads it.
#ifndef ZT_DEFAULT_DIGEST
#error "ZT_DEFAULT_DIGEST must be defined by the build"
#endif

namespace {

// Serves as the text of default 0, the installation directory before any zt_default_set_ztdir
// call, and the value resetInstallationDirectory restores.
const char kBuiltinDir[] = "/Applications/brm/zeft";

// Decides how zt_default_string turns an entry's text into its answer; with installation directory
// "/opt/zt" a kBelowDir entry "/docs" answers "/opt/zt/docs".
enum Kind {
  kFixed,      // the text as it stands
  kSystem,     // an absolute system path; moved below the test root
  kBelowDir,   // installation directory + text
  kTypePath,   // the job-type search path
};

// findId needs the rows of kStrings and kInts in ascending id order with each id once, so a new
// row goes in its sorted place.
struct StringDefault {
  unsigned int id;
  Kind kind;
  const char* text;
};

// Sorted by id.
const StringDefault kStrings[] = {
    {0, kFixed, kBuiltinDir},
    {1, kSystem, "/etc/zt.conf"},
    {3, kFixed, "/"},
    {8, kSystem, "/var/spool/zeft"},
    {9, kSystem, "/var/spool/zeft/backup"},
    {12, kSystem, "/var/log/manifestlog"},
    {13, kSystem, "/var/log/supelog"},
    {16, kFixed, "Internal"},
    {17, kFixed, "cluster"},
    {19, kSystem, "/etc/ztwrk.conf"},
    {20, kFixed, "open"},
    {21, kFixed, "enabled"},
    {30, kSystem, "/var/spool/zeft/supe.jnl"},
    {32, kSystem, "/tmp"},
    {33, kFixed, "Internal"},
    {34, kFixed, "none"},
    {35, kSystem, "/var/run/supervisor.pid"},
    {37, kSystem, "/etc/ztsslcert.pem"},
    {38, kSystem, "/etc/ztsslkey.pem"},
    {47, kBelowDir, "/public"},
    {49, kBelowDir, "/html"},
    {55, kSystem, "/var/spool/zeft/data"},
    {59, kFixed, ""},
    {70, kFixed, ""},
    {78, kBelowDir, "/callback"},
    {80, kFixed, "localhost"},
    {101, kSystem, "/etc/zt.conf"},
    {102, kBelowDir, "/sbin/proxy"},
    {103, kSystem, "/var/spool/zeft/worker.jnl"},
    {104, kFixed, "/"},
    {109, kFixed, "proxy"},
    {111, kSystem, "/var/spool/zeft"},
    {112, kTypePath, ""},
    {114, kSystem, "/var/log/workerlog"},
    {117, kFixed, "remote"},
    {121, kFixed, ""},
    {122, kSystem, "/var/run/worker.pid"},
    {123, kFixed, "local,supervisor"},
    {124, kSystem, "/etc/ztsslcert.pem"},
    {125, kSystem, "/etc/ztsslkey.pem"},
    {129, kFixed, "zeftproxy"},
    {130, kFixed, "\\"},
    {136, kBelowDir, "/flightCheck"},
    {201, kFixed, "/src/api/perl/zt"},
    {202, kFixed, ZT_DEFAULT_DIGEST},
    {301, kSystem, "/etc/zt.conf"},
    {302, kTypePath, ""},
    {304, kSystem, "/tmp"},
    {401, kSystem, "/etc/zt.conf"},
    {402, kTypePath, ""},
    {403, kBelowDir, "/lib/gui/icons"},
    {404, kBelowDir, "/lib/gui/html"},
    {405, kBelowDir, "/docs"},
    {406, kSystem, "/tmp"},
    {407, kBelowDir, "/lib/gui/pr"},
    {408, kBelowDir, "/lib/wizard"},
    {501, kSystem, "/etc/zt.conf"},
    {502, kSystem, "/tmp/mysql.sock"},
    {503, kFixed, "127.0.0.1"},
    {505, kFixed, "root"},
    {506, kFixed, ""},
    {601, kSystem, "/etc/zt.conf"},
    {605, kBelowDir, "/etc/job.mail"},
    {606, kBelowDir, "/etc/subjob.mail"},
    {607, kBelowDir, "/etc/work.mail"},
    {609, kBelowDir, "/etc/report.mail"},
    {611, kFixed, "zeft"},
    {612, kBelowDir, "/etc/notification.mail"},
    {801, kSystem, "/etc/zt.conf"},
};

struct IntDefault {
  unsigned int id;
  int value;
};

// Sorted by id; every other id is 0.
const IntDefault kInts[] = {
    {2, 9999},     {4, 100},       {5, 256},        {6, 64},
    {7, 1},        {10, 50001},    {11, 127},       {15, 600},
    {22, 127},     {23, 360},      {24, 6150},      {25, 720},
    {29, 8},       {31, 9999},     {36, 1200},      {39, 8},
    {40, 86400},   {41, 16},       {42, 45},        {43, 600},
    {44, 0x80000}, {46, 600},      {48, 44444},     {49, 50002},
    {50, 0x80000}, {52, 10},       {53, 0x500000},  {54, 0x81ffff3},
    {56, -4097},   {57, 0x4000},   {58, -1},        {60, -1},
    {71, 1},       {73, 1},        {74, 1},         {75, 100},
    {76, -1},      {77, 2},        {79, -1},        {81, 50005},
    {105, 500},    {106, 512},     {110, 1800},     {113, 50011},
    {116, 43200},  {118, 10},      {119, 12},       {120, 120},
    {126, 32},     {127, 256},     {128, 4},        {131, 0x80000},
    {132, 30},     {133, 1},       {134, 30},       {305, 8},
    {306, 600000}, {504, 3306},    {507, 1},        {610, 144},
    {701, 50002},  {802, 3},       {803, 5},
};

// Process-wide installation directory and the priority of its value.  Built
// on first use so that static initialisers elsewhere may already call in.
struct InstallationDirectory {
  // Level 0 ranks below every level callers pass, so the first non-empty directory set at level 1
  // or more replaces this value.
  ZtString dir{kBuiltinDir};
  unsigned char level = 0;
};

// A function-local static is built on its first call from any translation unit, so callers during
// static initialisation never meet an unconstructed string.
InstallationDirectory& installation() {
  static InstallationDirectory d;
  return d;
}

ZtString& testRoot() {
  static ZtString root;
  return root;
}

// Each pass halves [lo, hi); an absent id such as 14 in kStrings ends with lo equal to hi and
// yields null.
template <typename T, size_t N>
const T* findId(const T (&table)[N], unsigned int id) {
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (table[mid].id == id) return &table[mid];
    if (table[mid].id < id) lo = mid + 1; else hi = mid;
  }
  return nullptr;
}

// The ids whose kStrings entry is kSystem "/etc/zt.conf"; zt_oem_default_string answers these
// before the table, so the test root never reaches them.
bool isEtcZtConf(int id) {
  switch (id) {
    case 1: case 101: case 301: case 401: case 501: case 601: case 801:
      return true;
    default:
      return false;
  }
}

}  // namespace

ZtString zt_default_string(int id) {
  const StringDefault* d = findId(kStrings, static_cast<unsigned int>(id));
  if (d == nullptr) {
    ZtDebug& out = zt_debug_obj();
    out.lock();
    out.mark() << "WARNING: zt_default_string() unknown value[" << id << "]\n";
    out.unlock();
    return ZtString();
  }
  // The directory and the test root are read at this moment, so a later zt_default_set_ztdir or
  // ZtDefaultsTesting object changes later answers only.
  switch (d->kind) {
    case kSystem:
      return testRoot() + d->text;
    case kBelowDir:
      return installation().dir + d->text;
    case kTypePath: {
      const ZtString& dir = installation().dir;
      return dir + "/types:" + ZtPath::chomp(dir) + "jobtypes";
    }
    case kFixed:
      break;
  }
  return ZtString(d->text);
}

int zt_default_int(int id) {
  const IntDefault* d = findId(kInts, static_cast<unsigned int>(id));
  // An id absent from kInts and one whose row holds 0 give the same answer.
  return d == nullptr ? 0 : d->value;
}

ZtString zt_oem_default_string(int id) {
  if (isEtcZtConf(id)) return ZtString("");
  if (id == 17) return ZtString("priority");
  return zt_default_string(id);
}

// Id 107 has no row in kInts, so it is 0 through zt_default_int and 1 only here.
int zt_oem_default_int(int id) {
  switch (id) {
    case 22: return 16;
    case 24: return 4630;
    case 54: return -1;
    case 107: return 1;
    default: return zt_default_int(id);
  }
}

ZtString zt_default_get_ztdir() { return installation().dir; }

void zt_default_set_ztdir(const ZtString& dir, int level) {
  InstallationDirectory& d = installation();
  // The comparison is strict: once a directory is stored at level 3, another level-3 call is
  // ignored and only level 4 or more replaces it; a level of 0 or below never takes effect.
  if (dir.length() == 0 || level <= d.level) return;
  d.dir = dir;
  // Levels in use are 2 to 4; a level beyond the stored width is kept at
  // the top so that nothing later can undercut it.
  d.level = level > 255 ? 255 : static_cast<unsigned char>(level);
}

// The current root is copied into m_previous before being overwritten, so destroying objects in
// reverse order of creation unwinds nested roots one by one.
ZtDefaultsTesting::ZtDefaultsTesting(const ZtString& root) : m_previous(testRoot()) {
  testRoot() = root;
}

ZtDefaultsTesting::~ZtDefaultsTesting() { testRoot() = m_previous; }

ZtString ZtDefaultsTesting::root() { return testRoot(); }

// The test root is left as it is; after this, a set at any level of 1 or more takes effect again.
void ZtDefaultsTesting::resetInstallationDirectory() {
  installation().dir = ZtString(kBuiltinDir);
  installation().level = 0;
}
