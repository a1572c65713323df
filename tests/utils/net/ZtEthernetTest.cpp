// Ethernet interface lookup, run in a private network namespace made for
// each test, with links of known addresses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/EnvTestSupport.h"
#include "support/SkipOutsideCi.h"
#include "utils/net/ZtEthernet.h"
#include "utils/net/ZtMacAddressList.h"

extern char** environ;

// Apart from the other test files compiled in the same batch.
namespace zt_ethernet_test {

namespace {

// Runs a command (searched on PATH) with its output discarded; true when it
// exits with status 0 within 10 s.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  return waitChild(pid, &status, 10000) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs body in a child process inside a new network namespace and returns
// what it wrote; "SKIP: ..." when the namespace cannot be made.
std::string inNamespace(const std::function<std::string()>& body) {
  return envtest::inNamespace(CLONE_NEWNET, "unshare -n not permitted", body);
}

// Two links of known addresses: a dummy pair when the kernel has dummy
// links, else a veth pair.  Empty on success, else a skip reason.
std::string makeTwoLinks() {
  bool dummy = run({"ip", "link", "add", "zt0", "type", "dummy"}) &&
               run({"ip", "link", "add", "zt1", "type", "dummy"});
  if (!dummy && !run({"ip", "link", "add", "zt0", "type", "veth", "peer", "name", "zt1"}))
    return "SKIP: no dummy or veth links";
  if (!run({"ip", "link", "set", "zt0", "address", "02:00:00:00:00:0a"}) ||
      !run({"ip", "link", "set", "zt1", "address", "02:00:00:00:00:0B"}))
    return "SKIP: link addresses cannot be set";
  return "";
}

std::string listing() {
  ZtMacAddressList list;
  bool ok = ZtEthernet::getAllMacAddresses(list);
  std::string out = ok ? "ok" : "none";
  for (int i = 0; i < list.length(); ++i) {
    ZtString v = list.get(i)->value();
    out += " ";
    out += v.value();
  }
  return out;
}

void expectOrSkip(const std::string& got, const std::string& want) {
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, want);
}

TEST(ZtEthernet, NamespaceWithoutEthernetLinks) {
  std::string got = inNamespace([] {
    ZtMacAddressList list;
    list.push(std::make_unique<ZtMacAddress>(ZtString("1:2:3:4:5:6")));
    bool ok = ZtEthernet::getAllMacAddresses(list);
    std::string out = std::string(ok ? "ok" : "none") + " " + std::to_string(list.length());
    ZtMacAddress primary = ZtEthernet::primarymacaddress();
    return out + " " + (primary.blank() ? "blank" : "set");
  });
  expectOrSkip(got, "none 0 blank");
}

TEST(ZtEthernet, ListsEveryLinkInIndexOrder) {
  std::string got = inNamespace([] {
    std::string made = makeTwoLinks();
    if (!made.empty()) return made;
    // The addresses in interface index order, which the kernel chose.
    std::string a = "02:00:00:00:00:0A", b = "02:00:00:00:00:0B";
    std::string want = if_nametoindex("zt0") < if_nametoindex("zt1") ? a + " " + b : b + " " + a;
    // Without a default route the primary link is the first one.
    ZtString primary = ZtEthernet::primarymacaddress().value();
    return listing() + " | " + primary.value() + "\n" + "ok " + want + " | " + want.substr(0, 17);
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  size_t nl = got.find('\n');
  ASSERT_NE(nl, std::string::npos) << got;
  EXPECT_EQ(got.substr(0, nl), got.substr(nl + 1));
}

TEST(ZtEthernet, PrimaryIsTheDefaultRouteLink) {
  std::string got = inNamespace([]() -> std::string {
    std::string made = makeTwoLinks();
    if (!made.empty()) return made;
    // The default route goes out of the link with the higher index, so that
    // index order alone would pick the other one.
    std::string high = if_nametoindex("zt0") > if_nametoindex("zt1") ? "zt0" : "zt1";
    if (!run({"ip", "link", "set", "zt0", "up"}) || !run({"ip", "link", "set", "zt1", "up"}) ||
        !run({"ip", "addr", "add", "10.9.0.1/24", "dev", high}) ||
        !run({"ip", "route", "add", "default", "via", "10.9.0.2", "dev", high}))
      return "SKIP: no default route";
    ZtString primary = ZtEthernet::primarymacaddress().value();
    return high + " " + primary.value();
  });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_TRUE(got == "zt0 02:00:00:00:00:0A" || got == "zt1 02:00:00:00:00:0B") << got;
}

}  // namespace

}  // namespace zt_ethernet_test
