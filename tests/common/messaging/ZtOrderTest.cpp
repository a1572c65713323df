// Worker orders and administrative requests: items that share a tag, copies
// that take the filters only, both record forms.
#include <gtest/gtest.h>

#include <string>

#include "common/messaging/MessagingTestSupport.h"
#include "common/messaging/ZtAdminOrder.h"
#include "common/messaging/ZtOrder.h"

// Apart from the other test files compiled in the same batch.
namespace zt_order_test {

using namespace msgtest;
using packtest::packed;
using packtest::unpackExact;
using packtest::xml;

namespace {

// A filter with a name and nothing else: name, neg 0, no fields, sign "=".
std::string filterItems(const std::string& name) {
  return strItem(1, name) + byteItem(3, 0) + objItem(4, 23, emptyItems()) + charItem(5, '=');
}

std::string filterNames(const ZtFilterList& l) {
  std::string out;
  for (int i = 0; i < l.length(); ++i) out += (i ? "," : "") + str(l.get(i)->name());
  return out;
}

// Filled in place: a copy would lose the lock and the action.
void twoFilterOrder(ZtOrder& o) {
  o.filters().push(std::make_unique<ZtFilter>(ZtString("user")));
  o.filters().push(std::make_unique<ZtFilter>(ZtString("host")));
  o.lock(ZtString("maintenance"));
  o.action(5);
}

void request(ZtAdminOrder& a) {
  a.lock(ZtString("L"));
  a.action(3);
  a.value(7);
  a.username(ZtString("ann"));
}

TEST(ZtOrder, BinaryForm) {
  ZtOrder fresh;
  EXPECT_EQ(fresh.type(), 169);
  EXPECT_EQ(fresh.action(), 0);
  EXPECT_EQ(packed(fresh), version() + objItem(1, 21, emptyItems()) + strItem(2, "") + intItem(3, 0));

  ZtOrder o;
  twoFilterOrder(o);
  const std::string bytes = version() +
                            objItem(1, 21, intItem(1, 2) + objItem(10, 20, filterItems("user")) +
                                               objItem(10, 20, filterItems("host"))) +
                            strItem(2, "maintenance") + intItem(3, 5);
  EXPECT_EQ(packed(o), bytes);

  ZtOrder back;
  ASSERT_EQ(unpackExact(back, bytes), 0);
  EXPECT_EQ(filterNames(back.filters()), "user,host");
  EXPECT_EQ(str(back.lock()), "maintenance");
  EXPECT_EQ(back.action(), 5);
  packtest::forEachPrefix<ZtOrder>(bytes);
}

TEST(ZtOrder, CopiesTakeTheFiltersOnly) {
  ZtOrder o;
  twoFilterOrder(o);
  ZtOrder c(o);
  EXPECT_EQ(filterNames(c.filters()), "user,host");
  EXPECT_EQ(str(c.lock()), "");
  EXPECT_EQ(c.action(), 0);
  // The copies are the copy's own.
  EXPECT_NE(c.filters().get(0), o.filters().get(0));

  ZtOrder a(9);
  a.lock(ZtString("mine"));
  a.filters().push(std::make_unique<ZtFilter>(ZtString("old")));
  a = o;
  EXPECT_EQ(filterNames(a.filters()), "user,host");
  EXPECT_EQ(str(a.lock()), "mine");
  EXPECT_EQ(a.action(), 9);
}

TEST(ZtOrder, XmlForm) {
  ZtOrder o(5);
  o.lock(ZtString("a<b"));
  EXPECT_EQ(xml(o),
            "<version>1</version>\n"
            "<object type = 'order'>\n"
            "\t<filter_list>\n"
            "\t\t<object type = 'filter_list'>\n"
            "\t\t</object>\n"
            "\t</filter_list>\n"
            "\t<lock>a&lt;b</lock>\n"
            "\t<action>5</action>\n"
            "</object>");
  ZtOrder full;
  twoFilterOrder(full);
  ZtOrder back;
  ASSERT_EQ(packtest::readBack(full, back), 0);  // 4 would be malformed XML
  EXPECT_EQ(packed(back), packed(full));
  EXPECT_EQ(str(back.lock()), "maintenance");
}

TEST(ZtAdminOrder, SharedTagsGoToTheFieldOfTheirKind) {
  ZtAdminOrder a;
  request(a);
  EXPECT_EQ(a.type(), 189);
  const std::string own = strItem(4, "") + objItem(5, 55, emptyItems()) + strItem(6, "") +
                          strItem(7, "") + objItem(8, 51, emptyItems()) + strItem(9, "") +
                          objItem(10, 55, emptyItems());
  const std::string bytes = version() + objItem(1, 21, emptyItems()) + strItem(2, "L") +
                            intItem(3, 3) + intItem(2, 7) + strItem(3, "ann") + own;
  EXPECT_EQ(packed(a), bytes);

  // In the written order and with each pair of a tag swapped, every value
  // comes back to its own field.
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"as written", bytes},
      {"swapped", version() + intItem(2, 7) + strItem(3, "ann") + strItem(2, "L") + intItem(3, 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtAdminOrder back;
    ASSERT_EQ(unpackExact(back, c.bytes), 0);
    EXPECT_EQ(str(back.lock()), "L");
    EXPECT_EQ(back.action(), 3);
    EXPECT_EQ(back.value(), 7);
    EXPECT_EQ(str(back.username()), "ann");
  }
  packtest::forEachPrefix<ZtAdminOrder>(bytes);
}

TEST(ZtAdminOrder, EveryMemberInBothForms) {
  ZtAdminOrder a;
  request(a);
  a.filters().push(std::make_unique<ZtFilter>(ZtString("user")));
  a.userdomain(ZtString("farm"));
  a.userlist().push(std::make_unique<ZtString>("bob"));
  a.userlist().push(std::make_unique<ZtString>("cy"));
  a.method(ZtString("add"));
  a.group(ZtString("render"));
  ZtConfig* set = new ZtConfig;
  set->option(ZtString("k"), ZtString("v"));
  a.config().set(set, ZtString("node1"));
  a.password(ZtString("0a1b2c"));
  ZtStringList workers;
  workers.push(std::make_unique<ZtString>("w1"));
  EXPECT_EQ(&a.workers(workers), &a.workers());

  const std::string bytes = packed(a);
  ZtAdminOrder fromBinary;
  ASSERT_EQ(unpackExact(fromBinary, bytes), 0);
  ZtAdminOrder fromXml;
  ASSERT_EQ(packtest::readBack(a, fromXml), 0);
  for (ZtAdminOrder* back : {&fromBinary, &fromXml}) {
    SCOPED_TRACE(back == &fromXml ? "xml" : "binary");
    EXPECT_EQ(packed(*back), bytes);
    EXPECT_EQ(str(back->lock()), "L");
    EXPECT_EQ(back->action(), 3);
    EXPECT_EQ(back->value(), 7);
    EXPECT_EQ(str(back->userdomain()), "farm");
    EXPECT_EQ(str(back->userlist().join(ZtString(","))), "bob,cy");
    EXPECT_EQ(str(back->method()), "add");
    EXPECT_EQ(str(back->group()), "render");
    ASSERT_NE(back->config().get(ZtString("node1")), nullptr);
    EXPECT_EQ(str(back->config().get(ZtString("node1"))->option(ZtString("k"))), "v");
    EXPECT_EQ(str(back->password()), "0a1b2c");
    EXPECT_EQ(str(back->workers().join(ZtString(","))), "w1");
  }
  const std::string text = xml(a);
  for (const char* element : {"<lock>", "<action>", "<value>", "<user_name>", "<user_domain>",
                              "<user_list>", "<method>", "<group>", "<config>", "<password>",
                              "<workers>"}) {
    SCOPED_TRACE(element);
    EXPECT_NE(text.find(element), std::string::npos);
  }
}

TEST(ZtAdminOrder, CopyIsTheOrdersButConstructionCopiesEveryMember) {
  ZtAdminOrder a;
  request(a);
  // copy() is the order's: the filters only.
  ZtAdminOrder viaCopy;
  viaCopy.copy(a);
  EXPECT_EQ(viaCopy.value(), 0);
  EXPECT_EQ(str(viaCopy.username()), "");
  // Construction takes the order's part as the order does, and the rest.
  ZtAdminOrder constructed(a);
  EXPECT_EQ(str(constructed.lock()), "");
  EXPECT_EQ(constructed.action(), 0);
  EXPECT_EQ(constructed.value(), 7);
  EXPECT_EQ(str(constructed.username()), "ann");
}

}  // namespace

namespace {

// The encrypted password stands for the password at the supervisor: it
// travels as set, but buffers that held it are wiped and dumps mask it.
TEST(ZtAdminOrder, PasswordTravelsButStaysOutOfDumps) {
  ZtAdminOrder a;
  request(a);
  a.password(ZtString("9f3ac0"));
  EXPECT_TRUE(a.password().secure());
  ASSERT_TRUE(a.pack());
  EXPECT_NE(packtest::contents(a).find("9f3ac0"), std::string::npos);
  EXPECT_TRUE(a._holdsSecret());
  testing::internal::CaptureStdout();
  a._debug_print();
  a.showXML();
  const std::string shown = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown.find("9f3ac0"), std::string::npos);
  EXPECT_NE(shown.find("<password>****</password>"), std::string::npos);
  // The rest of the dump is the request as it is.
  EXPECT_NE(shown.find("<lock>L</lock>"), std::string::npos);
  EXPECT_NE(shown.find("<action>3</action>"), std::string::npos);

  ZtAdminOrder copied(a);
  EXPECT_TRUE(copied.secure());
  EXPECT_EQ(str(copied.password()), "9f3ac0");
  ZtAdminOrder decoded;
  ASSERT_EQ(unpackExact(decoded, packed(a)), 0);
  EXPECT_TRUE(decoded.password().secure());
  EXPECT_EQ(str(decoded.password()), "9f3ac0");
}

}  // namespace

}  // namespace zt_order_test
