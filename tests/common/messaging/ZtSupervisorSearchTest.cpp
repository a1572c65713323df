// The supervisor search: the explicit supervisor, the configured hosts from
// a random start, one redirect, the cache file and, inside a private
// network namespace, the discovery broadcast and the polls.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ClientTestSupport.h"
#include "SupervisorPeerFixture.h"
#include "common/farm/ZtDomain.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "support/EnvTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "utils/diag/ZtError.h"
#include "utils/net/ZtHostname.h"

// Apart from the other test files compiled in the same batch.
namespace zt_supervisor_search_test {

using clienttest::ClientTest;
using clienttest::count;
using clienttest::pauses;
using clienttest::text;
using peertest::TcpSupervisorFixture;
using peertest::UdpSupervisorFixture;

namespace {

// Builds one configuration line of the form "key = port" plus a line end; for example,
// portLine("supervisor_port", 50001) gives "supervisor_port = 50001\n", which the tests join with
// other lines before handing the whole text to config().
std::string portLine(const char* key, int port) {
  return std::string(key) + " = " + std::to_string(port) + "\n";
}

// Sets a file's modification time to now minus age seconds.
void age(const std::string& path, long age) {
  // utimes takes two times, access first and modification second, and both get the same value.
  // Microseconds are zeroed so the time falls on a whole second, which the cache case
  // "configuration of the same second" relies on. The result of utimes is not checked.
  struct timeval tv[2];
  gettimeofday(&tv[0], nullptr);
  tv[0].tv_sec -= age;
  tv[0].tv_usec = 0;
  tv[1] = tv[0];
  utimes(path.c_str(), tv);
}

// The result of unpack is ignored, so a body that does not unpack is caught only by the tag or
// domain checks made on the returned message.
ZtMessage decoded(const std::string& body) {
  ZtMessage m;
  m.unpack(body.data(), static_cast<int>(body.size()));
  return m;
}

}  // namespace

// config(), folder, cachePath() and debug() are reached through ClientTest; each test writes its
// configuration with config() before building a ZtClient.
class ZtSupervisorSearch : public ClientTest {};

// sup answers with a redirect (tag 7 carrying a host name record), and configured answers a plain
// tag 1 on its own port. Because the supervisor is set explicitly, only sup is contacted, and the
// redirect comes back as the reply instead of being followed.
TEST_F(ZtSupervisorSearch, TheExplicitSupervisorIsTheOnlyOneAsked) {
  ZtHostname elsewhere(ZtString("127.0.0.2"));
  TcpSupervisorFixture sup({peertest::reply(7, &elsewhere)});
  ASSERT_TRUE(sup.ok());
  TcpSupervisorFixture configured({peertest::reply(1)});
  config(portLine("supervisor_port", sup.port()) + "supervisor_host = 127.0.0.1:" +
         std::to_string(configured.port()) + "\nzt_domain = blue\n");
  ZtClient client;
  // The explicit host is reached on supervisor_port. The configured supervisor_host entry is
  // expected to get no connection at all.
  client.setSupervisor(ZtString("127.0.0.1"));
  ZtMessage request(30), reply;
  // The redirect goes back to the caller.
  EXPECT_TRUE(client.converseSupervisor(request, reply));
  EXPECT_EQ(reply.tag(), 7);
  EXPECT_EQ(sup.connections(), 1);
  EXPECT_EQ(configured.connections(), 0);
  // The client writes the configured zt_domain into the envelope of the caller's request, so the
  // request object itself is changed by the conversation.
  EXPECT_EQ(text(request.zeftdomain()), "blue");
}

// No supervisor_host and no zt_domain are configured, and the UDP peer on supervisor_port never
// answers, so the only way left to reach a supervisor is a fresh cache.
TEST_F(ZtSupervisorSearch, NothingToSearchWith) {
  UdpSupervisorFixture udp([](const std::string&) { return std::vector<std::string>(); });
  ASSERT_TRUE(udp.ok());
  config(portLine("supervisor_port", udp.port()));
  ZtClient client;
  ZtMessage request(30), reply;
  // The warning is compared byte for byte, including the double space before "environment".
  testing::internal::CaptureStderr();
  EXPECT_FALSE(client.converseSupervisor(request, reply));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "WARNING: zt_supervisor/zt_domain undefined in zt.conf or ZT_SUPERVISOR/ZT_DOMAIN "
            "undefined in  environment.\n");
  // Nothing fresh to send to: the one-way variants give false quietly.
  EXPECT_FALSE(client.telegramSupervisor(request));
  // A one-way send still uses a fresh cache.
  folder.write("tmp/supervisor_" + clienttest::text(zt_current_user()) + ".tmp", "127.0.0.1");
  // Mode 0600 matters: the cache table below shows that a cache writable by the group or by others
  // is ignored.
  chmod(cachePath().c_str(), 0600);
  // The configuration is made 100 seconds older than the cache, which was written just now. The
  // cache table shows that a cache not strictly newer than the configuration is ignored.
  age(folder / "etc/zt.conf", 100);
  EXPECT_TRUE(client.telegramSupervisor(request));
  // The one-way send returns before the datagram is surely read by the peer, so the test polls for
  // up to 100 × 20 ms, about two seconds. Exactly one datagram is expected on the supervisor port.
  for (int i = 0; i < 100 && udp.datagrams().empty(); ++i) ZtTime::sleep_milliseconds(20);
  EXPECT_EQ(udp.datagrams().size(), 1u);
}

