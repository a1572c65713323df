// ztfarm over TLS on a second loopback address (127.0.0.2), as remote
// clients reach it: real ztfarm, zt and openssl processes, real TLS
// handshakes, credentials made by ztfarm token.  A client with a good
// credential is served as its user; one without (none, expired, revoked,
// forged) is refused every request and changes nothing; a plain client on
// the TLS port gets an error at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/job/ZtJob.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "slurm/SlurmExec.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "support/FarmProcess.h"
#include "support/NamespaceTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "support/SmallDisk.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/transport/ZtTlsContext.h"

// Apart from the other test files compiled in the same batch.
namespace farm_tls_test {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class FarmTls : public FarmFixture {
 protected:
  void SetUp() override {
    FarmFixture::SetUp();
    // The server's certificate, self-signed, as an administrator makes one.
    cert = folder / "server.pem";
    key = folder / "server.key";
    const SlurmExecResult r = slurmExec({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                         "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                                         "-days", "2", "-subj", "/CN=ztfarm-test"},
                                        {}, 60000);
    if (!r.ran || r.exitStatus != 0) SKIP_OUTSIDE_CI() << "the openssl program cannot make a certificate: " << r.err;
  }

  // Starts ztfarm with TLS on 127.0.0.2; the plain port on 127.0.0.1 is
  // what the log names.
  bool startTls() {
    if (!startFarm(2, {"--listen", "127.0.0.2", "--tls", "--tls-cert", cert, "--tls-key", key})) return false;
    tlsWhere = "127.0.0.2:" + std::to_string(farm->port());
    const std::string log = farm->log();
    const std::string mark = "its jobs on 127.0.0.1:";
    const size_t at = log.find(mark);
    if (at == std::string::npos) return false;
    localWhere = "127.0.0.1:" + std::to_string(atoi(log.c_str() + at + mark.size()));
    // The library's own calls of the test go to the plain port.
    setenv("ZT_SUPERVISOR", localWhere.c_str(), 1);
    return true;
  }

  SlurmExecResult run(const std::vector<std::string>& argv, const std::vector<WorkVariable>& env = {}) {
    return slurmExec(argv, env, 60000);
  }
  // ztfarm token ... on the farm's data folder (or another).
  SlurmExecResult token(std::vector<std::string> args, const std::string& data = "") {
    args.insert(args.begin(), {ZTFARM_PROGRAM, "token"});
    args.insert(args.end(), {"--data", data.empty() ? farm->data() : data});
    return run(args);
  }
  // A credential file made by ztfarm token create.
  std::string credential(const std::string& user, const std::vector<std::string>& more = {},
                         const std::string& data = "") {
    const std::string path = folder / (user + std::to_string(++made) + ".pem");
    std::vector<std::string> args = {"create", user, "--tls-cert", cert, "--out", path};
    args.insert(args.end(), more.begin(), more.end());
    const SlurmExecResult r = token(args, data);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return path;
  }
  // zt against the TLS port; credential empty: none given.
  SlurmExecResult zt(const std::vector<std::string>& args, const std::string& credentialPath) {
    std::vector<std::string> argv = {ZT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<WorkVariable> env = {{"ZT_SUPERVISOR", tlsWhere}, {"HOME", folder.path()}};
    if (!credentialPath.empty()) env.push_back({"ZT_CREDENTIAL", credentialPath});
    return run(argv, env);
  }
  std::string status(int id) {
    auto job = farm_jobs::jobInfo(id);
    return job ? std::string(job->status().value().value()) : "(no job)";
  }
  // Runs until the test writes folder/go (at most 15 minutes: longer than
  // any test on a loaded machine).
  std::string waitLoop() {
    const std::string go = folder / "go";
    return "i=0; while [ ! -e " + go + " ] && [ $i -lt 9000 ]; do sleep 0.1; i=$((i+1)); done";
  }

  std::string cert, key, tlsWhere, localWhere;
  int made = 0;
};

// With a credential, zt works over TLS as its user: the job it submits is
// the credential's user's, whatever account ran zt, and it can act on it.
// The user is an account of this host ("nobody", which every system has),
// as the farm runs each job as its user.
TEST_F(FarmTls, AGoodCredentialIsServedAsItsUser) {
  // Its job runs as the credential's account.
  farm->openWayForOthers();
  ASSERT_TRUE(startTls()) << farm->log();
  const std::string alice = credential("nobody");
  SlurmExecResult r = zt({"ping"}, alice);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  r = zt({"submit", "--name", "remote", "--", waitLoop()}, alice);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const int id = atoi(r.out.c_str());
  ASSERT_GT(id, 0) << r.out;
  auto job = farm_jobs::jobInfo(id);
  ASSERT_TRUE(job);
  EXPECT_STREQ(job->user().value(), "nobody");
  r = zt({"jobs", "--all"}, alice);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find("remote"), std::string::npos) << r.out;
  r = zt({"kill", std::to_string(id)}, alice);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(farm_jobs::waitUntil([&] { return status(id) == "killed"; }, 60000, 50)) << status(id);
  folder.write("go", "");
}

// Without a good credential every request is refused: the zt commands
// fail and name the refusal, every request tag of the library's list is
// answered with a refusal at once, and the job and the farm stay as they
// were.
TEST_F(FarmTls, WithoutAGoodCredentialEveryRequestIsRefusedAndNothingChanges) {
  ASSERT_TRUE(startTls());
  ZtJob* waiting = farm_jobs::cmdlineJob("local", waitLoop(), 1);
  const int id = farm_jobs::submitOne(waiting);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(farm_jobs::waitUntil([&] { return status(id) == "running"; }, 60000, 50));

  // none: a file that trusts the server but holds no certificate of the
  // client's own.
  const std::string none = folder / "none.pem";
  {
    const SlurmExecResult r = run({"sh", "-c", "cp " + cert + " " + none + " && chmod 600 " + none});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  const std::string expired = credential("alice", {"--expires", "1s"});
  const std::string revoked = credential("alice");
  {
    const SlurmExecResult r = token({"revoke", "ALICE-NOT-A-SERIAL"});
    EXPECT_NE(r.exitStatus, 0);  // revokes nothing: no such serial or user
  }
  std::string serial;
  {
    const SlurmExecResult r = token({"list"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The last line is the credential made last: its serial first.
    const std::string lines = r.out.substr(0, r.out.find_last_not_of('\n') + 1);
    const std::string last = lines.substr(lines.rfind('\n') + 1);
    serial = last.substr(0, last.find(' '));
    ASSERT_EQ(serial.size(), 16u) << r.out;
    const SlurmExecResult gone = token({"revoke", serial});
    ASSERT_EQ(gone.exitStatus, 0) << gone.err;
  }
  // forged: names alice and trusts the server, but another issuer signed it.
  const std::string forged = credential("alice", {}, folder / "elsewhere");
  // The expired one has expired.
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));

  struct Case {
    const char* name;
    std::string path;
  };
  const Case kCases[] = {{"none", none}, {"expired", expired}, {"revoked", revoked}, {"forged", forged}};
  const std::vector<std::vector<std::string>> kCommands = {
      {"ping"},
      {"jobs", "--all"},
      {"submit", "--name", "intruder", "--", "touch " + folder / "intruded"},
      {"kill", std::to_string(id)},
      {"remove", std::to_string(id)},
      {"hold", std::to_string(id)},
      {"priority", "1", std::to_string(id)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& command : kCommands) {
      SCOPED_TRACE(command[0]);
      const auto start = Clock::now();
      const SlurmExecResult r = zt(command, c.path);
      EXPECT_TRUE(r.ran) << r.failure;
      EXPECT_NE(r.exitStatus, 0) << r.out;
      EXPECT_LT(msSince(start), 20000);
      if (command[0] == "kill" || command[0] == "remove") {
        EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
      }
    }
    // Every request of the tag list, as the library sends it.
    ZtClient client;
    client.credential(ZtString(c.path.c_str()));
    client.conversetimeout(20000);
    const std::string host = "127.0.0.2";
    int asked = 0;
    for (const ZtMessageTagRow& row : kZtMessageTags) {
      if (row.peer == ZtTagPeer::Reply || row.peer == ZtTagPeer::Unsent) continue;
      SCOPED_TRACE(row.name);
      ZtMessage request(row.tag), reply;
      const auto start = Clock::now();
      ASSERT_TRUE(client.converse(ZtString(host.c_str()), farm->port(), request, reply))
          << client.error().value().value();
      EXPECT_EQ(reply.tag(), ZT_MSG_NAK);
      EXPECT_LT(msSince(start), 20000);
      ++asked;
    }
    EXPECT_GT(asked, 20);
  }
  // Nothing changed: the one job runs on, not held, and nothing ran.
  EXPECT_EQ(status(id), "running");
  auto job = farm_jobs::jobInfo(id);
  ASSERT_TRUE(job);
  EXPECT_FALSE(farm_jobs::jobInfo(id + 1));
  EXPECT_NE(access((folder / "intruded").c_str(), F_OK), 0);
  folder.write("go", "");
}

// A plain client on the TLS port gets an error at once, not a hang; a
// peer that connects and says nothing, or starts a handshake and stops,
// holds up no one else.
TEST_F(FarmTls, PlainAndSilentPeersOnTheTlsPortHoldNothingUp) {
  ASSERT_TRUE(startTls());
  const std::string alice = credential("alice");

  // Silent and half-handshaking peers, held open while the others ask.
  std::vector<int> held;
  for (int i = 0; i < 2; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(farm->port()));
    to.sin_addr.s_addr = htonl(0x7F000002);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // The second sends the head of a TLS handshake record and no more.
    const unsigned char head[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01};
    if (i == 1) {
      ASSERT_EQ(send(s, head, sizeof head, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head));
    }
    held.push_back(s);
  }

  // The plain client, as the library and as zt.
  {
    ZtClient client;
    client.credential(ZtString(""));
    ZtMessage request(ZT_MSG_PING), reply;
    const auto start = Clock::now();
    EXPECT_FALSE(client.converse(ZtString("127.0.0.2"), farm->port(), request, reply));
    EXPECT_LT(msSince(start), 10000);
    EXPECT_NE(client.error().integervalue(), ZtErr::TcpReceiveTimeout) << client.error().value().value();
  }
  {
    const auto start = Clock::now();
    const SlurmExecResult r = zt({"jobs", "--all"}, "");
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_LT(msSince(start), 10000);
  }
  // A TLS client on the plain port fails as promptly, with the openssl
  // error.
  {
    ZtClient client;
    client.credential(ZtString(alice.c_str()));
    ZtMessage request(ZT_MSG_PING), reply;
    const auto start = Clock::now();
    EXPECT_FALSE(client.converse(ZtString("127.0.0.1"), atoi(localWhere.c_str() + 10), request, reply));
    EXPECT_LT(msSince(start), 10000);
    EXPECT_EQ(client.error().integervalue(), ZtErr::Openssl) << client.error().value().value();
  }
  // The good one is served while the silent ones still hold their
  // connections.
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const SlurmExecResult r = zt({"ping"}, alice);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_LT(msSince(start), 10000);
  }
  for (int s : held) close(s);
}

// A client's connections after the first resume their TLS session, and a
// thread keeps its connection for its next exchange; a resumed session and
// a kept connection are each checked as a full handshake would be: a
// credential revoked, or one that expired, since the session or the
// connection was made is refused.  Each ping on a thread of its own makes
// a connection of its own; the keeper's second ping goes on the connection
// its first made.
TEST_F(FarmTls, AResumedSessionOrAKeptConnectionIsRefusedOnceItsCredentialIsRevokedOrExpired) {
  ASSERT_TRUE(startTls());
  struct Case {
    const char* name;
    std::vector<std::string> more;  // for ztfarm token create
    bool revoke;
    int expiresS;  // 0: the default
  };
  const Case kCases[] = {
      {"revoked", {}, true, 0},
      {"expired", {"--expires", "10s"}, false, 10},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto made = Clock::now();
    const std::string path = credential("nobody", c.more);
    std::string why;
    const std::shared_ptr<ZtTlsContext> context = ZtTlsContext::cachedClient(path, why);
    ASSERT_TRUE(context) << why;
    auto ping = [&] {
      ZtClient client;
      client.credential(ZtString(path.c_str()));
      client.conversetimeout(20000);
      ZtMessage request(ZT_MSG_PING), reply;
      EXPECT_TRUE(client.converse(ZtString("127.0.0.2"), farm->port(), request, reply))
          << client.error().value().value();
      return reply.tag();
    };
    auto onItsOwnThread = [&] {
      int tag = -1;
      std::thread([&] { tag = ping(); }).join();
      return tag;
    };
    // Served, the second time on a resumed session.
    EXPECT_NE(onItsOwnThread(), ZT_MSG_NAK);
    const long before = context->resumptions();
    EXPECT_NE(onItsOwnThread(), ZT_MSG_NAK);
    EXPECT_EQ(context->resumptions(), before + 1);
    // The keeper's connection, made (resumed) shortly before the change:
    // kept connections are taken again for 5 s.
    std::mutex m;
    std::condition_variable cv;
    bool changed = false, first = false;
    int keptBefore = -1, keptAfter = -1;
    long resumedBetween = -1;
    const long long untilKeeper = c.expiresS > 0 ? std::max(0LL, 1000LL * c.expiresS - 2000 - msSince(made)) : 0;
    if (c.expiresS > 0 && untilKeeper == 0) GTEST_SKIP() << "the machine is too slow to see it expire";
    std::thread keeper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(untilKeeper));
      keptBefore = ping();
      const long after = context->resumptions();
      std::unique_lock<std::mutex> hold(m);
      first = true;
      cv.notify_all();
      cv.wait(hold, [&] { return changed; });
      keptAfter = ping();
      resumedBetween = context->resumptions() - after;
    });
    {
      std::unique_lock<std::mutex> hold(m);
      cv.wait(hold, [&] { return first; });
    }
    if (c.revoke) {
      const SlurmExecResult r = token({"revoke", "nobody"});
      EXPECT_EQ(r.exitStatus, 0) << r.err;
    }
    if (c.expiresS > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0LL, 1000LL * c.expiresS + 1500 - msSince(made))));
    {
      std::lock_guard<std::mutex> hold(m);
      changed = true;
    }
    cv.notify_all();
    keeper.join();
    EXPECT_NE(keptBefore, ZT_MSG_NAK);
    EXPECT_EQ(keptAfter, ZT_MSG_NAK);
    EXPECT_EQ(resumedBetween, 0) << "the keeper's second ping made a connection of its own";
    // Refused, on a session that still resumed.
    EXPECT_EQ(onItsOwnThread(), ZT_MSG_NAK);
    EXPECT_EQ(context->resumptions(), before + 3);
  }
}

