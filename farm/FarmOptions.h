#ifndef FARM_OPTIONS_H
#define FARM_OPTIONS_H

#include <memory>
#include <string>

class WorkRunner;

// How ztfarm is run: what main() makes of its command line (Farm::Options).
struct FarmOptions {
  std::string data;        // data folder (state, logs)
  std::string types;       // ztfarm's own job types folder
  int address = 0x7F000001;  // listening address, host order
  int port = 50001;          // 0: the system chooses
  int slots = 1;             // job processes at once
  std::string domain = "ztfarm";  // the farm domain it answers discovery for
  // The port its job processes reach their worker on, on 127.0.0.1 (the
  // library's worker port, unless /etc/zt.conf names another); 0: none.
  int workerPort = 50011;
  // Work items one job may have; a submission with a larger job is
  // refused whole.
  int maxItems = 100000;
  // Ended jobs are removed once they ended that many days ago (at start,
  // then hourly); 0: kept until removed by request.
  int keepDays = 30;
  // Where work runs: null for its own job processes on this host, else
  // the runner that hands it to a cluster's scheduler (--backend NAME),
  // which check() found working.
  std::shared_ptr<WorkRunner> runner;
  // Run as root, the farm runs each job process and callback as the
  // job's user; one of root only when this is set.
  bool allowRootJobs = false;
  // The stream entry is the secure stream (ssl_tcp; the daemon's tls()
  // set before start()), and plain clients of this host and the job
  // processes reach ztfarm on 127.0.0.1:localPort (0: one the system
  // chooses).
  bool tls = false;
  int localPort = 0;
  // Start even though the key (ztfarm.key) opens none of the passwords
  // sealed in the state: those jobs keep no password.
  bool forgetPasswords = false;
  // The account whose farm it is for its rights (whom it serves, who
  // administers it): -1, the account ztfarm runs as.  Only a farm standing
  // in for another's sets it (the door's table test and its fuzzer judge
  // root's farm without being root).
  long long rightsAccount = -1;
};

#endif