// Each host carries its own port in the host:port form. reply(0) stands for an empty answer, after
// which the search moves on to the next host.
TEST_F(ZtSupervisorSearch, ConfiguredHostsFromARandomStartOnTheirOwnPorts) {
  // Three hosts written host:port; the first two give empty answers, the
  // third answers.
  TcpSupervisorFixture a({peertest::reply(0)}), b({peertest::reply(0)}), c({peertest::reply(1)});
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  config("supervisor_host = 127.0.0.1:" + std::to_string(a.port()) + ",127.0.0.1:" +
         std::to_string(b.port()) + ",127.0.0.1:" + std::to_string(c.port()) + "\n");
  // The start a client built now draws.
  srand(static_cast<unsigned>(getpid()));
  const int start = ZtClient::startIndex(3, rand());
  ZtClient client;
  ZtMessage request(30), reply;
  EXPECT_TRUE(client.converseSupervisor(request, reply));
  EXPECT_EQ(reply.tag(), 1);
  TcpSupervisorFixture* peers[] = {&a, &b, &c};
  std::vector<int> asked;
  // This works out which hosts should be asked: they are taken cyclically from the start and the
  // walk stops at index 2 (c), the only one that answers. For example, start 1 gives {1, 2}, start
  // 2 gives {2}, and start 0 gives {0, 1, 2}.
  for (int k = 0; k < 3; ++k) {
    const int i = (start + k) % 3;
    asked.push_back(i);
    if (i == 2) break;
  }
  int last = -1;
  // A host in the asked list must have exactly one connection, and any other host none.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    bool expected = std::find(asked.begin(), asked.end(), i) != asked.end();
    EXPECT_EQ(peers[i]->connections(), expected ? 1 : 0);
  }
  // The recorded order numbers must rise along the asked list, which shows that the hosts were
  // contacted cyclically from the start. last begins at -1, so the first host's order only has to
  // be 0 or more.
  for (int i : asked) {
    ASSERT_EQ(peers[i]->seen().size(), 1u);
    EXPECT_GT(peers[i]->seen()[0].order, last) << "cyclic order from the start";
    last = peers[i]->seen()[0].order;
  }
  // For example, start 0 asks three hosts and has two empty answers, so two pauses are expected;
  // start 2 asks only c and expects none.
  EXPECT_EQ(pauses().size(), asked.size() - 1) << "one pause per empty answer";
}

