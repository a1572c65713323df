// ztfarm: a farm on one machine.
//
//   ztfarm [--data DIR] [--listen ADDR] [--port N] [--slots N] [--types DIR]
//          [--domain NAME] [--worker-port N] [--max-items N] [--keep-days N]
//          [--allow-root-jobs] [--forget-passwords] [--backend NAME [its options]] [--web ADDR:PORT|off]
//          [--tls [--tls-cert FILE] [--tls-key FILE] [--local-port N]]
//   ztfarm token create|list|revoke ...
//
// Serves the library's clients as their supervisor and runs their jobs on
// this host.  Its lines go to standard error.  Run by an ordinary user it
// runs every job as that user; run as root (a service for every account of
// the host) it runs each job as the job's user, and a job of root's only
// when told --allow-root-jobs.  Its backends (where work runs) are the rows
// of backends() (Backend.h).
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

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "Backend.h"
#include "Farm.h"
#include "FarmCredentials.h"
#include "web/FarmWeb.h"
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
  std::string names, synopses, kinds, helps;
  for (const Backend* b : backends()) {
    names += (names.empty() ? "" : "|") + std::string(b->name);
    synopses += b->synopsis;
    kinds += std::string(kinds.empty() ? "  --backend B    where work runs: " : "                 or ") + b->name +
             " (" + b->what + ")\n";
    helps += b->help;
  }
  std::fprintf(to,
               "usage: ztfarm [--data DIR] [--listen ADDR] [--port N] [--slots N] [--types DIR]\n"
               "              [--domain NAME] [--worker-port N] [--max-items N] [--keep-days N]\n"
               "              [--allow-root-jobs] [--forget-passwords] [--web ADDR:PORT|off] [--backend %s]%s\n"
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
               "  --allow-root-jobs  run as root, run root's own jobs too (as root);\n"
               "                 without it ztfarm as root runs each job as its user, never as root\n"
               "  --web ADDR:PORT  the web monitor and /metrics (default 127.0.0.1:50080,\n"
               "                 skipped with a warning when that port is taken; PORT 0: any;\n"
               "                 off: none); with --tls over HTTPS, and then on any address:\n"
               "                 browsers elsewhere log in with the address zt web prints\n"
               "  --tls          the port is TLS (ssl_tcp): clients present a credential\n"
               "                 made by ztfarm token create, else every request is refused\n"
               "  --tls-cert FILE  its certificate (default /etc/ztsslcert.pem)\n"
               "  --tls-key FILE   its key (default /etc/ztsslkey.pem)\n"
               "  --local-port N   with --tls: the plain port on 127.0.0.1 for this host's\n"
               "                 clients and its job processes (default 0: any)\n"
               "  --forget-passwords  start even though DATA/ztfarm.key is missing or is not\n"
               "                 the key the stored jobs' passwords were sealed with: those\n"
               "                 jobs lose their passwords (without it ztfarm does not start)\n"
               "%s%s",
               names.c_str(), synopses.c_str(), kinds.c_str(), helps.c_str());
  return status;
}

// The backend of that name; null when there is none.
const Backend* backendNamed(const std::string& name) {
  for (const Backend* b : backends())
    if (name == b->name) return b;
  return nullptr;
}

// The backend whose option a is (with joined: a is --NAME=VALUE, and value
// gets VALUE); null when it is none's.
const Backend* backendOption(const std::string& a, bool joined, std::string& name, std::string& value) {
  for (const Backend* b : backends())
    for (const Backend::Option& o : b->options) {
      const std::string n = o.name;
      if (!joined && a == n) {
        name = n;
        return b;
      }
      if (joined && o.joined && a.rfind(n + "=", 0) == 0) {
        name = n;
        value = a.substr(n.size() + 1);
        return b;
      }
    }
  return nullptr;
}

