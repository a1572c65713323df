// The client configuration: environment over file over built-in defaults.
// Every construction runs in a child process, with the default locations
// pointed at a fresh folder and the ZT_ variables set there only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "common/settings/ZtClientConfig.h"
#include "utils/diag/ZtDebug.h"
#include "common/settings/ZtDefaults.h"
#include "common/settings/ZtDefaultsTesting.h"

// Apart from the other test files compiled in the same batch.
namespace zt_client_config_test {

namespace {

// The string is built from value() and length(), so tabs and carriage returns inside a host token
// survive into the output.
std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

using Env = std::vector<std::pair<const char*, const char*>>;

// Runs body in a child whose defaults live below root, whose installation
// directory starts from its built-in value and whose ZT_ variables are
// exactly env; answers what the child wrote.
std::string inChild(const std::string& root, const Env& env,
                    const std::function<void()>& body) {
  return runInChild([&] {
    // Clearing the three ZT_ variables first keeps the parent's environment out of the case;
    // setenv then overwrites with exactly the case's values.
    for (const char* v : {"ZT_DIR", "ZT_SUPERVISOR", "ZT_DOMAIN"}) unsetenv(v);
    for (const auto& e : env) setenv(e.first, e.second, 1);
    zt_debug_filename(ZtString(""), 0);
    // The seam object lives until body returns, keeping the default locations under root for the
    // whole construction.
    ZtDefaultsTesting seam(ZtString(root.c_str()));
    ZtDefaultsTesting::resetInstallationDirectory();
    body();
  });
}

// Each setting is written as one key=value line to standard output, which inChild returns and
// settings() parses.
void put(const char* key, const std::string& value) {
  std::printf("%s=%s\n", key, value.c_str());
}

// Every setting as "key=value" lines.
void show(const ZtClientConfig& c) {
  std::string hosts, ports;
  // Hosts are joined with commas, and each port is shown as port/id. For example, a token
  // "alpha:50001" shows as host "alpha:50001" with "0/-1".
  for (int i = 0; i < c.supervisor_hosts().length(); ++i) {
    const ZtHostname* h = c.supervisor_hosts().get(i);
    hosts += (i ? "," : "") + text(h->host());
    ports += (i ? "," : "") + std::to_string(h->port()) + "/" + std::to_string(h->id());
  }
  put("hosts", hosts);
  put("host_ports", ports);
  put("zt_supervisor", text(c.zt_supervisor()));
  put("zt_domain", text(c.zt_domain()));
  put("zt_region", text(c.zt_region()));
  put("zt_directory", text(c.zt_directory()));
  put("supervisor_logpath", text(c.supervisor_logpath()));
  put("worker_address", text(c.worker_address()));
  put("worker_template_path", text(c.worker_template_path()));
  put("worker_path_map", text(c.worker_path_map()));
  put("worker_logpath", text(c.worker_logpath()));
  put("client_logpath", text(c.client_logpath()));
  put("worker_logmode", text(c.worker_logmode()));
  put("client_mail_address", text(c.client_mail_address()));
  put("client_account", text(c.client_account()));
  put("client_host_domain", text(c.client_host_domain()));
  put("client_priority", text(c.client_priority()));
  put("client_p_agenda_priority", text(c.client_p_agenda_priority()));
  put("client_cluster", text(c.client_cluster()));
  put("client_restrictions", text(c.client_restrictions()));
  put("client_drive_map", text(c.client_drive_map()));
  put("client_path_map", text(c.client_path_map()));
  put("client_timeout", std::to_string(c.client_timeout()));
  put("worker_port", std::to_string(c.worker_port()));
  put("supervisor_port", std::to_string(c.supervisor_port()));
  put("supervisor_sub_port", std::to_string(c.supervisor_sub_port()));
  put("supervisor_http_port", std::to_string(c.supervisor_http_port()));
  put("client_job_flags", std::to_string(c.client_job_flags()));
  put("client_flags", std::to_string(c.client_flags()));
}

// Each line is split at its first '=', so a value may itself contain '='. Lines without '=' are
// skipped, a later duplicate key overwrites an earlier one, and a last line without a line end is
// still read.
std::map<std::string, std::string> settings(const std::string& out) {
  std::map<std::string, std::string> m;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    size_t eq = line.find('=');
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return m;
}

// "$ROOT" in an expected value stands for the folder of the defaults.
std::string rooted(std::string s, const std::string& root) {
  // Only the first "$ROOT" is replaced; 5 is the length of "$ROOT".
  size_t at = s.find("$ROOT");
  if (at != std::string::npos) s.replace(at, 5, root);
  return s;
}

struct Case {
  const char* name;
  Env env;
  const char* file;  // content of etc/zt.conf below the root; null: no file
  std::vector<std::pair<const char*, const char*>> expect;
};

// This is the template path expected when neither ZT_DIR nor zt_directory is set. With a directory
// such as /opt/a, the cases expect /opt/a/types:/opt/jobtypes instead.
const char kBuiltinTypes[] = "/Applications/brm/zeft/types:/Applications/brm/jobtypes";

// The expected rules are these. Empty values take the defaults. ZT_SUPERVISOR replaces both host
// keys, while zt_supervisor is appended to supervisor_host. Commas and spaces separate hosts, and
// runs of them collapse. A host:port token stays whole as the host, with port 0 and id -1. A port
// of 0 or a non-numeric port takes the default. A negative port is kept and leading digits are
// read. Numbers beyond 32 bits are clamped. Job flags may be named or numeric, and an unknown name
// gives 0.
const Case kCases[] = {
    {"no file: built-in defaults",
     {},
     nullptr,
     {{"hosts", ""}, {"zt_supervisor", ""}, {"zt_domain", ""}, {"zt_region", ""},
      {"zt_directory", "/Applications/brm/zeft"},
      {"supervisor_logpath", "$ROOT/var/spool/zeft"}, {"worker_address", ""},
      {"worker_template_path", kBuiltinTypes}, {"worker_path_map", ""},
      {"worker_logpath", "$ROOT/var/spool/zeft"}, {"client_logpath", "$ROOT/var/spool/zeft"},
      {"worker_logmode", "remote"}, {"client_path_map", ""}, {"client_timeout", "600000"},
      {"worker_port", "50011"}, {"supervisor_port", "50001"}, {"supervisor_sub_port", "50002"},
      {"supervisor_http_port", "44444"}, {"client_job_flags", "8"}, {"client_flags", "0"}}},
    {"empty values take the text defaults",
     {},
     "supervisor_logpath =\nworker_logmode = \"\"\nworker_logpath = ''\nworker_template_path =\n",
     {{"supervisor_logpath", "$ROOT/var/spool/zeft"}, {"worker_logmode", "remote"},
      {"worker_logpath", "$ROOT/var/spool/zeft"}, {"worker_template_path", kBuiltinTypes}}},
    {"file values",
     {},
     "supervisor_logpath = /sl\nworker_address = w1\nworker_template_path = /t\n"
     "worker_path_map = {[direct]\n/a=B:\n}\nworker_logpath = /wl\nclient_logpath = /cl\n"
     "worker_logmode = local\nclient_mail_address = a@b\nclient_account = acct\n"
     "client_host_domain = hd\nclient_priority = 7\nclient_p_agenda_priority = 9\n"
     "client_cluster = /c\nclient_restrictions = \"host a\"\nclient_drive_map = dm\n"
     "client_path_map = pm\nclient_timeout = 1000\nworker_port = 1\nsupervisor_port = 2\n"
     "supervisor_sub_port = 3\nsupervisor_http_port = 4\nzt_region = r1\n",
     {{"supervisor_logpath", "/sl"}, {"worker_address", "w1"}, {"worker_template_path", "/t"},
      {"worker_path_map", "[direct]"}, {"worker_logpath", "/wl"}, {"client_logpath", "/cl"},
      {"worker_logmode", "local"}, {"client_mail_address", "a@b"}, {"client_account", "acct"},
      {"client_host_domain", "hd"}, {"client_priority", "7"}, {"client_p_agenda_priority", "9"},
      {"client_cluster", "/c"}, {"client_restrictions", "host a"}, {"client_drive_map", "dm"},
      {"client_path_map", "pm"}, {"client_timeout", "1000"}, {"worker_port", "1"},
      {"supervisor_port", "2"}, {"supervisor_sub_port", "3"}, {"supervisor_http_port", "4"},
      {"zt_region", "r1"}}},
    {"client_logpath falls back on supervisor_logpath",
     {},
     "supervisor_logpath = /sl\n",
     {{"client_logpath", "/sl"}}},
    {"ZT_SUPERVISOR replaces both file keys",
     {{"ZT_SUPERVISOR", "alpha, beta"}},
     "supervisor_host = gamma\nzt_supervisor = delta\n",
     {{"hosts", "alpha,beta"}, {"zt_supervisor", "alpha, beta"}}},
    {"zt_supervisor adds to supervisor_host",
     {},
     "supervisor_host = \"alpha beta\"\nzt_supervisor = gamma\n",
     {{"hosts", "alpha,beta,gamma"}, {"zt_supervisor", "gamma"}}},
    {"empty ZT_SUPERVISOR is absent",
     {{"ZT_SUPERVISOR", ""}},
     "supervisor_host = \"alpha beta\"\nzt_supervisor = gamma\n",
     {{"hosts", "alpha,beta,gamma"}}},
    {"empty zt_supervisor leaves supervisor_host",
     {},
     "supervisor_host = alpha\nzt_supervisor =\n",
     {{"hosts", "alpha"}, {"zt_supervisor", "alpha"}}},
    {"host token kept whole",
     {{"ZT_SUPERVISOR", "alpha:50001"}},
     nullptr,
     {{"hosts", "alpha:50001"}, {"host_ports", "0/-1"}}},
    {"tabs and line breaks stay in a host token",
     {{"ZT_SUPERVISOR", "a\tb,c\rd"}},
     nullptr,
     {{"hosts", "a\tb,c\rd"}}},
    {"runs of separators",
     {{"ZT_SUPERVISOR", ",,alpha,, ,beta,"}},
     nullptr,
     {{"hosts", "alpha,beta"}}},
    {"ZT_DOMAIN over both file keys",
     {{"ZT_DOMAIN", "north"}},
     "zt_domain = west\nsupervisor_domain = east\n",
     {{"zt_domain", "north"}}},
    {"empty zt_domain leaves supervisor_domain",
     {{"ZT_DOMAIN", ""}},
     "zt_domain = \"\"\nsupervisor_domain = east\n",
     {{"zt_domain", "east"}}},
    {"zt_domain over supervisor_domain",
     {},
     "zt_domain = west\nsupervisor_domain = east\n",
     {{"zt_domain", "west"}}},
    {"ZT_DIR over zt_directory",
     {{"ZT_DIR", "/opt/a"}},
     "zt_directory = /opt/b\n",
     {{"zt_directory", "/opt/a"}, {"worker_template_path", "/opt/a/types:/opt/jobtypes"}}},
    {"zt_directory without ZT_DIR",
     {{"ZT_DIR", ""}},
     "zt_directory = /opt/b\n",
     {{"zt_directory", "/opt/b"}, {"worker_template_path", "/opt/b/types:/opt/jobtypes"}}},
    {"port 0 takes the default", {}, "supervisor_port = 0\n", {{"supervisor_port", "50001"}}},
    {"port not numeric", {}, "supervisor_port = abc\n", {{"supervisor_port", "50001"}}},
    {"port negative", {}, "supervisor_port = -5\n", {{"supervisor_port", "-5"}}},
    {"port leading digits", {}, "supervisor_port = 6000x\n", {{"supervisor_port", "6000"}}},
    {"number beyond 32 bits clamped", {}, "client_timeout = 99999999999\nworker_port = -99999999999\n",
     {{"client_timeout", "2147483647"}, {"worker_port", "-2147483648"}}},
    {"job flags empty", {}, "client_job_flags = \"\"\n", {{"client_job_flags", "0"}}},
    {"job flags unknown name", {}, "client_job_flags = nosuchflag\n", {{"client_job_flags", "0"}}},
    {"job flags by name", {}, "client_job_flags = mail,grid\n", {{"client_job_flags", "1028"}}},
    {"job flags by number", {}, "client_job_flags = 5\n", {{"client_job_flags", "5"}}},
    {"client flags", {}, "client_flags = ssl,restrict_domain\n", {{"client_flags", "192"}}},
};

TEST(ZtClientConfig, Sources) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FilesTestFolder root;
    // Each case gets a fresh folder with its own etc directory. A case without a file leaves
    // zt.conf absent, so only the environment and the defaults apply.
    ASSERT_EQ(mkdir((root / "etc").c_str(), 0700), 0);
    if (c.file) root.write("etc/zt.conf", c.file);
    auto got = settings(inChild(root.path(), c.env, [] {
      ZtClientConfig config;
      show(config);
    }));
    for (const auto& e : c.expect) {
      SCOPED_TRACE(e.first);
      // Only the keys a case lists are compared. A missing key fails with ASSERT, which ends the
      // whole test, not just that case.
      ASSERT_TRUE(got.count(e.first));
      EXPECT_EQ(got[e.first], rooted(e.second, root.path()));
    }
  }
}