TEST_F(ZtSupervisorSearch, OneRedirectIsFollowed) {
  // The same check runs against supervisor_port through converseSupervisor and against
  // supervisor_sub_port through converseSubSupervisor. Fresh fixtures are made in each pass.
  for (bool sub : {false, true}) {
    SCOPED_TRACE(sub ? "sub-supervisor port" : "supervisor port");
    // to2 carries port 9 and id 1, yet second listens on first.port(). The test passes only if the
    // client ignores the record's port and reuses the port of the operation.
    ZtHostname to2(ZtString("127.0.0.2"), 9, 1), to3(ZtString("127.0.0.3"));
    TcpSupervisorFixture first({peertest::reply(7, &to2)});
    ASSERT_TRUE(first.ok());
    // The redirect goes to the named host on the operation's port, not on
    // the record's; a second redirect comes back to the caller.
    TcpSupervisorFixture second({peertest::reply(7, &to3)}, "127.0.0.2", first.port());
    ASSERT_TRUE(second.ok());
    TcpSupervisorFixture third({peertest::reply(1)}, "127.0.0.3", first.port());
    config(portLine(sub ? "supervisor_sub_port" : "supervisor_port", first.port()) +
           "supervisor_host = 127.0.0.1\n");
    ZtClient client;
    ZtMessage request(30), reply;
    EXPECT_TRUE(sub ? client.converseSubSupervisor(request, reply)
                    : client.converseSupervisor(request, reply));
    // The tag-7 reply seen by the caller is second's redirect to 127.0.0.3. Because third gets no
    // connection, only one redirect is followed per search.
    EXPECT_EQ(reply.tag(), 7);
    EXPECT_EQ(first.connections(), 1);
    // second receives the caller's original request, tag 30, so the redirect resends the same
    // message.
    EXPECT_EQ(second.tags(), std::vector<int>{30});
    EXPECT_EQ(third.connections(), 0);
  }
}

// Both hosts answer tag 7 with an error record instead of a host name. Because the start is
// random, either host may be asked first, so only the total of their connections is checked.
TEST_F(ZtSupervisorSearch, ARedirectWithoutAHostNameEndsTheSearch) {
  ZtError err(35);
  TcpSupervisorFixture a({peertest::reply(7, &err)}), b({peertest::reply(7, &err)});
  ASSERT_TRUE(a.ok() && b.ok());
  config("supervisor_host = 127.0.0.1:" + std::to_string(a.port()) + ",127.0.0.1:" +
         std::to_string(b.port()) + "\nzt_domain = blue\n");
  ZtClient client;
  ZtMessage request(30), reply;
  EXPECT_FALSE(client.converseSupervisor(request, reply));
  EXPECT_EQ(a.connections() + b.connections(), 1) << "no further host, cache or discovery";
}

TEST_F(ZtSupervisorSearch, ARedirectWhoseEnvelopeAnnouncesAnotherRecordIsNotFollowed) {
  // A host name record, but the envelope says a domain follows.
  ZtHostname to2(ZtString("127.0.0.2"));
  // mislabelledReply packs a host name record under an envelope type of Domain. The client must
  // not trust the record, so second, which would answer, is never reached.
  TcpSupervisorFixture first({peertest::mislabelledReply(7, to2, ZtType::Domain)});
  ASSERT_TRUE(first.ok());
  TcpSupervisorFixture second({peertest::reply(1)}, "127.0.0.2", first.port());
  ASSERT_TRUE(second.ok());
  config(portLine("supervisor_port", first.port()) + "supervisor_host = 127.0.0.1\n");
  ZtClient client;
  ZtMessage request(30), reply;
  EXPECT_FALSE(client.converseSupervisor(request, reply));
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(second.connections(), 0);
}

