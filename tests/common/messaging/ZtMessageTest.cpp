// The message envelope: its exact bytes, lending and handing back content,
// the content registry over every record number, and decoding damaged or
// foreign content.

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/ZtRecordRegistry.h"
#include "common/farm/ZtHost.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/messaging/ZtMessage.h"
#include "common/values/ZtTime.h"
#include "support/FilesTestFolder.h"
#include "support/PackTestHelpers.h"
#include "utils/config/ZtConfigList.h"
#include "utils/diag/ZtDebug.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtOldError.h"
#include "utils/net/ZtHostname.h"
#include "utils/record/ZtStringList.h"
#include "utils/text/ZtCompress.h"

// Apart from the other test files compiled in the same batch.
namespace zt_message_test {

namespace {

using packtest::packed;
using packtest::unpackExact;

std::string be32(int v) {
  const unsigned u = static_cast<unsigned>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
          static_cast<char>(u)};
}
std::string head(int tag, int kind) {
  return {static_cast<char>(tag >> 8), static_cast<char>(tag), static_cast<char>(kind >> 8),
          static_cast<char>(kind)};
}
std::string intItem(int tag, int v) { return head(tag, 1) + be32(v); }
std::string strItem(int tag, const std::string& s) {
  return head(tag, 3) + be32(static_cast<int>(s.size())) + s;
}
std::string objItem(int tag, int type, const std::string& items) {
  return head(tag, 4) + be32(type) + be32(static_cast<int>(items.size())) + items;
}
// A blank MAC address as the envelope carries it: its one empty text.
std::string blankMac() { return objItem(6, 155, strItem(1, "")); }

std::string text(const ZtString& s) { return std::string(s.value(), s.length()); }

// What the debug stream receives while the object lives.
class DebugCapture {
 public:
  DebugCapture() : m_path(m_folder / "debug.log") { zt_debug_filename(ZtString(m_path.c_str()), 0); }
  ~DebugCapture() { zt_debug_filename(ZtString(""), 0); }
  std::string text() const { return FilesTestFolder::read(m_path); }

 private:
  FilesTestFolder m_folder;
  std::string m_path;
};

// The numbers a message may carry as content, written out by hand: a
// message rebuilds exactly these.
const int kContentNumbers[] = {
    1,   4,   5,   9,   11,  12,  14,  15,  16,  17,  18,  19,  21,  24,  25,  26,
    28,  30,  32,  33,  34,  35,  36,  37,  38,  39,  43,  45,  47,  48,  50,  51,
    52,  54,  55,  56,  59,  60,  62,  63,  64,  67,  69,  91,  92,  93,  94,  95,
    96,  105, 113, 119, 120, 121, 130, 132, 133, 134, 152, 153, 155, 169, 170, 171,
    172, 173, 175, 176, 181, 188, 189, 190, 197, 198, 200, 201, 202, 203, 204,
};

}  // namespace

TEST(ZtMessage, NewMessagePacksToTheseBytes) {
  ZtMessage m;
  EXPECT_EQ(m.tag(), 0);
  EXPECT_EQ(m.version(), 530);
  EXPECT_EQ(m.contenttype(), 0);
  EXPECT_EQ(m.content(), nullptr);
  EXPECT_TRUE(m.address().blank());
  EXPECT_TRUE(m.macaddress().blank());
  // Items 1, 2, 5, 6, 4, 7, 8, 9 and no 3.
  const std::string want = be32(1) + intItem(1, 0) + strItem(2, "") + strItem(5, "") +
                           blankMac() + intItem(4, 0) + intItem(7, 530) + strItem(8, "") +
                           strItem(9, "");
  EXPECT_EQ(packed(m), want);

  ZtMessage tagged(107);
  EXPECT_EQ(tagged.tag(), 107);
  EXPECT_EQ(tagged.version(), 530);
  EXPECT_EQ(packed(tagged).substr(4, 8), intItem(1, 107));
}

