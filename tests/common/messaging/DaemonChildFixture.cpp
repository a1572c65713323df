// A daemon fixture in a process of its own, for the daemon's descriptor
// tests: it lowers its limit of open files to LIMIT, listens on an
// ephemeral loopback port with readers, writes the port as a line on
// standard output and serves until killed.  Words read on standard input
// ("f": take every descriptor left, "r": give them back, "t": a thief
// thread takes every descriptor the moment it is free, as the sanitizer's
// own pipe may, "T": the thief stops, what it took is given back at the
// next "r") are done and then echoed on standard output; "T" is answered
// "N" instead when the thief took nothing.  Its debug stream goes to LOG; the system
// files it would read (the client configuration) are those below ROOT.
//
//   zt_daemon_child LIMIT LOG ROOT
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/messaging/ZtDaemon.h"
#include "common/messaging/ZtMessage.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "utils/diag/ZtDebug.h"

namespace {

// Answers every request with tag 1 through replyLater(), as ztfarm does.
class AnsweringDaemon : public ZtDaemon {
 public:
  void eventhandler(int, ZtMessage&, ZtConnection& c) override {
    replyLater(std::make_unique<ZtMessage>(1), c);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  ZtDefaultsTesting seam{ZtString(argv[3])};
  zt_debug_filename(ZtString(argv[2]), 0);
  rlimit r{};
  getrlimit(RLIMIT_NOFILE, &r);
  r.rlim_cur = static_cast<rlim_t>(std::atoi(argv[1]));
  if (setrlimit(RLIMIT_NOFILE, &r) != 0) return 3;
  AnsweringDaemon d;
  d.exitOnOpenFailure(false);
  if (!d.openport(0x7F000001, 0, 1)) return 4;
  d.timeout(50);
  d.readers(2);
  // Its debug file is open from here on, as a daemon's log would be.
  d.display();
  std::printf("%d\n", d.port(0));
  std::fflush(stdout);
  // The thief runs from the start (a thread made while no descriptor is
  // left would meet the sanitizer's false report of its type).
  std::atomic<int> thief{0};  // 0 idle, 1 stealing, 2 told to stop
  std::vector<int> stolen;
  std::thread([&thief, &stolen] {
    for (;;) {
      if (thief.load() == 0) {
        usleep(1000);
        continue;
      }
      if (thief.load() == 2) {
        thief = 0;
        continue;
      }
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd >= 0) stolen.push_back(fd);
    }
  }).detach();
  std::thread words([&thief, &stolen] {
    std::vector<int> taken;
    int w;
    while ((w = std::getchar()) != EOF) {
      if (w == 'f') {
        for (int n = 0; n < 1 << 16; ++n) {
          const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (fd < 0) break;
          taken.push_back(fd);
        }
      } else if (w == 'r') {
        for (int fd : taken) close(fd);
        taken.clear();
      } else if (w == 't') {
        thief = 1;
      } else if (w == 'T') {
        thief = 2;
        while (thief.load() != 0) usleep(1000);
        if (stolen.empty()) w = 'N';
        taken.insert(taken.end(), stolen.begin(), stolen.end());
        stolen.clear();
      } else {
        continue;
      }
      std::putchar(w);
      std::fflush(stdout);
    }
  });
  words.detach();
  // One endless loop: the client configuration is read once.
  for (;;) d.eventloop(-1);
}
