// A small program that drives the process-wide debug stream from its
// command line, so that tests see that state fresh in a process of its own.
// Commands run in order; what they report goes to standard error, while the
// debug stream writes to standard output or its files.
//
//   verb                 report the verbosity mask as "verb=<hex>"
//   setverb <n>          set the verbosity mask (strtol, base 0)
//   file <name> <mode>   zt_debug_filename(name, mode)
//   filter               send messages through ZtDebugFilter to standard error
//                        as they are, as zt does
//   flush                pass on what that filter holds
//   msg <text>           lock, text and a line feed, unlock
//   put <text>           text only, the stream stays open
//   unlock               unlock
//   markmsg <text>       lock, mark, text and a line feed, unlock
//   values               lock, one value of every written kind, unlock
//   rm <path>            delete a file
//   logfiles <base>      report zt_debug_logfiles(base) one name per line
//   markat <time>        report ZtDebug::markText(time) between brackets <>
//   weekat <base> <time> report ZtDebug::weekFileName(base, time)
//   sink                 hand each message to a sink that reports it as
//                        "sink<message>"
//   nosink               send messages to standard output again
//   nested <a> <b>       lock, a, (lock, b, unlock), a line feed, unlock
//   threads <n> <count>  n threads write count messages each, "t<k> <j> end",
//                        in pieces between lock and unlock
//   fds <path>           report each descriptor open on path as "fd cloexec"
//                        or "fd inherited"
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "utils/diag/ZtDebug.h"
#include "utils/record/ZtStringList.h"

namespace {
ZtDebugFilter* probeFilter = nullptr;
}  // namespace

int main(int argc, char** argv) {
  ZtDebug& d = zt_debug_obj();
  for (int i = 1; i < argc; ++i) {
    const char* cmd = argv[i];
    auto arg = [&](int k) -> const char* {
      if (i + k >= argc) {
        fprintf(stderr, "probe: %s needs %d argument(s)\n", cmd, k);
        exit(64);
      }
      return argv[i + k];
    };
    if (strcmp(cmd, "verb") == 0) {
      fprintf(stderr, "verb=%x\n", static_cast<unsigned>(zt_debug_verb()));
    } else if (strcmp(cmd, "setverb") == 0) {
      zt_debug_verbosity(static_cast<int>(strtoul(arg(1), nullptr, 0)));
      i += 1;
    } else if (strcmp(cmd, "file") == 0) {
      zt_debug_filename(ZtString(arg(1)), atoi(arg(2)));
      i += 2;
    } else if (strcmp(cmd, "filter") == 0) {
      static ZtDebugFilter filter(
          [](const ZtString& m, void*) { fwrite(m.value(), 1, static_cast<size_t>(m.length()), stderr); },
          nullptr);
      zt_debug_sink(ZtDebugFilter::sink, &filter);
      probeFilter = &filter;
    } else if (strcmp(cmd, "flush") == 0) {
      if (probeFilter) probeFilter->flush();
    } else if (strcmp(cmd, "msg") == 0) {
      d.lock();
      d << arg(1) << "\n";
      d.unlock();
      i += 1;
    } else if (strcmp(cmd, "put") == 0) {
      d << arg(1);
      i += 1;
    } else if (strcmp(cmd, "unlock") == 0) {
      d.unlock();
    } else if (strcmp(cmd, "markmsg") == 0) {
      d.lock();
      d.mark() << arg(1) << "\n";
      d.unlock();
      i += 1;
    } else if (strcmp(cmd, "values") == 0) {
      d.lock();
      d << -7 << ' ' << 4000000000u << ' ' << -9000000000LL << ' ' << 3.14159274f << ' '
        << 0.1f << ' ' << 1234567.0f << ' ' << ZtString("zt") << ' ' << static_cast<const char*>(nullptr)
        << "end\n";
      d.unlock();
    } else if (strcmp(cmd, "rm") == 0) {
      unlink(arg(1));
      i += 1;
    } else if (strcmp(cmd, "logfiles") == 0) {
      ZtStringList list;
      list.push(std::make_unique<ZtString>("kept"));
      zt_debug_logfiles(ZtString(arg(1)), list);
      for (int k = 0; k < list.length(); ++k) fprintf(stderr, "%s\n", list.get(k)->value());
      i += 1;
    } else if (strcmp(cmd, "markat") == 0) {
      ZtString m = ZtDebug::markText(static_cast<time_t>(strtoll(arg(1), nullptr, 10)));
      fprintf(stderr, "<%s>\n", m.value());
      i += 1;
    } else if (strcmp(cmd, "weekat") == 0) {
      ZtString n = ZtDebug::weekFileName(ZtString(arg(1)), static_cast<time_t>(strtoll(arg(2), nullptr, 10)));
      fprintf(stderr, "%s\n", n.value());
      i += 2;
    } else if (strcmp(cmd, "fds") == 0) {
      for (int fd = 0; fd < 1024; ++fd) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (strcmp(target, arg(1)) != 0) continue;
        fprintf(stderr, "fd %s\n", (fcntl(fd, F_GETFD) & FD_CLOEXEC) ? "cloexec" : "inherited");
      }
      i += 1;
    } else if (strcmp(cmd, "sink") == 0) {
      zt_debug_sink([](const ZtString& m, void*) { fprintf(stderr, "sink<%s>\n", m.value()); }, nullptr);
    } else if (strcmp(cmd, "nosink") == 0) {
      zt_debug_sink(nullptr, nullptr);
    } else if (strcmp(cmd, "nested") == 0) {
      d.lock();
      d << arg(1);
      d.lock();
      d << arg(2);
      d.unlock();
      d << "\n";
      d.unlock();
      i += 2;
    } else if (strcmp(cmd, "threads") == 0) {
      const int n = atoi(arg(1));
      const int count = atoi(arg(2));
      std::vector<std::thread> writers;
      for (int k = 0; k < n; ++k) {
        writers.emplace_back([k, count] {
          ZtDebug& w = zt_debug_obj();
          for (int j = 0; j < count; ++j) {
            w.lock();
            w << "t" << k;
            std::this_thread::yield();
            w << " " << j;
            std::this_thread::yield();
            w << " end\n";
            w.unlock();
          }
        });
      }
      for (std::thread& t : writers) t.join();
      i += 2;
    } else {
      fprintf(stderr, "probe: unknown command %s\n", cmd);
      return 64;
    }
  }
  return 0;
}
