// Configuration calls: running configurations over the network, the local
// configuration file, job types, and the flag and enumeration converters.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "common/job/ZtJobConfig.h"
#include "common/settings/ZtDefaults.h"
#include "common/settings/ZtEnumWords.h"
#include "common/settings/zt_flags.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/record/ZtStringList.h"

namespace {

// Shared by the supervisor and worker fetches: failure line, error rule, blank check, and a type
// check for configuration content.
const ZtApiCall kConfig(ZT_MSG_CONFIG, ZT_API_FAILURE_LINE,
                        ZT_API_ERROR_RULE | ZT_API_BLANK_CHECK | ZT_API_TYPE_CHECK,
                        ZT_API_CONFIG, ZtType::Config);
// Silent, with the error and refusal rules but no content checks, so any other reply gives 1.
const ZtApiCall kSendWorkerConfig(ZT_MSG_SEND_WORKER_CONFIG, ZT_API_SILENT,
                                  ZT_API_ERROR_RULE | ZT_API_REFUSAL_RULE);

unsigned char fetchConfig(const ZtApiCall& call, ZtConfig& config) {
  ZtMessage reply;
  if (!zt_api_exchange(call, reply)) return 0;
  const ZtConfig* received = reply.contentAs<ZtConfig>();
  // config is only assigned after a successful exchange with configuration content, so a failure
  // leaves it as it was.
  if (received == nullptr) return 0;
  config = *received;
  return 1;
}

}  // namespace

unsigned char ztsupervisorconfig(ZtConfig& config) { return fetchConfig(kConfig, config); }

unsigned char ztworkerconfig(const ZtString& host, ZtConfig& config) {
  // A copy of the shared call, addressed to host, so kConfig itself is never changed.
  ZtApiCall call = kConfig.to(host);
  call.peer = ZT_API_WORKER;
  return fetchConfig(call, config);
}

unsigned char ztsendworkerconfig(ZtConfigHash& configs) {
  ZtMessage reply;
  return zt_api_exchange(kSendWorkerConfig.lend(&configs), reply);
}

// --- the local configuration file

unsigned char ztlocalconfig(ZtConfig& config) {
  config.load(zt_default_string(101));
  return 1;
}

namespace {

// Loops because write may store only part of the buffer; EINTR is retried, while a 0 or another
// error stops with false so the loop cannot spin.
bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Replaces the file at path by text as one step: the text goes to a new
// file in the same folder, reaches the disk, and is renamed over the old
// file, so that a failure at any point leaves the old file whole.  The new
// file keeps the old one's permission bits (0644 for a new file).
bool replaceFile(const ZtString& path, const ZtString& text) {
  std::string target(path.value(), static_cast<size_t>(path.length()));
  size_t slash = target.rfind('/');
  // The folder keeps its trailing slash: "/etc/zt.conf" gives "/etc/" and the temporary
  // "/etc/.zt.conf.XXXXXX"; "zt.conf" gives "." and "./.zt.conf.XXXXXX".
  std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp = (slash == std::string::npos ? std::string("./") : folder) + ".zt.conf.XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  // mkostemp fills in the six X's, creates the file exclusively, and opens it close-on-exec.
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old;
  // Masks with 07777 to keep the permission, set-id and sticky bits; if the old file cannot be
  // stat'ed, 0644 is used.
  mode_t mode = stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  // The permissions are set, the text written, and fsync waits for the disk, all before the
  // rename, so the name never points at a partial file.
  bool ok = fchmod(fd, mode) == 0 &&
            writeAll(fd, text.value(), static_cast<size_t>(text.length())) && fsync(fd) == 0;
  // A failing close also counts as failure, since it can report a write that did not land.
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), target.c_str()) != 0) ok = false;
  if (!ok) {
    // The temporary is removed on every failure path; the target has not been touched.
    unlink(name.data());
    return false;
  }
  // Syncs the folder so the rename itself lasts; this step's failure is ignored because the new
  // file is already in place.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

unsigned char ztlocalupdateconfig(ZtConfig& config) {
  ZtString path = zt_default_string(301);
  ZtString text;
  // The new text comes from config.loadtemplate with the path; when that fails, nothing is
  // written.
  if (!config.loadtemplate(path, text)) return 0;
  return replaceFile(path, text) ? 1 : 0;
}

// --- job types

ZtString ztjobconfig(const ZtString& jobtype, const ZtString& key, unsigned char resolve) {
  ZtJobConfig config(jobtype);
  return config.option(key, resolve);
}

unsigned char ztjobtypeavailable(ZtString dir, ZtStringList& types) {
  ZtJobConfig::available(dir, types);
  return static_cast<unsigned char>(types.length() & 0xff);
}

// --- converters

