// ztfarm: a farm on one machine.
//
//   ztfarm [--data DIR] [--listen ADDR] [--port N] [--slots N] [--types DIR]
//          [--domain NAME] [--worker-port N] [--max-items N] [--keep-days N]
//          [--allow-root] [--backend local|slurm [--partition P] [--account A]
//          [--slurm-opt OPT]... [--slurm-folder DIR]]
//          [--tls [--tls-cert FILE] [--tls-key FILE] [--local-port N]]
//   ztfarm token create|list|revoke ...
//
// Serves the library's clients as their supervisor and runs their jobs on
// this host as the user who runs it.  Its lines go to standard error.
// Every local account can reach its port, so it does not run as root
// unless told --allow-root.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "Farm.h"
#include "FarmCredentials.h"
#include "slurm/SlurmRunner.h"
#include "utils/base/ZtString.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/net/ZtAddress.h"
#include "utils/transport/ZtTlsContext.h"
#include "utils/transport/ZtTlsStream.h"

namespace {

volatile int g_stop = 0;

void onSignal(int) { g_stop = 1; }

int usage(FILE* to, int status) {
  std::fprintf(to,
               "usage: ztfarm [--data DIR] [--listen ADDR] [--port N] [--slots N] [--types DIR]\n"
               "              [--domain NAME] [--worker-port N] [--max-items N] [--keep-days N]\n"
               "              [--allow-root] [--backend local|slurm] [--partition P] [--account A]\n"
               "              [--slurm-opt OPT]... [--slurm-folder DIR]\n"
               "              [--tls [--tls-cert FILE] [--tls-key FILE] [--local-port N]]\n"
               "       ztfarm token create|list|revoke ... (ztfarm token --help)\n"
               "  --data DIR     state and job logs (default $XDG_STATE_HOME/ztfarm,\n"
               "                 else ~/.local/state/ztfarm)\n"
               "  --listen ADDR  IPv4 address to listen on (default 127.0.0.1; 0.0.0.0: all);\n"
               "                 an address beyond 127.0.0.0/8 needs --tls\n"
               "  --port N       port (default 50001, the clients' supervisor port; 0: any)\n"
               "  --slots N      job processes at once (default: the processors it may run on)\n"
               "  --types DIR    ztfarm's own job types (searched after $ZTPATH)\n"
               "  --domain NAME  the farm domain it answers discovery for (default ztfarm)\n"
               "  --worker-port N  where its job processes reach their worker, on 127.0.0.1\n"
               "                 (default 50011, the library's worker port; 0: none)\n"
               "  --max-items N  work items one job may have (default 100000)\n"
               "  --keep-days N  ended jobs (complete, failed, killed) are removed N days after\n"
               "                 they ended, at start and then hourly (default 30; 0: kept)\n"
               "  --allow-root   run as root all the same (every local account that can\n"
               "                 reach its port then runs commands as root)\n"
               "  --backend B    where work runs: local (its own job processes, the default)\n"
               "                 or slurm (each job's items as Slurm job arrays)\n"
               "  --partition P  slurm: the partition jobs go to (default: the cluster's)\n"
               "  --account A    slurm: the account jobs are charged to\n"
               "  --slurm-opt OPT  slurm: one more sbatch option, as it is (repeatable;\n"
               "                 also --slurm-opt=OPT)\n"
               "  --slurm-folder DIR  slurm: the jobs' scripts, output and status, on a\n"
               "                 folder every node sees at that path (default DATA/slurm)\n"
               "  --tls          the port is TLS (ssl_tcp): clients present a credential\n"
               "                 made by ztfarm token create, else every request is refused\n"
               "  --tls-cert FILE  its certificate (default /etc/ztsslcert.pem)\n"
               "  --tls-key FILE   its key (default /etc/ztsslkey.pem)\n"
               "  --local-port N   with --tls: the plain port on 127.0.0.1 for this host's\n"
               "                 clients and its job processes (default 0: any)\n"
               "  Slurm's commands run with this environment (SLURM_CONF, PATH), under the\n"
               "  words of $ZT_SLURM_PREFIX when set (e.g. nsenter --net=...)\n");
  return status;
}

bool number(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Makes the folder and those above it; false with errno set when it is not
// a folder at the end.
bool makeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

// The processors this process may run on (its CPU affinity, as taskset
// and cgroup cpusets set it); at least 1.
int usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 1 ? 1 : n;
}

std::string selfDir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The data folder when --data is not given; empty when there is none.
std::string defaultData() {
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  if (state && *state == '/') return std::string(state) + "/ztfarm";
  if (home && *home) return std::string(home) + "/.local/state/ztfarm";
  return std::string();
}

bool loopback(int address) { return (static_cast<unsigned>(address) >> 24) == 127; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "token") return farmTokenCommand(argc - 1, argv + 1, defaultData());
  Farm::Options options;
  options.slots = usableProcessors();
  std::string listen = "127.0.0.1";
  bool allowRoot = false;
  std::string backend = "local";
  SlurmRunner::Options slurm;
  bool slurmGiven = false;
  bool workerPortGiven = false;
  std::string tlsCert = "/etc/ztsslcert.pem", tlsKey = "/etc/ztsslkey.pem";
  bool tlsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tls") {
      options.tls = true;
      continue;
    }
    if (a == "-h" || a == "--help") return usage(stdout, 0);
    if (a == "--version") return std::printf("ztfarm %s\n", ZT_VERSION), 0;
    if (a == "--allow-root") {
      allowRoot = true;
      continue;
    }
    // --slurm-opt=OPT too: its value starts with dashes itself.
    if (a.rfind("--slurm-opt=", 0) == 0) {
      slurm.sbatchOptions.push_back(a.substr(12));
      slurmGiven = true;
      continue;
    }
    if (i + 1 >= argc) return usage(stderr, 1);
    const char* v = argv[++i];
    if (a == "--data") {
      options.data = v;
    } else if (a == "--listen") {
      listen = v;
    } else if (a == "--domain") {
      options.domain = v;
      if (options.domain.empty()) return usage(stderr, 1);
    } else if (a == "--types") {
      options.types = v;
    } else if (a == "--port") {
      if (!number(v, 0, 65535, options.port)) return usage(stderr, 1);
    } else if (a == "--worker-port") {
      if (!number(v, 0, 65535, options.workerPort)) return usage(stderr, 1);
      workerPortGiven = true;
    } else if (a == "--max-items") {
      if (!number(v, 1, 10000000, options.maxItems)) return usage(stderr, 1);
    } else if (a == "--keep-days") {
      if (!number(v, 0, 36500, options.keepDays)) return usage(stderr, 1);
    } else if (a == "--backend") {
      backend = v;
      if (backend != "local" && backend != "slurm") return usage(stderr, 1);
    } else if (a == "--partition") {
      slurm.partition = v;
      slurmGiven = true;
    } else if (a == "--account") {
      slurm.account = v;
      slurmGiven = true;
    } else if (a == "--slurm-opt") {
      slurm.sbatchOptions.push_back(v);
      slurmGiven = true;
    } else if (a == "--slurm-folder") {
      slurm.folder = v;
      slurmGiven = true;
    } else if (a == "--tls-cert") {
      tlsCert = v;
      tlsGiven = true;
    } else if (a == "--tls-key") {
      tlsKey = v;
      tlsGiven = true;
    } else if (a == "--local-port") {
      if (!number(v, 0, 65535, options.localPort)) return usage(stderr, 1);
      tlsGiven = true;
    } else if (a == "--slots") {
      if (!number(v, 1, 4096, options.slots)) return usage(stderr, 1);
    } else {
      return usage(stderr, 1);
    }
  }
  if (slurmGiven && backend != "slurm") {
    std::fprintf(stderr, "ztfarm: --partition, --account, --slurm-opt and --slurm-folder go with --backend slurm\n");
    return 1;
  }
  if (geteuid() == 0 && !allowRoot) {
    std::fprintf(stderr,
                 "ztfarm: not running as root: every local account that can reach its port runs "
                 "commands as ztfarm's user; run it as an ordinary user, or give --allow-root\n");
    return 1;
  }
  if (!ZtAddress::isaddress(ZtString(listen))) {
    std::fprintf(stderr, "ztfarm: --listen takes an IPv4 address, not %s\n", listen.c_str());
    return 1;
  }
  options.address = ZtAddress(ZtString(listen)).value();
  if (tlsGiven && !options.tls) {
    std::fprintf(stderr, "ztfarm: --tls-cert, --tls-key and --local-port go with --tls\n");
    return 1;
  }
  // Beyond this host nothing tells who a client is but a credential.
  if (!loopback(options.address) && !options.tls) {
    std::fprintf(stderr,
                 "ztfarm: --listen %s reaches beyond this host, where nothing tells who is asking: "
                 "give --tls (clients then present a credential of ztfarm token create), or listen "
                 "on 127.0.0.1\n",
                 listen.c_str());
    return 1;
  }
  if (options.data.empty()) options.data = defaultData();
  if (options.data.empty()) return std::fprintf(stderr, "ztfarm: no --data, HOME or XDG_STATE_HOME\n"), 1;
  if (options.types.empty()) {
    const std::string here = selfDir();
    options.types = isDir(here + "/types") ? here + "/types" : here + "/../lib/zeft/ztfarm/types";
  }
  if (!makeDirs(options.data)) {
    std::fprintf(stderr, "ztfarm: cannot make the data folder %s: %s\n", options.data.c_str(),
                 strerror(errno));
    return 1;
  }
  chmod(options.data.c_str(), 0700);

  // One ztfarm per data folder.  The lock is held on the folder itself,
  // which no removal of a file in it can undo; ztfarm.lock is locked as
  // well, for an older ztfarm that looks at that file only.  Both stay
  // open (and locked) until the process ends.
  const std::string lockPath = options.data + "/ztfarm.lock";
  const int folderLock = open(options.data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (folderLock < 0 || lock < 0 || access(options.data.c_str(), W_OK) != 0) {
    std::fprintf(stderr, "ztfarm: cannot write in the data folder %s: %s\n", options.data.c_str(),
                 strerror(errno));
    return 1;
  }
  for (const auto& held : {std::make_pair(folderLock, options.data), std::make_pair(lock, lockPath)}) {
    if (flock(held.first, LOCK_EX | LOCK_NB) == 0) continue;
    if (errno == EWOULDBLOCK)
      std::fprintf(stderr, "ztfarm: %s is in use by another ztfarm\n", options.data.c_str());
    else
      std::fprintf(stderr, "ztfarm: cannot lock %s: %s\n", held.second.c_str(), strerror(errno));
    return 1;
  }

  signal(SIGPIPE, SIG_IGN);

  if (backend == "slurm") {
    // The jobs' folders: owner-only, as the job logs.
    if (slurm.folder.empty()) slurm.folder = options.data + "/slurm";
    if (!makeDirs(slurm.folder)) {
      std::fprintf(stderr, "ztfarm: cannot make the Slurm folder %s: %s\n", slurm.folder.c_str(), strerror(errno));
      return 1;
    }
    if (const char* prefix = getenv("ZT_SLURM_PREFIX")) {
      std::istringstream words(prefix);
      std::string w;
      while (words >> w) slurm.prefix.push_back(w);
    }
    // A command of Slurm's holds the loop up by at most this.
    slurm.timeoutMs = 10000;
    auto runner = std::make_shared<SlurmRunner>(slurm);
    if (!runner->check()) {
      std::fprintf(stderr, "ztfarm: --backend slurm: %s\n", runner->error().c_str());
      return 1;
    }
    options.runner = runner;
    options.runnerName = "Slurm";
    // No job process of its own asks for a worker on this host.
    if (!workerPortGiven) options.workerPort = 0;
  }

  // Until it serves, SIGINT and SIGTERM end it at once: it may be waiting
  // for its port, and no job process runs yet.
  Farm farm(options);
  FarmCredentials credentials(options.data);
  if (options.tls) {
    std::string why;
    std::shared_ptr<ZtTlsContext> server;
    if (credentials.ensureIssuer())
      server = ZtTlsContext::server(tlsCert, tlsKey, credentials.issuerPath(), why);
    else
      why = credentials.error();
    if (!server) {
      ZtError e(ZtErr::Openssl);
      e.set("ERROR", ZtString(why.c_str()));
      std::fprintf(stderr, "ztfarm: --tls: %s\n", e.value().value());
      return 1;
    }
    // On the loop: a revoked credential is refused from the next request.
    farm.tls(server, [&credentials](const ZtTlsPeer& peer) { return !credentials.revoked(peer.serial); });
  }
  if (!farm.start()) {
    std::fprintf(stderr, "ztfarm: %s\n", farm.lastError().c_str());
    return 1;
  }
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  const std::string where = listen + ":" + std::to_string(farm.listeningPort());
  {
    const std::string portFile = options.data + "/ztfarm.port";
    std::ofstream(portFile + ".new") << farm.listeningPort() << "\n";
    rename((portFile + ".new").c_str(), portFile.c_str());
  }
  if (options.runner)
    std::fprintf(stderr, "ztfarm: listening on %s, data %s, work run by Slurm (jobs' folders in %s)\n",
                 where.c_str(), options.data.c_str(), slurm.folder.c_str());
  else
    std::fprintf(stderr, "ztfarm: listening on %s, data %s, %d slot(s), job types %s\n",
                 where.c_str(), options.data.c_str(), options.slots, options.types.c_str());
  if (options.tls)
    std::fprintf(stderr, "ztfarm: TLS on %s; this host's plain clients and its jobs on 127.0.0.1:%d\n",
                 where.c_str(), farm.localPort());
  if (farm.workerPort() > 0)
    std::fprintf(stderr, "ztfarm: the worker of this host on 127.0.0.1:%d\n", farm.workerPort());
  std::fflush(stderr);
  farm.run(g_stop);
  farm.shutdown();
  farm.keepGoodCopy();
  std::fprintf(stderr, "ztfarm: stopped\n");
  return 0;
}
