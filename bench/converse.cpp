// Requests per second and latency percentiles of ZtClient::converse against
// the test supervisor (the library's own daemon loop in a child process),
// with 1 and 32 concurrent clients, beside raw TCP echo floors measured in
// the same run:
//
//   echo/persistent  the transport benchmark's floor: the same framed
//                    request bytes written and read back on one open
//                    connection (1 client);
//   echo/connect     the same bytes over a new connection per exchange,
//                    served one connection at a time like the daemon loop:
//                    the floor for converse, which connects every time.
//
// Clients are processes, not threads: the library is used by one thread per
// process.  Each client runs for the same wall time; every exchange's
// latency goes into shared memory, and the summary gives exchanges per
// second, p50 and p99, and the ratios of converse to the connect floor.
// Each row also gives the CPU time per exchange of the serving process and
// of the clients together (from /proc and the clients' resource usage):
// on a busy machine it moves far less than throughput and latency.
//
//   build/rel/bench/converse [seconds per measurement, default 3] [rounds, default 1]
//
// With more than one round, each round measures the floor and converse
// again, one right after the other, and the summary gives each round's
// ratios and their median: on a shared machine the floor itself moves
// between rounds, so only ratios taken close together mean much.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "support/TestSupervisor.h"
#include "utils/record/ZtStringList.h"