TEST(ZtMessage, StampedMessageWithContentPacksToTheseBytes) {
  ZtMessage m(401);
  m.user(ZtString("render1"));
  m.domain(ZtString("."));
  m.macaddress(ZtMacAddress(ZtString("0a:1b:2c:3d:4e:5f")));
  m.zeftdomain(ZtString("blue"));
  m.zeftregion(ZtString("west"));
  ZtHostname host(ZtString("sup2"), 50001, 3);
  m.content(&host);
  const std::string hostItems = strItem(1, "sup2") + intItem(2, 50001) + intItem(3, 3);
  const std::string want = be32(1) + intItem(1, 401) + strItem(2, "render1") + strItem(5, ".") +
                           objItem(6, 155, strItem(1, "0A:1B:2C:3D:4E:5F")) + intItem(4, 63) +
                           objItem(3, 63, hostItems) + intItem(7, 530) + strItem(8, "blue") +
                           strItem(9, "west");
  EXPECT_EQ(packed(m), want);
  m.content(nullptr);

  // Read back: every field, and a content of the registry's making.
  ZtMessage back;
  ASSERT_EQ(unpackExact(back, want), 0);
  EXPECT_EQ(back.tag(), 401);
  EXPECT_EQ(text(back.user()), "render1");
  EXPECT_EQ(text(back.domain()), ".");
  EXPECT_EQ(text(back.macaddress().value()), "0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(back.contenttype(), 63);
  EXPECT_EQ(text(back.zeftdomain()), "blue");
  EXPECT_EQ(text(back.zeftregion()), "west");
  EXPECT_EQ(back.version(), 530);
  auto* got = dynamic_cast<ZtHostname*>(back.content());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(text(got->value()), "sup2:50001");
  EXPECT_EQ(got->id(), 3);
  EXPECT_EQ(packed(back), want);
}

TEST(ZtMessage, LendingAndHandingBackContent) {
  ZtJobList jobs;
  {
    ZtMessage m(1);
    m.content(&jobs);
    EXPECT_EQ(m.content(), &jobs);
    EXPECT_EQ(m.contenttype(), 5);
    m.content(nullptr);
    EXPECT_EQ(m.content(), nullptr);
    EXPECT_EQ(m.contenttype(), 5) << "handing back keeps the content type";
    // Without content the item is not written, the content type still is.
    EXPECT_EQ(packed(m).find(head(3, 4)), std::string::npos);
    EXPECT_NE(packed(m).find(intItem(4, 5)), std::string::npos);
  }
  EXPECT_EQ(jobs.length(), 0);  // still alive, untouched

  // release() hands a received content to the caller; without it the
  // message deletes its content (the sanitizer build sees a leak or a
  // double delete otherwise).
  ZtTime* kept = new ZtTime(42);
  {
    ZtMessage m;
    m.content(kept);
    EXPECT_EQ(m.contenttype(), 33);
    m.release();
    EXPECT_EQ(m.content(), nullptr);
    EXPECT_EQ(m.contenttype(), 33);
  }
  EXPECT_EQ(kept->value(), 42);
  {
    ZtMessage m;
    m.content(kept);  // owned from here on
  }
  ZtMessage cleared;
  cleared.content(new ZtTime(7));
  cleared.clear();
  EXPECT_EQ(cleared.content(), nullptr);
  EXPECT_EQ(cleared.contenttype(), 33);
}

// A content that counts its deletions.
struct CountedTime : ZtTime {
  explicit CountedTime(int* gone) : ZtTime(5), m_gone(gone) {}
  ~CountedTime() override { ++*m_gone; }
  int* m_gone;
};

// Content handed over as a std::unique_ptr is the message's: deleted once,
// with the message or by clear(), and it sets the content type.
TEST(ZtMessage, HandedContentIsDeletedByTheMessage) {
  int gone = 0;
  {
    ZtMessage m(1);
    m.content(std::make_unique<CountedTime>(&gone));
    EXPECT_EQ(m.contenttype(), 33);
    ASSERT_NE(m.contentAs<ZtTime>(), nullptr);
    EXPECT_EQ(m.contentAs<ZtTime>()->value(), 5);
  }
  EXPECT_EQ(gone, 1);
  ZtMessage cleared;
  cleared.content(std::make_unique<CountedTime>(&gone));
  cleared.clear();
  EXPECT_EQ(gone, 2);
  EXPECT_EQ(cleared.content(), nullptr);
}

TEST(ZtMessage, RegistryBuildsEveryContentRowAndNothingElse) {
  std::set<int> content;
  for (const ZtRecordRow& row : zt_record_rows()) {
    if (row.use != ZtRecordUse::Content) continue;
    SCOPED_TRACE(row.name);
    content.insert(row.type);
    std::unique_ptr<ZtPack> r(ZtMessage::mapobj(row.type));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->type(), row.type);
    EXPECT_STREQ(r->typeXML(), row.xml);
  }
  // Only numbers of the hand-written list are content, and none of them
  // belongs to a record that is not.
  std::set<int> listed(std::begin(kContentNumbers), std::end(kContentNumbers));
  EXPECT_EQ(listed.size(), 79u);
  for (int n : content) {
    SCOPED_TRACE(n);
    EXPECT_EQ(listed.count(n), 1u) << "content that a message may not carry";
  }
  for (int n : listed) {
    SCOPED_TRACE(n);
    const ZtRecordRow* row = zt_record_row(n);
    ASSERT_NE(row, nullptr) << "a number a message may carry has no record";
    EXPECT_EQ(row->use, ZtRecordUse::Content);
  }

  // Every other number gives null and says so on the debug stream.
  std::set<int> others = {0, -1, 3, 7, 71, 180, 999, 200000};
  for (const ZtRecordRow& row : zt_record_rows())
    if (!content.count(row.type)) others.insert(row.type);
  for (int n : others) {
    SCOPED_TRACE(n);
    DebugCapture debug;
    EXPECT_EQ(ZtMessage::mapobj(n), nullptr);
    EXPECT_EQ(debug.text(), "trying to decode unregistered class: " + std::to_string(n) + "\n");
  }

  // The numbers whose classes the XML name does not tell.
  std::unique_ptr<ZtPack> list(ZtMessage::mapobj(51));
  EXPECT_NE(dynamic_cast<ZtConfigList*>(list.get()), nullptr);
  std::unique_ptr<ZtPack> old(ZtMessage::mapobj(52));
  EXPECT_NE(dynamic_cast<ZtOldError*>(old.get()), nullptr);
  std::unique_ptr<ZtPack> err(ZtMessage::mapobj(175));
  EXPECT_NE(dynamic_cast<ZtError*>(err.get()), nullptr);
}

