/*
 * Tests ZtDir: listing a directory's entries, the static type and permission checks, and making,
 * removing and sizing trees inside a FilesTestFolder. A ZtDir reads its entries when built and
 * keeps that list until _load reads again, and the remove tests rely on this. The helpers compare
 * listings in sorted order, test existence with lstat and read modes with stat.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/FilesTestFolder.h"
#include "utils/files/ZtDir.h"

// Apart from the other test files compiled in the same batch.
namespace zt_dir_test {

namespace {

// Sorted so the comparison does not depend on the order entries were listed in.
std::vector<std::string> sortedEntries(const ZtDir& d) {
  std::vector<std::string> out;
  for (int i = 0; i < d.length(); ++i) out.emplace_back(d.get(i)->value());
  std::sort(out.begin(), out.end());
  return out;
}

// lstat, so a dangling link still counts as existing.
bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// Permission and special bits only, following links; 0 for a missing path.
mode_t bits(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ZtDir, ListsEveryEntry) {
  FilesTestFolder t;
  ZtDir empty(t.path().c_str());
  // Even an empty directory lists . and .. as entries.
  EXPECT_EQ(sortedEntries(empty), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(std::string(empty.dir().value()), t.path());
  // Indexes outside 0 to length-1 give null.
  EXPECT_EQ(empty.get(-1), nullptr);
  EXPECT_EQ(empty.get(2), nullptr);
  EXPECT_EQ(empty.type(), 78);

  t.write("f", "x");
  mkdir((t / "d").c_str(), 0700);
  symlink("nowhere", (t / "dangling").c_str());
  EXPECT_EQ(empty.length(), 2);  // read when built
  // _load reads again, picking up the file, the directory and the dangling link.
  empty._load();
  EXPECT_EQ(sortedEntries(empty), (std::vector<std::string>{".", "..", "d", "dangling", "f"}));

  // A missing path or a regular file gives no entries.
  ZtDir missing((t / "missing").c_str());
  EXPECT_EQ(missing.length(), 0);
  ZtDir file((t / "f").c_str());
  EXPECT_EQ(file.length(), 0);
}

// isdir and isfile follow links and islink does not: a link to a file is both file and link, a
// dangling one only a link.
TEST(ZtDir, TypeTests) {
  FilesTestFolder t;
  t.write("file", "x");
  mkdir((t / "dir").c_str(), 0755);
  symlink((t / "file").c_str(), (t / "tofile").c_str());
  symlink((t / "dir").c_str(), (t / "todir").c_str());
  symlink((t / "missing").c_str(), (t / "dangling").c_str());
  struct Case {
    const char* name;
    bool isdir, isfile, islink;
  };
  const Case cases[] = {
      {"file", false, true, false},   {"dir", true, false, false},
      {"tofile", false, true, true},  {"todir", true, false, true},
      {"dangling", false, false, true}, {"missing", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString p((t / c.name).c_str());
    EXPECT_EQ(ZtDir::isdir(p), c.isdir);
    EXPECT_EQ(ZtDir::isfile(p), c.isfile);
    EXPECT_EQ(ZtDir::islink(p), c.islink);
  }
}

// All nine bits must be set: 0776 fails, and the extra set-user-ID bit in 04777 changes nothing.
TEST(ZtDir, FullAccessNeedsAllNineBits) {
  FilesTestFolder t;
  std::string p = t.write("f", "");
  chmod(p.c_str(), 0777);
  EXPECT_TRUE(ZtDir::fullaccess(p.c_str()));
  chmod(p.c_str(), 0776);
  EXPECT_FALSE(ZtDir::fullaccess(p.c_str()));
  chmod(p.c_str(), 04777);
  EXPECT_TRUE(ZtDir::fullaccess(p.c_str()));
  EXPECT_FALSE(ZtDir::fullaccess((t / "missing").c_str()));
}

// make ignores both the mode passed and the umask; the new directory ends with 0777.
TEST(ZtDir, MakeSetsAllBitsWhateverTheMask) {
  FilesTestFolder t;
  mode_t old = umask(022);
  ZtDir d((t / "new").c_str());
  EXPECT_TRUE(d.make(0700));
  EXPECT_EQ(bits(t / "new"), 0777u);
  EXPECT_FALSE(d.make(0777));  // exists already
  // A directory that was there already is opened too.
  mkdir((t / "theirs").c_str(), 0750);
  chmod((t / "theirs").c_str(), 0750);
  // make answers false for an existing directory yet still sets its mode to 0777.
  EXPECT_FALSE(ZtDir((t / "theirs").c_str()).make(0777));
  EXPECT_EQ(bits(t / "theirs"), 0777u);
  ZtDir nested((t / "no/parent").c_str());
  // Only the last level is made, so a missing parent fails.
  EXPECT_FALSE(nested.make(0777));
  umask(old);
}

// Every missing level is made with 0777 even under umask 077; repeated and trailing slashes are
// passed over.
TEST(ZtDir, StaticMakeCreatesEveryLevel) {
  FilesTestFolder t;
  mode_t old = umask(077);
  EXPECT_TRUE(ZtDir::make((t / "x/y//z/").c_str(), 0700));
  for (const char* p : {"x", "x/y", "x/y/z"}) {
    SCOPED_TRACE(p);
    EXPECT_TRUE(ZtDir::isdir((t / p).c_str()));
    EXPECT_EQ(bits(t / p), 0777u);
  }
  // Existing levels are left as they are.
  chmod((t / "x").c_str(), 0750);
  EXPECT_TRUE(ZtDir::make((t / "x/y/w").c_str(), 0777));
  EXPECT_EQ(bits(t / "x"), 0750u);
  EXPECT_TRUE(ZtDir::isdir((t / "x/y/w").c_str()));
  umask(old);

  // No path, or nothing but slashes, names no level, so make fails.
  EXPECT_FALSE(ZtDir::make("", 0777));
  EXPECT_FALSE(ZtDir::make("///", 0777));

  // A relative path is made under the working directory.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Both chdir calls are checked so later tests run in the starting directory.
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  EXPECT_TRUE(ZtDir::make("p/q", 0777));
  ASSERT_EQ(::chdir(cwd), 0);
  EXPECT_TRUE(ZtDir::isdir((t / "p/q").c_str()));
}

TEST(ZtDir, RemoveUnlinksLinksWithoutFollowingThem) {
  FilesTestFolder t;
  // Outside the tree: a directory with a file, reached by a link from inside.
  mkdir((t / "outside").c_str(), 0755);
  t.write("outside/keep", "precious");
  ZtDir::make((t / "tree/a/b").c_str(), 0777);
  t.write("tree/file", std::string("\0\xff", 2));
  t.write("tree/a/b/deep", "x");
  symlink((t / "outside").c_str(), (t / "tree/a/link").c_str());
  symlink("..", (t / "tree/a/b/up").c_str());  // a loop

  ZtDir tree((t / "tree").c_str());
  // Links are removed as entries, so the outside file survives and the loop is never walked.
  EXPECT_TRUE(tree.remove());
  EXPECT_FALSE(exists(t / "tree"));
  EXPECT_EQ(FilesTestFolder::read(t / "outside/keep"), "precious");

  ZtDir gone((t / "tree").c_str());
  EXPECT_TRUE(gone.remove());  // nothing there, nothing reported
}

// d's list was read before late was written, so remove does not see it, leaves the directory in
// place and still answers true.
TEST(ZtDir, RemoveKeepsDirectoryWithEntriesMadeLater) {
  FilesTestFolder t;
  mkdir((t / "d").c_str(), 0755);
  ZtDir d((t / "d").c_str());
  t.write("d/late", "x");
  EXPECT_TRUE(d.remove());
  EXPECT_TRUE(exists(t / "d/late"));
}

TEST(ZtDir, SizeCountsFilesAndDirectoriesButNoLinks) {
  FilesTestFolder t;
  mkdir((t / "root").c_str(), 0755);
  mkdir((t / "root/sub").c_str(), 0755);
  t.write("root/a", std::string(100, 'a'));
  t.write("root/sub/b", std::string(2000, '\0'));
  symlink((t / "root").c_str(), (t / "root/sub/loop").c_str());  // its own ancestor
  symlink((t / "root/a").c_str(), (t / "root/alink").c_str());
  struct stat st;
  ASSERT_EQ(stat((t / "root/sub").c_str(), &st), 0);
  // Regular file sizes plus the st_size of each subdirectory, but not the root's own, and links
  // are neither counted nor followed: 100 + 2000 + size of sub.
  EXPECT_EQ(ZtDir::size((t / "root").c_str()), 100 + 2000 + static_cast<long long>(st.st_size));
  EXPECT_EQ(ZtDir::size((t / "missing").c_str()), 0);
}

}  // namespace

}  // namespace zt_dir_test
