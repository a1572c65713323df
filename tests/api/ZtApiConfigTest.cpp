// Configuration calls: running configurations from the test supervisor and
// the test worker, worker configurations sent, the local configuration file
// through the default-location seam, job types, the converters and
// ztdisplayconfig.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "api/ZtApi.h"
#include "common/settings/zt_flags.h"
#include "utils/config/ZtConfig.h"
#include "utils/config/ZtConfigHash.h"
#include "utils/diag/ZtIntro.h"
#include "utils/diag/ZtOldError.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_api_config_test {

using apitest::ApiTest;
using apitest::text;

namespace {

// Builds the configuration a peer replies with; its supervisor_port of 50001 differs from the
// caller's 1, so a successful fetch shows up as the caller's port changing to 50001.
std::shared_ptr<ZtConfig> running() {
  auto c = std::make_shared<ZtConfig>();
  c->option(ZtString("supervisor_port"), ZtString("50001"));
  return c;
}

// The tag defaults to 1, the tag the cases use for a normal reply; error replies pass 4.
TestReply replyWith(std::shared_ptr<ZtPack> content, int tag = 1) {
  TestReply r = TestReply::withTag(tag);
  r.content = std::move(content);
  return r;
}

// Lists the names in a folder without "." and "..", or returns an empty list if the folder cannot
// be opened; readdir order is unspecified, so callers compare only one-name results.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  // readdir returns null at the end of the folder, which ends the loop.
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

}  // namespace

class ZtApiConfig : public ApiTest {};

// Each case runs once against the supervisor and once against the worker, and only the peer under
// test gets the scripted reply to tag 111. The error is primed with 12345, so a 12345 afterwards
// means the call left it alone, while 100000 and 2051 come from the error replies.
TEST_F(ZtApiConfig, FetchingRunningConfigurations) {
  struct Case {
    const char* name;
    TestReply reply;
    int result;
    const char* err;
    int error;
    const char* port;  // the caller's supervisor_port afterwards
  };
  // For example, "another record" replies with a ZtIntro instead of a configuration, so the call
  // returns 0, prints the 170 message, keeps the error at 12345 and leaves the caller's port at
  // "1".
  const Case kCases[] = {
      {"a configuration", replyWith(running()), 1, "", 12345, "50001"},
      {"no content", TestReply::withTag(1), 0, "ERROR: data returned blank\n", 12345, "1"},
      {"another record", replyWith(std::make_shared<ZtIntro>(ZtString("x"))), 0,
       "ERROR: config object returned invalid. - 170\n", 12345, "1"},
      {"error reply", replyWith(std::make_shared<ZtOldError>(ZtString("no")), 4), 0, "", 100000,
       "1"},
      {"error reply without content", TestReply::withTag(4), 0, "", 2051, "1"},
      {"refusal", TestReply::withTag(3), 0, "ERROR: data returned blank\n", 12345, "1"},
  };
  for (const Case& c : kCases) {
    for (bool toWorker : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (toWorker ? ", worker" : ", supervisor"));
      TestSupervisor supervisor;
      TestWorker worker;
      (toWorker ? static_cast<TestPeer&>(worker) : supervisor).script(111, c.reply);
      ASSERT_TRUE(supervisor.start());
      ASSERT_TRUE(worker.start());
      // Both peers listen, so whichever call runs can connect.
      ports(supervisor.port(), worker.port());
      _zt_api_error = ZtError(12345);
      ZtConfig config;
      // Marks the caller's configuration so the test can tell whether the reply replaced it.
      config.option(ZtString("supervisor_port"), ZtString("1"));
      testing::internal::CaptureStderr();
      int r = toWorker ? ztworkerconfig(ZtString("127.0.0.1"), config) : ztsupervisorconfig(config);
      EXPECT_EQ(r, c.result);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
      EXPECT_EQ(zterror().integervalue(), c.error);
      EXPECT_EQ(text(config.option(ZtString("supervisor_port"))), c.port);
      TestPeer& peer = toWorker ? static_cast<TestPeer&>(worker) : supervisor;
      // Waits until the request has been recorded before reading it; every request must carry tag
      // 111 and no content, whatever the reply was.
      ASSERT_TRUE(peer.waitReceived(1));
      std::vector<TestReceived> got = peer.received();
      EXPECT_EQ(got[0].message->tag(), 111);
      EXPECT_EQ(got[0].message->content(), nullptr);
    }
  }
  // With both ports dead, each call returns 0 and prints its own contact error, the supervisor's
  // first because it is called first.
  ports(apitest::deadPort(), apitest::deadPort());
  ZtConfig config;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ztsupervisorconfig(config), 0);
  EXPECT_EQ(ztworkerconfig(ZtString("127.0.0.1"), config), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: unable to contact supervisor.\nERROR: unable to contact worker.\n");
}