TEST(ZtMessage, EveryContentTypeTravelsInAnEnvelope) {
  for (const ZtRecordRow& row : zt_record_rows()) {
    if (row.use != ZtRecordUse::Content) continue;
    SCOPED_TRACE(row.name);
    std::unique_ptr<ZtPack> sent(row.make());
    ZtMessage m(1);
    m.content(sent.get());
    const std::string bytes = packed(m);
    m.content(nullptr);
    ZtMessage back;
    ASSERT_EQ(unpackExact(back, bytes), 0);
    ASSERT_NE(back.content(), nullptr);
    EXPECT_EQ(back.content()->type(), row.type);
    EXPECT_EQ(back.contenttype(), row.type);
    EXPECT_EQ(packed(back), bytes);
  }
}

// A job as a submission carries it, with n work items reported back.
ZtJob* jobWithItems(int n) {
  ZtJob* j = new ZtJob;
  j->id(4100);
  j->priority(50);
  j->user(ZtString("alice"));
  j->name(ZtString("shot_010_lighting"));
  j->cpus(8);
  j->prototype(ZtString("cmdrange"));
  j->cluster(ZtString("/fx/lighting"));
  j->requirements(ZtString("host.os=linux"));
  j->data(ZtString("(cmd=(render -f ${QB_FRAME_NUMBER}))"));
  j->env().set(ZtString("PATH"), ZtString("/usr/bin:/bin"));
  for (int i = 0; i < n; ++i) {
    ZtWork* w = new ZtWork;
    w->name(ZtString("frame_") + (1001 + i));
    w->host(ZtString("node17"));
    w->status(ZtStatus(ZtString("complete")));
    w->address(ZtAddress(ZtString("10.0.0.17")));
    w->id(i);
    w->result(ZtString("ok"));
    w->timestart(ZtTime(788990000 + 60 * i));
    w->timecomplete(ZtTime(789000000 + 60 * i));
    w->macaddress(ZtMacAddress(ZtString("00:1A:2B:3C:4D:5E")));
    j->agenda().push(w);
  }
  return j;
}

