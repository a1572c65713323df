/*
 * Builds the client's settings once, in the constructor, from three layers: environment variables
 * where the code reads them, then the configuration file, then built-in defaults fetched by id.
 * ZT_DIR goes to the defaults module before the configuration file's name is fetched from it, and
 * the file's own zt_directory follows once the file is open. Supervisor host texts are split on
 * spaces and commas into hostname records appended to m_hosts. display writes the settings to the
 * shared debug stream while holding its lock.
 */
#include "common/settings/ZtClientConfig.h"

#include "utils/config/ZtConfig.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaults.h"
#include "utils/net/ZtEnv.h"
#include "common/settings/zt_flags.h"

namespace {

// Ids of the built-in defaults this configuration falls back on.
enum {
  kSupervisorLogpath = 8,
  kSupervisorPort = 10,
  kSupervisorHttpPort = 48,
  kSupervisorSubPort = 49,
  kWorkerLogpath = 111,
  kWorkerTemplatePath = 112,
  kWorkerPort = 113,
  kWorkerLogmode = 117,
  kConfigFile = 301,
  kClientJobFlags = 305,
  kClientTimeout = 306,
};

// The file's value of key, or the built-in text when it is empty.
ZtString textOr(const ZtConfig& file, const char* key, int id) {
  const ZtString& v = file.option(key);
  return v.length() > 0 ? v : zt_default_string(id);
}

// The file's number under key, or the built-in number when the key is
// absent, not numeric or 0.  The conversion reads in 64 bits and clamps,
// so an oversized text never overflows.
int numberOr(const ZtConfig& file, const char* key, int id) {
  // Negative numbers are kept and only 0 falls back, so a file line setting client_timeout to 0
  // still yields zt_default_int(kClientTimeout).
  int v = file.option(key).integervalue();
  return v != 0 ? v : zt_default_int(id);
}

}  // namespace

ZtClientConfig::ZtClientConfig() {
  ZtEnv env;
  env.setToEnv();
  const ZtString envDir = env.value("ZT_DIR");
  const ZtString envSupervisor = env.value("ZT_SUPERVISOR");
  const ZtString envDomain = env.value("ZT_DOMAIN");

  // Runs before the configuration file's name is fetched from the defaults; the file's
  // zt_directory is passed afterwards, with 2 instead of 3.
  zt_default_set_ztdir(envDir, 3);
  const ZtConfig file(zt_default_string(kConfigFile));
  zt_default_set_ztdir(file.option("zt_directory"), 2);

  // ZT_SUPERVISOR wins outright; otherwise both file keys are parsed when zt_supervisor is set,
  // and hosts accumulate: supervisor_host "a" and zt_supervisor "b,c" give hosts a, b, c while
  // m_zt_supervisor keeps "b,c".
  if (envSupervisor.length() > 0) {
    supervisor_hosts(envSupervisor);
  } else {
    supervisor_hosts(file.option("supervisor_host"));
    if (file.option("zt_supervisor").length() > 0) supervisor_hosts(file.option("zt_supervisor"));
  }

  // Same layering as the supervisor: ZT_DOMAIN, else a non-empty zt_domain, else
  // supervisor_domain; zt_region has no environment source and is set only when non-empty.
  if (envDomain.length() > 0) {
    m_zt_domain = envDomain;
  } else {
    m_zt_domain = file.option("supervisor_domain");
    if (file.option("zt_domain").length() > 0) m_zt_domain = file.option("zt_domain");
  }
  if (file.option("zt_region").length() > 0) m_zt_region = file.option("zt_region");

  m_supervisor_logpath = textOr(file, "supervisor_logpath", kSupervisorLogpath);
  // worker_address, worker_path_map and client_logpath have no built-in fallback; an empty
  // client_logpath makes client_logpath() answer the supervisor log path.
  m_worker_address = file.option("worker_address");
  m_worker_template_path = textOr(file, "worker_template_path", kWorkerTemplatePath);
  m_worker_path_map = file.option("worker_path_map");
  m_worker_logpath = textOr(file, "worker_logpath", kWorkerLogpath);
  m_client_logpath = file.option("client_logpath");
  m_worker_logmode = textOr(file, "worker_logmode", kWorkerLogmode);

  m_client_timeout = numberOr(file, "client_timeout", kClientTimeout);
  m_worker_port = numberOr(file, "worker_port", kWorkerPort);
  // A job process's worker as the farm that started it gives it: its
  // address and port, and the account its sockets must be owned by.
  const ZtString envWorker = env.value("ZT_WORKER_ADDRESS");
  const int envWorkerPort = env.value("ZT_WORKER_PORT").integervalue();
  const ZtString envWorkerUid = env.value("ZT_WORKER_UID");
  if (envWorker.length() > 0) m_worker_address = envWorker;
  // Only ports 1 to 65535 replace the file's value: ZT_WORKER_PORT unset, 0 or 70000 leaves
  // worker_port as read above.
  if (envWorkerPort > 0 && envWorkerPort < 65536) m_worker_port = envWorkerPort;
  if (envWorkerUid.length() > 0) {
    // Anything but a plain uid is an owner no socket has: nothing is sent.
    const std::string text = envWorkerUid.str();
    // Ten digits at most, so stoll cannot overflow, and the empty text was excluded above; "1000"
    // gives 1000, while "-1", "+5" or "abc" give 1099511627776.
    const bool digits = text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos;
    m_worker_uid = digits ? std::stoll(text) : 1LL << 40;
  }
  m_supervisor_port = numberOr(file, "supervisor_port", kSupervisorPort);
  m_supervisor_sub_port = numberOr(file, "supervisor_sub_port", kSupervisorSubPort);
  m_supervisor_http_port = numberOr(file, "supervisor_http_port", kSupervisorHttpPort);

  m_client_mail_address = file.option("client_mail_address");
  m_client_account = file.option("client_account");
  m_client_host_domain = file.option("client_host_domain");
  m_client_priority = file.option("client_priority");
  m_client_p_agenda_priority = file.option("client_p_agenda_priority");
  m_client_cluster = file.option("client_cluster");
  m_client_restrictions = file.option("client_restrictions");
  m_client_drive_map = file.option("client_drive_map");
  m_client_path_map = file.option("client_path_map");

  // exists() separates a present but empty client_job_flags, which is still parsed, from an absent
  // one, which takes the built-in flags.
  m_client_job_flags = file.exists("client_job_flags")
                           ? zt_job_flag_int(file.option("client_job_flags"))
                           : zt_default_int(kClientJobFlags);
  m_client_flags = zt_client_flag_int(file.option("client_flags"));
}

