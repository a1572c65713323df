// Login environment capture: su runs as a fake placed first on PATH that
// records its arguments and prints canned output, and as the real su for a
// throwaway account that exists only in a private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/EnvTestSupport.h"
#include "support/FilesTestFolder.h"
#include "support/SkipOutsideCi.h"
#include "utils/net/ZtEnv.h"

// Apart from the other test files compiled in the same batch.
namespace zt_env_capture_test {

using envtest::str;
using envtest::vars;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<none>";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set after the text is written, so a script gets its executable bit whatever mode it
// was created with.
void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  chmod(path.c_str(), mode);
}

// Runs body in a child process with a private mount namespace in which each
// (file, over) pair is bind-mounted file over `over`; returns what body
// gives, or "SKIP: ..." when the namespace cannot be made.
std::string inMountNamespace(const std::vector<std::pair<std::string, std::string>>& binds,
                             const std::function<std::string()>& body) {
  // The binds are made inside the child's private namespace, so only body sees the replaced files.
  // A failed bind returns a "SKIP:" text rather than failing, and callers pass it to
  // envtest::skipped.
  return envtest::inNamespace(CLONE_NEWNS, "unshare -m not permitted", [&]() -> std::string {
    for (const auto& b : binds) {
      if (mount(b.first.c_str(), b.second.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return "SKIP: cannot bind " + b.second;
    }
    return body();
  });
}

// Lines before "__ZTSTART__", the banner and NOISE among them, must be ignored. The BASH_FUNC
// value runs over two lines and must stay one value, and the closing "umask=" line must set the
// mask rather than become a variable.
const char kCanned[] =
    "Last login: Mon Dec 14 06:00:00 on pts/0\n"
    "__WIPE__\n"
    "NOISE=from a login script\n"
    "__ZTSTART__\n"
    "HOME=/home/fake\n"
    "PATH=/usr/bin:/bin\n"
    "BASH_FUNC_greet%%=() {  echo \"hi\"\n"
    "}\n"
    "LAST=x y\n"
    "umask=0022\n";

// A fake su first on PATH: it writes each argument as "[arg]" on a line of
// its own to <dir>/args and prints the canned output.
class FakeSu : public ::testing::Test {
 protected:
  // Puts the test folder ahead of the old PATH so "su" resolves to the script. Whether PATH
  // existed is kept too, so TearDown restores it or removes it.
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    m_args = m_dir.path() + "/args";
    writeScript(kCanned);
    const char* path = std::getenv("PATH");
    m_oldPath = path ? path : "";
    m_hadPath = path != nullptr;
    setenv("PATH", (m_dir.path() + ":" + m_oldPath).c_str(), 1);
  }
  void TearDown() override {
    if (m_hadPath) {
      setenv("PATH", m_oldPath.c_str(), 1);
    } else {
      unsetenv("PATH");
    }
  }

  // The script writes each argument bracketed on its own line, so an argument with blanks or
  // quotes shows as one line, then cats the output file; rewriting that file changes what su
  // prints.
  void writeScript(const std::string& output) {
    writeFile(m_dir.path() + "/output", output, 0644);
    writeFile(m_dir.path() + "/su",
              "#!/bin/sh\n"
              "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + m_args + "'\n"
              "cat '" + m_dir.path() + "/output'\n",
              0755);
  }

  std::string args() { return readFile(m_args); }

  // For user "root" and no shell this gives "[-]\n[root]\n[-c]\n[script]\n"; a shell adds "[-s]"
  // and the shell first.
  static std::string expectedArgs(const std::string& user, const std::string& shell) {
    std::string a;
    if (!shell.empty()) a += "[-s]\n[" + shell + "]\n";
    return a + "[-]\n[" + user + "]\n[-c]\n[" + ZtEnv::kLoginScript + "]\n";
  }

  FilesTestFolder m_dir;
  std::string m_args;
  std::string m_oldPath;
  bool m_hadPath = false;
};

TEST_F(FakeSu, ScriptTextIsKept) {
  EXPECT_STREQ(ZtEnv::kLoginScript,
               "\\echo __WIPE__ && \\echo __ZTSTART__ && \\env && \\echo -n umask= && umask");
}

// Earlier variables stay with captured ones after them, the cwd is untouched and "0022" is read as
// octal 022.
TEST_F(FakeSu, CapturesWhatFollowsTheMarker) {
  ZtEnv e;
  e.set(ZtString("EARLIER"), ZtString("1"));
  e.set_cwd(ZtString("/kept"));
  EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString("")));
  EXPECT_EQ(args(), expectedArgs("root", ""));
  EXPECT_EQ(vars(e),
            "EARLIER=1;HOME=/home/fake;PATH=/usr/bin:/bin;"
            "BASH_FUNC_greet%%=() {  echo \"hi\"\n};LAST=x y");
  EXPECT_EQ(e.mask(), 022);
  EXPECT_EQ(str(e.cwd()), "/kept");
}