// Checks ztsendworkerconfig. Any tag-1 reply counts as success, even one with unrelated content,
// and an error reply's code (88) becomes the current error. A refusal sets 2054, and a closed
// connection returns 0 without touching the error. Nothing is printed in any case.
TEST_F(ZtApiConfig, SendingWorkerConfigurations) {
  struct Case {
    const char* name;
    TestReply reply;
    int result;
    int error;
  };
  const Case kCases[] = {
      {"acknowledged", TestReply::withTag(1), 1, 12345},
      {"any record", replyWith(std::make_shared<ZtIntro>(ZtString("x"))), 1, 12345},
      {"error reply", replyWith(std::make_shared<ZtError>(88), 4), 0, 88},
      {"refusal", TestReply::withTag(3), 0, 2054},
      {"closed", TestReply::closing(), 0, 12345},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestSupervisor supervisor;
    supervisor.script(1004, c.reply);
    ASSERT_TRUE(supervisor.start());
    // Only the supervisor is reachable, so sending worker configurations needs only the
    // supervisor.
    ports(supervisor.port(), apitest::deadPort());
    _zt_api_error = ZtError(12345);
    // Even an empty hash is sent, with content type 51.
    ZtConfigHash configs;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ztsendworkerconfig(configs), c.result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(zterror().integervalue(), c.error);
    ASSERT_TRUE(supervisor.waitReceived(1));
    std::vector<TestReceived> got = supervisor.received();
    EXPECT_EQ(got[0].message->tag(), 1004);
    EXPECT_EQ(got[0].message->contenttype(), 51);
  }
}

// With no etc/zt.conf, ztlocalconfig still returns 1 but leaves the configuration invalid; once
// the file exists, the same call reads its options.
TEST_F(ZtApiConfig, LocalConfigurationRead) {
  ZtConfig missing;
  EXPECT_EQ(ztlocalconfig(missing), 1);
  EXPECT_FALSE(missing.valid());

  folder.write("etc/zt.conf", "client_timeout = 9\n");
  ZtConfig present;
  EXPECT_EQ(ztlocalconfig(present), 1);
  EXPECT_TRUE(present.valid());
  EXPECT_EQ(text(present.option(ZtString("client_timeout"))), "9");
}