// ztfarm token create with no room to keep or to hand out what it makes:
// the data folder full (a tmpfs of the test's own), the file it writes on
// another full disk, standard output a full device.  Each time it fails
// and says why, leaves no credential file, whole or half, lists nothing
// it did not hand out, and the credential made before still works; with
// room again it makes one that works.
TEST_F(FarmTls, TokenCreateWithoutRoomFailsWholeAndEarlierTokensKeepWorking) {
  const std::string small = folder / "small", data = small + "/data", other = folder / "other";
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  const std::string got = smalldisk::run(small, "size=2m,mode=0700", [&]() -> std::string {
    std::ostringstream problems;
    FarmProcess tls(ZTFARM_PROGRAM, data);
    if (!tls.start(1, {"--listen", "127.0.0.2", "--tls", "--tls-cert", cert, "--tls-key", key}))
      return "ztfarm did not start: " + tls.log();
    auto tokenIn = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {ZTFARM_PROGRAM, "token"});
      args.insert(args.end(), {"--data", data});
      return run(args);
    };
    // Whether a credential is served over TLS.
    auto served = [&](const std::string& path) {
      ZtClient client;
      client.credential(ZtString(path.c_str()));
      client.conversetimeout(20000);
      ZtMessage request(ZT_MSG_PING), reply;
      return client.converse(ZtString("127.0.0.2"), tls.port(), request, reply) && reply.tag() != ZT_MSG_NAK;
    };
    const std::string alice = folder / "alice.pem";
    const SlurmExecResult made = tokenIn({"create", "nobody", "--tls-cert", cert, "--out", alice});
    if (made.exitStatus != 0) return "the first credential was not made: " + made.err;
    if (!served(alice)) return "the first credential is not served";
    const std::string listed = tokenIn({"list"}).out;

    // The file written on a disk of its own, full; standard output a
    // full device.  The data folder has room.
    const std::string full = other + "/full";
    mkdir(full.c_str(), 0700);
    if (mount("zt-test-tmpfs", full.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0)
      return std::string("SKIP: no second tmpfs: ") + std::strerror(errno);
    if (!smalldisk::fill(full + "/filler")) return "the second tmpfs not filled";
    struct Case {
      const char* name;
      bool dataFull;      // the data folder has no room left
      std::string shell;  // the command, as a shell runs it
      std::string file;   // where the credential would be
    };
    const std::string create = std::string(ZTFARM_PROGRAM) + " token create nobody --data " + data +
                               " --tls-cert " + cert;
    const Case kCases[] = {
        {"--out on a full disk", false, create + " --out " + full + "/bob.pem", full + "/bob.pem"},
        {"standard output a full device", false, create + " > /dev/full", ""},
        {"data folder full, --out there", true, create + " --out " + small + "/bob.pem", small + "/bob.pem"},
        {"data folder full, standard output", true, create + " > " + other + "/bob.pem", other + "/bob.pem"},
    };
    const std::string filler = small + "/filler";
    for (const Case& c : kCases) {
      if (c.dataFull && !smalldisk::isOwnTmpfs(small)) return "the data folder is no tmpfs";
      if (c.dataFull && access(filler.c_str(), F_OK) != 0 && !smalldisk::fill(filler)) return "not filled";
      const SlurmExecResult r = run({"sh", "-c", c.shell});
      if (!r.ran || r.exitStatus == 0) problems << c.name << ": did not fail (status " << r.exitStatus << ")\n";
      if (r.err.find("ztfarm token: no credential made for nobody: ") == std::string::npos ||
          r.err.find(std::strerror(ENOSPC)) == std::string::npos)
        problems << c.name << ": said " << r.err << "\n";
      struct stat st {};
      if (!c.file.empty() && stat(c.file.c_str(), &st) == 0 && st.st_size > 0)
        problems << c.name << ": left " << c.file << " of " << st.st_size << " bytes\n";
      for (const std::string& left : {c.file.empty() ? std::string() : c.file + ".new", data + "/tls/issued.new"})
        if (!left.empty() && access(left.c_str(), F_OK) == 0) problems << c.name << ": left " << left << "\n";
      const std::string now = tokenIn({"list"}).out;
      if (now != listed) problems << c.name << ": the list became\n" << now << "was\n" << listed;
      if (!served(alice)) problems << c.name << ": the first credential is no longer served\n";
    }
    // Room again: a new credential is made and served.
    ::remove(filler.c_str());
    const std::string bob = folder / "bob.pem";
    const SlurmExecResult again = tokenIn({"create", "nobody", "--tls-cert", cert, "--out", bob});
    if (again.exitStatus != 0) problems << "with room: " << again.err << "\n";
    if (!served(bob)) problems << "with room: the new credential is not served\n";
    umount2(full.c_str(), MNT_DETACH);
    return problems.str();
  }, 180);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