// The envelope's body as a stream frame carries it: every peer reads it with
// a zlib inflater, and it is at most 5 % larger than zlib's default level
// makes it.  Envelopes as they travel: stamped, with every kind of content
// (empty records of every content number, and filled ones of every size
// class from a few dozen bytes to tens of kilobytes).
TEST(ZtMessage, EveryEnvelopeCompressesToAZlibStreamOfZlibsSize) {
  struct Envelope {
    std::string name;
    std::string bytes;
  };
  std::vector<Envelope> envelopes;
  const auto add = [&envelopes](const std::string& name, int tag, ZtPack* content) {
    ZtMessage m(tag);
    m.user(ZtString("alice"));
    m.domain(ZtString("studio"));
    m.macaddress(ZtMacAddress(ZtString("02:00:00:00:00:0A")));
    if (content) m.content(content);
    envelopes.push_back({name, packed(m)});
  };
  add("no content", 300, nullptr);
  for (const ZtRecordRow& row : zt_record_rows())
    if (row.use == ZtRecordUse::Content) add(std::string("empty ") + row.name, 1, row.make());
  auto* names = new ZtStringList;
  for (int i = 0; i < 40; ++i) names->push(std::make_unique<ZtString>(ZtString("node") + i));
  add("40 host names", 1, names);
  auto* host = new ZtHost;
  host->name(ZtString("node17"));
  host->cluster(ZtString("/fx"));
  host->resources(ZtString("host.processors=8,host.memory=32000"));
  host->address(ZtAddress(ZtString("10.0.0.17")));
  add("host", 1, host);
  for (int n : {0, 1, 3, 20, 100}) add("job, " + std::to_string(n) + " work items", 200, jobWithItems(n));
  auto* jobs = new ZtJobList;
  for (int i = 0; i < 30; ++i) jobs->push(jobWithItems(1));
  add("30 jobs", 1, jobs);
  // Larger bodies of the kinds on which faster coders fall furthest behind
  // zlib: lists of similar jobs, long lists of names, long text.
  for (int count : {12, 30, 100}) {
    auto* list = new ZtJobList;
    for (int i = 0; i < count; ++i) {
      ZtJob* j = jobWithItems(i % 4 == 0 ? 5 : 2);
      j->id(4100 + i);
      j->name(ZtString("shot_") + (10 * i));
      list->push(j);
    }
    add(std::to_string(count) + " jobs of 2 to 5 work items", 1, list);
  }
  add("job, 300 work items", 200, jobWithItems(300));
  auto* manyNames = new ZtStringList;
  for (int i = 0; i < 1000; ++i) manyNames->push(std::make_unique<ZtString>(ZtString("node") + i));
  add("1000 host names", 1, manyNames);
  for (int lines : {300, 2000}) {
    // A job's output, line by line: words of a small vocabulary in an order
    // of their own (a fixed generator, so every run sends the same bytes).
    const char* const words[] = {"render", "frame", "of", "shot", "lighting", "node", "queued", "failed",
                                 "retry", "with", "memory", "license", "waiting", "for", "host", "the"};
    auto* output = new ZtStringList;
    unsigned x = 7;
    for (int l = 0; l < lines; ++l) {
      ZtString line;
      for (int w = 0; w < 6; ++w) {
        x = x * 1103515245u + 12345u;
        line += words[(x >> 16) % 16];
        line += " ";
      }
      output->push(std::make_unique<ZtString>(line));
    }
    add("job output, " + std::to_string(lines) + " lines", 1, output);
  }

  // Each size class of the coder took part: zlib, and the two levels.
  std::set<int> classes;
  for (const Envelope& e : envelopes) {
    SCOPED_TRACE(e.name + ", " + std::to_string(e.bytes.size()) + " bytes");
    classes.insert(e.bytes.size() < 1024 ? 0 : e.bytes.size() < 16 * 1024 ? 1 : 2);
    int n = 0;
    std::unique_ptr<char[]> z(ZtCompress::compact(n, const_cast<char*>(e.bytes.data()), static_cast<int>(e.bytes.size())));
    ASSERT_NE(z, nullptr);
    std::string back(e.bytes.size() + 1, '\0');
    uLongf backLen = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &backLen, reinterpret_cast<const Bytef*>(z.get()),
                         static_cast<uLong>(n)),
              Z_OK);
    back.resize(backLen);
    EXPECT_EQ(back, e.bytes);
    uLongf zn = compressBound(static_cast<uLong>(e.bytes.size()));
    std::string reference(zn, '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&reference[0]), &zn, reinterpret_cast<const Bytef*>(e.bytes.data()),
                       static_cast<uLong>(e.bytes.size())),
              Z_OK);
    EXPECT_LE(static_cast<uLong>(n) * 100, zn * 105) << n << " bytes against zlib's " << zn;
  }
  EXPECT_EQ(classes.size(), 3u);
}