// The rewrite keeps the file's comments and line order, replaces values for keys it has, and turns
// keys it lacks into comments. New keys go after a marker line, quoted when they hold a space, and
// the file ends with a blank line.
TEST_F(ZtApiConfig, LocalConfigurationRewrite) {
  const std::string path = folder / "etc/zt.conf";
  folder.write("etc/zt.conf", "# farm settings\nclient_timeout = 9\nworker_port = 7\n");
  // A non-default mode, so the check below shows that the rewrite keeps the old file's mode.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ZtConfig config;
  config.option(ZtString("client_timeout"), ZtString("12"));
  config.option(ZtString("client_flags"), ZtString("a b"));
  EXPECT_EQ(ztlocalupdateconfig(config), 1);
  EXPECT_EQ(FilesTestFolder::read(path),
            "# farm settings\nclient_timeout = 12\n#worker_port = 7\n"
            "# these are not included in the template\nclient_flags = \"a b\"\n\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Only zt.conf is left in the folder, so no other file remains after the rewrite.
  EXPECT_EQ(entries(folder / "etc"), std::vector<std::string>{"zt.conf"});

  // A value that no line can carry: the file stays as it was.
  const std::string before = FilesTestFolder::read(path);
  ZtConfig bad;
  // Mixes both quote kinds, a brace and a newline; the update returns 0 and the file is unchanged.
  bad.option(ZtString("client_timeout"), ZtString("a\"b'c}\n"));
  EXPECT_EQ(ztlocalupdateconfig(bad), 0);
  EXPECT_EQ(FilesTestFolder::read(path), before);

  // A folder that cannot be written: nothing written, 0, the old file whole.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod((folder / "etc").c_str(), 0555), 0);
    EXPECT_EQ(ztlocalupdateconfig(config), 0);
    // Write permission is restored before the checks, so the unlink below can still remove the
    // file.
    ASSERT_EQ(chmod((folder / "etc").c_str(), 0755), 0);
    EXPECT_EQ(FilesTestFolder::read(path), before);
    EXPECT_EQ(entries(folder / "etc"), std::vector<std::string>{"zt.conf"});
  }

  // No file yet: the template is empty, the file is made.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ZtConfig fresh;
  fresh.option(ZtString("worker_port"), ZtString("5"));
  // With no file to use as a template, the update still returns 1 and writes the option as a fresh
  // line.
  EXPECT_EQ(ztlocalupdateconfig(fresh), 1);
  EXPECT_NE(FilesTestFolder::read(path).find("worker_port = 5\n"), std::string::npos);
}

// ZTPATH points at a missing folder, so the job types can only be found through the folder passed
// in.
TEST_F(ZtApiConfig, JobTypes) {
  // Job types below a folder of its own; ZTPATH names nothing.
  setenv("ZTPATH", (folder / "none").c_str(), 1);
  const std::string dir = folder / "types";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  for (const char* t : {"maya", "nuke", "shell", ".hidden"}) {
    ASSERT_EQ(mkdir((dir + "/" + t).c_str(), 0755), 0);
    folder.write(std::string("types/") + t + "/job.conf",
                 std::string("job_priority = 7\ncallback_library = lib/") + t + ".cb\n");
  }
  ZtStringList types;
  types.push(std::make_unique<ZtString>("old1"));
  types.push(std::make_unique<ZtString>("old2"));
  // The count of 5 is checked with two entries already in the list and four type folders, one of
  // them named with a leading dot.
  EXPECT_EQ(ztjobtypeavailable(ZtString(dir.c_str()), types), 5);

  // Once ZTPATH names the types folder, ztjobconfig finds maya. Flag 0 returns the raw value, flag
  // 1 returns a callback_library path that ends in maya/lib/maya.cb, and an unknown key gives
  // empty text.
  setenv("ZTPATH", dir.c_str(), 1);
  EXPECT_EQ(text(ztjobconfig(ZtString("maya"), ZtString("job_priority"), 0)), "7");
  const std::string resolved =
      text(ztjobconfig(ZtString("maya"), ZtString("callback_library"), 1));
  EXPECT_NE(resolved.find("maya/lib/maya.cb"), std::string::npos) << resolved;
  EXPECT_EQ(text(ztjobconfig(ZtString("maya"), ZtString("no_such_key"), 0)), "");
  // Unset so that later tests do not inherit the path.
  unsetenv("ZTPATH");
}