ZtClientConfig::~ZtClientConfig() = default;

int ZtClientConfig::type() const { return 75; }

void ZtClientConfig::supervisor_hosts(const ZtString& text) {
  ZtString list(text);  // text may be this configuration's own field
  // m_hosts is not cleared, so each call adds to the hosts already listed, with no duplicate
  // check.
  m_zt_supervisor = list;
  ZtString token;
  // Runs one past the end with a virtual space so the last token is flushed; "a, b" yields a and
  // b, and the empty token between ',' and ' ' is skipped.
  for (int i = 0, n = list.length(); i <= n; ++i) {
    char c = i < n ? list.get(i) : ' ';
    if (c != ' ' && c != ',') {
      token.append(c);
      continue;
    }
    if (token.length() > 0) m_hosts.push(std::make_unique<ZtHostname>(token, 0, -1));
    token.clear();
  }
}

// Owns host from here on: it is either pushed into m_hosts or deleted when a host with an equal
// value is already listed; a null host is ignored.
void ZtClientConfig::add_supervisor_host(ZtHostname* host) {
  if (!host) return;
  const ZtString text = host->value();
  for (int i = 0; i < m_hosts.length(); ++i) {
    const ZtHostname* h = m_hosts.get(i);
    if (h && h->value() == text) {
      delete host;
      return;
    }
  }
  m_hosts.push(host);
}

const ZtString& ZtClientConfig::client_logpath() const {
  return m_client_logpath.length() > 0 ? m_client_logpath : m_supervisor_logpath;
}

ZtString ZtClientConfig::zt_directory() const { return zt_default_get_ztdir(); }

void ZtClientConfig::display() const {
  ZtDebug& d = zt_debug_obj();
  d.lock();
  d << "zt_supervisor(s) total: " << m_hosts.length() << "\n";
  for (int i = 0; i < m_hosts.length(); ++i)
    if (const ZtHostname* h = m_hosts.get(i)) d << "zt_supervisor: " << h->value() << "\n";
  d << "zt_domain: " << m_zt_domain << "\n";
  d << "zt_region: " << m_zt_region << "\n";
  d << "supervisor_port: " << m_supervisor_port << "\n";
  d << "supervisor_sub_port: " << m_supervisor_sub_port << "\n";
  d << "supervisor_logpath: " << m_supervisor_logpath << "\n";
  d << "worker_address: " << m_worker_address << "\n";
  d << "worker_logmode: " << m_worker_logmode << "\n";
  d << "worker_logpath: " << m_worker_logpath << "\n";
  d << "worker_template_path: " << m_worker_template_path << "\n";
  d << "worker_path_map: " << m_worker_path_map << "\n";
  d << "worker_port: " << m_worker_port << "\n";
  // Printed raw, so an empty client log path shows empty here rather than the supervisor path that
  // client_logpath() returns.
  d << "client_logpath: " << m_client_logpath << "\n";
  d << "client_path_map: " << m_client_path_map << "\n";
  d << "client_cluster: " << m_client_cluster << "\n";
  d << "client_host_domain: " << m_client_host_domain << "\n";
  d << "client_account: " << m_client_account << "\n";
  d << "client_restrictions: " << m_client_restrictions << "\n";
  d << "client_drive_map: " << m_client_drive_map << "\n";
  d << "client_mail_address: " << m_client_mail_address << "\n";
  d << "client_priority: " << m_client_priority << "\n";
  d << "client_p_agenda_priority: " << m_client_p_agenda_priority << "\n";
  d << "client_flags: " << m_client_flags << "\n";
  d << "client_job_flags: " << m_client_job_flags << "\n";
  d << "client_timeout: " << m_client_timeout << "\n";
  d.unlock();
}