TEST(ZtMessage, ForeignOrDamagedContentEndsTheEnvelope) {
  const std::string before = be32(1) + intItem(1, 1) + strItem(2, "u") + strItem(5, "d") +
                             blankMac() + intItem(4, 33);
  const std::string after = intItem(7, 600) + strItem(8, "blue") + strItem(9, "west");
  const std::string time = intItem(1, 1500);
  struct Case {
    const char* name;
    std::string content;
    bool kept;
  };
  const Case kCases[] = {
      {"a time record", objItem(3, 33, time), true},
      {"type 7, a message", objItem(3, 7, time), false},
      {"type 0", objItem(3, 0, time), false},
      {"type 999", objItem(3, 999, time), false},
      {"an inner record, 8", objItem(3, 8, time), false},
      {"length one past the end",
       head(3, 4) + be32(33) + be32(static_cast<int>(time.size() + after.size() + 1)) + time, false},
      {"negative length", head(3, 4) + be32(33) + be32(-1) + time, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtMessage m;
    m.version(350);
    DebugCapture debug;
    ASSERT_EQ(unpackExact(m, before + c.content + after), 0);
    // What came before the content is read in every case.
    EXPECT_EQ(m.tag(), 1);
    EXPECT_EQ(text(m.user()), "u");
    EXPECT_EQ(text(m.domain()), "d");
    EXPECT_EQ(m.contenttype(), 33);
    if (c.kept) {
      auto* t = dynamic_cast<ZtTime*>(m.content());
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(t->value(), 1500);
      EXPECT_EQ(m.version(), 600);
      EXPECT_EQ(text(m.zeftdomain()), "blue");
    } else {
      EXPECT_EQ(m.content(), nullptr);
      EXPECT_EQ(m.version(), 350) << "items after the content are not read";
      EXPECT_EQ(text(m.zeftdomain()), "");
      EXPECT_EQ(text(m.zeftregion()), "");
    }
  }

  // Every proper prefix of an envelope with content decodes within its
  // bytes; a prefix that ends inside the content leaves no content.
  const std::string full = before + objItem(3, 33, time) + after;
  packtest::forEachPrefix<ZtMessage>(full, [&](ZtMessage& m, size_t n) {
    if (n < before.size() + 16) {
      EXPECT_EQ(m.content(), nullptr);
    }
  });
}

TEST(ZtMessage, VersionOfASenderWithoutOne) {
  const std::string old = be32(1) + intItem(1, 1) + strItem(2, "u");
  ZtMessage fresh;
  ASSERT_EQ(unpackExact(fresh, old), 0);
  EXPECT_EQ(fresh.version(), 530);
  ZtMessage daemon;
  daemon.version(350);
  ASSERT_EQ(unpackExact(daemon, old), 0);
  EXPECT_EQ(daemon.version(), 350);
}

TEST(ZtMessage, DecodingReplacesThePresentContent) {
  ZtMessage m;
  m.content(new ZtHostname(ZtString("old")));
  const std::string bytes =
      be32(1) + intItem(1, 7) + intItem(4, 33) + objItem(3, 33, intItem(1, 9));
  ASSERT_EQ(unpackExact(m, bytes), 0);
  auto* t = dynamic_cast<ZtTime*>(m.content());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->value(), 9);
  // An unknown content drops the one that was there too.
  ASSERT_EQ(unpackExact(m, be32(1) + objItem(3, 999, "")), 0);
  EXPECT_EQ(m.content(), nullptr);
}