// The table marks where the cache stops being used. Ages of 598 seconds are accepted and 600
// refused. The cache must be strictly newer than zt.conf, so the same second is refused. Its
// content must be exactly a host, with no line end and no other characters. It must not be
// writable by the group or others, and it must not be a symbolic link, even when the target is
// 0600.
TEST_F(ZtSupervisorSearch, TheCacheIsUsedOnlyWhenFreshAndTrusted) {
  UdpSupervisorFixture udp([](const std::string&) { return std::vector<std::string>(); });
  ASSERT_TRUE(udp.ok());
  struct Case {
    const char* name;
    const char* content;
    long age;          // seconds since the cache was written
    long configAge;    // seconds since the configuration was written
    mode_t mode;
    bool link;         // the cache path is a link to a file with the content
    bool used;
  };
  const Case kCases[] = {
      {"fresh", "127.0.0.1", 0, 100, 0600, false, true},
      {"598 seconds old", "127.0.0.1", 598, 1000, 0600, false, true},
      {"600 seconds old", "127.0.0.1", 600, 1000, 0600, false, false},
      {"configuration changed after it", "127.0.0.1", 10, 5, 0600, false, false},
      {"configuration of the same second", "127.0.0.1", 10, 10, 0600, false, false},
      {"empty", "", 0, 100, 0600, false, false},
      {"writable by the group", "127.0.0.1", 0, 100, 0620, false, false},
      {"writable by others", "127.0.0.1", 0, 100, 0602, false, false},
      {"a link", "127.0.0.1", 0, 100, 0600, true, false},
      {"not a host", "127.0.0.1;touch x", 0, 100, 0600, false, false},
      {"a line end after it", "127.0.0.1\n", 0, 100, 0600, false, false},
  };
  // Only the port is configured, with no hosts and no domain. telegramSupervisor therefore
  // succeeds only through the cache, and its result tells whether the cache was used.
  config(portLine("supervisor_port", udp.port()));
  size_t before = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removing the path first stops the previous case's file, or its link, from leaking into this
    // case; in the link case a regular file there would make symlink fail.
    unlink(cachePath().c_str());
    if (c.link) {
      // The link target is not aged, so it carries the current time; only its being a link should
      // cause the refusal.
      folder.write("target", c.content);
      chmod((folder / "target").c_str(), c.mode);
      ASSERT_EQ(symlink((folder / "target").c_str(), cachePath().c_str()), 0);
    } else {
      // folder.write takes a path relative to the folder, so the folder prefix and its slash are
      // cut off cachePath().
      folder.write(cachePath().substr(folder.path().size() + 1), c.content);
      chmod(cachePath().c_str(), c.mode);
      age(cachePath(), c.age);
    }
    age(folder / "etc/zt.conf", c.configAge);
    ZtClient client;
    ZtMessage message(31);
    EXPECT_EQ(client.telegramSupervisor(message), c.used);
    if (c.used) {
      // This waits for the datagram count to pass the count left by the previous case, for up to
      // about two seconds.
      for (int i = 0; i < 100 && udp.datagrams().size() == before; ++i)
        ZtTime::sleep_milliseconds(20);
      EXPECT_EQ(udp.datagrams().size(), before + 1);
    }
    // before is taken from the actual count after every case, used or not, so a late datagram does
    // not shift the expectations of the cases that follow.
    before = udp.datagrams().size();
  }
}

TEST_F(ZtSupervisorSearch, JoiningADomain) {
  config("zt_domain = red\n");
  {
    ZtClient client;
    ZtDomain domain;
    // With zt_domain configured, joining is refused before any supervisor is asked; none is
    // running at this point.
    EXPECT_FALSE(client.joinDomain(domain)) << "a domain is configured";
  }
  ZtDomain green(ZtString("green"), ZtString("east"), 4);
  // The peer's replies are used in order: the domain record green/east/4 answers the join, and the
  // plain reply answers the converse that follows.
  TcpSupervisorFixture sup({peertest::reply(1, &green), peertest::reply(1)});
  ASSERT_TRUE(sup.ok());
  // The configuration is replaced so that no domain is configured, which lets the join go ahead.
  config(portLine("supervisor_port", sup.port()));
  ZtClient client;
  client.setSupervisor(ZtString("127.0.0.1"));
  ZtDomain domain;
  ASSERT_TRUE(client.joinDomain(domain));
  EXPECT_EQ(text(domain.value()), "green");
  EXPECT_EQ(text(domain.region()), "east");
  EXPECT_EQ(domain.id(), 4);
  EXPECT_EQ(text(client.domainOverride()), "green");
  // Later messages of this client carry the joined domain.
  ZtMessage request(30), reply;
  ASSERT_TRUE(client.converseSupervisor(request, reply));
  ASSERT_EQ(sup.seen().size(), 2u);
  // The first message the peer saw is the join request, with tag 402. The second is the later
  // converse, whose envelope carries the joined domain.
  EXPECT_EQ(decoded(sup.seen()[0].body).tag(), 402);
  EXPECT_EQ(text(decoded(sup.seen()[1].body).zeftdomain()), "green");
  // A client that has already joined refuses a second join; the peer has no reply left for it
  // anyway.
  EXPECT_FALSE(client.joinDomain(domain)) << "joined already";

  // An answer without a domain record is no domain.
  TcpSupervisorFixture bare({peertest::reply(1)});
  config("supervisor_host = 127.0.0.1:" + std::to_string(bare.port()) + "\n");
  // A new client is needed because the first one has already joined. It searches the single
  // configured host, which answers without any record.
  ZtClient other;
  EXPECT_FALSE(other.joinDomain(domain));
  EXPECT_EQ(bare.connections(), 1);

  // Nor is a domain record whose envelope announces a host name.
  TcpSupervisorFixture labelled({peertest::mislabelledReply(1, green, ZtType::Hostname)});
  ASSERT_TRUE(labelled.ok());
  config("supervisor_host = 127.0.0.1:" + std::to_string(labelled.port()) + "\n");
  ZtClient third;
  ZtDomain untouched;
  EXPECT_FALSE(third.joinDomain(untouched));
  EXPECT_EQ(labelled.connections(), 1);
  EXPECT_EQ(text(untouched.value()), "");
  EXPECT_EQ(text(third.domainOverride()), "");
}