TEST_F(FakeSu, ShellNameReachesSuAsOneArgument) {
  const char* kShells[] = {"/bin/bash", "/bin/my shell", "/bin/it's", "/bin/a;b", "-x \"q\""};
  for (const char* shell : kShells) {
    SCOPED_TRACE(shell);
    ZtEnv e;
    EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString(shell)));
    EXPECT_EQ(args(), expectedArgs("root", shell));
  }
}

TEST_F(FakeSu, RefusedUserNamesRunNothing) {
  // Empty names, names starting with "-" and an unknown account must be refused before su runs, as
  // must a name with an embedded NUL (length given explicitly). The variables and the mask are
  // left as they were.
  const ZtString kNames[] = {
      ZtString(""),
      ZtString("-"),
      ZtString("-root"),
      ZtString("-c"),
      ZtString("zt-no-such-user-7f3a"),
      ZtString("root\0x", 6),
  };
  for (const ZtString& name : kNames) {
    SCOPED_TRACE(str(name));
    ZtEnv e;
    e.set(ZtString("A"), ZtString("1"));
    EXPECT_FALSE(e.setToEnv(name, ZtString("")));
    EXPECT_EQ(args(), "<none>");
    EXPECT_EQ(vars(e), "A=1");
    EXPECT_EQ(e.mask(), 0);
  }
  ZtEnv e;
  // A shell name with an embedded NUL is refused as well.
  EXPECT_FALSE(e.setToEnv(ZtString("root"), ZtString("/bin/sh\0x", 9)));
  EXPECT_EQ(args(), "<none>");
}

TEST_F(FakeSu, OutputWithoutMarkerAddsNothing) {
  // setToEnv still returns true here; the second text's marker has a trailing blank, so no line is
  // exactly the marker.
  const char* kOutputs[] = {
      "su: Authentication failure\n",
      "__WIPE__\n__ZTSTART__ \nA=1\n",
      "",
  };
  for (const char* output : kOutputs) {
    SCOPED_TRACE(output);
    writeScript(output);
    ZtEnv e;
    e.set(ZtString("A"), ZtString("1"));
    EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString("")));
    EXPECT_EQ(vars(e), "A=1");
    EXPECT_EQ(e.mask(), 0);
  }
}

// A marker with nothing after it, not even a newline, adds no variables.
TEST_F(FakeSu, MarkerAsTheLastLineAddsNothing) {
  writeScript("__WIPE__\n__ZTSTART__");
  ZtEnv e;
  EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString("")));
  EXPECT_EQ(vars(e), "");
}

// 2000 variables plus the umask line, each about 46 bytes, so all of them must arrive for the
// counts to match.
TEST_F(FakeSu, LargeOutputIsReadWhole) {
  std::string out = "__ZTSTART__\n";
  for (int i = 0; i < 2000; ++i) out += "V" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
  out += "umask=0077\n";
  writeScript(out);
  ZtEnv e;
  EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString("")));
  EXPECT_EQ(e.keys().length(), 2000);
  EXPECT_EQ(str(e.value(ZtString("V1999"))), std::string(40, 'x'));
  EXPECT_EQ(e.mask(), 077);
}

// With no su on PATH, setToEnv still returns true and leaves the variables as they were.
TEST_F(FakeSu, MissingSuAddsNothing) {
  FilesTestFolder empty;
  setenv("PATH", empty.path().c_str(), 1);
  ZtEnv e;
  e.set(ZtString("A"), ZtString("1"));
  EXPECT_TRUE(e.setToEnv(ZtString("root"), ZtString("")));
  EXPECT_EQ(vars(e), "A=1");
}