// Beyond loopback only with TLS: --listen 0.0.0.0 alone refuses to start
// and says why; with --tls it needs a certificate it can use.
TEST_F(FarmTls, ListeningBeyondLoopbackNeedsTls) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  const Case kCases[] = {
      {"every interface", {"--listen", "0.0.0.0"}, "give --tls"},
      {"another address", {"--listen", "10.1.2.3"}, "give --tls"},
      {"no certificate", {"--listen", "0.0.0.0", "--tls", "--tls-cert", folder / "absent.pem"}, "openssl error: "},
      {"key of another", {"--listen", "127.0.0.2", "--tls", "--tls-cert", "", "--tls-key", ""}, "openssl error: "},
  };
  // The key of another certificate.
  const std::string otherKey = folder / "other.key";
  const SlurmExecResult k = run({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                                 "-out", otherKey});
  ASSERT_EQ(k.exitStatus, 0) << k.err;
  for (Case c : kCases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i + 1 < c.args.size(); ++i) {
      if (c.args[i] == "--tls-cert" && c.args[i + 1].empty()) c.args[i + 1] = cert;
      if (c.args[i] == "--tls-key" && c.args[i + 1].empty()) c.args[i + 1] = otherKey;
    }
    std::vector<std::string> argv = {ZTFARM_PROGRAM, "--data", folder / "data", "--port", "0", "--worker-port", "0"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const SlurmExecResult r = run(argv);
    EXPECT_TRUE(r.ran) << r.failure;
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

}  // namespace farm_tls_test