namespace {

constexpr int kRequestTag = 300;
constexpr size_t kMaxPerClient = 1 << 20;

long long nowNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string be32(unsigned v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

// The stream frame of a stamped request, as converse sends it.
std::string framedRequest() {
  ZtMessage m(kRequestTag);
  m.user(ZtClient::currentuser());
  m.domain(ZtClient::currentdomain());
  m.macaddress(ZtClient::currentmacaddress());
  m.pack();
  uLongf size = compressBound(static_cast<uLong>(m.packSize()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(&packed[0]), &size, reinterpret_cast<const Bytef*>(m.packContents()),
           static_cast<uLong>(m.packSize()));
  packed.resize(size);
  return std::string(1, '\2') + be32(static_cast<unsigned>(size)) + be32(static_cast<unsigned>(m.packSize())) +
         packed;
}

bool writeAll(int s, const std::string& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = ::send(s, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readExactly(int s, char* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(s, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

int listener(int* port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(s, 255) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::perror("converse: echo listener");
    std::exit(1);
  }
  *port = ntohs(sa.sin_port);
  return s;
}

int connectTo(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return s;
  if (s >= 0) close(s);
  return -1;
}

// Echoes one frame (header, then the body it declares) on an accepted
// socket; with persistent, frames until the peer closes.
void echoFrames(int c, bool persistent) {
  do {
    char head[9];
    if (!readExactly(c, head, 9)) return;
    const unsigned n = (static_cast<unsigned char>(head[1]) << 24) | (static_cast<unsigned char>(head[2]) << 16) |
                       (static_cast<unsigned char>(head[3]) << 8) | static_cast<unsigned char>(head[4]);
    std::string frame(head, 9);
    frame.resize(9 + n);
    if (!readExactly(c, &frame[9], n) || !writeAll(c, frame)) return;
  } while (persistent);
}

// A child that serves the echo one connection at a time.
pid_t startEcho(int s, bool persistent) {
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) {
      const int c = accept(s, nullptr, nullptr);
      if (c < 0) continue;
      const int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      echoFrames(c, persistent);
      close(c);
    }
  }
  return pid;
}

// CPU seconds (user and system) that a process has used so far; 0 when
// its /proc entry cannot be read.
double processCpu(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold
  // spaces: utime and stime are the 12th and 13th.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                  &stime) != 2)
    return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds of the children waited for so far.
double waitedChildrenCpu() {
  rusage u;
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
  long long exchanges = 0;
  double perSecond = 0;
  double p50us = 0;
  double p99us = 0;
  long long failures = 0;
  // CPU time per exchange of the serving process and of all clients
  // together: less moved by other work on the machine than wall time.
  double serverCpuUs = 0;
  double clientCpuUs = 0;
};

// Runs exchange() in clients processes for seconds each; setup() runs once
// in each client first and gives the exchange to time.
Result measure(int clients, double seconds, pid_t server, const std::function<std::function<bool()>()>& setup) {
  const size_t slots = static_cast<size_t>(clients) * kMaxPerClient;
  auto* lat = static_cast<long long*>(
      mmap(nullptr, slots * sizeof(long long) + 2 * clients * sizeof(long long), PROT_READ | PROT_WRITE,
           MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (lat == MAP_FAILED) std::abort();
  long long* counts = lat + slots;
  long long* failed = counts + clients;
  int go[2];
  if (pipe(go) != 0) std::abort();
  std::fflush(nullptr);
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(go[1]);
      std::function<bool()> exchange = setup();
      char c;
      if (read(go[0], &c, 1) < 0) _exit(1);  // end of file: all start together
      const long long end = nowNs() + static_cast<long long>(seconds * 1e9);
      long long* mine = lat + static_cast<size_t>(i) * kMaxPerClient;
      size_t n = 0;
      while (n < kMaxPerClient) {
        const long long t0 = nowNs();
        if (t0 >= end) break;
        if (exchange()) {
          mine[n++] = nowNs() - t0;
        } else {
          ++failed[i];
        }
      }
      counts[i] = static_cast<long long>(n);
      _exit(0);
    }
    pids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  const double server0 = processCpu(server), clients0 = waitedChildrenCpu();
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  const double serverCpu = processCpu(server) - server0, clientCpu = waitedChildrenCpu() - clients0;
  std::vector<long long> all;
  Result r;
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), lat + static_cast<size_t>(i) * kMaxPerClient,
               lat + static_cast<size_t>(i) * kMaxPerClient + counts[i]);
    r.failures += failed[i];
  }
  munmap(lat, slots * sizeof(long long) + 2 * clients * sizeof(long long));
  std::sort(all.begin(), all.end());
  r.exchanges = static_cast<long long>(all.size());
  r.perSecond = static_cast<double>(all.size()) / seconds;
  if (!all.empty()) {
    r.p50us = all[all.size() / 2] / 1000.0;
    r.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    r.serverCpuUs = serverCpu * 1e6 / static_cast<double>(all.size());
    r.clientCpuUs = clientCpu * 1e6 / static_cast<double>(all.size());
  }
  return r;
}

void row(const char* name, int clients, const Result& r) {
  std::printf("%-18s %7d %10lld %12.0f %10.1f %10.1f %8lld %9.1f %9.1f\n", name, clients, r.exchanges, r.perSecond,
              r.p50us, r.p99us, r.failures, r.serverCpuUs, r.clientCpuUs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.2, std::atof(argv[1])) : 3.0;
  const int rounds = argc > 2 ? std::max(1, std::min(20, std::atoi(argv[2]))) : 1;
  signal(SIGPIPE, SIG_IGN);

  TestSupervisor supervisor;
  TestReply pong;
  auto words = std::make_shared<ZtStringList>();
  words->push(std::make_unique<ZtString>("pong"));
  pong.content = words;
  supervisor.script(kRequestTag, pong);
  if (!supervisor.start()) {
    std::fprintf(stderr, "converse: test supervisor: %s\n", supervisor.lastError().c_str());
    return 1;
  }
  const int port = supervisor.port();

  // The reply must be the scripted one before anything is timed.
  {
    ZtClient client;
    ZtMessage request(kRequestTag), reply;
    const ZtStringList* got = nullptr;
    if (client.converse(ZtString("127.0.0.1"), port, request, reply) && reply.tag() == 1 &&
        reply.content() != nullptr && reply.content()->type() == 55)
      got = static_cast<const ZtStringList*>(reply.content());
    if (got == nullptr || got->length() != 1 || !(*got->get(0) == ZtString("pong"))) {
      std::fprintf(stderr, "converse: the test supervisor's reply is not the scripted one\n");
      return 1;
    }
  }

  const std::string frame = framedRequest();
  int persistentPort = 0, connectPort = 0;
  const int persistentListener = listener(&persistentPort);
  const int connectListener = listener(&connectPort);
  const pid_t persistentEcho = startEcho(persistentListener, true);
  const pid_t connectEcho = startEcho(connectListener, false);
  close(persistentListener);
  close(connectListener);

  const auto persistent = [&]() -> std::function<bool()> {
    const int s = connectTo(persistentPort);
    const int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return [s, &frame]() {
      std::string back(frame.size(), '\0');
      return writeAll(s, frame) && readExactly(s, &back[0], back.size());
    };
  };
  const auto perConnection = [&]() -> std::function<bool()> {
    return [&frame, connectPort]() {
      const int s = connectTo(connectPort);
      if (s < 0) return false;
      std::string back(frame.size(), '\0');
      const bool ok = writeAll(s, frame) && readExactly(s, &back[0], back.size());
      close(s);
      return ok;
    };
  };
  const auto conversing = [&]() -> std::function<bool()> {
    auto client = std::make_shared<ZtClient>();
    return [client, port]() {
      ZtMessage request(kRequestTag), reply;
      return client->converse(ZtString("127.0.0.1"), port, request, reply) && reply.tag() == 1;
    };
  };

  std::printf("request frame %zu bytes; %.1f s per measurement\n\n", frame.size(), seconds);
  std::printf("%-18s %7s %10s %12s %10s %10s %8s %9s %9s\n", "exchange", "clients", "count", "per second", "p50 us",
              "p99 us", "failed", "server us", "client us");
  Result results[2][2];
  const Result echoPersistent = measure(1, seconds, persistentEcho, persistent);
  row("echo/persistent", 1, echoPersistent);
  const int counts[2] = {1, 32};
  // Per client count, each round's throughput and p99 ratios.
  std::vector<double> slower[2], p99[2], cpu[2];
  for (int round = 0; round < rounds; ++round) {
    if (rounds > 1) std::printf("round %d\n", round + 1);
    for (int i = 0; i < 2; ++i) {
      results[i][0] = measure(counts[i], seconds, connectEcho, perConnection);
      row("echo/connect", counts[i], results[i][0]);
      results[i][1] = measure(counts[i], seconds, supervisor.pid(), conversing);
      row("converse", counts[i], results[i][1]);
      const Result& f = results[i][0];
      const Result& c = results[i][1];
      slower[i].push_back(c.perSecond > 0 ? f.perSecond / c.perSecond : 0.0);
      p99[i].push_back(f.p99us > 0 ? c.p99us / f.p99us : 0.0);
      const double floorCpu = f.serverCpuUs + f.clientCpuUs;
      cpu[i].push_back(floorCpu > 0 ? (c.serverCpuUs + c.clientCpuUs) / floorCpu : 0.0);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("\nconverse as a multiple of echo/connect (throughput: floor / converse; p99: converse / floor)\n");
  for (int i = 0; i < 2; ++i) {
    std::printf("%2d clients: throughput %.2fx slower, p99 %.2fx, CPU per exchange %.2fx", counts[i],
                median(slower[i]), median(p99[i]), median(cpu[i]));
    if (rounds > 1) {
      std::printf("  (median of %d rounds:", rounds);
      for (int r = 0; r < rounds; ++r) {
        const size_t k = static_cast<size_t>(r);
        std::printf(" %.2f/%.2f/%.2f", slower[i][k], p99[i][k], cpu[i][k]);
      }
      std::printf(")");
    }
    std::printf("\n");
  }
  std::printf("converse at 1 client vs echo/persistent: %.2fx the p50\n",
              echoPersistent.p50us > 0 ? results[0][1].p50us / echoPersistent.p50us : 0.0);

  kill(persistentEcho, SIGKILL);
  kill(connectEcho, SIGKILL);
  waitpid(persistentEcho, nullptr, 0);
  waitpid(connectEcho, nullptr, 0);
  return 0;
}