// Names with a blank, quotes or a semicolon, known to the password database
// of a private mount namespace only.
TEST_F(FakeSu, OddUserNamesReachSuAsOneArgument) {
  // Each odd name gets its own uid counting up from 48000 and is appended to a copy of the real
  // passwd, which is bind-mounted over /etc/passwd only inside the child's namespace.
  const std::vector<std::string> kNames = {"a b", "o'brien", "x;touch y", "q\"uote", "$(id)"};
  std::string passwd = readFile("/etc/passwd");
  int uid = 48000;
  for (const std::string& n : kNames) {
    passwd += n + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/nonexistent:/bin/sh\n";
    ++uid;
  }
  std::string copy = m_dir.path() + "/passwd";
  writeFile(copy, passwd, 0644);
  std::string got = inMountNamespace({{copy, "/etc/passwd"}}, [&]() -> std::string {
    std::string report;
    for (const std::string& n : kNames) {
      ZtEnv e;
      bool ok = e.setToEnv(ZtString(n.c_str()), ZtString(""));
      std::string a = args();
      // Any name that was refused, reached su with other arguments or lost the captured LAST value
      // goes into the report; an empty report becomes "ok".
      if (!ok || a != expectedArgs(n, "") || str(e.value(ZtString("LAST"))) != "x y")
        report += "[" + n + "] " + (ok ? "ran" : "refused") + ": " + a + "\n";
    }
    return report.empty() ? "ok" : report;
  });
  // When the namespace cannot be made, the test is skipped outside CI instead of failing.
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "ok");
  // Nothing was run by the shell: no file named y appeared.
  EXPECT_NE(access("y", F_OK), 0);
}

// The real su, for an account that exists only in a private mount
// namespace: nothing of the machine's account files is changed.
TEST(RealSu, CapturesTheLoginEnvironmentOfAThrowawayAccount) {
  // Root is needed so su asks for no password.
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "needs root to run su without a password";
  if (access("/usr/bin/su", X_OK) != 0 && access("/bin/su", X_OK) != 0) SKIP_OUTSIDE_CI() << "no su";
  if (access("/bin/bash", X_OK) != 0) SKIP_OUTSIDE_CI() << "no bash";
  FilesTestFolder dir;
  ASSERT_FALSE(dir.path().empty());
  std::string home = dir.path() + "/home";
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  const int kId = 48642;
  // The home belongs to the throwaway uid, and the folder above it is 0711 so that account can
  // pass through it without listing it.
  ASSERT_EQ(chown(home.c_str(), kId, kId), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const std::string user = "zt-throwaway";
  std::string passwd = readFile("/etc/passwd") + user + ":x:" + std::to_string(kId) + ":" +
                       std::to_string(kId) + ":Throwaway:" + home + ":/bin/sh\n";
  std::string group = readFile("/etc/group") + user + ":x:" + std::to_string(kId) + ":\n";
  // The "!" locks the password, which su run by root does not need.
  std::string shadow = user + ":!:19000::::::\n";
  writeFile(dir.path() + "/passwd", passwd, 0644);
  writeFile(dir.path() + "/group", group, 0644);
  writeFile(dir.path() + "/shadow", shadow, 0600);
  // passwd, group and shadow are all replaced only inside the child's namespace.
  std::string got = inMountNamespace(
      {{dir.path() + "/passwd", "/etc/passwd"},
       {dir.path() + "/group", "/etc/group"},
       {dir.path() + "/shadow", "/etc/shadow"}},
      [&]() -> std::string {
        ZtEnv e;
        if (!e.setToEnv(ZtString(user.c_str()), ZtString("/bin/bash"))) return "refused";
        return "USER=" + str(e.value(ZtString("USER"))) + " HOME=" + str(e.value(ZtString("HOME"))) +
               " SHELL=" + str(e.value(ZtString("SHELL"))) +
               " umask-variable=" + (e.exists(ZtString("umask")) ? "yes" : "no") +
               " mask-in-range=" + (e.mask() >= 0 && e.mask() <= 0777 ? "yes" : "no");
      });
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  // USER, HOME and SHELL must come from the throwaway account, and the umask line must be taken as
  // the mask, not kept as a variable.
  EXPECT_EQ(got, "USER=" + user + " HOME=" + home + " SHELL=/bin/bash umask-variable=no mask-in-range=yes");
  // The account never existed outside the namespace.
  EXPECT_EQ(readFile("/etc/passwd").find(user), std::string::npos);
}

}  // namespace

}  // namespace zt_env_capture_test