namespace {

// One configuration key with its two converters: bits to names, and names to bits.
struct FlagTable {
  const char* key;
  ZtString (*names)(int);
  int (*bits)(const ZtString&);
};

// Keys are compared exactly, in this order.
const FlagTable kFlagTables[] = {
    {"supervisor_flags", zt_supervisor_flag_string, zt_supervisor_flag_int},
    {"supervisor_language_flags", zt_supervisor_language_flag_string,
     zt_supervisor_language_flag_int},
    {"supervisor_log_flags", zt_supervisor_log_flag_string, zt_supervisor_log_flag_int},
    {"supelog_flags", zt_supelog_flag_string, zt_supelog_flag_int},
    {"supervisor_manifest_flags", zt_supervisor_manifest_flag_string,
     zt_supervisor_manifest_flag_int},
    {"supervisor_job_flags", zt_job_flag_string, zt_job_flag_int},
    {"client_job_flags", zt_job_flag_string, zt_job_flag_int},
    {"job_flags", zt_job_flag_string, zt_job_flag_int},
    {"supervisor_mode_flags", zt_supervisor_mode_flag_string, zt_supervisor_mode_flag_int},
    {"worker_flags", zt_worker_flag_string, zt_worker_flag_int},
    {"client_flags", zt_client_flag_string, zt_client_flag_int},
    {"database_flags", zt_database_flag_string, zt_database_flag_int},
    {"permission_flags", zt_permission_flag_string, zt_permission_flag_int},
    {"supervisor_default_security", zt_permission_flag_string, zt_permission_flag_int},
    {"supervisor_default_group_security", zt_permission_flag_string, zt_permission_flag_int},
    {"supervisor_verbosity", zt_supelog_flag_string, zt_supelog_flag_int},
};

// An optional leading minus sign, otherwise digits only; "-" is one (0),
// the empty text is not.
bool integerText(const ZtString& text) {
  // "-12" and "7" pass; "1-2", "+3" and "" fail; a lone "-" passes.
  int n = text.length();
  if (n == 0) return false;
  const char* p = text.value();
  for (int i = 0; i < n; ++i) {
    if (i == 0 && p[i] == '-') continue;
    if (p[i] < '0' || p[i] > '9') return false;
  }
  return true;
}

int integerOf(const ZtString& text) {
  // A lone "-" is read as 0 here instead of by integervalue.
  return text.length() == 1 && text.value()[0] == '-' ? 0 : text.integervalue();
}

}  // namespace

ZtString zt_flags_to_string_or_integer(const ZtString& key, const ZtString& value) {
  // The first exact key match decides: an integer value becomes names, and any other text is
  // parsed into bits and printed in decimal. A key not in the table gives empty text.
  for (const auto& t : kFlagTables) {
    if (!(key == ZtString(t.key))) continue;
    if (integerText(value)) return t.names(integerOf(value));
    return ZtString(t.bits(value));
  }
  return ZtString();
}

ZtString zt_conf_param_to_string_or_integer(const ZtString& key, const ZtString& value) {
  // Flag keys go to the table converter, which answers empty text for a flag key that it does not
  // list.
  if (key.find(ZtString("_flags")) || key == ZtString("supervisor_default_security") ||
      key == ZtString("supervisor_default_group_security") ||
      key == ZtString("supervisor_verbosity"))
    return zt_flags_to_string_or_integer(key, value);
  if (key == ZtString("supervisor_preempt_policy") ||
      key == ZtString("supervisor_smart_share_preempt_policy")) {
    // The same integer-or-name choice for the preemption policy enum; the integer is cast to the
    // enum unchecked.
    if (integerText(value))
      return zt_preempt_policy_string(static_cast<ZtPreemptPolicy>(integerOf(value)));
    return ZtString(zt_preempt_policy_int(value));
  }
  if (key == ZtString("supervisor_smart_share_mode")) {
    if (integerText(value))
      return zt_smart_share_mode_string(static_cast<ZtSmartShareMode>(integerOf(value)));
    return ZtString(zt_smart_share_mode_int(value));
  }
  // Keys that have no converter are shown unchanged.
  return value;
}

int zt_cmp_strings(const ZtString* a, const ZtString* b) {
  int c = a->cmp(*b);
  // Reduces cmp's answer to -1, 0 or 1 for the sort.
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

void ztdisplayconfig(const ZtConfig& config) {
  ZtStringList names = config.optionlist();
  // Sorted by name, so the listing order does not depend on the configuration's own order.
  names.sort(zt_cmp_strings);
  std::printf("items: %d\n", names.length());
  for (int i = 0; i < names.length(); ++i) {
    const ZtString* name = names.get(i);
    if (name == nullptr) continue;
    const ZtString& value = config.option(*name);
    // The index is the position in the sorted list, so a skipped null entry leaves a gap in the
    // numbering.
    std::string line = std::to_string(i) + ": " + std::string(name->value(), name->length()) +
                       "=" + std::string(value.value(), value.length());
    ZtString shown = zt_conf_param_to_string_or_integer(*name, value);
    // The converted form is added only when it differs, as in "3: key=value (shown)"; a key with
    // no converter shows its value only once.
    if (shown != value) line += " (" + std::string(shown.value(), shown.length()) + ")";
    line += "\n";
    // The line is written with its explicit length, and stdout is flushed after each line.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
}
