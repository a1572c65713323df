#ifndef ZT_JOB_CONFIG_H
#define ZT_JOB_CONFIG_H

#include "utils/base/ZtBase.h"
#include "utils/base/ZtString.h"
#include "utils/config/ZtConfig.h"
#include "utils/record/ZtStringList.h"

// One job type, read from its "job.conf" (type 76; not a record).
//
// A job type is a directory named exactly like the type (byte for byte,
// case counts) in one of the directories of the type search path, holding
// a flat key = value file "job.conf".  The constructors find the first such
// directory in path order, read its job.conf and decide whether the type
// is valid for this library: the file was read, its
// "minimum_zeft_version" is not above 6.10 and its "required_zeft_version"
// is 6.10, both compared in single precision when they are number texts
// (so "6.1" and "6.100" pass; a text that is no number, "6.1.2", has no
// effect).  Path settings come rooted at the type directory (see
// zt_job_config_resolve_path).
//
// A type name that could leave the type directories (empty, ".", "..",
// or holding "/") is never found.
//
// Nothing is reported: a type that cannot be found or read, or that fails
// a version test, is not valid, and the caller tests valid().  Everything
// is read at construction; there is no searching again.
class ZtJobConfig : public ZtBase {
 public:
  // Searches the default path: $ZTPATH, the client configuration's
  // worker_template_path, then the built-in defaults 302 and 112, joined
  // by ":".  The environment and the client configuration are read now.
  explicit ZtJobConfig(const ZtString& type);
  // Searches path as given (directories separated by ":"); "" searches
  // nothing.
  ZtJobConfig(const ZtString& type, const ZtString& path);
  ZtJobConfig(const ZtJobConfig&) = delete;
  ZtJobConfig& operator=(const ZtJobConfig&) = delete;
  ~ZtJobConfig() override;

  int type() const override;  // 76

  bool valid() const { return m_valid; }
  // The type name given to the constructor.
  const ZtString& typeName() const { return m_type; }
  // The search path.
  const ZtString& path() const { return m_path; }
  // The library's installation directory (zt_default_get_ztdir).
  ZtString zt_dir() const;

  // A copy of the job.conf option of that name, empty when the file has
  // none or was not read.  With resolve not 0, a found type's value is
  // rooted at the type directory (an absent key then gives the directory
  // and "/"); a type that was not found answers the value as it is.
  ZtString option(const ZtString& key, unsigned char resolve) const;

  // The settings of job.conf.  Those marked "rooted" are rooted at the type
  // directory even when the key is absent (the directory and "/").  Each
  // module's binding and library come from the keys ending in "_osx" when
  // that binding is not empty, else both from the keys without it.
  const ZtString& version() const { return m_version; }
  const ZtString& minimum_zeft_version() const { return m_minimum_zeft_version; }
  const ZtString& required_zeft_version() const { return m_required_zeft_version; }
  const ZtString& detail() const { return m_detail; }
  const ZtString& short_detail() const { return m_short_detail; }
  const ZtString& gui_icon() const { return m_gui_icon; }                  // rooted
  const ZtString& callback_library() const { return m_callback_library; }  // rooted
  const ZtString& gui_submit_binding() const { return m_gui_submit_binding; }
  const ZtString& gui_submit_library() const { return m_gui_submit_library; }  // rooted
  const ZtString& gui_job_display_binding() const { return m_gui_job_display_binding; }
  const ZtString& gui_job_display_library() const { return m_gui_job_display_library; }  // rooted
  const ZtString& gui_subjob_display_binding() const { return m_gui_subjob_display_binding; }
  const ZtString& gui_subjob_display_library() const {  // rooted
    return m_gui_subjob_display_library;
  }
  const ZtString& execute_binding() const { return m_execute_binding; }
  const ZtString& execute_library() const { return m_execute_library; }  // rooted

  // Defaults for the jobs of the type, as the texts the file gives.
  const ZtString& job_priority() const { return m_job_priority; }
  const ZtString& job_cluster() const { return m_job_cluster; }
  const ZtString& job_requirements() const { return m_job_requirements; }
  const ZtString& job_restrictions() const { return m_job_restrictions; }
  const ZtString& job_reservations() const { return m_job_reservations; }
  const ZtString& job_kind() const { return m_job_kind; }
  const ZtString& job_label() const { return m_job_label; }
  const ZtString& job_account() const { return m_job_account; }
  const ZtString& job_hosts() const { return m_job_hosts; }
  const ZtString& job_groups() const { return m_job_groups; }
  const ZtString& job_flags() const { return m_job_flags; }
  const ZtString& job_cpus() const { return m_job_cpus; }
  const ZtString& job_name() const { return m_job_name; }
  const ZtString& job_status() const { return m_job_status; }

  // Appends to out (not emptied first) the name of every valid type on the
  // path $ZTPATH, extra (when not empty), worker_template_path and the
  // defaults 302 and 112: each directory entry that is a directory and
  // whose name does not begin with "." counts once, valid as the first
  // directory that holds it in path order decides.  Names come in the
  // slot order of a string hash.
  static void available(const ZtString& extra, ZtStringList& out);

 private:
  void search();
  void read(const ZtString& dir);
  // The value of key rooted at the type directory.
  ZtString rooted(const ZtString& key) const;
  // A module's binding and library, from the "_osx" keys first.
  void module(const char* binding, const char* library, ZtString& bindingOut,
              ZtString& libraryOut) const;

  bool m_valid;
  ZtString m_type;
  ZtConfig m_options;
  ZtString m_gui_icon;
  ZtString m_gui_submit_binding;
  ZtString m_gui_submit_library;
  ZtString m_callback_library;
  ZtString m_gui_job_display_binding;
  ZtString m_gui_job_display_library;
  ZtString m_gui_subjob_display_binding;
  ZtString m_gui_subjob_display_library;
  ZtString m_execute_binding;
  ZtString m_execute_library;
  ZtString m_detail;
  ZtString m_version;
  ZtString m_minimum_zeft_version;
  ZtString m_required_zeft_version;
  ZtString m_short_detail;
  ZtString m_path;
  // Where the type was found; empty while it was not.
  ZtString m_typedir;
  bool m_found;
  ZtString m_job_priority;
  ZtString m_job_cluster;
  ZtString m_job_requirements;
  ZtString m_job_restrictions;
  ZtString m_job_reservations;
  ZtString m_job_kind;
  ZtString m_job_label;
  ZtString m_job_account;
  ZtString m_job_hosts;
  ZtString m_job_groups;
  ZtString m_job_flags;
  ZtString m_job_cpus;
  ZtString m_job_name;
  ZtString m_job_status;
};

// path unchanged when it is a full path: it begins with "/"; or with two
// backslashes and is longer than two characters; or it is longer than two
// characters and begins with an ASCII letter, ":" and "/" or a backslash;
// or it holds no backslash, is longer than two characters and has a ":"
// before its first "/" (host:path).  Any other path, the empty one
// included, is root, a "/" unless root ends with one, and path.
ZtString zt_job_config_resolve_path(const ZtString& root, const ZtString& path);

#endif
