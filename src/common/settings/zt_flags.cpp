/*
 * Converts each kind of flag set between its bits and comma-separated names, through one
 * ZtFlagTable per kind. Every table wraps a fixed array of rows, each a name, its bit and a third
 * field that is true only for the job table's second spelling. The public functions hold no logic
 * of their own: each forwards to its table's names(), bits() or, for jobs only, valid(), so a
 * table's row order fixes the order of names in the text its *_string function writes.
 */
#include "common/settings/zt_flags.h"

#include "common/settings/ZtFlagTable.h"

// The names are texts of configuration files and displays shared with the
// supervisor and workers: never rename a row, change its bit or reorder a
// table.  Several tables deliberately list rows out of bit order.
namespace {

using Row = ZtFlagTable::Row;

// No row holds 0x200000, so that bit never appears among the names written and no name can set it;
// for example, 0x200001 writes as "startup".
constexpr Row kSupelogRows[] = {
    {"startup", 0x1, false},      {"work", 0x2, false},      {"subjob", 0x4, false},
    {"job", 0x8, false},          {"host", 0x10, false},     {"log", 0x20, false},
    {"admin", 0x40, false},       {"command", 0x80, false},  {"query", 0x100, false},
    {"sync", 0x200, false},       {"queue", 0x400, false},   {"callback", 0x800, false},
    {"debug", 0x1000, false},     {"error", 0x2000, false},  {"warning", 0x4000, false},
    {"security", 0x8000, false},  {"auth", 0x10000, false},  {"preempt", 0x20000, false},
    {"memory", 0x40000, false},   {"web", 0x80000, false},   {"info", 0x100000, false},
    {"file", 0x400000, false},
};

// These names carry different bits from the same names in the supervisor table: enforce_password
// is 0x4 here and 0x1 there.
constexpr Row kSupervisorModeRows[] = {
    {"reject_submit", 0x1, false},
    {"stop_activity", 0x2, false},
    {"enforce_password", 0x4, false},
};

// Listed out of bit order, and names() follows the list: flags 0x3 write as "dynamic,dedicated"
// and 0x60 as "rotate_logs,ssl".
constexpr Row kWorkerRows[] = {
    {"dynamic", 0x2, false},          {"dedicated", 0x1, false},
    {"auto_mount", 0x4, false},       {"remove_logs", 0x8, false},
    {"load_profile", 0x10, false},    {"rotate_logs", 0x40, false},
    {"ssl", 0x20, false},             {"enable_winbind", 0x80, false},
    {"disable_quickboot", 0x100, false}, {"auto_remove", 0x200, false},
};

// Also out of bit order: running_monitor (0x800) follows heartbeat_monitor, and stub_optimize
// (0x400) precedes rotate_logs (0x200), so 0x804 writes "heartbeat_monitor,running_monitor".
constexpr Row kSupervisorRows[] = {
    {"enforce_password", 0x1, false},
    {"host_recontact", 0x2, false},
    {"heartbeat_monitor", 0x4, false},
    {"running_monitor", 0x800, false},
    {"clone_logs", 0x8, false},
    {"remove_logs", 0x10, false},
    {"master", 0x20, false},
    {"ssl", 0x40, false},
    {"multicast", 0x80, false},
    {"schedule", 0x100, false},
    {"stub_optimize", 0x400, false},
    {"rotate_logs", 0x200, false},
    {"retry_busy", 0x1000, false},
    {"ignore_duplicate_peer", 0x2000, false},
    {"enable_max_connections", 0x4000, false},
    {"enable_prediction", 0x8000, false},
    {"disable_submit_check", 0x10000, false},
    {"archive_jobs", 0x20000, false},
};

// Here "mail" is 0x10, while the log table gives it 0x40 and the job table 0x400; a name's bit
// depends on the pair used.
constexpr Row kSupervisorLanguageRows[] = {
    {"zeft", 0x1, false},  {"perl", 0x2, false},       {"python", 0x4, false},
    {"post", 0x8, false},  {"mail", 0x10, false},      {"dependency", 0x20, false},
    {"auto_wrangling", 0x40, false},
};

constexpr Row kSupervisorLogRows[] = {
    {"job", 0x1, false},   {"subjob", 0x2, false}, {"work", 0x4, false},
    {"callback", 0x8, false}, {"user", 0x10, false}, {"admin", 0x20, false},
    {"mail", 0x40, false},
};

// Its three names carry the same bits as the first three rows of the supervisor log table.
constexpr Row kSupervisorManifestRows[] = {
    {"job", 0x1, false},
    {"subjob", 0x2, false},
    {"work", 0x4, false},
};

// Only 0x40 and 0x80 are named, so flags 0x3 write as "0", the text for no named bit.
constexpr Row kClientRows[] = {
    {"ssl", 0x40, false},
    {"restrict_domain", 0x80, false},
};

constexpr Row kDatabaseRows[] = {
    {"lazy", 0x1, false},
    {"log_times", 0x2, false},
};

// Out of bit order from thrifty (0x40) through export_environment (0x10): flags 0x68 write
// "thrifty,expand,auto_mount".
constexpr Row kJobRows[] = {
    {"uninterruptible", 0x1, false},
    {"memory_hard_limit", 0x2, false},
    {"grid", 0x4, false},
    {"thrifty", 0x40, false},
    {"expand", 0x20, false},
    {"auto_mount", 0x8, false},
    {"export_environment", 0x10, false},
    {"host_list", 0x100, false},
    {"elite", 0x200, false},
    {"mail", 0x400, false},
    {"disable_windows_job_object", 0x800, false},
    {"disable_cpu_limit", 0x1000, false},
    {"disable_auto_complete", 0x2000, false},
    {"auto_wrangling", 0x4000, false},
    {"p_agenda", 0x8000, false},
    {"migrate_on_frame_retry", 0x10000, false},
    {"convert_path", 0x20000, false},
    {"enable_windows_job_object", 0x40000, false},
    {"no_defaults", 0x80000, false},
    // A second spelling of the first row: read, never written.
    {"uninterruptable", 0x1, true},
};

// reset (0x100000) sits between retry and requeue, and the bits 0x200000 to 0x4000000 and the top
// bit have no name, so those bits are left out of the names written.
constexpr Row kPermissionRows[] = {
    {"submit_job", 0x1, false},
    {"submit_callback", 0x2, false},
    {"submit_global_callback", 0x4, false},
    {"bump", 0x8, false},
    {"kill", 0x10, false},
    {"remove", 0x20, false},
    {"modify", 0x40, false},
    {"preempt", 0x80, false},
    {"block", 0x100, false},
    {"interrupt", 0x200, false},
    {"complete", 0x400, false},
    {"unblock", 0x800, false},
    {"suspend", 0x1000, false},
    {"resume", 0x2000, false},
    {"retry", 0x4000, false},
    {"reset", 0x100000, false},
    {"requeue", 0x8000, false},
    {"migrate", 0x10000, false},
    {"shove", 0x20000, false},
    {"fail", 0x40000, false},
    {"retire", 0x80000, false},
    {"lock_host", 0x8000000, false},
    {"sudo_admin", 0x10000000, false},
    {"impersonate", 0x20000000, false},
    {"admin", 0x40000000, false},
};

// Each table is built at compile time from its row array, so the functions below work even while
// other files are still being statically initialized.
constexpr ZtFlagTable kSupelog(kSupelogRows);
constexpr ZtFlagTable kSupervisorMode(kSupervisorModeRows);
constexpr ZtFlagTable kWorker(kWorkerRows);
constexpr ZtFlagTable kSupervisor(kSupervisorRows);
constexpr ZtFlagTable kSupervisorLanguage(kSupervisorLanguageRows);
constexpr ZtFlagTable kSupervisorLog(kSupervisorLogRows);
constexpr ZtFlagTable kSupervisorManifest(kSupervisorManifestRows);
constexpr ZtFlagTable kClient(kClientRows);
constexpr ZtFlagTable kDatabase(kDatabaseRows);
constexpr ZtFlagTable kJob(kJobRows);
constexpr ZtFlagTable kPermission(kPermissionRows);

}  // namespace

