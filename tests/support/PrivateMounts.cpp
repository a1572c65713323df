// Runs a program in a mount namespace of its own whose mounts are private,
// as `unshare -m` does, but also in a chroot into a plain folder, where "/"
// is no mount point and unshare cannot make it private (see
// envtest::privateMounts); with --net in a network namespace of its own
// too; with --open-way PATH (again for more) the way to PATH open to every
// account there (envtest::openWayForOthers: a build tree in root's home
// that a test's other account runs a program of).  For the tests that
// start a program there (a shell that binds files over /etc, an agent
// whose disk is a small tmpfs, zt run as another account).
//
//   zt_private_mounts [--net] [--open-way PATH]... PROGRAM [ARG...]
//
// Exits 125 with the reason on standard error when the namespaces cannot
// be made, 127 when PROGRAM cannot be run.
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/NamespaceTestSupport.h"

int main(int argc, char** argv) {
  int at = 1;
  int flags = CLONE_NEWNS;
  std::vector<std::string> ways;
  for (; at < argc; ++at) {
    if (std::strcmp(argv[at], "--net") == 0)
      flags |= CLONE_NEWNET;
    else if (std::strcmp(argv[at], "--open-way") == 0 && at + 1 < argc)
      ways.push_back(argv[++at]);
    else
      break;
  }
  if (at >= argc) {
    std::fprintf(stderr, "usage: zt_private_mounts [--net] [--open-way PATH]... PROGRAM [ARG...]\n");
    return 2;
  }
  if (unshare(flags) != 0) {
    std::fprintf(stderr, "zt_private_mounts: no namespace of its own: %s\n", std::strerror(errno));
    return 125;
  }
  const std::string why = envtest::privateMounts();
  if (!why.empty()) {
    std::fprintf(stderr, "zt_private_mounts: %s\n", why.c_str());
    return 125;
  }
  for (const std::string& way : ways) {
    const std::string closed = envtest::openWayForOthers(way);
    if (!closed.empty()) {
      std::fprintf(stderr, "zt_private_mounts: other accounts cannot reach %s: %s\n", way.c_str(), closed.c_str());
      return 125;
    }
  }
  execvp(argv[at], argv + at);
  std::fprintf(stderr, "zt_private_mounts: cannot run %s: %s\n", argv[at], std::strerror(errno));
  return 127;
}
