/*
 * Finds one job type by walking a ":"-separated search path, reads that type's job.conf, and
 * derives its validity and settings. The constructors set the path and call search(). search()
 * stops at the first directory entry that equals the type name and is a directory, and hands it to
 * read(). read() records the type directory before anything else, so rooted(), module() and
 * option() can root relative settings there through zt_job_config_resolve_path. available()
 * gathers candidate names over the whole path and builds a ZtJobConfig for each to test it.
 */
#include "common/job/ZtJobConfig.h"

#include <cstring>

#include "common/settings/ZtClientConfig.h"
#include "common/settings/ZtDefaults.h"
#include "utils/files/ZtDir.h"
#include "utils/files/ZtFile.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringHash.h"

namespace {

// The library's own version for the tests of job.conf, compared in single
// precision: "6.1" and "6.100" equal it.
const char kLibraryVersion[] = "6.10";

// The length-0 case answers true without reading either buffer; otherwise every byte must match,
// so the test is case-sensitive.
bool sameText(const ZtString& a, const ZtString& b) {
  return a.length() == b.length() &&
         (a.length() == 0 ||
          std::memcmp(a.value(), b.value(), static_cast<size_t>(a.length())) == 0);
}

// A name that can only be a directory entry of its own: not empty, not
// "." or "..", no "/" and no NUL byte.  Any other type name would read a
// job.conf outside the type directories.
bool plainName(const ZtString& name) {
  int n = name.length();
  if (n == 0) return false;
  // "." (n 1) and ".." (n 2) are refused here, while ".a" passes because its second byte is not
  // ".".
  if (n <= 2 && name.get(0) == '.' && (n == 1 || name.get(1) == '.')) return false;
  for (int i = 0; i < n; ++i) {
    char c = name.get(i);
    if (c == '/' || c == 0) return false;
  }
  return true;
}

// dir, a "/" unless dir ends with one, and name.
ZtString entryPath(const ZtString& dir, const ZtString& name) {
  ZtString full(dir);
  // Example: dir "/opt/" and name "x" give "/opt/x", dir "/opt" gives the same, and an empty dir
  // gives "/x".
  if (dir.length() == 0 || dir.get(dir.length() - 1) != '/') full += '/';
  full += name;
  return full;
}

// Calls visit(dir) for every non-empty directory text of a ":"-separated
// path, in order, until visit answers true.
template <class Visit>
void eachDirectory(const ZtString& path, Visit visit) {
  ZtString dir;
  const int n = path.length();
  // The loop runs to i == n so that the last segment is flushed. Empty segments, from "::" or a
  // leading or trailing ":", are never visited: "a::b" visits "a", then "b".
  for (int i = 0; i <= n; ++i) {
    if (i == n || path.get(i) == ':') {
      if (dir.length() > 0 && visit(dir)) return;
      dir.clear();
    } else {
      dir += path.get(i);
    }
  }
}

// $ZTPATH, then extra when given, then the client configuration's
// worker_template_path and the defaults 302 and 112.
ZtString searchPath(const ZtString& extra) {
  // When this value is empty, the path starts with ":", and eachDirectory skips that empty
  // segment.
  ZtString path = ZtEnv::valueEnv(ZtString("ZTPATH"));
  if (extra.length() > 0) {
    path += ':';
    path += extra;
  }
  ZtClientConfig client;
  path += ':';
  path += client.worker_template_path();
  path += ':';
  path += zt_default_string(302);
  path += ':';
  path += zt_default_string(112);
  return path;
}

}  // namespace

ZtString zt_job_config_resolve_path(const ZtString& root, const ZtString& path) {
  const int n = path.length();
  const char c0 = path.get(0);
  bool full = c0 == '/';
  if (!full && n > 2 && c0 == '\\' && path.get(1) == '\\') full = true;
  // Example: "C:/tmp" and "c:\tmp" are full paths, but "C:" alone is not, since n must exceed 2.
  if (!full && n > 2 && ((c0 >= 'a' && c0 <= 'z') || (c0 >= 'A' && c0 <= 'Z')) &&
      path.get(1) == ':' && (path.get(2) == '/' || path.get(2) == '\\'))
    full = true;
  // Example: "host:/x" is full because ":" comes before any "/". "dir/a:b" is not, and neither is
  // "ab:" joined with a backslash anywhere.
  if (!full && n > 2 && !path.haschar('\\')) {
    for (int i = 0; i < n; ++i) {
      char c = path.get(i);
      if (c == '/') break;
      if (c == ':') {
        full = true;
        break;
      }
    }
  }
  if (full) return path;
  return entryPath(root, path);
}

ZtJobConfig::ZtJobConfig(const ZtString& type)
    : m_valid(false), m_type(type), m_path(searchPath(ZtString())), m_found(false) {
  search();
}

ZtJobConfig::ZtJobConfig(const ZtString& type, const ZtString& path)
    : m_valid(false), m_type(type), m_path(path), m_found(false) {
  search();
}

ZtJobConfig::~ZtJobConfig() = default;

int ZtJobConfig::type() const { return 76; }

ZtString ZtJobConfig::zt_dir() const { return zt_default_get_ztdir(); }

void ZtJobConfig::search() {
  // A refused name leaves m_found and m_valid false, and nothing is read.
  if (!plainName(m_type)) return;
  eachDirectory(m_path, [this](const ZtString& dir) {
    ZtDir entries(dir);
    for (int i = 0; i < entries.length(); ++i) {
      const ZtString* name = entries.get(i);
      if (!name || !sameText(*name, m_type)) continue;
      ZtString full = entryPath(dir, *name);
      // A plain file bearing the type's name is passed over. Once a directory matches, the search
      // ends there, even if it holds no job.conf.
      if (!ZtDir::isdir(full)) continue;
      read(full);
      return true;
    }
    return false;
  });
}

