#include "utils/files/ZtFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Reads and writes go through buffers of this size rather than byte by byte.
const size_t kChunk = 65536;
// createunique gives up after this many names that exist already.
const int kUniqueTries = 10000;

std::atomic<unsigned int> g_uniqueCounter{0};

// Appends n bytes to out.  False when the string could not take them all
// (it stops growing at the largest signed 32-bit length).
bool appendAll(ZtString& out, const char* bytes, size_t n) {
  if (n == 0) return true;
  int before = out.length();
  out.append(bytes, static_cast<int>(n));
  return static_cast<size_t>(out.length() - before) == n;
}

// Appends the rest of f to out.  False on a read error or when the content
// does not fit in a string.
bool readRest(FILE* f, ZtString& out) {
  char buf[kChunk];
  for (;;) {
    size_t n = fread(buf, 1, sizeof buf, f);
    if (!appendAll(out, buf, n)) return false;
    if (n < sizeof buf) return !ferror(f);
  }
}

// Whole content of the open file f into out (emptied first); closes f.
// False on a read error or when the content does not fit in a string.
bool readAndClose(FILE* f, ZtString& out) {
  out.clear();
  bool ok = readRest(f, out);
  fclose(f);
  return ok;
}

// Whole content of a regular file into out (emptied first).  False when the
// path is not a regular file or cannot be read.
bool loadFile(const ZtString& path, ZtString& out) {
  if (!ZtFile::exists(path)) return false;
  FILE* f = fopen(path.value(), "rbe");
  if (f == nullptr) return false;
  return readAndClose(f, out);
}

// Writes text to a stream opened with mode and closes it.  False when the
// file cannot be opened or any write, the flush or the close fails.
bool writeFile(const ZtString& path, const ZtString& text, const char* mode) {
  FILE* f = fopen(path.value(), mode);
  if (f == nullptr) return false;
  size_t n = static_cast<size_t>(text.length());
  bool ok = n == 0 || fwrite(text.value(), 1, n, f) == n;
  if (fflush(f) != 0) ok = false;
  if (fclose(f) != 0) ok = false;
  return ok;
}

}  // namespace

unsigned int zt_unique_next() { return g_uniqueCounter++; }

// Tags are written to the wire and must not be changed; rows are encoded in
// table order.
const ZtFieldTable<ZtFile>& ZtFile::fields() {
  static const ZtFieldTable<ZtFile> t{
      {0, "name", &ZtFile::m_name},
      {2, "source", &ZtFile::m_source},
      {1, "data", &ZtFile::m_data},
  };
  return t;
}

ZtFile::ZtFile(const ZtString& path) { read(path); }

void ZtFile::read(const ZtString& path) {
  ZtString content;
  if (!loadFile(path, content)) return;
  m_data = content;
  m_name = filename(path);
  m_source = path;
}

bool ZtFile::write(const ZtString& path) { return save(path, m_data); }

bool ZtFile::exists(const ZtString& path) {
  struct stat st;
  return stat(path.value(), &st) == 0 && S_ISREG(st.st_mode);
}

long long ZtFile::size(const ZtString& path) {
  struct stat st;
  if (stat(path.value(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

int ZtFile::modified(const ZtString& path) {
  struct stat st;
  if (stat(path.value(), &st) != 0) return 0;
  return static_cast<int>(st.st_mtime);
}

ZtString ZtFile::load(const ZtString& path) {
  ZtString content;
  if (!loadFile(path, content)) return ZtString();
  return content;
}

bool ZtFile::load(const ZtString& path, ZtString& out) {
  if (loadFile(path, out)) return true;
  out.clear();
  return false;
}

bool ZtFile::loadany(const ZtString& path, ZtString& out) {
  out.clear();
  if (strlen(path.value()) != static_cast<size_t>(path.length())) return false;
  FILE* f = fopen(path.value(), "rbe");
  if (f == nullptr) return false;
  // A directory opens on some systems but has no text.
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(f);
    return false;
  }
  if (readAndClose(f, out)) return true;
  out.clear();
  return false;
}

int ZtFile::loadpos(const ZtString& path, int offset, ZtString& out) {
  return loadpos(path, offset, -1, out);
}

int ZtFile::loadpos(const ZtString& path, int offset, int count, ZtString& out) {
  if (!exists(path)) return -1;
  FILE* f = fopen(path.value(), "rbe");
  if (f == nullptr) return -1;
  // A negative offset counts back from the end; one that reaches before the
  // start makes the seek fail, and nothing is read.
  int whence = offset >= 0 ? SEEK_SET : SEEK_END;
  if (fseeko(f, static_cast<off_t>(offset), whence) != 0) {
    fclose(f);
    return -1;
  }
  long long start = static_cast<long long>(ftello(f));
  long long appended = 0;
  char buf[kChunk];
  bool more = true;
  while (more && (count < 0 || appended < count)) {
    size_t want = sizeof buf;
    if (count >= 0 && static_cast<long long>(want) > count - appended)
      want = static_cast<size_t>(count - appended);
    size_t n = fread(buf, 1, want, f);
    if (!appendAll(out, buf, n)) break;
    appended += static_cast<long long>(n);
    more = n == want;
  }
  fclose(f);
  if (count < 0 || appended < count) return -1;
  long long next = start + appended;
  return next <= INT_MAX ? static_cast<int>(next) : -1;
}

bool ZtFile::save(const ZtString& path, const ZtString& text) {
  return writeFile(path, text, "wbe");
}

void ZtFile::append(const ZtString& path, const ZtString& text) {
  writeFile(path, text, "abe");
}

bool ZtFile::touch(const ZtString& path) {
  if (!exists(path)) {
    int fd = open(path.value(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  utimes(path.value(), nullptr);
  return true;
}

bool ZtFile::writable(const ZtString& path) {
  FILE* f = fopen(path.value(), "abe");
  if (f == nullptr) return false;
  return fclose(f) == 0;
}

bool ZtFile::remove(const ZtString& path) { return unlink(path.value()) == 0; }

bool ZtFile::chown(const ZtString& path, unsigned int uid, unsigned int gid) {
  return ::chown(path.value(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0;
}

bool ZtFile::chmod(const ZtString& path, unsigned short mode) {
  return ::chmod(path.value(), static_cast<mode_t>(mode)) == 0;
}

bool ZtFile::hidden(const ZtString&) { return false; }

bool ZtFile::clearhidden(const ZtString&) { return false; }

ZtString ZtFile::filename(const ZtString& path) {
  int n = path.length();
  for (int i = n - 1; i >= 0; --i)
    if (path.get(i) == '/') return path.substr(i + 1, n);
  return path;
}

ZtString ZtFile::dirbase(const ZtString& path) {
  for (int i = path.length() - 1; i > 0; --i)
    if (path.get(i) == '/') return path.substr(0, i);
  return ZtString();
}

ZtString ZtFile::uniquefile() {
  ZtString name("zeft");
  name += static_cast<int>(getpid());
  name += 'u';
  name += static_cast<long long>(zt_unique_next());
  name += ".tmp";
  return name;
}

int ZtFile::createunique(const ZtString& dir, ZtString& path) {
  for (int i = 0; i < kUniqueTries; ++i) {
    ZtString candidate(dir);
    if (dir.length() > 0) candidate += '/';
    candidate += uniquefile();
    int fd = open(candidate.value(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      path = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}
