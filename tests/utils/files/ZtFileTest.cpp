/*
 * Tests ZtFile's static file helpers (existence, size, loading whole files or ranges, saving,
 * touching, permissions, path splitting), its process-wide unique-name counter, and the ZtFile and
 * ZtFileList records with their binary and XML forms. Files live in a FilesTestFolder. Cases that
 * need a fresh counter run in a forked child through inChild, which reports through the exit
 * status. Binary records are built by hand with be32, stringItem and fileItems so the expected
 * bytes can be read in the test itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "utils/files/ZtFile.h"
#include "utils/files/ZtFileList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_file_test {

namespace {

// Fails the build if ZtFileList ever loses its non-throwing move.
static_assert(std::is_nothrow_move_constructible<ZtFileList>::value &&
                  std::is_nothrow_move_assignable<ZtFileList>::value,
              "containers move");

// Both helpers carry the length explicitly so NUL and 0xFF bytes survive.
std::string str(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }
ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// 100 bytes: 0x00 first, 0xFF at 95, the rest their index.
std::string hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += static_cast<char>(i);
  s[95] = '\xff';
  return s;
}

// exists follows links and accepts regular files only, so a directory, a dangling link and
// /dev/null all fail.
TEST(ZtFile, ExistsOnlyForRegularFiles) {
  FilesTestFolder t;
  t.write("file", "x");
  mkdir((t / "dir").c_str(), 0755);
  symlink((t / "file").c_str(), (t / "link").c_str());
  symlink((t / "missing").c_str(), (t / "dangling").c_str());
  struct Case {
    const char* name;
    bool exists;
  };
  const Case cases[] = {{"file", true},      {"dir", false},     {"link", true},
                        {"dangling", false}, {"missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZtFile::exists(zs(t / c.name)), c.exists);
  }
  EXPECT_FALSE(ZtFile::exists("/dev/null"));
}

TEST(ZtFile, SizeAndModified) {
  FilesTestFolder t;
  std::string p = t.write("f", std::string(3000, 'x'));
  EXPECT_EQ(ZtFile::size(zs(p)), 3000);
  // Access time first, then modification time; modified must report the second.
  struct timeval times[2] = {{1000000000, 0}, {1234567890, 0}};
  ASSERT_EQ(utimes(p.c_str(), times), 0);
  EXPECT_EQ(ZtFile::modified(zs(p)), 1234567890);
  // A missing file gives 0 for both.
  EXPECT_EQ(ZtFile::size(zs(t / "missing")), 0);
  EXPECT_EQ(ZtFile::modified(zs(t / "missing")), 0);
}

TEST(ZtFile, LoadKeepsEveryByte) {
  FilesTestFolder t;
  std::string big;
  for (int i = 0; i < 3000; ++i) big += static_cast<char>(i % 256);  // zeros and 0xFF included
  std::string large(200000, '\0');
  for (size_t i = 0; i < large.size(); i += 7) large[i] = '\xff';
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each file written and loaded back must match byte for byte, the empty one included.
  const Case cases[] = {{"empty", ""}, {"one", "a"}, {"3000", big}, {"large", large}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(str(ZtFile::load(zs(t.write(c.name, c.bytes)))), c.bytes);
  }
  // A missing path or a directory loads as empty.
  EXPECT_EQ(ZtFile::load(zs(t / "missing")).length(), 0);
  EXPECT_EQ(ZtFile::load(zs(t.path())).length(), 0);
}

// loadany accepts anything that opens for reading except a directory, a pipe included; on failure
// out is emptied, not kept.
TEST(ZtFile, LoadanyReadsWhatOpensExceptDirectories) {
  FilesTestFolder t;
  const std::string bytes("a\0b\xff\n", 5);
  const std::string file = t.write("file", bytes);
  symlink(file.c_str(), (t / "link").c_str());
  mkdir((t / "dir").c_str(), 0755);
  ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string path;
    bool ok;
    std::string bytes;
  };
  // The NUL byte makes the path fail rather than be cut short to the file before it.
  const Case cases[] = {
      {"regular file", file, true, bytes},
      {"link to a file", t / "link", true, bytes},
      {"pipe", t / "fifo", true, "piped\n"},
      {"directory", t / "dir", false, ""},
      {"missing", t / "missing", false, ""},
      {"empty path", "", false, ""},
      {"path with a NUL byte", file + std::string("\0x", 2), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pipe gets a child process that writes one line into it.
    pid_t writer = -1;
    if (c.path == t / "fifo") {
      writer = fork();
      if (writer == 0) {
        int fd = open(c.path.c_str(), O_WRONLY);
        // The child's exit code says whether it opened the pipe and wrote all six bytes.
        _exit(fd >= 0 && write(fd, "piped\n", 6) == 6 ? 0 : 1);
      }
      ASSERT_GT(writer, 0);
    }
    // out starts non-empty to show it is overwritten either way.
    ZtString out("old");
    EXPECT_EQ(ZtFile::loadany(zs(c.path), out), c.ok);
    EXPECT_EQ(str(out), c.bytes);
    if (writer > 0) {
      // A writer whose pipe was never opened for reading would wait in
      // open() for ever.
      int status = 1;
      EXPECT_TRUE(waitChild(writer, &status, 10000)) << "the writer was never read";
      EXPECT_EQ(status, 0);
    }
  }
  // load itself stays with regular files.
  ZtString out;
  // load rejects the directory.
  EXPECT_FALSE(ZtFile::load(zs(t / "dir"), out));
}

// loadpos appends to out and answers the offset just past the bytes read when all count bytes were
// there, else -1; a negative offset counts back from the end and count -1 reads to the end.
TEST(ZtFile, LoadposReadsFromAnOffset) {
  FilesTestFolder t;
  const std::string bytes = hundred();
  const std::string p = t.write("f", bytes);
  struct Case {
    const char* name;
    int offset, count;
    std::string appended;
    int answer;
  };
  const Case cases[] = {
      {"last ten", -10, -1, bytes.substr(90), -1},
      {"first twenty", 0, 20, bytes.substr(0, 20), 20},
      {"middle", 40, 10, bytes.substr(40, 10), 50},
      {"0xFF counts", 94, 2, bytes.substr(94, 2), 96},
      {"exactly to the end", 80, 20, bytes.substr(80), 100},
      {"past the end", 90, 20, bytes.substr(90), -1},
      {"whole file", 0, -1, bytes, -1},
      {"from the end with a count", -30, 5, bytes.substr(70, 5), 75},
      {"before the start", -500, 20, "", -1},
      {"beyond the end", 200, 20, "", -1},
      {"count zero", 10, 0, "", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtString out("pre");
    EXPECT_EQ(ZtFile::loadpos(zs(p), c.offset, c.count, out), c.answer);
    EXPECT_EQ(str(out), "pre" + c.appended);
  }
  ZtString out;
  // Without a count the rest is read, as with count -1.
  EXPECT_EQ(ZtFile::loadpos(zs(p), -10, out), -1);
  EXPECT_EQ(str(out), bytes.substr(90));

  ZtString untouched("keep");
  // A missing file or a directory answers -1 and leaves out untouched.
  EXPECT_EQ(ZtFile::loadpos(zs(t / "missing"), 0, 5, untouched), -1);
  EXPECT_EQ(ZtFile::loadpos(zs(t.path()), 0, 5, untouched), -1);
  EXPECT_EQ(str(untouched), "keep");
}

TEST(ZtFile, LoadposOverChunkBoundaries) {
  FilesTestFolder t;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 31) & 0xff);
  const std::string p = t.write("big", bytes);
  ZtString out;
  // A range straddling 65536 bytes: 65530 + 70000 = 135530 is the answer.
  EXPECT_EQ(ZtFile::loadpos(zs(p), 65530, 70000, out), 135530);
  EXPECT_EQ(str(out), bytes.substr(65530, 70000));
  // Emptied first, since loadpos appends.
  out.clear();
  EXPECT_EQ(ZtFile::loadpos(zs(p), 1, out), -1);
  EXPECT_EQ(str(out), bytes.substr(1));
}

// save replaces the whole file even with shorter content; append adds at the end and creates a
// missing file.
TEST(ZtFile, SaveReplacesAndAppendAdds) {
  FilesTestFolder t;
  const std::string p = t / "f";
  const std::string bin("a\0b\xff", 4);
  EXPECT_TRUE(ZtFile::save(zs(p), zs("something longer")));
  EXPECT_TRUE(ZtFile::save(zs(p), zs(bin)));
  EXPECT_EQ(FilesTestFolder::read(p), bin);
  ZtFile::append(zs(p), zs("+more"));
  EXPECT_EQ(FilesTestFolder::read(p), bin + "+more");
  ZtFile::append(zs(t / "new"), zs("x"));
  EXPECT_EQ(FilesTestFolder::read(t / "new"), "x");
  // Saving an empty string truncates the file to nothing.
  EXPECT_TRUE(ZtFile::save(zs(p), ZtString()));
  EXPECT_EQ(FilesTestFolder::read(p), "");
  EXPECT_FALSE(ZtFile::save(zs(t / "no/such/dir"), zs("x")));
  ZtFile::append(zs(t / "no/such/dir"), zs("x"));  // reports nothing
}

TEST(ZtFile, SaveAnswersFailureWhenTheWriteFails) {
  // /dev/full opens fine and fails every write with ENOSPC.
  ASSERT_EQ(access("/dev/full", W_OK), 0);
  EXPECT_FALSE(ZtFile::save("/dev/full", zs("x")));
  EXPECT_FALSE(ZtFile::save("/dev/full", zs(std::string(200000, 'y'))));
  // Nothing to write: nothing fails.
  EXPECT_TRUE(ZtFile::save("/dev/full", ZtString()));
  FilesTestFolder t;
  // write writes the data read from f, so it too fails on /dev/full.
  ZtFile record{zs(t.write("f", "content"))};
  EXPECT_FALSE(record.write("/dev/full"));
}

// touch moves the modification time forward and keeps the content; a missing file is created.
TEST(ZtFile, TouchAndWritable) {
  FilesTestFolder t;
  const std::string p = t.write("f", "content");
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimes(p.c_str(), old), 0);
  EXPECT_TRUE(ZtFile::touch(zs(p)));
  EXPECT_EQ(FilesTestFolder::read(p), "content");
  EXPECT_GT(ZtFile::modified(zs(p)), 1000);

  EXPECT_TRUE(ZtFile::touch(zs(t / "fresh")));
  EXPECT_TRUE(ZtFile::exists(zs(t / "fresh")));
  EXPECT_TRUE(ZtFile::touch(zs(t / "no/dir/x")));  // always true

  // writable creates a missing file empty and keeps an existing one's content; a missing parent or
  // a directory answers false.
  EXPECT_TRUE(ZtFile::writable(zs(t / "w")));
  EXPECT_TRUE(ZtFile::exists(zs(t / "w")));
  EXPECT_EQ(ZtFile::size(zs(t / "w")), 0);
  EXPECT_TRUE(ZtFile::writable(zs(p)));
  EXPECT_EQ(FilesTestFolder::read(p), "content");
  EXPECT_FALSE(ZtFile::writable(zs(t / "no/dir/x")));
  EXPECT_FALSE(ZtFile::writable(zs(t.path())));
}

TEST(ZtFile, RemoveChmodChown) {
  FilesTestFolder t;
  const std::string p = t.write("f", "x");
  EXPECT_TRUE(ZtFile::chmod(zs(p), 0640));
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(ZtFile::chown(zs(p), getuid(), getgid()));
  EXPECT_FALSE(ZtFile::chmod(zs(t / "missing"), 0600));
  EXPECT_FALSE(ZtFile::chown(zs(t / "missing"), getuid(), getgid()));
  // hidden and clearhidden answer false for an ordinary file here.
  EXPECT_FALSE(ZtFile::hidden(zs(p)));
  EXPECT_FALSE(ZtFile::clearhidden(zs(p)));
  EXPECT_TRUE(ZtFile::remove(zs(p)));
  EXPECT_FALSE(ZtFile::remove(zs(p)));
  mkdir((t / "d").c_str(), 0755);
  EXPECT_FALSE(ZtFile::remove(zs(t / "d")));  // files only
}

TEST(ZtFile, FilenameAndDirbase) {
  struct Case {
    const char* path;
    const char* filename;
    const char* dirbase;
  };
  // filename is what follows the last slash and dirbase what precedes it, so //x gives x and /,
  // and a trailing slash gives an empty filename.
  const Case cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b"}, {"/x", "x", ""},     {"dir/", "", "dir"},
      {"plain", "plain", ""},          {"", "", ""},        {"/", "", ""},
      {"a/b", "b", "a"},               {"a\\b", "a\\b", ""},  // only "/" separates
      {"//x", "x", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(str(ZtFile::filename(c.path)), c.filename);
    EXPECT_EQ(str(ZtFile::dirbase(c.path)), c.dirbase);
  }
}

// Runs body in a child process so that the process-wide counter starts
// fresh there; the child's exit status carries the verdict.
template <typename Body>
void inChild(Body body) {
  // Flushes stdio first so buffered output is not written twice, once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit leaves the child without running exit handlers or the test framework's teardown.
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  // The wait is bounded, so a hung child fails the test instead of stalling it.
  ASSERT_TRUE(waitChild(pid, &status, 20000)) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZtFileUnique, NamesCountFromZeroInAFreshProcess) {
  inChild([] {
    std::string pid = std::to_string(getpid());
    // Names are zeft, the pid, u, the counter and .tmp; the child must see the counter start at 0.
    return str(ZtFile::uniquefile()) == "zeft" + pid + "u0.tmp" &&
           str(ZtFile::uniquefile()) == "zeft" + pid + "u1.tmp";
  });
}

TEST(ZtFileUnique, OneCounterForEveryGenerator) {
  inChild([] {
    std::string pid = std::to_string(getpid());
    // zt_unique_next and uniquefile draw from one counter: 0, then the name with u1, then 2.
    unsigned a = zt_unique_next();
    bool ok = a == 0 && str(ZtFile::uniquefile()) == "zeft" + pid + "u1.tmp";
    return ok && zt_unique_next() == 2;
  });
}

TEST(ZtFileUnique, CreateUniqueIsExclusiveAndPrivate) {
  FilesTestFolder t;
  const std::string dir = t.path();
  // createunique skips names that exist, even as a link it must not follow, and opens the next
  // with mode 0600 whatever the umask.
  inChild([&dir] {
    std::string pid = std::to_string(getpid());
    // Someone has taken the next two names already, one of them as a link.
    std::string taken0 = dir + "/zeft" + pid + "u0.tmp";
    std::string taken1 = dir + "/zeft" + pid + "u1.tmp";
    std::ofstream(taken0) << "theirs";
    // If the link were followed, target would appear; the check below requires it absent.
    if (symlink((dir + "/target").c_str(), taken1.c_str()) != 0) return false;
    mode_t old = umask(0);
    ZtString path;
    int fd = ZtFile::createunique(zs(dir), path);
    umask(old);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && (st.st_mode & 0777) == 0600 && S_ISREG(st.st_mode) &&
              str(path) == dir + "/zeft" + pid + "u2.tmp" && write(fd, "mine", 4) == 4;
    close(fd);
    return ok && FilesTestFolder::read(taken0) == "theirs" && access((dir + "/target").c_str(), F_OK) != 0 &&
           FilesTestFolder::read(str(path)) == "mine";
  });
  ZtString path("unchanged");
  // A missing directory answers -1 and leaves path unchanged.
  EXPECT_EQ(ZtFile::createunique(zs(t / "missing"), path), -1);
  EXPECT_EQ(str(path), "unchanged");
}

TEST(ZtFileRecord, ReadFillsTheFields) {
  FilesTestFolder t;
  const std::string bin("\0data\xff", 6);
  const std::string p = t.write("f.bin", bin);
  // Reading sets name to the last path part, source to the full path and data to the contents.
  ZtFile f{zs(p)};
  EXPECT_EQ(str(f.name()), "f.bin");
  EXPECT_EQ(str(f.source()), p);
  EXPECT_EQ(str(f.data()), bin);
  EXPECT_EQ(f.type(), 105);
  EXPECT_STREQ(f.typeXML(), "file");

  // Failed reads, of a missing file or a directory, leave every field as it was.
  f.read(zs(t / "missing"));
  f.read(zs(t.path()));
  EXPECT_EQ(str(f.name()), "f.bin");  // unchanged
  EXPECT_EQ(str(f.data()), bin);

  // write saves the data alone to the given path.
  EXPECT_TRUE(f.write(zs(t / "copy")));
  EXPECT_EQ(FilesTestFolder::read(t / "copy"), bin);
}

}  // namespace

namespace {

// Same helpers as in the archive tests, here for hand-built records.
std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string stringItem(int tag, const std::string& text) {
  return std::string{0, static_cast<char>(tag), 0, 3} + be32(static_cast<uint32_t>(text.size())) + text;
}
std::string fileItems(const std::string& name, const std::string& source, const std::string& data) {
  // Fields in the encoder's order: name under tag 0, source under tag 2, data under tag 1.
  return stringItem(0, name) + stringItem(2, source) + stringItem(1, data);
}

TEST(ZtFileRecord, DecodesHandWrittenBytes) {
  const std::string data("\0\xff\n", 3);
  // Fields in another order than the encoder writes them: decoding goes by tag.
  const std::string bytes = be32(1) + stringItem(1, data) + stringItem(0, "n") + stringItem(2, "/s/n");
  ZtFile f;
  EXPECT_EQ(f.unpack(bytes.data(), static_cast<int>(bytes.size())), 0);
  EXPECT_EQ(str(f.name()), "n");
  EXPECT_EQ(str(f.source()), "/s/n");
  EXPECT_EQ(str(f.data()), data);

  // Packing writes the fields back in encoder order, not in the input's order.
  ASSERT_TRUE(f.pack());
  EXPECT_EQ(std::string(f.packContents(), static_cast<size_t>(f.packSize())),
            be32(1) + fileItems("n", "/s/n", data));
}

// XML lists name, source and data in turn; decoding it inside an outer doc element restores all
// three.
TEST(ZtFileRecord, XmlFormNamesTheThreeFieldsInOrder) {
  ZtFile f;
  const std::string bytes = be32(1) + fileItems("c.txt", "/a/c.txt", "abc");
  ASSERT_EQ(f.unpack(bytes.data(), static_cast<int>(bytes.size())), 0);
  f.packXML();
  const std::string text(f.packContents(), static_cast<size_t>(f.packSize()));
  EXPECT_EQ(text,
            "<version>1</version>\n<object type = 'file'>\n\t<name>c.txt</name>\n"
            "\t<source>/a/c.txt</source>\n\t<data>abc</data>\n</object>");
  const std::string doc = "<doc>" + text + "</doc>";
  ZtFile back;
  ASSERT_EQ(back.unpackXML(doc.data(), static_cast<int>(doc.size())), 0);
  EXPECT_EQ(str(back.name()), "c.txt");
  EXPECT_EQ(str(back.source()), "/a/c.txt");
  EXPECT_EQ(str(back.data()), "abc");
}

TEST(ZtFileRecord, FileListEncodesEachFileAsANestedRecord) {
  const std::string one = fileItems("a", "/a", std::string("\0", 1));
  const std::string two = fileItems("b", "/b", "\xff\xff");
  // Version, count 2 under tag 1, then each file as a nested record under tag 10, its type 105 and
  // byte length ahead of its items.
  const std::string bytes = be32(1) + std::string{0, 1, 0, 1} + be32(2) +
                            std::string{0, 10, 0, 4} + be32(105) + be32(static_cast<uint32_t>(one.size())) + one +
                            std::string{0, 10, 0, 4} + be32(105) + be32(static_cast<uint32_t>(two.size())) + two;
  ZtFileList list;
  EXPECT_EQ(list.type(), 119);
  EXPECT_STREQ(list.typeXML(), "file_list");
  ASSERT_EQ(list.unpack(bytes.data(), static_cast<int>(bytes.size())), 0);
  ASSERT_EQ(list.length(), 2);
  EXPECT_EQ(str(list.get(0)->data()), std::string("\0", 1));
  EXPECT_EQ(str(list.get(1)->source()), "/b");
  ASSERT_TRUE(list.pack());
  EXPECT_EQ(std::string(list.packContents(), static_cast<size_t>(list.packSize())), bytes);

  // Every proper prefix decodes without reading past its end.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    // One extra byte so the buffer exists even for cut 0.
    std::unique_ptr<char[]> prefix(new char[cut + 1]);
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(cut), prefix.get());
    ZtFileList partial;
    partial.unpack(prefix.get(), static_cast<int>(cut));
    // A prefix may give a partial list, never more than the two files.
    EXPECT_LE(partial.length(), 2);
  }
}

}  // namespace

}  // namespace zt_file_test