bool number(const char* s, int lo, int hi, int& out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  out = static_cast<int>(v);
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
  const Backend* backend = backends().front();
  // The options given that go with one backend alone, and whose they are.
  Backend::Given given;
  const Backend* givenFor = nullptr;
  bool workerPortGiven = false;
  std::string web = "127.0.0.1:50080";
  bool webGiven = false;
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
    if (a == "--allow-root-jobs") {
      options.allowRootJobs = true;
      continue;
    }
    if (a == "--forget-passwords") {
      options.forgetPasswords = true;
      continue;
    }
    // Once needed to run as root at all; as root ztfarm now runs each job
    // as its user, so the word is taken and changes nothing.
    if (a == "--allow-root") {
      std::fprintf(stderr,
                   "ztfarm: --allow-root is no longer needed: as root ztfarm runs each job as its "
                   "user (root's own jobs only with --allow-root-jobs)\n");
      continue;
    }
    // A backend's option may be --NAME=VALUE too: its value may start with
    // dashes itself.
    std::string optionName, optionValue;
    if (const Backend* b = backendOption(a, true, optionName, optionValue)) {
      given.emplace_back(optionName, optionValue);
      givenFor = b;
      continue;
    }
    if (i + 1 >= argc) return usage(stderr, 1);
    const char* v = argv[++i];
    if (a == "--data") {
      options.data = v;
    } else if (a == "--listen") {
      listen = v;
    } else if (a == "--web") {
      web = v;
      webGiven = true;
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
      backend = backendNamed(v);
      if (!backend) return usage(stderr, 1);
    } else if (const Backend* b = backendOption(a, false, optionName, optionValue)) {
      given.emplace_back(optionName, v);
      givenFor = b;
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
  if (givenFor && givenFor != backend) {
    std::fprintf(stderr, "ztfarm: %s go with --backend %s\n", givenFor->optionList, givenFor->name);
    return 1;
  }
  if (!ZtAddress::isaddress(ZtString(listen))) {
    std::fprintf(stderr, "ztfarm: --listen takes an IPv4 address, not %s\n", listen.c_str());
    return 1;
  }
  options.address = ZtAddress(ZtString(listen)).value();
  FarmWeb::Options webOptions;
  if (web != "off") {
    const size_t colon = web.rfind(':');
    const std::string host = colon == std::string::npos ? "" : web.substr(0, colon);
    if (colon == std::string::npos || !number(web.c_str() + colon + 1, 0, 65535, webOptions.port) ||
        !ZtAddress::isaddress(ZtString(host))) {
      std::fprintf(stderr, "ztfarm: --web takes ADDR:PORT (an IPv4 address) or off, not %s\n", web.c_str());
      return 1;
    }
    webOptions.address = static_cast<std::uint32_t>(ZtAddress(ZtString(host)).value());
    // Beyond this host a browser logs in with a one-time address (zt web),
    // which must not cross the network in the clear: HTTPS only.
    if ((webOptions.address >> 24) != 127 && !options.tls) {
      std::fprintf(stderr,
                   "ztfarm: --web %s reaches beyond this host, where the page's login address and session "
                   "would cross the network in the clear: give --tls (the web monitor then serves HTTPS with "
                   "--tls-cert and --tls-key), or a 127.x.x.x address\n",
                   web.c_str());
      return 1;
    }
    webOptions.tls = options.tls;
    webOptions.certFile = tlsCert;
    webOptions.keyFile = tlsKey;
  }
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
  if (!makeOwnerFolders(options.data)) {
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

  if (backend->make) {
    std::string why;
    options.runner = backend->make(given, options.data, why);
    if (!options.runner) {
      std::fprintf(stderr, "ztfarm: %s\n", why.c_str());
      return 1;
    }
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
    chmod((portFile + ".new").c_str(), 0600);  // owner-only, as the rest of the data folder
    rename((portFile + ".new").c_str(), portFile.c_str());
  }
  if (options.runner)
    std::fprintf(stderr, "ztfarm: listening on %s, data %s, work run by %s\n", where.c_str(),
                 options.data.c_str(), options.runner->where().c_str());
  else
    std::fprintf(stderr, "ztfarm: listening on %s, data %s, %d slot(s), job types %s\n",
                 where.c_str(), options.data.c_str(), options.slots, options.types.c_str());
  if (options.tls)
    std::fprintf(stderr, "ztfarm: TLS on %s; this host's plain clients and its jobs on 127.0.0.1:%d\n",
                 where.c_str(), farm.localPort());
  if (farm.workerPort() > 0)
    std::fprintf(stderr, "ztfarm: the worker of this host on 127.0.0.1:%d\n", farm.workerPort());
  std::unique_ptr<FarmWeb> monitor;
  if (web != "off") {
    monitor = std::make_unique<FarmWeb>(farm, webOptions);
    std::string why;
    if (!monitor->start(why)) {
      monitor.reset();
      if (webGiven) {
        std::fprintf(stderr, "ztfarm: %s\n", why.c_str());
        farm.shutdown();
        return 1;
      }
      std::fprintf(stderr, "ztfarm: WARNING: no web monitor: %s (give --web ADDR:PORT or --web off)\n", why.c_str());
    } else {
      const std::string webFile = options.data + "/ztfarm.web";
      std::ofstream(webFile + ".new") << monitor->port() << "\n";
      rename((webFile + ".new").c_str(), webFile.c_str());
      std::fprintf(stderr, "ztfarm: the web monitor on %s://%s:%d/\n", options.tls ? "https" : "http",
                   web.substr(0, web.rfind(':')).c_str(), monitor->port());
    }
  }
  std::fflush(stderr);
  farm.run(g_stop);
  if (monitor) monitor->stop();
  farm.shutdown();
  farm.keepGoodCopy();
  std::fprintf(stderr, "ztfarm: stopped\n");
  return 0;
}
