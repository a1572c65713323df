#include "utils/files/ZtWholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The descriptor of an open file, closed on every way out.
class OpenFile {
 public:
  explicit OpenFile(int fd) : m_fd(fd) {}
  ~OpenFile() {
    if (m_fd >= 0) close(m_fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};

ZtWholeFileRead refusedRead(const std::string& path, const std::string& reason, std::string& out, std::string& why) {
  out.clear();
  why = path + ": " + reason;
  return ZtWholeFileRead::Refused;
}

}  // namespace

ZtWholeFileRead zt_read_whole_file(const std::string& path, std::string& out, std::string& why,
                                   const ZtWholeFileRules& rules) {
  out.clear();
  why.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return refusedRead(path, "no such file", out, why);
  // Not blocking, so that a FIFO in a file's place is refused rather than
  // waited on; it makes no difference to a regular file.
  const OpenFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.fd() < 0) {
    const int saved = errno;
    why = path + ": " + std::strerror(saved);
    return saved == ENOENT ? ZtWholeFileRead::Missing : ZtWholeFileRead::Refused;
  }
  struct stat st;
  if (fstat(file.fd(), &st) != 0) return refusedRead(path, std::strerror(errno), out, why);
  if (!S_ISREG(st.st_mode)) return refusedRead(path, "not a regular file", out, why);
  if (rules.ownerOnly && (st.st_mode & 077) != 0)
    return refusedRead(path, "others may read it (chmod 600 it)", out, why);
  // One below the largest size, so that one byte more can still be asked.
  const std::size_t bound = rules.maxBytes < SIZE_MAX ? rules.maxBytes : SIZE_MAX - 1;
  const std::string tooLarge = "larger than " + std::to_string(bound) + " bytes";
  if (static_cast<unsigned long long>(st.st_size) > bound) return refusedRead(path, tooLarge, out, why);
  // Room for the size seen plus one byte, so that a file that grew is
  // noticed; more room only while the bound allows it.  Every read asks
  // for at most the room left below the bound plus one byte.
  std::size_t have = 0;
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  try {
    for (;;) {
      if (room > bound + 1 - have) room = bound + 1 - have;
      out.resize(have + room);
      const ssize_t n = read(file.fd(), &out[have], room);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return refusedRead(path, std::strerror(errno), out, why);
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
      room -= static_cast<std::size_t>(n);
      if (have > bound) return refusedRead(path, tooLarge, out, why);
      if (room == 0) room = have < 65536 ? 65536 : have;
    }
  } catch (const std::bad_alloc&) {
    return refusedRead(path, "out of memory", out, why);
  }
  out.resize(have);
  return ZtWholeFileRead::Read;
}