TEST(ZtMessage, ContentIsReadAsARecordOnlyWhenTheEnvelopeNamesItsType) {
  // Decoded from bytes: the registry builds the content by the record's own
  // number, and the envelope's content type is a separate item that a peer
  // may set to anything.  A job list (5) is a count under tag 1; so is a
  // job id list (18).
  const std::string count = intItem(1, 0);
  struct Case {
    const char* name;
    int label;       // the envelope's content type (item 4)
    int record;      // the record's own number (item 3)
    bool asJobList;  // contentAs<ZtJobList>()
    bool ignoringLabel;  // contentAs<ZtJobList>(ZtContentLabel::Ignored)
  };
  const Case kCases[] = {
      {"a job list labelled a job list", 5, 5, true, true},
      {"a job list labelled a job id list", 18, 5, false, true},
      {"a job list labelled a time", 33, 5, false, true},
      {"a job list without a label", 0, 5, false, true},
      {"a job id list labelled a job list", 5, 18, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes = be32(1) + intItem(1, 1);
    if (c.label != 0) bytes += intItem(4, c.label);
    bytes += objItem(3, c.record, count);
    ZtMessage m;
    ASSERT_EQ(unpackExact(m, bytes), 0);
    ASSERT_NE(m.content(), nullptr);
    EXPECT_EQ(m.content()->type(), c.record);
    EXPECT_EQ(m.contenttype(), c.label);
    EXPECT_EQ(m.contentAs<ZtJobList>() != nullptr, c.asJobList);
    EXPECT_EQ(m.contentAs<ZtJobList>(ZtContentLabel::Ignored) != nullptr, c.ignoringLabel);
  }
}

TEST(ZtMessage, CopyGivesAnEmptyContentOfTheSameType) {
  ZtMessage a(4);
  a.user(ZtString("u"));
  a.domain(ZtString("d"));
  a.zeftdomain(ZtString("blue"));
  a.zeftregion(ZtString("west"));
  a.version(350);
  a.address(ZtAddress(ZtString("10.0.0.5")));
  a.macaddress(ZtMacAddress(ZtString("01:02:03:04:05:06")));
  a.content(new ZtTime(1500));

  DebugCapture debug;
  ZtMessage b(a);
  EXPECT_EQ(debug.text(), "ERROR: using message copy\n");
  EXPECT_EQ(b.tag(), 4);
  EXPECT_EQ(text(b.user()), "u");
  EXPECT_EQ(text(b.domain()), "d");
  EXPECT_EQ(text(b.zeftdomain()), "blue");
  EXPECT_EQ(text(b.zeftregion()), "west");
  EXPECT_EQ(b.version(), 350);
  EXPECT_EQ(b.contenttype(), 33);
  EXPECT_EQ(text(b.macaddress().value()), "01:02:03:04:05:06");
  EXPECT_TRUE(b.address().blank()) << "the address is not copied";
  auto* t = dynamic_cast<ZtTime*>(b.content());
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t, a.content());
  EXPECT_EQ(t->value(), 0) << "the content's data is not copied";

  // Assignment replaces the target's own content; no content, no line.
  ZtMessage c;
  c.content(new ZtHostname(ZtString("x")));
  ZtMessage none(1);
  c = none;
  EXPECT_EQ(c.content(), nullptr);
  EXPECT_EQ(c.tag(), 1);
  EXPECT_EQ(debug.text(), "ERROR: using message copy\n");
}

TEST(ZtMessage, XMLFormFillsAContentTheCallerSet) {
  ZtMessage m(1);
  m.user(ZtString("u"));
  ZtTime t(1500);
  m.content(&t);
  const std::string xml = packtest::xml(m);
  m.content(nullptr);
  const char* order[] = {"<tag>", "<user>", "<domain>", "<mac_address>", "<content_type>",
                         "<content>", "<version>", "<zeft_domain>", "<zeft_region>"};
  size_t at = 0;
  for (const char* e : order) {
    SCOPED_TRACE(e);
    size_t found = xml.find(e, at);
    ASSERT_NE(found, std::string::npos);
    at = found;
  }
  EXPECT_NE(xml.find("<object type = 'message'>"), std::string::npos);

  ZtMessage bare;
  ASSERT_EQ(packtest::unpackXML(bare, xml), 0);
  EXPECT_EQ(bare.content(), nullptr);
  EXPECT_EQ(text(bare.user()), "u");
  EXPECT_EQ(bare.contenttype(), 33);

  ZtMessage into;
  ZtTime empty;
  into.content(&empty);
  ASSERT_EQ(packtest::unpackXML(into, xml), 0);
  EXPECT_EQ(empty.value(), 1500);
  into.content(nullptr);
}

TEST(ZtMessageList, HoldsOwnedMessages) {
  ZtMessageList list;
  list.push(std::make_unique<ZtMessage>(1));
  list.push(std::make_unique<ZtMessage>(3));
  EXPECT_EQ(list.length(), 2);
  EXPECT_EQ(list.get(1)->tag(), 3);
}

}  // namespace zt_message_test