TEST(ZtClientConfig, UnreadableFileReadsAsEmpty) {
  FilesTestFolder root;
  ASSERT_EQ(mkdir((root / "etc").c_str(), 0700), 0);
  // zt.conf is made a directory, so it cannot be read as a file; the defaults must come out as if
  // the file were empty.
  ASSERT_EQ(mkdir((root / "etc/zt.conf").c_str(), 0700), 0);
  auto got = settings(inChild(root.path(), {}, [] {
    ZtClientConfig config;
    show(config);
  }));
  EXPECT_EQ(got["supervisor_port"], "50001");
  EXPECT_EQ(got["client_job_flags"], "8");
}

TEST(ZtClientConfig, HostListOperations) {
  FilesTestFolder root;
  std::string out = inChild(root.path(), {{"ZT_SUPERVISOR", "alpha beta:1"}}, [] {
    ZtClientConfig config;
    // ZT_SUPERVISOR gives alpha and beta:1. The ZtHostname beta with port 1 is expected not to be
    // added, since the result shows no plain "beta". The null is ignored and gamma is appended.
    // The two string calls each append their parsed tokens again, and the last one leaves
    // zt_supervisor as "alpha".
    config.add_supervisor_host(new ZtHostname(ZtString("beta"), 1));  // "beta:1" already
    config.add_supervisor_host(nullptr);
    config.add_supervisor_host(new ZtHostname(ZtString("gamma")));
    config.supervisor_hosts(config.zt_supervisor());
    config.supervisor_hosts("alpha");
    show(config);
    std::printf("type=%d\n", config.type());
  });
  auto got = settings(out);
  EXPECT_EQ(got["hosts"], "alpha,beta:1,gamma,alpha,beta:1,alpha");
  EXPECT_EQ(got["zt_supervisor"], "alpha");
  EXPECT_EQ(got["type"], "75");
}