ZtString zt_supelog_flag_string(int flags) { return kSupelog.names(flags); }
int zt_supelog_flag_int(const ZtString& text) { return kSupelog.bits(text); }

// The verbosity pair reads and writes exactly as the supelog pair does, through the same table.
ZtString zt_supervisor_verbosity_string(int flags) { return kSupelog.names(flags); }
int zt_supervisor_verbosity_int(const ZtString& text) { return kSupelog.bits(text); }

ZtString zt_supervisor_mode_flag_string(int flags) { return kSupervisorMode.names(flags); }
int zt_supervisor_mode_flag_int(const ZtString& text) { return kSupervisorMode.bits(text); }

ZtString zt_worker_flag_string(int flags) { return kWorker.names(flags); }
int zt_worker_flag_int(const ZtString& text) { return kWorker.bits(text); }

ZtString zt_supervisor_flag_string(int flags) { return kSupervisor.names(flags); }
int zt_supervisor_flag_int(const ZtString& text) { return kSupervisor.bits(text); }

ZtString zt_supervisor_language_flag_string(int flags) {
  return kSupervisorLanguage.names(flags);
}
int zt_supervisor_language_flag_int(const ZtString& text) {
  return kSupervisorLanguage.bits(text);
}

ZtString zt_supervisor_log_flag_string(int flags) { return kSupervisorLog.names(flags); }
int zt_supervisor_log_flag_int(const ZtString& text) { return kSupervisorLog.bits(text); }

ZtString zt_supervisor_manifest_flag_string(int flags) {
  return kSupervisorManifest.names(flags);
}
int zt_supervisor_manifest_flag_int(const ZtString& text) {
  return kSupervisorManifest.bits(text);
}

ZtString zt_client_flag_string(int flags) { return kClient.names(flags); }
int zt_client_flag_int(const ZtString& text) { return kClient.bits(text); }

ZtString zt_database_flag_string(int flags) { return kDatabase.names(flags); }
int zt_database_flag_int(const ZtString& text) { return kDatabase.bits(text); }

ZtString zt_job_flag_string(int flags) { return kJob.names(flags); }
int zt_job_flag_int(const ZtString& text) { return kJob.bits(text); }
// Only the job vocabulary has a validity check.
bool zt_job_flag_valid(const ZtString& text) { return kJob.valid(text); }

ZtString zt_permission_flag_string(int flags) { return kPermission.names(flags); }
int zt_permission_flag_int(const ZtString& text) { return kPermission.bits(text); }
