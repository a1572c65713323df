/*
 * Tests the host record, its list and the host statistics record. The checks cover binary and XML
 * encoding, decoding in any item order, the version derived from the properties, flag names,
 * copies, and how accepting a job and releasing an instance rewrite the resource string. show()
 * lays out every encoded field in encode order, then the fields no encoding carries. kDefault and
 * kFilled are its expected output for a fresh host and for filled(); kFilledDecoded differs from
 * kFilled only where decoding drops recontact and requeue. body() assembles an encoded host from
 * per-item byte strings, so a test can feed the items in reverse.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/farm/FarmTestSupport.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtHostStats.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtSubjob.h"
#include "support/PackTestHelpers.h"
#include "support/PackTestRecords.h"
#include "utils/record/ZtStringList.h"

// Apart from the other test files compiled in the same batch.
namespace zt_host_test {

using farmtest::itemSet;
using packtest::bytes;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::text;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Every written field in encode order, then the fields that never travel.
std::string show(const ZtHost& h) {
  // The subjobs list is shown only by its length. A blank MAC address shows as an empty field
  // instead of its value. After the slash come recontact, requeue, the derived version text and
  // its major, minor, point and patch parts.
  return text(h.name()) + "|" + text(h.address().stringvalue()) + "|" + text(h.cluster()) +
         "|" + std::to_string(h.state().integervalue()) + "|" + text(h.resources()) + "|" +
         std::to_string(h.flags()) + "|" + text(h.properties()) + "|" + text(h.stats()) + "|" +
         text(h.restrictions()) + "|" + text(h.groups()) + "|" +
         std::to_string(h.subjobs().length()) + "|" + text(h.locks()) + "|" +
         text(h.reason()) + "|" + text(h.description()) + "|" +
         (h.macaddress().blank() ? "" : text(h.macaddress().value())) + "|" +
         text(h.jobtypes()) + "|" + std::to_string(h.lastupdate().value()) + " / " +
         std::to_string(h.recontact()) + "|" + std::to_string(h.requeue()) + "|" +
         text(h.version()) + "|" + std::to_string(h.majorver()) + "|" +
         std::to_string(h.minorver()) + "|" + std::to_string(h.pointver()) + "|" +
         text(h.patchver());
}

const char kDefault[] = "|0.0.0.0||0||0|||||0||||||0 / 0|0||0|0|0|";

// Each item on its own, so that tests can put them in another order.
const char* const kDefaultItems[] = {
    "00 02 00 03 00 00 00 00",                                       // name
    "00 03 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 00 00 00 00",  // address
    "00 05 00 03 00 00 00 00",                                       // cluster
    "00 06 00 04 00 00 00 08 00 00 00 08 00 01 00 01 00 00 00 00",  // state
    "00 07 00 03 00 00 00 00",                                       // resources
    "00 0c 00 01 00 00 00 00",                                       // flags
    "00 0d 00 03 00 00 00 00",                                       // properties
    "00 0e 00 03 00 00 00 00",                                       // stats
    "00 0f 00 03 00 00 00 00",                                       // restrictions
    "00 10 00 03 00 00 00 00",                                       // groups
    "00 11 00 04 00 00 00 06 00 00 00 08 00 01 00 01 00 00 00 00",  // subjobs
    "00 12 00 03 00 00 00 00",                                       // locks
    "00 13 00 03 00 00 00 00",                                       // reason
    "00 14 00 03 00 00 00 00",                                       // description
    "00 15 00 04 00 00 00 9b 00 00 00 08 00 01 00 03 00 00 00 00",  // macaddress
    "00 16 00 03 00 00 00 00",                                       // jobtypes
    "00 17 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 00",  // lastupdate
};

// Sets every encoded field plus recontact and requeue. The version property yields version 6.10-2
// with major 6, minor 10, point 0 and an empty patch, as kFilled expects. The address integer
// shows as 10.0.0.1.
ZtHost filled() {
  ZtHost h;
  h.name("n1");
  h.address(ZtAddress(0x0a000001));
  h.cluster("c");
  h.state(ZtState(2));
  h.resources("host.processors=0/4");
  h.flags(33);
  h.properties("host.zeft_version=6.10-2");
  h.stats("s");
  h.restrictions("r");
  h.groups("g");
  h.locks("l");
  h.reason("x");
  h.description("d");
  h.macaddress(ZtMacAddress(ZtString("00:11:22:33:44:55")));
  h.jobtypes("j");
  h.lastupdate(ZtTime(100));
  h.recontact(7);
  h.requeue(8);
  return h;
}

// The 0 after g is the subjob count, since filled() adds no instances. The version parts follow
// after the requeue value 8.
const char kFilled[] =
    "n1|10.0.0.1|c|2|host.processors=0/4|33|host.zeft_version=6.10-2|s|r|g|0|l|x|d|"
    "00:11:22:33:44:55|j|100 / 7|8|6.10-2|6|10|0|";
// Decoded: recontact and requeue do not travel.
const char kFilledDecoded[] =
    "n1|10.0.0.1|c|2|host.processors=0/4|33|host.zeft_version=6.10-2|s|r|g|0|l|x|d|"
    "00:11:22:33:44:55|j|100 / 0|0|6.10-2|6|10|0|";

// One string per item, in the same order as kDefaultItems, so body() can join them either way
// round.
const char* const kFilledItems[] = {
    "00 02 00 03 00 00 00 02 6e 31",
    "00 03 00 04 00 00 00 0d 00 00 00 08 00 01 00 01 0a 00 00 01",
    "00 05 00 03 00 00 00 01 63",
    "00 06 00 04 00 00 00 08 00 00 00 08 00 01 00 01 00 00 00 02",
    "00 07 00 03 00 00 00 13 68 6f 73 74 2e 70 72 6f 63 65 73 73 6f 72 73 3d 30 2f 34",
    "00 0c 00 01 00 00 00 21",
    "00 0d 00 03 00 00 00 18 68 6f 73 74 2e 7a 65 66 74 5f 76 65 72 73 69 6f 6e 3d"
    "  36 2e 31 30 2d 32",
    "00 0e 00 03 00 00 00 01 73",
    "00 0f 00 03 00 00 00 01 72",
    "00 10 00 03 00 00 00 01 67",
    "00 11 00 04 00 00 00 06 00 00 00 08 00 01 00 01 00 00 00 00",
    "00 12 00 03 00 00 00 01 6c",
    "00 13 00 03 00 00 00 01 78",
    "00 14 00 03 00 00 00 01 64",
    "00 15 00 04 00 00 00 9b 00 00 00 19 00 01 00 03 00 00 00 11"
    "  30 30 3a 31 31 3a 32 32 3a 33 33 3a 34 34 3a 35 35",
    "00 16 00 03 00 00 00 01 6a",
    "00 17 00 04 00 00 00 21 00 00 00 08 00 01 00 01 00 00 00 64",
};

// Starts with the four bytes that open every encoded body, then appends the pieces. With reversed
// set, the index runs from the end: for the 17 host items, i = 0 takes pieces[16] and i = 16 takes
// pieces[0].
template <size_t N>
std::string body(const char* const (&pieces)[N], bool reversed = false) {
  std::string out = bytes("00 00 00 01");
  for (size_t i = 0; i < N; ++i) out += bytes(pieces[reversed ? N - 1 - i : i]);
  return out;
}

}  // namespace

TEST(ZtHost, BinaryForm) {
  ZtHost h;
  EXPECT_EQ(h.type(), 9);
  EXPECT_STREQ(h.typeXML(), "host");
  EXPECT_EQ(show(h), kDefault);
  EXPECT_TRUE(h.address().blank());
  EXPECT_TRUE(h.macaddress().blank());
  // A fresh host still writes all 17 items, empty ones included; no item is left out for holding a
  // default.
  EXPECT_EQ(packed(h), body(kDefaultItems));

  // The derived version and the owner's counters are never written.
  ZtHost f = filled();
  EXPECT_EQ(show(f), kFilled);
  const std::string fb = body(kFilledItems);
  EXPECT_EQ(packed(f), fb);

  // Decoding derives the version once the properties are in, whatever the
  // order of the items; encoding again gives the same bytes.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "items reversed" : "items in order");
    ZtHost back;
    // The reversed body must decode to the same host and re-encode to fb. This shows that the
    // written order comes from the record, not from the order in which items were read.
    ASSERT_EQ(unpackExact(back, body(kFilledItems, reversed)), 0);
    EXPECT_EQ(show(back), kFilledDecoded);
    EXPECT_EQ(packed(back), fb);
  }
  forEachPrefix<ZtHost>(fb);

  // A body without the properties keeps what the host had, version too.
  ZtHost kept = filled();
  // The body carries only a name item, so every other field keeps what filled() gave it.
  ASSERT_EQ(unpackExact(kept, bytes("00 00 00 01  00 02 00 03 00 00 00 02 6e 32")), 0);
  EXPECT_EQ(text(kept.name()), "n2");
  EXPECT_EQ(text(kept.version()), "6.10-2");
  // Minor 10 shows the numeric parts were kept along with the version text.
  EXPECT_EQ(kept.minorver(), 10);
}

TEST(ZtHost, XMLForm) {
  ZtHost f = filled();
  const std::string x = xml(f);
  const char* const kElements[] = {"name",   "address",      "cluster",    "state",
                                   "resources", "flags",     "properties", "stats",
                                   "restrictions", "groups", "subjobs",    "locks",
                                   "reason", "description",  "mac_address", "job_types",
                                   "last_update"};
  // Each search starts one past the previous match, so the elements must appear in exactly this
  // order. The leading newline and single tab match only first-level elements, not nested ones.
  size_t at = 0;
  for (const char* e : kElements) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  // The first object element in the output is the host itself.
  EXPECT_EQ(x.find("<object type = 'host'>"), x.find("<object"));
  // The search has no leading newline, so these names must be absent at any depth.
  for (const char* never : {"version", "majorver", "minorver", "recontact", "requeue"}) {
    SCOPED_TRACE(never);
    EXPECT_EQ(x.find(std::string("\t<") + never + ">"), std::string::npos);
  }
  ZtHost back;
  ASSERT_EQ(unpackXML(back, x), 0);
  EXPECT_EQ(show(back), kFilledDecoded);
}

TEST(ZtHost, VersionFromProperties) {
  struct Case {
    const char* properties;
    const char* version;
    int major, minor;
  };
  // The value after the key becomes the version text. Major and minor are read from its first two
  // dot-separated parts: 6.10-2 gives 6 and 10, a bare 7 gives minor 0, 6.x-1 and 6..9 give minor
  // 0, a leading hyphen gives 0 and 0, and surrounding quotes are dropped.
  const Case kCases[] = {
      {"host.zeft_version=6.10-2", "6.10-2", 6, 10},
      {"host.zeft_version=7", "7", 7, 0},
      {"host.zeft_version=", "", 0, 0},
      {"host.zeft_version=-3.4", "-3.4", 0, 0},
      {"host.memory=2048,host.zeft_version=5.2.1,global.site=north", "5.2.1", 5, 2},
      {"host.zeft_version=6.x-1", "6.x-1", 6, 0},
      {"host.zeft_version=6..9", "6..9", 6, 0},
      {"host.zeft_version='8.3 beta'", "8.3 beta", 8, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.properties);
    ZtHost h;
    h.properties(c.properties);
    EXPECT_EQ(text(h.version()) + "|" + std::to_string(h.majorver()) + "|" +
                  std::to_string(h.minorver()),
              std::string(c.version) + "|" + std::to_string(c.major) + "|" +
                  std::to_string(c.minor));
    // Point stays 0 and patch empty in every case, even for 5.2.1, whose third part is 1.
    EXPECT_EQ(h.pointver(), 0);
    EXPECT_EQ(text(h.patchver()), "");
  }

  // Properties without the version property leave the version as it was:
  // empty for a fresh host, the earlier one otherwise.
  for (const char* other : {"host.memory=1", "global.zeft_version=9.9", "", "zeft_version"}) {
    SCOPED_TRACE(other);
    ZtHost fresh;
    fresh.properties(other);
    EXPECT_EQ(text(fresh.version()) + "|" + std::to_string(fresh.majorver()) + "|" +
                  std::to_string(fresh.minorver()),
              "|0|0");
    ZtHost older;
    older.properties("host.zeft_version=4.5");
    // The properties text is replaced while the version derived from the earlier properties stays
    // at 4.5, 4 and 5.
    older.properties(other);
    EXPECT_EQ(text(older.properties()), other);
    EXPECT_EQ(text(older.version()) + "|" + std::to_string(older.majorver()) + "|" +
                  std::to_string(older.minorver()),
              "4.5|4|5");
  }
}

TEST(ZtHost, ParseVersionString) {
  struct Case {
    const char* text;
    const char* parts;
  };
  // The text is split on dots up to the first hyphen. Empty middle parts are kept but a trailing
  // empty part is dropped: 1..2 gives 1,,2, 3. gives 3, 1.2.3-4-5 gives 1,2,3, and -2 gives no
  // parts at all.
  const Case kCases[] = {
      {"6.10-2", "6,10"}, {"7", "7"}, {"", ""}, {"-2", ""}, {"1.2.3-4-5", "1,2,3"},
      {"1..2", "1,,2"},   {"3.", "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtStringList parts;
    ZtHost::_parseVersionString(c.text, parts);
    std::string joined;
    // Parts are joined with commas so that an empty middle part stays visible.
    for (int i = 0; i < parts.length(); ++i) joined += (i ? "," : "") + text(*parts.get(i));
    EXPECT_EQ(joined, c.parts);
  }
}

TEST(ZtHost, CopyAndAssignment) {
  ZtHost from = filled();
  for (int id : {1, 2}) {
    auto* s = new ZtSubjob;
    s->id(id);
    s->host("n1");
    from.subjobs().push(s);
  }
  // The source's own derived version is not what the copy takes: the copy
  // derives from the properties.  With no version property there, the
  // target keeps its own.
  from.properties("host.memory=1");
  ASSERT_EQ(text(from.version()), "6.10-2");

  ZtHost to;
  to.properties("host.zeft_version=8.1");
  to.subjobs().push(std::make_unique<ZtSubjob>());
  // Assignment takes recontact 7 and requeue 8, unlike decoding. It replaces the target's one
  // instance with copies of the source's two. The copied properties hold no version key, so the
  // target keeps its own 8.1 with major 8 and minor 1.
  to = from;
  EXPECT_EQ(to.recontact(), 7);
  EXPECT_EQ(to.requeue(), 8);
  EXPECT_EQ(text(to.properties()), "host.memory=1");
  EXPECT_EQ(text(to.version()) + "|" + std::to_string(to.majorver()) + "|" +
                std::to_string(to.minorver()),
            "8.1|8|1");
  // The earlier instance is gone, the two of the source copied one by one.
  ASSERT_EQ(to.subjobs().length(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Distinct pointers with equal ids show each instance was copied, not shared.
    EXPECT_NE(to.subjobs().get(i), from.subjobs().get(i));
    EXPECT_EQ(to.subjobs().get(i)->id(), i + 1);
  }
  // The bytes are equal although the versions differ, since the version is never encoded.
  EXPECT_EQ(packed(to), packed(from));

  from.properties("host.zeft_version=3.4-1");
  // Copy construction derives 3.4-1 from the properties, giving major 3 and minor 4.
  ZtHost built(from);
  EXPECT_EQ(text(built.version()) + "|" + std::to_string(built.majorver()) + "|" +
                std::to_string(built.minorver()),
            "3.4-1|3|4");
  EXPECT_EQ(built.subjobs().length(), 2);
  // Self-assignment through a const reference must keep both instances, so assignment cannot
  // simply empty the target before copying.
  const ZtHost& same = built;
  built = same;
  EXPECT_EQ(built.subjobs().length(), 2);

  // clear() leaves the record as it is.
  built.clear();
  // After clear(), every field, including subjob count and version parts, must still match the
  // source.
  EXPECT_EQ(show(built), show(from));
}

TEST(ZtHost, FlagsString) {
  ZtHost h;
  EXPECT_EQ(text(h.flagsstring()), "0");
  struct Case {
    const char* text;
    int flags;
    const char* names;
  };
  // Names may come in any order, with spaces after commas, or as a number. Unknown names are
  // dropped, and the output lists known names in one fixed order. 33 gives dedicated,ssl and 48
  // gives load_profile,ssl, so ssl is the shared 32 bit.
  const Case kCases[] = {
      {"dedicated,ssl", 33, "dedicated,ssl"},
      {"ssl, dedicated", 33, "dedicated,ssl"},
      {"48", 48, "load_profile,ssl"},
      {"auto_remove,nonsense", 0x200, "auto_remove"},
      {"", 0, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // Flags are set to -1 first so each case shows flagsstring replaces the whole value rather
    // than adding bits. An empty text yields 0, which reads back as 0.
    h.flags(-1);
    h.flagsstring(c.text);
    EXPECT_EQ(h.flags(), c.flags);
    EXPECT_EQ(text(h.flagsstring()), c.names);
  }
}

TEST(ZtHost, AcceptAndRelease) {
  // Resources are compared as sets: the string is written in the resource
  // hash's order.
  struct Case {
    const char* name;
    const char* resources;
    const char* reservations;
    const char* allocations;  // the released instance's
    const char* accepted;
    const char* released;
  };
  // Accept adds each reservation to a resource's used count, and a reservation ending in + takes
  // all that is left: 0/8 becomes 8/8. Release frees host and scoped amounts but leaves global and
  // license amounts held. For greedy processors it frees the instance's allocation instead, so 8/8
  // minus 3 gives 5/8, and nothing when the instance holds none. A resource named twice keeps the
  // last entry: 0/5 plus 1 gives 1/5.
  const Case kCases[] = {
      {"plain host reservations come back", "host.processors=1/8,host.memory=0/4096",
       "host.processors=2,host.memory=1024", "host.processors=2",
       "host.processors=3/8,host.memory=1024/4096", "host.processors=1/8,host.memory=0/4096"},
      {"greedy processors give back the instance's slots", "host.processors=0/8,global.lic=0/5",
       "host.processors=1+,global.lic=2", "host.processors=3",
       "host.processors=8/8,global.lic=2/5", "host.processors=5/8,global.lic=2/5"},
      {"greedy processors, instance without slots", "host.processors=0/8",
       "host.processors=1+", "", "host.processors=8/8", "host.processors=8/8"},
      {"unlimited resources survive", "host.processors=0/4,unlimited.tokens",
       "host.processors=2,unlimited.tokens", "host.processors=2",
       "host.processors=2/4,unlimited.tokens", "host.processors=0/4,unlimited.tokens"},
      {"reservations of no resource change nothing", "host.processors=1/4",
       "host.gpu=1,global.lic=1,unlimited.x", "", "host.processors=1/4", "host.processors=1/4"},
      {"an empty resource string stays empty", "", "host.processors=2", "", "", ""},
      {"a resource named twice comes out once, as last named", "host.a=1/2,host.a=0/5",
       "host.a=1", "", "host.a=1/5", "host.a=0/5"},
      {"scoped reservations are host reservations", "scoped.s=0/3,license.l=0/3",
       "scoped.s=1,license.l=1", "", "scoped.s=1/3,license.l=1/3", "scoped.s=0/3,license.l=1/3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJob job;
    job.reservations(c.reservations);
    ZtSubjob instance;
    instance.allocations(c.allocations);
    ZtHost h = filled();
    h.resources(c.resources);
    const std::string before = show(h);
    h.accept(job);
    EXPECT_EQ(itemSet(text(h.resources())), itemSet(c.accepted));
    h.release(job, instance);
    EXPECT_EQ(itemSet(text(h.resources())), itemSet(c.released));
    // Nothing but the resources changes.
    h.resources(c.resources);
    EXPECT_EQ(show(h), before);
  }
}

TEST(ZtHostList, Forms) {
  ZtHostList empty;
  EXPECT_EQ(empty.type(), 12);
  EXPECT_STREQ(empty.typeXML(), "host_list");
  // A body that holds no hosts decodes to an empty list, and shift on it returns null.
  ASSERT_EQ(unpackExact(empty, bytes("00 00 00 01  00 01 00 01 00 00 00 00")), 0);
  EXPECT_EQ(empty.length(), 0);
  EXPECT_EQ(empty.shift(), nullptr);

  // Two hosts, by hand: the count, then each host under tag 10.  The
  // second host's version is derived as it is decoded.
  const std::string name1 = "00 02 00 03 00 00 00 01 61";
  const std::string props2 =
      "00 0d 00 03 00 00 00 15 68 6f 73 74 2e 7a 65 66 74 5f 76 65 72 73 69 6f 6e 3d 39 2e 31";
  const std::string b = bytes(("00 00 00 01  00 01 00 01 00 00 00 02"
                               "  00 0a 00 04 00 00 00 09 00 00 00 09 " + name1 +
                               "  00 0a 00 04 00 00 00 09 00 00 00 1d " + props2)
                                  .c_str());
  ZtHostList list;
  ASSERT_EQ(unpackExact(list, b), 0);
  ASSERT_EQ(list.length(), 2);
  EXPECT_EQ(text(list.get(0)->name()), "a");
  // The version is derived while the second host is decoded, so 9.1 also gives minor 1 without any
  // property call.
  EXPECT_EQ(text(list.get(1)->version()), "9.1");
  EXPECT_EQ(list.get(1)->minorver(), 1);
  forEachPrefix<ZtHostList>(b);

  // XML: one "item" element per host.
  const std::string x = xml(list);
  const size_t item = x.find("\n\t<item>");
  ASSERT_NE(item, std::string::npos);
  // The second search starts past the first match, so this finds a second item element.
  EXPECT_NE(x.find("\n\t<item>", item + 1), std::string::npos);
  ZtHostList viaXML;
  ASSERT_EQ(unpackXML(viaXML, x), 0);
  ASSERT_EQ(viaXML.length(), 2);
  EXPECT_EQ(text(viaXML.get(1)->version()), "9.1");

  // Copying into a list with hosts replaces them; each copy derives its
  // version.
  ZtHostList target;
  target.push(std::make_unique<ZtHost>());
  target.push(std::make_unique<ZtHost>());
  target.push(std::make_unique<ZtHost>());
  // copy() drops the target's three fresh hosts and makes its own copies, so the pointers differ
  // from the source's.
  target.copy(list);
  ASSERT_EQ(target.length(), 2);
  EXPECT_NE(target.get(1), list.get(1));
  EXPECT_EQ(text(target.get(1)->version()), "9.1");

  // The test takes the shifted first host into its own unique_ptr; one host remains in the list.
  std::unique_ptr<ZtHost> first(target.shift());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(text(first->name()), "a");
  EXPECT_EQ(target.length(), 1);
}

TEST(ZtHostStats, Forms) {
  ZtHostStats s;
  EXPECT_EQ(s.type(), 181);
  EXPECT_STREQ(s.typeXML(), "host_stats");
  // A fresh record still encodes all seven items, the blank MAC address included.
  EXPECT_EQ(packed(s), bytes("00 00 00 01"
                             "00 01 00 04 00 00 00 9b 00 00 00 08 00 01 00 03 00 00 00 00"
                             "00 02 00 01 00 00 00 00  00 03 00 01 00 00 00 00"
                             "00 04 00 01 00 00 00 00  00 05 00 01 00 00 00 00"
                             "00 06 00 01 00 00 00 00  00 07 00 01 00 00 00 00"));

  s.macaddress(ZtMacAddress(ZtString("a:b:c:d:e:f")));
  s.user_load(1);
  s.system_load(2);
  s.user_memory(3);
  s.system_memory(4);
  s.user_swap(5);
  // A negative swap value must survive the round trip, encoded as its four-byte two's complement.
  s.system_swap(-6);
  const std::string b = bytes("00 00 00 01"
                              "00 01 00 04 00 00 00 9b 00 00 00 19 00 01 00 03 00 00 00 11"
                              "  30 41 3a 30 42 3a 30 43 3a 30 44 3a 30 45 3a 30 46"
                              "00 02 00 01 00 00 00 01  00 03 00 01 00 00 00 02"
                              "00 04 00 01 00 00 00 03  00 05 00 01 00 00 00 04"
                              "00 06 00 01 00 00 00 05  00 07 00 01 ff ff ff fa");
  EXPECT_EQ(packed(s), b);
  auto show = [](const ZtHostStats& h) {
    return text(h.macaddress().value()) + "|" + std::to_string(h.user_load()) + "|" +
           std::to_string(h.system_load()) + "|" + std::to_string(h.user_memory()) + "|" +
           std::to_string(h.system_memory()) + "|" + std::to_string(h.user_swap()) + "|" +
           std::to_string(h.system_swap());
  };
  // The address comes back upper-case, with each part padded to two digits: a:b:c:d:e:f reads as
  // 0A:0B:0C:0D:0E:0F.
  const std::string kShown = "0A:0B:0C:0D:0E:0F|1|2|3|4|5|-6";
  ZtHostStats back;
  ASSERT_EQ(unpackExact(back, b), 0);
  EXPECT_EQ(show(back), kShown);
  forEachPrefix<ZtHostStats>(b);

  const std::string x = xml(s);
  // Each search starts past the previous match, so the seven elements must appear in this order as
  // first-level elements.
  size_t at = 0;
  for (const char* e : {"mac_address", "user_load", "system_load", "user_memory",
                        "system_memory", "user_swap", "system_swap"}) {
    SCOPED_TRACE(e);
    size_t found = x.find("\n\t<" + std::string(e) + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  ZtHostStats viaXML;
  ASSERT_EQ(unpackXML(viaXML, x), 0);
  EXPECT_EQ(show(viaXML), kShown);

  // Copy construction and assignment both carry every field, the normalized address included.
  ZtHostStats copied(s);
  EXPECT_EQ(show(copied), kShown);
  ZtHostStats assigned;
  assigned = s;
  EXPECT_EQ(show(assigned), kShown);
}

}  // namespace zt_host_test
