/*
 * Keeps small per-user files in a folder that others can write to. Reading checks the descriptor
 * it actually opened, so the checks and the read concern one file. Writing fills a fresh temporary
 * file beside the target and renames it over the target, so readers see either the old content or
 * the new.
 */
#include "utils/files/ZtPrivateFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

bool zt_private_file_read(const ZtString& path, int maxBytes, ZtString& text,
                          long long* modified) {
  // Emptied first, and filled only on success, so every false return leaves text empty.
  text = ZtString("");
  if (path.length() == 0 || maxBytes < 0) return false;
  // O_NONBLOCK: a fifo planted under the name must not stall the open.
  int fd = open(path.value(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The status comes from the open descriptor, not the path, so a name swapped after the open
  // cannot pass with another file's attributes.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
            (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size <= maxBytes;
  if (ok) {
    // The buffer is one byte larger than the limit. With maxBytes 4 it holds 5, and filling it
    // means the file grew past 4.
    std::vector<char> buf(static_cast<size_t>(maxBytes) + 1);
    size_t have = 0;
    for (;;) {
      ssize_t r = read(fd, buf.data() + have, buf.size() - have);
      // An interrupted read is retried; other errors fail, and 0 marks the end.
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = false;
      if (r <= 0) break;
      have += static_cast<size_t>(r);
      if (have == buf.size()) break;
    }
    // A file that grew past the limit while it was read is not taken.
    if (have > static_cast<size_t>(maxBytes)) ok = false;
    if (ok) {
      if (have > 0) text.copy(buf.data(), static_cast<int>(have));
      if (modified) *modified = static_cast<long long>(st.st_mtime);
    }
  }
  close(fd);
  return ok;
}

bool zt_private_file_write(const ZtString& path, const ZtString& text) {
  if (path.length() == 0) return false;
  // The temporary name sits in path's folder, so rename replaces the target in one step.
  std::string temp = path.str() + ".XXXXXX";
  // mkstemp creates the file with mode 0600 and never opens an existing one.
  int fd = mkostemp(&temp[0], O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  const char* p = text.value();
  size_t left = static_cast<size_t>(text.length());
  while (ok && left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin.
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  if (close(fd) != 0) ok = false;
  // The rename happens only after a clean close, so partial content never takes the name.
  if (ok && rename(temp.c_str(), path.value()) != 0) ok = false;
  if (!ok) unlink(temp.c_str());
  return ok;
}
