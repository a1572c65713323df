// The one whole-file reader: what it takes, what it refuses and with which
// words, on real files in a fresh folder (a FIFO, a folder, a file of
// another account's, a sparse file far above the bound, a /proc file whose
// size says 0).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "utils/files/ZtWholeFile.h"

// Apart from the other test files compiled in the same batch.
namespace zt_whole_file_test {

const char* name(ZtWholeFileRead r) {
  switch (r) {
    case ZtWholeFileRead::Read: return "Read";
    case ZtWholeFileRead::Missing: return "Missing";
    case ZtWholeFileRead::Refused: return "Refused";
  }
  return "?";
}

// Each kind of file against a bound of 1,000 bytes: what comes back, the
// content, and the reason's words after "PATH: ".
TEST(ZtWholeFile, TakesRegularFilesWithinTheBoundAndSaysWhyItRefusesTheRest) {
  FilesTestFolder t;
  ASSERT_FALSE(t.path().empty());
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i % 256);
  t.write("empty", "");
  t.write("bound", bytes);
  t.write("above", bytes + "x");
  t.write("secret", "key");
  t.write("shared", "key");
  ASSERT_EQ(chmod((t / "secret").c_str(), 0600), 0);
  ASSERT_EQ(chmod((t / "shared").c_str(), 0640), 0);
  ASSERT_EQ(mkdir((t / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  // A sparse file of 4 GiB: refused on its size, none of it read.
  {
    const int fd = open((t / "huge").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0);
    close(fd);
  }
  ASSERT_EQ(symlink("bound", (t / "link").c_str()), 0);

  struct Case {
    const char* file;
    bool ownerOnly;
    ZtWholeFileRead result;
    std::string content;
    const char* reason;  // after "PATH: "; empty when read
  };
  const Case kCases[] = {
      {"bound", false, ZtWholeFileRead::Read, bytes, ""},
      {"empty", false, ZtWholeFileRead::Read, "", ""},
      {"link", false, ZtWholeFileRead::Read, bytes, ""},
      {"secret", true, ZtWholeFileRead::Read, "key", ""},
      {"absent", false, ZtWholeFileRead::Missing, "", "No such file or directory"},
      {"above", false, ZtWholeFileRead::Refused, "", "larger than 1000 bytes"},
      {"huge", false, ZtWholeFileRead::Refused, "", "larger than 1000 bytes"},
      {"shared", true, ZtWholeFileRead::Refused, "", "others may read it (chmod 600 it)"},
      {"folder", false, ZtWholeFileRead::Refused, "", "not a regular file"},
      {"fifo", false, ZtWholeFileRead::Refused, "", "not a regular file"},
      {"bound/below", false, ZtWholeFileRead::Refused, "", "Not a directory"},
  };
  ZtWholeFileRules rules;
  rules.maxBytes = 1000;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    rules.ownerOnly = c.ownerOnly;
    const std::string path = t / c.file;
    std::string out = "left over", why = "left over";
    const auto start = std::chrono::steady_clock::now();
    const ZtWholeFileRead r = zt_read_whole_file(path, out, why, rules);
    EXPECT_STREQ(name(r), name(c.result));
    EXPECT_EQ(out, c.content);
    EXPECT_EQ(why, *c.reason ? path + ": " + c.reason : std::string());
    // Nothing waits on a FIFO without a writer, nor reads the sparse file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

// The size a file says it has is only a hint: /proc's files say 0 and hold
// more; they are read to their end, and refused once they pass the bound.
TEST(ZtWholeFile, ReadsToTheEndWhateverTheSizeSaysUpToTheBound) {
  const std::string path = "/proc/self/status";
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || st.st_size != 0) GTEST_SKIP() << path << " does not say its size is 0 here";
  std::string out, why;
  ASSERT_EQ(zt_read_whole_file(path, out, why), ZtWholeFileRead::Read) << why;
  EXPECT_EQ(out.compare(0, 5, "Name:"), 0) << out;
  EXPECT_NE(out.find("\nPid:"), std::string::npos) << out;
  ZtWholeFileRules small;
  small.maxBytes = 16;
  EXPECT_EQ(zt_read_whole_file(path, out, why, small), ZtWholeFileRead::Refused);
  EXPECT_EQ(out, "");
  EXPECT_EQ(why, path + ": larger than 16 bytes");
}

// A file this account may not read: refused with the system's words.  Run
// as root (who may read any file), the read is made by a child that became
// an account the system does not know.
TEST(ZtWholeFile, AFileThatMayNotBeReadIsRefusedWithTheSystemsWords) {
  FilesTestFolder t;
  ASSERT_FALSE(t.path().empty());
  const std::string path = t.write("closed", "secret");
  ASSERT_EQ(chmod(path.c_str(), 0000), 0);
  ASSERT_EQ(chmod(t.path().c_str(), 0711), 0);
  const uid_t other = geteuid() == 0 ? unknownUid() : geteuid();
  if (other == 0) GTEST_SKIP() << "no uid free to act as another account";
  int status = 0;
  const std::string said = runInChild(
      [&] {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(other, other, other) != 0 ||
                               setresuid(other, other, other) != 0)) {
          std::printf("cannot become %u\n", static_cast<unsigned>(other));
          return;
        }
        std::string out, why;
        const ZtWholeFileRead r = zt_read_whole_file(path, out, why);
        std::printf("%s [%s] %s", name(r), out.c_str(), why.c_str());
      },
      &status, 60);
  EXPECT_EQ(said, "Refused [] " + path + ": Permission denied");
}

}  // namespace zt_whole_file_test
