#ifndef SMALL_DISK_H
#define SMALL_DISK_H

// A full disk for a test, made so that it can never be any disk but the
// test's own: a small tmpfs mounted by the test itself, in a private mount
// namespace of a child process, and filled only after the folder is seen to
// be that tmpfs.  Where the machine does not allow it (no mount namespace,
// no tmpfs) the test is skipped with the reason, and fails in CI.
//
//   const std::string got = smalldisk::run(folder / "small", "size=2m,mode=0700", [&]() -> std::string {
//     FarmProcess farm(ZTFARM_PROGRAM, folder / "small");  // a child: the same namespace and root
//     ...
//     if (!smalldisk::fill(folder / "small" / "filler")) return "not filled";
//     ...
//     return problems;  // empty when all went well
//   }, 120);
//   if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;  // support/SkipOutsideCi.h
//   EXPECT_EQ(got, "");
//
// Whatever must see the tmpfs runs inside body or is started from it: the
// test's own process, outside the namespace, never sees it.  Nothing ever
// enters the namespace from outside (a process that joins a mount namespace
// is put at that namespace's root, which in a chroot is not the chroot's).

#include <errno.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "support/NamespaceTestSupport.h"

namespace smalldisk {

// tmpfs's file system number (linux/magic.h).
constexpr long kTmpfsMagic = 0x01021994;

// Whether dir is the root of a tmpfs: a tmpfs, on a device other than its
// parent folder's.
inline bool isOwnTmpfs(const std::string& dir) {
  struct statfs fs {};
  struct stat here {}, up {};
  if (statfs(dir.c_str(), &fs) != 0 || static_cast<long>(fs.f_type) != kTmpfsMagic) return false;
  if (stat(dir.c_str(), &here) != 0 || stat((dir + "/..").c_str(), &up) != 0) return false;
  return here.st_dev != up.st_dev;
}

// Runs body in a child process with a private mount namespace in which a
// tmpfs with those mount options (and flags, e.g. MS_RDONLY) is mounted on
// dir (made when missing); answers what body answered, or "SKIP: reason"
// when the namespace or the tmpfs cannot be had.  The child is killed after
// timeoutSeconds (the answer then says so).  dir is unmounted after body.
inline std::string run(const std::string& dir, const std::string& options,
                       const std::function<std::string()>& body, int timeoutSeconds = 60,
                       unsigned long flags = 0) {
  return envtest::inNamespace(
      CLONE_NEWNS, "no mount namespace of its own (unshare -m not permitted)",
      [&]() -> std::string {
        // Mounts made below stay in this namespace only (inNamespace made
        // them private, in a chroot into a plain folder too).
        mkdir(dir.c_str(), 0700);
        if (mount("zt-test-tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) != 0)
          return std::string("SKIP: no tmpfs: ") + std::strerror(errno);
        if (!isOwnTmpfs(dir)) {
          umount2(dir.c_str(), MNT_DETACH);
          return "SKIP: the tmpfs mounted on " + dir + " is not seen there";
        }
        const std::string out = body();
        umount2(dir.c_str(), MNT_DETACH);
        return out;
      },
      timeoutSeconds);
}

// Writes file until its tmpfs has no room left, then gives back `leave`
// bytes (truncating the file); at most `most` bytes are ever written.
// Refuses (false, nothing written) unless the file's folder is a tmpfs of
// its own: a filler never lands on a real disk.
inline bool fill(const std::string& file, long long leave = 0, long long most = 64LL << 20) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
  if (!isOwnTmpfs(dir)) return false;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  static const std::string block(64 * 1024, 'x');
  long long written = 0;
  bool full = false;
  while (written < most) {
    const ssize_t n = write(fd, block.data(), block.size());
    if (n > 0) {
      written += n;
      continue;
    }
    full = n < 0 && errno == ENOSPC;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // A write cut short by the end of the room answers less, then ENOSPC.
  bool ok = full;
  if (ok && leave > 0) ok = ftruncate(fd, written > leave ? written - leave : 0) == 0;
  close(fd);
  return ok;
}

}  // namespace smalldisk

#endif
