// Job types from temporary trees of type folders.  Searches over an
// explicit path run here; those that read the environment and the client
// configuration run in a child process whose ZTPATH, ZT_DIR and default
// locations point into the temporary tree, so that this process's
// environment and the machine's own folders are never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtJobConfig.h"
#include "common/settings/ZtDefaultsTesting.h"
#include "support/ChildProcess.h"
#include "support/FilesTestFolder.h"
#include "utils/diag/ZtDebug.h"

// Apart from the other test files compiled in the same batch.
namespace zt_job_config_test {

using jobtest::str;

namespace {

// Builds a ZtString from the bytes and length of s, so embedded NUL bytes, as in the
// NUL-in-the-name case, reach the code under test instead of ending the text.
ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// A temporary tree of type folders.
class TypeTree {
 public:
  // Makes the folder (and those above it, within the tree); answers its
  // full path.
  std::string dir(const std::string& rel) {
    // Creates each folder of rel in turn below the root, so "a/render/x" makes a, a/render and
    // a/render/x. mkdir's result is ignored, so a folder that already exists is no error.
    std::string p = m_root.path();
    size_t start = 0;
    // The loop runs while start is at most rel.size(): after the last '/', end becomes rel.size()
    // and the final segment is added, and start then passes the end. A trailing '/' adds one empty
    // segment, which mkdir meets as the same folder again.
    while (start <= rel.size()) {
      size_t end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      p += "/" + rel.substr(start, end - start);
      mkdir(p.c_str(), 0755);
      start = end + 1;
    }
    return p;
  }
  // A type folder rel holding a job.conf of that text.
  std::string type(const std::string& rel, const std::string& conf) {
    std::string d = dir(rel);
    // The folder must exist before the write, which is why dir() runs first.
    m_root.write(rel + "/job.conf", conf);
    return d;
  }
  std::string file(const std::string& rel, const std::string& text) {
    return m_root.write(rel, text);
  }
  // Joins rel onto the root without creating anything, for paths that only get read.
  std::string operator/(const std::string& rel) const { return m_root / rel; }
  const std::string& path() const { return m_root.path(); }