TEST_F(ZtSupervisorSearch, MeetingEveryConfiguredSupervisor) {
  config("");
  ZtMessage request(30), reply;
  {
    ZtClient client;
    // With an empty configuration there is nothing to meet, so the call gives false.
    EXPECT_FALSE(client.meetSupervisor(request, reply));
  }
  config("supervisor_host = 127.0.0.1:" + std::to_string(peertest::closedPort()) +
         ",127.0.0.1:" + std::to_string(peertest::closedPort()) + "\n");
  ZtClient client;
  // Both configured hosts refuse connections, yet meetSupervisor still reports true. Each failed
  // host logs one tcp connection error, and the converse timeout is expected to read 30000
  // afterwards.
  EXPECT_TRUE(client.meetSupervisor(request, reply));
  EXPECT_EQ(client.conversetimeout(), 30000);
  EXPECT_EQ(count(debug(), "\nERROR: unable to establish tcp connection"), 2);

  ZtHostnameList list;
  // With false as the second argument, the configured hosts are returned without detection and an
  // INFO line is logged once. The list's order matches the client's own supe_list.
  EXPECT_TRUE(client.findSupervisor(list, false));
  ASSERT_EQ(list.length(), 2);
  EXPECT_EQ(text(list.get(0)->value()), text(client.supe_list().get(0)->value()));
  EXPECT_EQ(count(debug(), "INFO: findSupervisor() skipping detection... returning "
                           "supervisor_host defined in zt.conf\n"),
            1);
}

TEST_F(ZtSupervisorSearch, SubSupervisorRetries) {
  config(portLine("supervisor_sub_port", peertest::closedPort()));
  ZtClient client;
  client.setSupervisor(ZtString("127.0.0.1"));
  ZtMessage request(30), reply;
  // Two retries make three attempts in all, each logged with its number out of 3. There are two
  // pauses between them, each from 5 to 10.
  EXPECT_FALSE(client.converseSubSupervisorWithRetries(request, reply, 2));
  const std::string out = debug();
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(count(out, "WARNING: converseSubSupervisor() attempt[" + std::to_string(i) +
                             "/3] failed (supervisor down?).\n"),
              1);
  ASSERT_EQ(pauses().size(), 2u);
  for (int p : pauses()) {
    EXPECT_GE(p, 5);
    EXPECT_LE(p, 10);
  }
}

// Discovery and the polls broadcast: they run in a private network
// namespace whose loopback carries the address 10.9.0.5 and the default
// route, so that a broadcast reaches the peers of this test only.
class ZtSupervisorDiscovery : public ClientTest {
 protected:
  // Runs body in the namespace; the body answers "" or what went wrong.
  void inNamespace(const std::function<std::string()>& body) {
    // envtest::inNamespace runs the lambda in a new network namespace and returns its answer. An
    // answer starting with "SKIP: " is handed on without those six characters to SKIP_OUTSIDE_CI.
    // Any other non-empty answer fails the EXPECT_EQ.
    std::string out = envtest::inNamespace(CLONE_NEWNET, "cannot create a network namespace",
                                           [&]() -> std::string {
      if (system("ip link set lo up && ip addr add 10.9.0.5/32 dev lo && "
                 "ip route add default dev lo src 10.9.0.5") != 0)
        return "SKIP: cannot set up the namespace's loopback with the ip tool";
      return body();
    });
    if (envtest::skipped(out)) SKIP_OUTSIDE_CI() << out.substr(6);
    EXPECT_EQ(out, "");
  }
};

