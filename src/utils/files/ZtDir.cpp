/*
 * Lists a directory's entries and carries the library's file-system helpers on top of POSIX calls.
 * The constructor reads the entry names once; remove walks that stored list, building a new ZtDir
 * for each subdirectory so its entries are read then. The static make builds a path one component
 * at a time, and size recurses through new ZtDir objects in the same way.
 */
#include "utils/files/ZtDir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/files/ZtPath.h"

namespace {

// Used for each missing component of a path; chmod runs only after mkdir succeeded, and its own
// answer is not checked.
bool makeOne(const ZtString& path) {
  if (mkdir(path.value(), 0777) != 0) return false;
  // mkdir narrows the bits by the file-creation mask; the library's shared
  // directories must stay open to every user.
  chmod(path.value(), 0777);
  return true;
}

ZtString child(const ZtString& dir, const ZtString& name) {
  ZtString path(dir);
  path += '/';
  path += name;
  return path;
}

bool isDotOrDotDot(const ZtString& name) {
  return name == ZtString(".") || name == ZtString("..");
}

}  // namespace

ZtDir::ZtDir(const ZtString& path) : m_dir(path) { _load(); }

void ZtDir::_load() {
  m_entries.clear();
  DIR* d = opendir(m_dir.value());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) m_entries.push(std::make_unique<ZtString>(e->d_name));
  closedir(d);
}

bool ZtDir::make(int) {
  bool created = mkdir(m_dir.value(), 0777) == 0;
  // The bits are set also on a directory that was there already: the job-log
  // folders built through this must be writable by every user's jobs.
  chmod(m_dir.value(), 0777);
  return created;
}

bool ZtDir::remove() {
  for (int i = 0; i < m_entries.length(); ++i) {
    const ZtString& name = *m_entries.get(i);
    if (isDotOrDotDot(name)) continue;
    ZtString path = child(m_dir, name);
    // Links are tested before isdir, because isdir follows links and would otherwise descend into
    // a linked directory.
    if (islink(path)) {
      unlink(path.value());
    } else if (isdir(path)) {
      ZtDir sub(path);
      sub.remove();
    } else {
      unlink(path.value());
    }
  }
  if (isdir(m_dir)) rmdir(m_dir.value());
  return true;
}

bool ZtDir::make(const ZtString& path, int) {
  ZtStringList parts;
  ZtPath::split(path, parts);
  if (parts.length() == 0) return false;
  ZtString prefix;
  // An absolute path keeps its leading slash: for /a/b with parts a and b the prefixes built are
  // /a, then /a/b.
  if (path.get(0) == '/') prefix += '/';
  for (int i = 0; i < parts.length(); ++i) {
    if (i > 0) prefix += '/';
    prefix += *parts.get(i);
    if (!isdir(prefix)) makeOne(prefix);
  }
  return true;
}

bool ZtDir::isdir(const ZtString& path) {
  struct stat st;
  return stat(path.value(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ZtDir::isfile(const ZtString& path) {
  struct stat st;
  return stat(path.value(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ZtDir::islink(const ZtString& path) {
  struct stat st;
  return lstat(path.value(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ZtDir::fullaccess(const ZtString& path) {
  struct stat st;
  return stat(path.value(), &st) == 0 && (st.st_mode & 0777) == 0777;
}

long long ZtDir::size(const ZtString& path) {
  ZtDir d(path);
  long long total = 0;
  for (int i = 0; i < d.length(); ++i) {
    const ZtString& name = *d.get(i);
    if (isDotOrDotDot(name)) continue;
    ZtString sub = child(path, name);
    struct stat st;
    // lstat rather than stat, so links are skipped; a subdirectory adds its contents and then its
    // own entry size.
    if (lstat(sub.value(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) total += size(sub);
    total += static_cast<long long>(st.st_size);
  }
  return total;
}

void ZtDir::chdir(const ZtString&) {}