 private:
  // The temporary folder that every path of this tree lies under.
  FilesTestFolder m_root;
};

// Runs body in a child with ZTPATH (unset when null), the installation
// directory inst (through ZT_DIR) and the default locations below root;
// answers what the child wrote.
std::string inChild(const char* ztpath, const std::string& inst, const std::string& root,
                    const std::function<void()>& body) {
  // The lambda captures by reference, so ztpath, inst, root and body must stay alive until
  // runInChild returns; runInChild answers what the child wrote.
  return runInChild([&] {
    // Clears every variable the child may read before setting its own, so values inherited from
    // the parent cannot leak into a case; ZTPATH stays unset when ztpath is null.
    for (const char* v : {"ZTPATH", "ZT_DIR", "ZT_SUPERVISOR", "ZT_DOMAIN"}) unsetenv(v);
    if (ztpath) setenv("ZTPATH", ztpath, 1);
    setenv("ZT_DIR", inst.c_str(), 1);
    // Called with an empty name and 0 before the body runs.
    zt_debug_filename(ZtString(""), 0);
    // seam lives until body returns, so every lookup inside body sees root in place of the default
    // locations.
    ZtDefaultsTesting seam(zs(root));
    // Runs after ZT_DIR is set and seam is in place, so the next lookup reads inst through them.
    ZtDefaultsTesting::resetInstallationDirectory();
    body();
  });
}

TEST(ZtJobConfig, SearchFindsTheFirstTypeFolderInPathOrder) {
  TypeTree t;
  // Only a and b get type folders; c and d stay empty so the missing-directory and not-on-the-path
  // cases reach folders with no types.
  const std::string a = t.dir("a"), b = t.dir("b"), c = t.dir("c"), d = t.dir("d");
  t.type("a/render", "detail = 'from a'\n");
  t.type("b/render", "detail = 'from b'\n");
  t.type("a/Shade", "detail = 'upper'\n");
  t.type("b/shade", "detail = 'lower'\n");
  t.file("a/comp", "a plain file\n");
  t.type("b/comp", "detail = 'comp in b'\n");
  // a/empty has no job.conf, while b/empty has one, to show that finding the folder in a ends the
  // search even though b could answer.
  t.dir("a/empty");
  t.type("b/empty", "detail = 'not reached'\n");

  struct Case {
    const char* name;
    std::string type, path;
    bool valid;
    const char* detail;
  };
  // Each case gives the type name, the path searched, whether the type is valid, and its detail
  // text; an invalid case expects an empty detail.
  const Case kCases[] = {
      {"first directory wins", "render", a + ":" + b, true, "from a"},
      {"path order", "render", b + ":" + a, true, "from b"},
      {"empty directory texts skipped", "render", "::" + b + "::" + a + ":", true, "from b"},
      {"case counts", "shade", a + ":" + b, true, "lower"},
      {"a file is passed over", "comp", a + ":" + b, true, "comp in b"},
      {"no job.conf ends the search", "empty", a + ":" + b, false, ""},
      {"missing directories", "render", c + "/none:" + d + ":" + a, true, "from a"},
      {"trailing slash on a directory", "render", a + "/", true, "from a"},
      {"not on the path", "render", c + ":" + d, false, ""},
      {"empty path", "render", "", false, ""},
      // Names that would leave the type folders are never found.
      {"dot", ".", a + "/render", false, ""},
      {"dot dot", "..", a + "/render/x:" + a + "/render", false, ""},
      {"empty name", "", a + "/render", false, ""},
      {"slash", "render/", a, false, ""},
      {"path in the name", "a/render", t.path(), false, ""},
      {"NUL in the name", std::string("render\0x", 8), a, false, ""},
  };
  // Created after the table is built but before the loop, so "dot dot" finds a/render/x/.. and
  // "path in the name" sees a nested type; both must still fail.
  t.type("a/render/x", "detail = 'below'\n");
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ZtJobConfig c(zs(k.type), zs(k.path));
    EXPECT_EQ(c.valid(), k.valid);
    EXPECT_EQ(str(c.detail()), k.detail);
    // The path is answered exactly as given, empty fields and trailing slashes included, not as
    // normalized.
    EXPECT_EQ(str(c.path()), k.path);
    EXPECT_EQ(str(c.typeName()), k.type);
    // The same type number for every case, found or not.
    EXPECT_EQ(c.type(), 76);
  }
  // A folder without job.conf leaves every setting empty, the rooted ones
  // too.
  ZtJobConfig empty(ZtString("empty"), zs(a + ":" + b));
  EXPECT_EQ(str(empty.callback_library()), "");
  EXPECT_EQ(str(empty.execute_library()), "");
  EXPECT_EQ(str(empty.option(ZtString("detail"), 0)), "");
}

TEST(ZtJobConfig, VersionTests) {
  struct Case {
    const char* conf;
    bool valid;
  };
  // minimum_zeft_version makes the type invalid only for values the expectations put above the
  // running version: 6.2 and 6.11 fail, while 6.1, 6.10, 6, -1, abc and 6.1.2 pass.
  // required_zeft_version passes 6.1, 6.10, 6.100, 6.1.0 and 6.x, and fails 6.0, 6.11 and 7. With
  // both keys, either one can make the type invalid.
  const Case kCases[] = {
      {"", true},
      {"minimum_zeft_version = 6.2\n", false},
      {"minimum_zeft_version = 6.1\n", true},
      {"minimum_zeft_version = 6.10\n", true},
      {"minimum_zeft_version = 6\n", true},
      {"minimum_zeft_version = -1\n", true},
      {"minimum_zeft_version = abc\n", true},
      {"minimum_zeft_version = 6.1.2\n", true},
      {"minimum_zeft_version = 6.11\n", false},
      {"required_zeft_version = 6.1\n", true},
      {"required_zeft_version = 6.10\n", true},
      {"required_zeft_version = 6.100\n", true},
      {"required_zeft_version = 6.0\n", false},
      {"required_zeft_version = 6.11\n", false},
      {"required_zeft_version = 7\n", false},
      {"required_zeft_version = 6.1.0\n", true},
      {"required_zeft_version = 6.x\n", true},
      {"minimum_zeft_version = 5\nrequired_zeft_version = 6.1\n", true},
      {"minimum_zeft_version = 7\nrequired_zeft_version = 6.1\n", false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.conf);
    // A fresh tree for each case, so one case's job.conf never shadows another's.
    TypeTree t;
    t.type("types/render", std::string(k.conf) + "detail = 'read'\n");
    ZtJobConfig c(ZtString("render"), zs(t / "types"));
    EXPECT_EQ(c.valid(), k.valid);
    // Every key is read, also when the type is not valid.
    EXPECT_EQ(str(c.detail()), "read");
  }
  // The version keys are answered as the raw text from job.conf, with no parsing.
  TypeTree t;
  t.type("types/render",
         "minimum_zeft_version = 5.9\nrequired_zeft_version = 6.1\nversion = 2.0b\n");
  ZtJobConfig c(ZtString("render"), zs(t / "types"));
  EXPECT_EQ(str(c.minimum_zeft_version()), "5.9");
  EXPECT_EQ(str(c.required_zeft_version()), "6.1");
  EXPECT_EQ(str(c.version()), "2.0b");
}

TEST(ZtJobConfig, SettingsAndRootedPaths) {
  TypeTree t;
  const std::string dir = t.type("types/render",
                                 "gui_icon = icons/r.png\n"
                                 "callback_library = callbacks.conf\n"
                                 "gui_submit_binding_osx = sx\n"
                                 "gui_submit_library = lib.so\n"
                                 "gui_job_display_binding = jd\n"
                                 "gui_job_display_library = jd.so\n"
                                 "gui_job_display_library_osx = jdosx.so\n"
                                 "gui_subjob_display_binding_osx = sd\n"
                                 "gui_subjob_display_library_osx = /abs/sd.so\n"
                                 "gui_subjob_display_binding = old\n"
                                 "execute_binding = ex\n"
                                 "execute_library = C:/ex.dll\n"
                                 "detail = 'A long text'\n"
                                 "short_detail = short\n"
                                 "parent_type = base\n"
                                 "job_priority = 40\njob_cluster = /fx\njob_requirements = rq\n"
                                 "job_restrictions = rs\njob_reservations = host.processors=2\n"
                                 "job_kind = k\njob_label = l\njob_account = acc\n"
                                 "job_hosts = h\njob_groups = g\njob_flags = grid,mail\n"
                                 "job_cpus = 4\njob_name = n\njob_status = blocked\n");
  // ASSERT, not EXPECT, because the rows below read settings that only a found type holds.
  ZtJobConfig c(ZtString("render"), zs(t / "types"));
  ASSERT_TRUE(c.valid());
  struct Row {
    const char* name;
    // A reference into c's value, valid only while c lives.
    const ZtString& value;
    std::string expected;
  };
  // Path-like keys are rooted at the type folder unless already absolute, as with "/abs/sd.so" and
  // "C:/ex.dll". An absent path key still gives dir + "/".
  const Row kRows[] = {
      {"gui_icon", c.gui_icon(), dir + "/icons/r.png"},
      {"callback_library", c.callback_library(), dir + "/callbacks.conf"},
      // A non-empty _osx binding keeps the _osx library, absent or not.
      {"gui_submit_binding", c.gui_submit_binding(), "sx"},
      {"gui_submit_library", c.gui_submit_library(), dir + "/"},
      // An empty _osx binding: both from the keys without _osx.
      {"gui_job_display_binding", c.gui_job_display_binding(), "jd"},
      {"gui_job_display_library", c.gui_job_display_library(), dir + "/jd.so"},
      {"gui_subjob_display_binding", c.gui_subjob_display_binding(), "sd"},
      {"gui_subjob_display_library", c.gui_subjob_display_library(), "/abs/sd.so"},
      {"execute_binding", c.execute_binding(), "ex"},
      {"execute_library", c.execute_library(), "C:/ex.dll"},
      {"detail", c.detail(), "A long text"},
      {"short_detail", c.short_detail(), "short"},
      {"version", c.version(), ""},
      {"job_priority", c.job_priority(), "40"},
      {"job_cluster", c.job_cluster(), "/fx"},
      {"job_requirements", c.job_requirements(), "rq"},
      {"job_restrictions", c.job_restrictions(), "rs"},
      {"job_reservations", c.job_reservations(), "host.processors=2"},
      {"job_kind", c.job_kind(), "k"},
      {"job_label", c.job_label(), "l"},
      {"job_account", c.job_account(), "acc"},
      {"job_hosts", c.job_hosts(), "h"},
      {"job_groups", c.job_groups(), "g"},
      {"job_flags", c.job_flags(), "grid,mail"},
      {"job_cpus", c.job_cpus(), "4"},
      {"job_name", c.job_name(), "n"},
      {"job_status", c.job_status(), "blocked"},
  };
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(str(r.value), r.expected);
  }
  // option: raw, or rooted at the type folder.
  EXPECT_EQ(str(c.option(ZtString("gui_icon"), 0)), "icons/r.png");
  // Any nonzero second argument roots the value, as 7 shows below; an absolute value is left as
  // is.
  EXPECT_EQ(str(c.option(ZtString("gui_icon"), 1)), dir + "/icons/r.png");
  EXPECT_EQ(str(c.option(ZtString("parent_type"), 0)), "base");
  EXPECT_EQ(str(c.option(ZtString("nokey"), 0)), "");
  // A missing key is empty raw but rooted to dir + "/".
  EXPECT_EQ(str(c.option(ZtString("nokey"), 1)), dir + "/");
  EXPECT_EQ(str(c.option(ZtString("execute_library"), 7)), "C:/ex.dll");