TEST(ZtClientConfig, Display) {
  FilesTestFolder root;
  ASSERT_EQ(mkdir((root / "etc").c_str(), 0700), 0);
  root.write("etc/zt.conf", "supervisor_logpath = /sl\nclient_job_flags = 3\n");
  std::string out = inChild(root.path(), {}, [] {
    ZtClientConfig config;
    config.display();
  });
  // The whole display output is compared. worker_logpath falls under the test folder, and the job
  // flags value 3 is read from the file.
  EXPECT_EQ(out,
            "zt_supervisor(s) total: 0\n"
            "zt_domain: \n"
            "zt_region: \n"
            "supervisor_port: 50001\n"
            "supervisor_sub_port: 50002\n"
            "supervisor_logpath: /sl\n"
            "worker_address: \n"
            "worker_logmode: remote\n"
            "worker_logpath: " + root.path() + "/var/spool/zeft\n"
            "worker_template_path: " + kBuiltinTypes + "\n"
            "worker_path_map: \n"
            "worker_port: 50011\n"
            "client_logpath: \n"
            "client_path_map: \n"
            "client_cluster: \n"
            "client_host_domain: \n"
            "client_account: \n"
            "client_restrictions: \n"
            "client_drive_map: \n"
            "client_mail_address: \n"
            "client_priority: \n"
            "client_p_agenda_priority: \n"
            "client_flags: 0\n"
            "client_job_flags: 3\n"
            "client_timeout: 600000\n");

  std::string hosts = inChild(root.path(), {{"ZT_SUPERVISOR", "a b:2"}}, [] {
    ZtClientConfig config;
    config.display();
  });
  // With two hosts, display prints the total and then one line per host before zt_domain, and only
  // that part is compared.
  EXPECT_EQ(hosts.substr(0, hosts.find("zt_domain")),
            "zt_supervisor(s) total: 2\nzt_supervisor: a\nzt_supervisor: b:2\n");
}

}  // namespace

}  // namespace zt_client_config_test