namespace {

// Collects the failed checks of a body that runs in a child.
struct Checks {
  // Failures are joined as "what; " pieces. The empty string means every check passed, which is
  // the answer inNamespace expects.
  std::string failed;
  void operator()(bool ok, const std::string& what) {
    if (!ok) failed += what + "; ";
  }
};

// This wraps one datagram as the whole answer a UdpSupervisorFixture responder gives to each
// request.
std::vector<std::string> answerWith(const std::string& reply) {
  return std::vector<std::string>{reply};
}

}  // namespace

TEST_F(ZtSupervisorDiscovery, ABroadcastFindsTheSupervisorOfTheDomain) {
  inNamespace([&]() -> std::string {
    Checks check;
    const int port = 50001;
    ZtDomain red(ZtString("red"), ZtString("west"), 7);
    const std::string found = peertest::reply(1, &red);
    UdpSupervisorFixture udp([&](const std::string&) { return answerWith(found); }, "0.0.0.0",
                             port);
    TcpSupervisorFixture tcp({peertest::reply(1)}, "0.0.0.0", port);
    if (!udp.ok() || !tcp.ok()) return "peers did not start";
    config("zt_domain = red\nzt_region = west\nsupervisor_host = 127.0.0.1:1\n");
    ZtClient client;
    // setDomain overrides the domain carried in the envelope, while the broadcast's record still
    // carries the configured domain and region.
    client.setDomain(ZtString("blue"));
    ZtMessage request(30), reply;
    check(client.converseSupervisor(request, reply), "converse with the supervisor found");
    check(reply.tag() == 1, "its reply");
    // The broadcast: the envelope carries the override, its record the
    // configured domain.
    check(!udp.datagrams().empty(), "a broadcast");
    if (!udp.datagrams().empty()) {
      // The first five bytes of the datagram come before the packed message and are skipped.
      ZtMessage ask = decoded(udp.datagrams()[0].substr(5));
      check(ask.tag() == 401, "tag 401");
      check(text(ask.zeftdomain()) == "blue", "envelope domain blue");
      ZtDomain* d = dynamic_cast<ZtDomain*>(ask.content());
      check(d && text(d->value()) == "red" && text(d->region()) == "west", "record red/west");
    }
    check(client.supe_list().length() == 2 &&
              text(client.supe_list().get(1)->value()) == "10.9.0.5",
          "the answering supervisor is listed");
    check(FilesTestFolder::read(cachePath()) == "10.9.0.5", "the cache holds its address");
    struct stat st;
    // Only the permission bits (mask 0777) are compared, and they must be exactly 0600.
    check(stat(cachePath().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600, "cache mode 0600");
    check(tcp.tags() == std::vector<int>{30}, "the request went to it");
    return check.failed;
  });
}

// Each answer arrives to the broadcast but must be refused: it has no content, names another
// domain, or carries the right domain under a host name envelope. Refusal means no TCP converse,
// no cache file and nothing added to the list.
TEST_F(ZtSupervisorDiscovery, AnAnswerWithoutTheDomainIsNotTheSupervisor) {
  inNamespace([&]() -> std::string {
    Checks check;
    const int port = 50001;
    ZtDomain other(ZtString("green"));
    ZtDomain red(ZtString("red"));
    struct Answer {
      const char* name;
      std::string bytes;
    };
    const Answer kAnswers[] = {
        {"no content", peertest::reply(1)},
        {"another domain", peertest::reply(1, &other)},
        {"the domain announced as a host name",
         peertest::mislabelledReply(1, red, ZtType::Hostname)}};
    for (const Answer& a : kAnswers) {
      // The fixtures are made inside the loop and end with each pass, so the next answer's peers
      // can bind the same port again.
      UdpSupervisorFixture udp([&](const std::string&) { return answerWith(a.bytes); },
                               "0.0.0.0", port);
      TcpSupervisorFixture tcp({peertest::reply(1)}, "0.0.0.0", port);
      config("zt_domain = red\n");
      ZtClient client;
      ZtMessage request(30), reply;
      check(!client.converseSupervisor(request, reply), std::string(a.name) + ": refused");
      check(tcp.connections() == 0, std::string(a.name) + ": nothing conversed");
      check(access(cachePath().c_str(), F_OK) != 0, std::string(a.name) + ": no cache");
      check(client.supe_list().length() == 0, std::string(a.name) + ": not listed");
    }
    return check.failed;
  });
}

TEST_F(ZtSupervisorDiscovery, PollsKeepTheRepliesThatCount) {
  inNamespace([&]() -> std::string {
    Checks check;
    // This case uses its own port, 50002, which is separate from the ports of the other discovery
    // tests.
    const int port = 50002;
    {
      // All replies to the first answered send, but empty and rejected ones.
      UdpSupervisorFixture udp(
          [](const std::string&) {
            // Four replies come back to one request. The empty reply (0) and the rejecting reply
            // (5) are dropped, leaving tags 1 and 3 in their order of arrival.
            return std::vector<std::string>{peertest::reply(1), peertest::reply(0),
                                            peertest::reply(5), peertest::reply(3)};
          },
          "0.0.0.0", port);
      ZtClient client;
      ZtMessage request(40);
      ZtMessageList replies;
      check(client.poll(port, request, replies), "list poll answered");
      check(replies.length() == 2, "two replies kept");
      if (replies.length() == 2) {
        check(replies.get(0)->tag() == 1 && replies.get(1)->tag() == 3, "tags 1 and 3");
        check(text(replies.get(0)->address().stringvalue()) == "10.9.0.5", "sender address");
      }
      check(udp.datagrams().size() == 1, "one request sent");
      check(!client.rejected(), "the list form sets no rejection");
    }
    {
      UdpSupervisorFixture udp(
          [](const std::string&) { return std::vector<std::string>{peertest::reply(0)}; },
          "0.0.0.0", port);
      ZtClient client;
      ZtMessage request(40);
      ZtMessageList replies;
      // The only reply is an empty one, so nothing is kept and the poll gives false. Still, one
      // request means the client does not send again once anything has answered.
      check(!client.poll(port, request, replies), "only dropped replies");
      check(udp.datagrams().size() == 1, "no further request after an answer");
    }
    struct Case {
      int tag;
      bool result;
      bool rejected;
      int maxPause;
    };
    // In each case the peer answers the single poll with one reply of the given tag. Tags 1 and 4
    // succeed with no pause. Tag 0 fails after one pause of 1 to 20. Tag 5 fails, sets rejected()
    // and pauses 1 to 10. A maxPause of 0 means no pause is expected.
    const Case kCases[] = {{1, true, false, 0}, {4, true, false, 0}, {0, false, false, 20},
                           {5, false, true, 10}};
    for (const Case& c : kCases) {
      const std::string name = "single poll, tag " + std::to_string(c.tag) + ": ";
      UdpSupervisorFixture udp(
          [&](const std::string&) { return answerWith(peertest::reply(c.tag)); }, "0.0.0.0",
          port);
      // Pauses are cleared before each case so that the pause check sees only this poll's pauses.
      pauses().clear();
      ZtClient client;
      ZtMessage request(40), reply;
      check(client.poll(port, request, reply) == c.result, name + "result");
      check(reply.tag() == c.tag, name + "tag");
      check(client.rejected() == c.rejected, name + "rejected");
      check(c.maxPause ? pauses().size() == 1 && pauses()[0] >= 1 && pauses()[0] <= c.maxPause
                       : pauses().empty(),
            name + "pause");
    }
    // Exactly one rejection line is expected over the whole body, even though a reply of 5 also
    // reached the list poll above.
    check(count(debug(), "ERROR: max connections reached.\n") == 1, "the rejection line");
    return check.failed;
  });
}

TEST_F(ZtSupervisorDiscovery, PollsSendSixRequestsToASilentPeer) {
  inNamespace([&]() -> std::string {
    Checks check;
    const int port = 50005;
    // This shortens each poll wait to 100. Six waits then make about 600 ms, which the 500 ms to 5
    // s window allows for.
    ZtClient::_setPollWait(100);
    config("zt_domain = red\n" + portLine("supervisor_port", port));
    struct Case {
      const char* name;
      std::function<bool(ZtClient&)> call;
    };
    const Case kCases[] = {
        {"list poll",
         [&](ZtClient& c) {
           ZtMessage request(40);
           ZtMessageList replies;
           // A list poll counts as answered if it returns true or has collected any reply.
           return c.poll(port, request, replies) || replies.length() != 0;
         }},
        {"single poll",
         [&](ZtClient& c) {
           ZtMessage request(40), reply;
           return c.poll(port, request, reply);
         }},
        {"discovery",
         [&](ZtClient& c) {
           ZtMessage request(30), reply;
           return c.converseSupervisor(request, reply);
         }},
    };
    for (const Case& c : kCases) {
      const std::string name = std::string(c.name) + ": ";
      UdpSupervisorFixture silent([](const std::string&) { return std::vector<std::string>(); },
                                  "0.0.0.0", port);
      if (!silent.ok()) return name + "the silent peer did not start";
      pauses().clear();
      ZtClient client;
      const auto start = std::chrono::steady_clock::now();
      check(!c.call(client), name + "no answer, false");
      const auto took = std::chrono::steady_clock::now() - start;
      check(took >= std::chrono::milliseconds(500) && took < std::chrono::seconds(5),
            name + "six waits of the shortened time");
      // Every request is sent by now; a seventh would have arrived with them.
      const size_t got = silent.awaitDatagrams(7, 300);
      check(got == 6, name + "six requests, got " + std::to_string(got));
      check(pauses().empty(), name + "no pause without an answer");
    }
    // Each of the three cases, the discovery search included, is expected to log the timeout line
    // once.
    check(count(debug(), "ERROR: udp receive socket timed out.\n") == 3, "one line per poll");
    ZtClient::_setPollWait(5000);
    return check.failed;
  });
}

TEST_F(ZtSupervisorDiscovery, ListingTheSupervisorsThatAnswer) {
  inNamespace([&]() -> std::string {
    Checks check;
    const int port = 50003;
    ZtDomain red(ZtString("red"), ZtString("west"), 7);
    const std::string found = peertest::reply(1, &red);
    UdpSupervisorFixture udp([&](const std::string&) { return answerWith(found); }, "0.0.0.0",
                             port);
    config("zt_domain = red\nsupervisor_host = 10.9.0.5\n" + portLine("supervisor_port", port));
    ZtClient client;
    ZtHostnameList list;
    // With true as the second argument, detection runs. The peer answers every round, yet the list
    // holds it once, with port 0 and the id 7 taken from its domain record.
    check(client.findSupervisor(list, true), "found");
    check(list.length() == 1, "each supervisor once");
    if (list.length() == 1) {
      check(text(list.get(0)->host()) == "10.9.0.5", "its address");
      check(list.get(0)->port() == 0 && list.get(0)->id() == 7, "port 0 and the domain's id");
    }
    // 100 rounds of a broadcast and a datagram to the configured host.
    // The peer may still be reading the last of them when the search ends.
    const size_t got = udp.awaitDatagrams(200);
    check(got == 200, "200 datagrams, got " + std::to_string(got));
    return check.failed;
  });
}

TEST_F(ZtSupervisorDiscovery, HostsThenTheCacheThenTheBroadcast) {
  inNamespace([&]() -> std::string {
    Checks check;
    const int port = 50004;
    ZtDomain red(ZtString("red"), ZtString("west"), 7);
    const std::string found = peertest::reply(1, &red);
    UdpSupervisorFixture udp([&](const std::string&) { return answerWith(found); }, "0.0.0.0",
                             port);
    // Two plain replies are queued, one for each of the two clients below.
    TcpSupervisorFixture tcp({peertest::reply(1), peertest::reply(1)}, "0.0.0.0", port);
    // The configured host refuses; the cache names the supervisor.
    config("zt_domain = red\nsupervisor_host = 127.0.0.1:1\n" + portLine("supervisor_port", port));
    // The configuration is made 100 seconds older so that the cache written next counts as fresh.
    age(folder / "etc/zt.conf", 100);
    folder.write(cachePath().substr(folder.path().size() + 1), "127.0.0.1");
    chmod(cachePath().c_str(), 0600);
    {
      ZtClient client;
      ZtMessage request(30), reply;
      check(client.converseSupervisor(request, reply), "the cached supervisor answers");
      check(udp.datagrams().empty(), "no broadcast while the cache serves");
      check(tcp.connections() == 1, "one converse with the cached supervisor");
    }
    // A stale cache: the broadcast finds it.
    age(cachePath(), 600);
    {
      ZtClient client;
      ZtMessage request(31), reply;
      check(client.converseSupervisor(request, reply), "found by the broadcast");
      check(udp.datagrams().size() == 1, "one broadcast");
      check(tcp.connections() == 2, "then the converse");
      check(FilesTestFolder::read(cachePath()) == "10.9.0.5", "the cache rewritten");
    }
    return check.failed;
  });
}

}  // namespace zt_supervisor_search_test