  // The other _osx case, and absent path keys.
  TypeTree u;
  // Only the _osx binding is set, so both libraries come from _osx keys, and execute_library is
  // empty before rooting even though the plain key is set.
  const std::string udir =
      u.type("types/render", "execute_binding_osx = x\nexecute_library = lib.so\n");
  ZtJobConfig osx(ZtString("render"), zs(u / "types"));
  EXPECT_EQ(str(osx.execute_binding()), "x");
  EXPECT_EQ(str(osx.execute_library()), udir + "/");
  EXPECT_EQ(str(osx.callback_library()), udir + "/");
  EXPECT_EQ(str(osx.gui_icon()), udir + "/");
  EXPECT_EQ(str(osx.gui_submit_binding()), "");
  EXPECT_EQ(str(osx.gui_submit_library()), udir + "/");

  // A type that was not found answers option values unrooted.
  ZtJobConfig missing(ZtString("none"), zs(u / "types"));
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(str(missing.option(ZtString("gui_icon"), 1)), "");
  EXPECT_EQ(str(missing.callback_library()), "");
}

TEST(ZtJobConfig, ResolvePath) {
  struct Case {
    const char* root;
    const char* path;
    const char* out;
  };
  // Absolute forms are kept: a leading '/', a leading "\\\\" followed by more text, and a drive or
  // host prefix of the form "X:/" or "X:\\". A colon with two or more characters before it and no
  // slash is also kept, as with "ab:" and "host:/export". Anything else is joined to root with one
  // '/'; a root already ending in '/' gets no second one, and an empty root still gives a leading
  // '/'.
  const Case kCases[] = {
      {"/t", "/abs/x", "/abs/x"},
      {"/t", "/a\\b", "/a\\b"},
      {"/t", "\\\\srv\\share", "\\\\srv\\share"},
      {"/t", "\\\\", "/t/\\\\"},
      {"/t", "C:/x", "C:/x"},
      {"/t", "c:\\x", "c:\\x"},
      {"/t", "1:/x", "1:/x"},  // host:path form
      {"/t", "host:/export", "host:/export"},
      {"/t", "ab:", "ab:"},
      {"/t", "a:", "/t/a:"},
      {"/t", "a/b:c", "/t/a/b:c"},
      {"/t", "h:x\\y", "/t/h:x\\y"},
      {"/t", "rel/x", "/t/rel/x"},
      {"/t/", "rel", "/t/rel"},
      {"/t", "", "/t/"},
      {"", "rel", "/rel"},
      {"", "", "/"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(std::string(k.root) + " + " + k.path);
    EXPECT_EQ(str(zt_job_config_resolve_path(ZtString(k.root), ZtString(k.path))), k.out);
  }
}

TEST(ZtJobConfig, DefaultPathPutsZtpathFirst) {
  TypeTree t;
  // inst stands in for the installation directory; its types folder and the sibling inst/jobtypes
  // make up the built-in part of the default path.
  const std::string inst = t.dir("inst/base");
  t.type("inst/base/types/render", "detail = 'from 302'\n");
  t.type("inst/jobtypes/comp", "detail = 'from 112'\n");
  const std::string a = t.dir("a"), b = t.dir("b"), w = t.dir("w");
  t.type("a/render", "detail = 'from a'\n");
  t.type("b/render", "detail = 'from b'\n");
  t.type("b/light", "detail = 'light from b'\n");
  t.type("w/light", "detail = 'light from w'\n");
  t.type("w/shade", "detail = 'shade from w'\n");
  t.dir("root/etc");
  // The zt.conf found through the seam adds w to the path, after ZTPATH and before the
  // installation folders.
  t.file("root/etc/zt.conf", "worker_template_path = " + w + "\n");
  const std::string ztpath = a + ":" + b;
  // The lambda captures nothing and only prints, because it runs in the child; the parent compares
  // the text.
  const std::string out = inChild(ztpath.c_str(), inst, t / "root", [] {
    for (const char* name : {"render", "light", "shade", "comp"}) {
      // The constructor without a path searches the default path.
      ZtJobConfig c{ZtString(name)};
      std::printf("%s=%d %s\n", name, c.valid(), c.detail().value());
    }
    std::printf("path=%s\n", ZtJobConfig(ZtString("x")).path().value());
  });
  // The installation folders appear twice at the end of the expected path, and the test expects
  // exactly that text.
  const std::string types = inst + "/types:" + t.path() + "/inst/jobtypes";
  // Each type comes from the earliest path entry that has it: render from a, light from b ahead of
  // w, shade only in w, and comp only in inst/jobtypes.
  EXPECT_EQ(out,
            "render=1 from a\n"
            "light=1 light from b\n"
            "shade=1 shade from w\n"
            "comp=1 from 112\n"
            "path=" +
                ztpath + ":" + w + ":" + types + ":" + types + "\n");

  // Without ZTPATH the path starts with ":".
  const std::string bare = inChild(nullptr, inst, t / "root", [] {
    // Each call builds its own ZtJobConfig; with ZTPATH unset, render is found only in the
    // installation types folder.
    std::printf("%s|%s\n", ZtJobConfig(ZtString("render")).path().value(),
                ZtJobConfig(ZtString("render")).detail().value());
  });
  EXPECT_EQ(bare, ":" + w + ":" + types + ":" + types + "|from 302\n");
}

TEST(ZtJobConfig, AvailableListsEachValidTypeOnce) {
  TypeTree t;
  const std::string inst = t.dir("inst/base");
  // An empty job.conf is enough to make a type valid.
  t.type("inst/base/types/builtin", "");
  const std::string a = t.dir("a"), b = t.dir("b"), extra = t.dir("extra");
  t.type("a/good", "");
  // A name starting with '.' is expected to be left out of the list.
  t.type("a/.hidden", "");
  t.dir("a/noconf");
  // Invalid because its minimum version is too high, so it is not listed.
  t.type("a/old", "minimum_zeft_version = 7\n");
  // a/twice is invalid and found first, so b/twice, though valid, must not bring it back.
  t.type("a/twice", "required_zeft_version = 5\n");  // the first one decides
  // A plain file is not a type folder, so it is not listed.
  t.file("a/plain", "");
  t.type("b/good", "");
  t.type("b/other", "");
  t.type("b/twice", "");
  t.type("extra/fromextra", "");
  t.dir("root/etc");
  const std::string ztpath = a + ":" + b;
  // Captures extra by reference; the child runs before inChild returns, so extra is still alive.
  const std::string out = inChild(ztpath.c_str(), inst, t / "root", [&] {
    ZtStringList list;
    // A string already in the list, to show that available() appends and leaves existing entries
    // alone.
    list.push(std::make_unique<ZtString>("kept"));
    ZtJobConfig::available(zs(extra), list);
    std::vector<std::string> names;
    // Skips the kept entry at index 0 and sorts the rest, since the order of the appended names is
    // not checked.
    for (int i = 1; i < list.length(); ++i) names.push_back(str(*list.get(i)));
    std::sort(names.begin(), names.end());
    std::printf("%s", str(*list.get(0)).c_str());
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
    ZtStringList none;
    // With an empty extra path only the default path counts: builtin, good and other, hence 3.
    ZtJobConfig::available(ZtString(""), none);
    std::printf("without extra: %d\n", none.length());
  });
  // good appears once although both a and b hold it.
  EXPECT_EQ(out, "kept builtin fromextra good other\nwithout extra: 3\n");
}

}  // namespace

}  // namespace zt_job_config_test