// Each case runs through both converters. Flag and security keys convert both ways, between
// integers and comma-joined names (3 gives "dynamic,dedicated", "ssl,auto_remove" gives "544").
// For keys without a flag table, the flags converter returns empty text while the parameter
// converter handles enumerations and passes plain values such as supervisor_port through. An
// unknown name like "eager" or an empty value gives "0".
TEST(ZtApiConverters, FlagsAndEnumerations) {
  struct Case {
    const char* key;
    const char* value;
    const char* flags;  // zt_flags_to_string_or_integer
    const char* param;  // zt_conf_param_to_string_or_integer
  };
  const Case kCases[] = {
      {"job_flags", "8", "auto_mount", "auto_mount"},
      {"job_flags", "auto_mount", "8", "8"},
      {"client_job_flags", "16", "export_environment", "export_environment"},
      {"supervisor_job_flags", "p_agenda", "32768", "32768"},
      {"worker_flags", "3", "dynamic,dedicated", "dynamic,dedicated"},
      {"worker_flags", "ssl,auto_remove", "544", "544"},
      {"supervisor_mode_flags", "reject_submit,stop_activity", "3", "3"},
      {"permission_flags", "0", "0", "0"},
      {"supervisor_default_security", "3", "submit_job,submit_callback",
       "submit_job,submit_callback"},
      {"supervisor_default_group_security", "kill", "16", "16"},
      {"job_flags", "-", "0", "0"},
      {"no_table_flags", "8", "", ""},
      {"supervisor_port", "50001", "", "50001"},
      {"supervisor_preempt_policy", "2", "", "aggressive"},
      {"supervisor_preempt_policy", "passive", "", "1"},
      {"supervisor_preempt_policy", "-1", "", "default"},
      {"supervisor_smart_share_preempt_policy", "mixed", "", "3"},
      {"supervisor_smart_share_mode", "1", "", "jobs"},
      {"supervisor_smart_share_mode", "jobs", "", "1"},
      {"supervisor_smart_share_mode", "eager", "", "0"},
      {"supervisor_preempt_policy", "", "", "0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    EXPECT_EQ(text(zt_flags_to_string_or_integer(ZtString(c.key), ZtString(c.value))), c.flags);
    EXPECT_EQ(text(zt_conf_param_to_string_or_integer(ZtString(c.key), ZtString(c.value))),
              c.param);
  }
  // "-" is an integer text of value 0; supervisor_verbosity goes through the
  // supervisor log table without "_flags" in its name.
  EXPECT_EQ(text(zt_flags_to_string_or_integer(ZtString("job_flags"), ZtString("-"))),
            text(zt_job_flag_string(0)));
  // Each verbosity value must match the supervisor log table's own text for that integer.
  for (const char* v : {"0", "1", "255"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(text(zt_conf_param_to_string_or_integer(ZtString("supervisor_verbosity"), ZtString(v))),
              text(zt_supelog_flag_string(ZtString(v).integervalue())));
  }

  // zt_cmp_strings returns exactly -1, 0 or 1, and the empty string sorts before "a".
  ZtString a("a"), b("b"), e("");
  EXPECT_EQ(zt_cmp_strings(&a, &b), -1);
  EXPECT_EQ(zt_cmp_strings(&b, &a), 1);
  EXPECT_EQ(zt_cmp_strings(&a, &a), 0);
  EXPECT_EQ(zt_cmp_strings(&e, &a), -1);
}

// ztdisplayconfig prints the item count, then each item numbered from 0 in key order whatever the
// order of insertion. A flag key gets its names in parentheses, so job_flags=8 shows
// "(auto_mount)", and an empty configuration prints only "items: 0".
TEST(ZtApiConverters, DisplayConfig) {
  ZtConfig config;
  config.option(ZtString("b"), ZtString("1"));
  config.option(ZtString("a"), ZtString("2"));
  config.option(ZtString("job_flags"), ZtString("8"));
  config.option(ZtString("supervisor_port"), ZtString("50001"));
  testing::internal::CaptureStdout();
  ztdisplayconfig(config);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "items: 4\n0: a=2\n1: b=1\n2: job_flags=8 (auto_mount)\n3: supervisor_port=50001\n");
  ZtConfig empty;
  testing::internal::CaptureStdout();
  ztdisplayconfig(empty);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "items: 0\n");
}

}  // namespace zt_api_config_test
