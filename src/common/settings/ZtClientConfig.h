#ifndef ZT_CLIENT_CONFIG_H
#define ZT_CLIENT_CONFIG_H

#include "utils/base/ZtBase.h"
#include "utils/net/ZtHostname.h"
#include "utils/net/ZtHostnameList.h"
#include "utils/base/ZtString.h"

// The settings a client of the farm works with, merged once, at
// construction, from three sources in this order of precedence:
//
//   1. the environment: ZT_DIR (installation directory), ZT_SUPERVISOR
//      (supervisor hosts, separated by blanks or commas) and ZT_DOMAIN;
//      a variable set to the empty text counts as absent;
//   2. the flat configuration file of built-in default 301 ("/etc/zt.conf");
//      a missing or unreadable file is as an empty one;
//   3. the built-in defaults (zt_default_string, zt_default_int).
//
// Within the file "zt_domain" goes before "supervisor_domain", and the hosts
// of "zt_supervisor" follow those of "supervisor_host".  Number settings
// that are absent, not numeric or 0 take their default; values beyond 32
// bits are clamped.  Construction may change the process-wide installation
// directory (ZT_DIR at level 3, the key "zt_directory" at level 2) and
// reports nothing.  Type 75; not a record.
class ZtClientConfig : public ZtBase {
 public:
  ZtClientConfig();
  ZtClientConfig(const ZtClientConfig&) = delete;
  ZtClientConfig& operator=(const ZtClientConfig&) = delete;
  ~ZtClientConfig() override;

  int type() const override;  // 75

  // --- supervisor hosts
  // Sets zt_supervisor to text and appends one entry (the token as host
  // text, port 0, id -1) per token of text; blanks and commas separate
  // tokens, runs of them make no empty entries, nothing is deduplicated.
  void supervisor_hosts(const ZtString& text);
  ZtHostnameList& supervisor_hosts() { return m_hosts; }
  const ZtHostnameList& supervisor_hosts() const { return m_hosts; }
  // Takes host.  Appends it unless an entry has the same text form
  // (ZtHostname::value), in which case host is deleted.  Null does nothing.
  void add_supervisor_host(ZtHostname* host);

  // --- text settings
  const ZtString& zt_supervisor() const { return m_zt_supervisor; }
  const ZtString& zt_domain() const { return m_zt_domain; }
  const ZtString& zt_region() const { return m_zt_region; }
  const ZtString& supervisor_logpath() const { return m_supervisor_logpath; }
  const ZtString& worker_path_map() const { return m_worker_path_map; }
  const ZtString& worker_address() const { return m_worker_address; }
  const ZtString& worker_logmode() const { return m_worker_logmode; }
  const ZtString& worker_logpath() const { return m_worker_logpath; }
  const ZtString& worker_template_path() const { return m_worker_template_path; }
  const ZtString& client_priority() const { return m_client_priority; }
  const ZtString& client_p_agenda_priority() const { return m_client_p_agenda_priority; }
  const ZtString& client_cluster() const { return m_client_cluster; }
  const ZtString& client_drive_map() const { return m_client_drive_map; }
  const ZtString& client_path_map() const { return m_client_path_map; }
  const ZtString& client_restrictions() const { return m_client_restrictions; }
  const ZtString& client_mail_address() const { return m_client_mail_address; }
  const ZtString& client_host_domain() const { return m_client_host_domain; }
  const ZtString& client_account() const { return m_client_account; }
  // The client's job-log directory, or supervisor_logpath when it is empty.
  const ZtString& client_logpath() const;
  // The process-wide installation directory as it is now.
  ZtString zt_directory() const;

  // --- number settings
  int worker_port() const { return m_worker_port; }
  // The uid that must own the worker's end of every worker conversation
  // (ZT_WORKER_UID, which ztfarm gives its job processes); -1 when not
  // given: no check.
  long long worker_uid() const { return m_worker_uid; }
  int supervisor_port() const { return m_supervisor_port; }
  int supervisor_sub_port() const { return m_supervisor_sub_port; }
  int supervisor_http_port() const { return m_supervisor_http_port; }
  // Bits of the client flag table.
  int client_flags() const { return m_client_flags; }
  // Bits of the job flag table.
  int client_job_flags() const { return m_client_job_flags; }
  // Conversation time-out in milliseconds.
  int client_timeout() const { return m_client_timeout; }

  // Writes every setting, one "label: value" line each, to the debug
  // stream, whatever its verbosity mask.
  void display() const;

 private:
  ZtHostnameList m_hosts;
  ZtString m_zt_domain;
  ZtString m_zt_region;
  ZtString m_zt_supervisor;
  ZtString m_supervisor_logpath;
  ZtString m_worker_path_map;
  ZtString m_worker_logpath;
  ZtString m_client_logpath;
  ZtString m_worker_address;
  ZtString m_worker_template_path;
  ZtString m_worker_logmode;
  ZtString m_client_path_map;
  ZtString m_client_cluster;
  ZtString m_client_host_domain;
  ZtString m_client_account;
  ZtString m_client_restrictions;
  ZtString m_client_drive_map;
  ZtString m_client_priority;
  ZtString m_client_p_agenda_priority;
  ZtString m_client_mail_address;
  int m_worker_port = 0;
  long long m_worker_uid = -1;
  int m_supervisor_port = 0;
  int m_supervisor_sub_port = 0;
  int m_supervisor_http_port = 0;
  int m_client_flags = 0;
  int m_client_job_flags = 0;
  int m_client_timeout = 0;
};

#endif