void ZtJobConfig::read(const ZtString& dir) {
  // These are set before the existence test, so a directory without job.conf still counts as found
  // (and option() roots at it) yet stays not valid.
  m_typedir = dir;
  m_found = true;
  ZtString file(dir);
  file += "/job.conf";
  if (!ZtFile::exists(file)) return;
  ZtConfig conf(file);
  m_options.copy(conf);
  m_valid = conf.valid();

  // Example: a minimum of "6.2" exceeds 6.1f and makes the type invalid. A required "6.1" or
  // "6.100" parses to the same float as "6.10", so it passes.
  const float library = ZtString(kLibraryVersion).floatvalue();
  const ZtString& minimum = m_options.option(ZtString("minimum_zeft_version"));
  if (minimum.isfloat() && minimum.floatvalue() > library) m_valid = false;
  const ZtString& required = m_options.option(ZtString("required_zeft_version"));
  if (required.isfloat() && required.floatvalue() != library) m_valid = false;

  m_gui_icon = rooted(ZtString("gui_icon"));
  module("gui_submit_binding", "gui_submit_library", m_gui_submit_binding,
         m_gui_submit_library);
  m_callback_library = rooted(ZtString("callback_library"));
  module("gui_job_display_binding", "gui_job_display_library", m_gui_job_display_binding,
         m_gui_job_display_library);
  module("gui_subjob_display_binding", "gui_subjob_display_library",
         m_gui_subjob_display_binding, m_gui_subjob_display_library);
  module("execute_binding", "execute_library", m_execute_binding, m_execute_library);
  m_detail = m_options.option(ZtString("detail"));
  m_version = m_options.option(ZtString("version"));
  m_minimum_zeft_version = minimum;
  m_required_zeft_version = required;
  m_short_detail = m_options.option(ZtString("short_detail"));

  struct Default {
    const char* key;
    ZtString ZtJobConfig::*member;
  };
  static const Default kDefaults[] = {
      {"job_priority", &ZtJobConfig::m_job_priority},
      {"job_cluster", &ZtJobConfig::m_job_cluster},
      {"job_requirements", &ZtJobConfig::m_job_requirements},
      {"job_restrictions", &ZtJobConfig::m_job_restrictions},
      {"job_reservations", &ZtJobConfig::m_job_reservations},
      {"job_kind", &ZtJobConfig::m_job_kind},
      {"job_label", &ZtJobConfig::m_job_label},
      {"job_account", &ZtJobConfig::m_job_account},
      {"job_hosts", &ZtJobConfig::m_job_hosts},
      {"job_groups", &ZtJobConfig::m_job_groups},
      {"job_flags", &ZtJobConfig::m_job_flags},
      {"job_cpus", &ZtJobConfig::m_job_cpus},
      {"job_name", &ZtJobConfig::m_job_name},
      {"job_status", &ZtJobConfig::m_job_status},
  };
  // Each table row copies the option named by its key into the member it points at, giving an
  // empty text when the key is absent.
  for (const Default& d : kDefaults) this->*d.member = m_options.option(ZtString(d.key));
}

ZtString ZtJobConfig::rooted(const ZtString& key) const {
  return zt_job_config_resolve_path(m_typedir, m_options.option(key));
}

void ZtJobConfig::module(const char* binding, const char* library, ZtString& bindingOut,
                         ZtString& libraryOut) const {
  // The "_osx" binding alone decides. When it is empty, both binding and library come from the
  // plain keys, even if an "_osx" library was set.
  ZtString osxBinding(binding), osxLibrary(library);
  osxBinding += "_osx";
  osxLibrary += "_osx";
  bindingOut = m_options.option(osxBinding);
  libraryOut = rooted(osxLibrary);
  if (bindingOut.length() == 0) {
    bindingOut = m_options.option(ZtString(binding));
    libraryOut = rooted(ZtString(library));
  }
}

ZtString ZtJobConfig::option(const ZtString& key, unsigned char resolve) const {
  ZtString value = m_options.option(key);
  // Rooting only a found type keeps an empty m_typedir from turning a relative value into one
  // rooted at "/".
  if (resolve && m_found) return zt_job_config_resolve_path(m_typedir, value);
  return value;
}

void ZtJobConfig::available(const ZtString& extra, ZtStringList& out) {
  ZtString path = searchPath(extra);
  // The same path is later handed to each ZtJobConfig, so the validity test searches exactly the
  // directories the names were collected from.
  path += ':';
  ZtStringHash names;
  eachDirectory(path, [&names](const ZtString& dir) {
    ZtDir entries(dir);
    for (int i = 0; i < entries.length(); ++i) {
      const ZtString* name = entries.get(i);
      // The name hash skips names already seen, so the first directory in path order decides each
      // name, matching the directory that search() would pick.
      if (!name || name->length() == 0 || name->get(0) == '.' || names.get(*name)) continue;
      if (ZtDir::isdir(entryPath(dir, *name))) names.set(new ZtString(*name), *name);
    }
    return false;
  });
  for (int i = 0; i < names.size(); ++i) {
    const ZtString* name = names.slotKey(i);
    if (!name) continue;
    ZtJobConfig type(*name, path);
    if (type.valid()) out.push(std::make_unique<ZtString>(*name));
  }
}
