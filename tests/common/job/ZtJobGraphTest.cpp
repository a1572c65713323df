/*
 * Tests ZtJobGraph, its ZtJobNode and ZtJobLink parts, and ZtJobLabelHash against hand-built
 * binary forms, XML text, copies and compile(). compile() appends one ZtJob per node to a
 * ZtJobList, writes dependencies from the links, and fills unset job fields from the graph. Nodes
 * and links are made with new and handed to the graph's lists; the helpers from JobTestSupport and
 * PackTestHelpers build expected byte items and round-trip objects through both encodings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/job/JobTestSupport.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobLink.h"
#include "common/job/ZtJobNode.h"
#include "support/PackTestHelpers.h"

// Apart from the other test files compiled in the same batch.
namespace zt_job_graph_test {

using jobtest::be16;
using jobtest::be32;
using jobtest::intItem;
using jobtest::objItem;
using jobtest::str;
using jobtest::strItem;
using jobtest::version;
using packtest::forEachPrefix;
using packtest::packed;
using packtest::unpackExact;
using packtest::unpackXML;
using packtest::xml;

namespace {

// Passes the length, so labels containing NUL bytes reach ZtJob whole.
ZtString zs(const std::string& s) { return ZtString(s.data(), static_cast<int>(s.size())); }

// Returns a raw heap node; each call site pushes it into a graph's list.
ZtJobNode* node(const std::string& label, const std::string& dependency = "") {
  ZtJobNode* n = new ZtJobNode;
  n->job().label(zs(label));
  n->job().dependency(zs(dependency));
  return n;
}

// A link from the job labelled from to the job labelled to; compile() makes the end job depend on
// the start.
ZtJobLink* link(const std::string& from, const std::string& to) {
  ZtJobLink* l = new ZtJobLink;
  l->startlabel(zs(from));
  l->endlabel(zs(to));
  return l;
}

// Each job as "label:dependency:instance status", joined by " | ".
std::string show(const ZtJobList& jobs) {
  // The expected strings in the compile tests are written in this exact form, so changing it
  // changes every case.
  std::string out;
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJob* j = jobs.get(i);
    out += (i ? " | " : "") + str(j->label()) + ":" + str(j->dependency()) + ":" +
           str(j->subjobstatus().value());
  }
  return out;
}

// Checks the starting values of a fresh graph and how its setters treat edge values.
TEST(ZtJobGraph, StartValuesAndSetters) {
  ZtJobGraph g;
  EXPECT_EQ(g.type(), 113);
  EXPECT_STREQ(g.typeXML(), "job_graph");
  EXPECT_EQ(g.priority(), -1);
  EXPECT_EQ(g.pgrp(), -1);
  EXPECT_EQ(g.localorder(), 0);
  EXPECT_EQ(g.globalorder(), 0);
  EXPECT_EQ(g.cpus(), 0);
  EXPECT_EQ(g.flags(), 0);
  EXPECT_EQ(str(g.flagsstring()), "0");
  EXPECT_EQ(g.jobs().length(), 0);
  EXPECT_EQ(g.links().length(), 0);
  // A cpus value of zero or below is stored as 1.
  for (int n : {0, -2}) {
    g.cpus(n);
    EXPECT_EQ(g.cpus(), 1) << n;
  }
  g.cpus(3);
  EXPECT_EQ(g.cpus(), 3);
  // The flag text is turned into a number and back: "grid,elite" gives 0x204 and "mail" alone
  // gives 0x400, replacing the earlier value.
  g.flagsstring(ZtString("grid,elite"));
  EXPECT_EQ(g.flags(), 0x204);
  EXPECT_EQ(str(g.flagsstring()), "grid,elite");
  g.flagsstring(ZtString("mail"));
  EXPECT_EQ(g.flags(), 0x400);
  // Texts from bytes and a length.
  g.user("alice", 2);
  g.queue("q\0x", 3);
  EXPECT_EQ(str(g.user()), "al");
  EXPECT_EQ(str(g.queue()), std::string("q\0x", 3));
  ZtJobLink l;
  l.startlabel("render", 3);
  l.endlabel("comp", 4);
  EXPECT_EQ(str(l.startlabel()), "ren");
  EXPECT_EQ(str(l.endlabel()), "comp");
}

// Every item of a fresh graph, written out from the field table.
TEST(ZtJobGraph, FormsAsWrittenByHand) {
  // Item order and tags of a fresh graph: the node list (tag 2) and link list (tag 1), each with a
  // count item of 0, then priority -1, orders, texts, flags, and pgrp -1 last under tag 39.
  ZtJobGraph g;
  const std::string fresh = version() + objItem(2, 115, intItem(1, 0)) +
                            objItem(1, 112, intItem(1, 0)) + intItem(4, -1) + intItem(31, 0) +
                            intItem(32, 0) + strItem(5, "") + strItem(38, "") + strItem(8, "") +
                            intItem(12, 0) + strItem(9, "") + strItem(14, "") + strItem(30, "") +
                            strItem(34, "") + strItem(36, "") + strItem(37, "") + strItem(33, "") +
                            intItem(26, 0) + strItem(28, "") + intItem(39, -1);
  EXPECT_EQ(packed(g), fresh);

  // A link and a node on their own.
  ZtJobLink l;
  EXPECT_EQ(l.type(), 111);
  EXPECT_STREQ(l.typeXML(), "job_link");
  l.startlabel(ZtString("a"));
  l.endlabel(ZtString("b"));
  const std::string linkItems = strItem(1, "a") + strItem(2, "b");
  EXPECT_EQ(packed(l), version() + linkItems);
  EXPECT_EQ(xml(l),
            "<version>1</version>\n<object type = 'job_link'>\n"
            "\t<start>a</start>\n\t<end>b</end>\n</object>");
  ZtJobNode n;
  EXPECT_EQ(n.type(), 114);
  EXPECT_STREQ(n.typeXML(), "job_node");
  EXPECT_EQ(n.x(), 0);
  EXPECT_EQ(n.y(), 0);
  n.x(5);
  n.y(-6);
  n.job().label(ZtString("r"));
  // Drops the four-byte version prefix that packed() writes, leaving the job's items to nest
  // inside the node's tag 3 item.
  const std::string jobItems = packed(n.job()).substr(4);
  const std::string nodeItems = intItem(1, 5) + intItem(2, -6) + objItem(3, 1, jobItems);
  EXPECT_EQ(packed(n), version() + nodeItems);
  const std::string nodeXML = xml(n);
  const std::string nodeHead =
      "<version>1</version>\n<object type = 'job_node'>\n\t<x>5</x>\n\t<y>-6</y>\n\t<job>\n";
  // Only the head is compared, because the nested job's XML is long.
  EXPECT_EQ(nodeXML.substr(0, nodeHead.size()), nodeHead);

  // A filled graph: node list first (tag 2), then links (tag 1), pgrp last.
  g.jobs().push(std::make_unique<ZtJobNode>(n));
  g.links().push(std::make_unique<ZtJobLink>(l));
  g.priority(50);
  g.localorder(3);
  g.globalorder(4);
  g.user(ZtString("ann"));
  g.domain(ZtString("d"));
  g.name(ZtString("n"));
  g.cpus(2);
  g.cluster(ZtString("/c"));
  g.requirements(ZtString("rq"));
  g.reservations(ZtString("rs"));
  g.restrictions(ZtString("rt"));
  g.groups(ZtString("g"));
  g.hosts(ZtString("h"));
  g.queue(ZtString("q"));
  g.flags(0x200);
  g.account(ZtString("acc"));
  g.pgrp(77);
  // Each list item holds a count of 1 followed by the element under tag 10, wrapped in the node or
  // link type.
  const std::string filled =
      version() + objItem(2, 115, intItem(1, 1) + objItem(10, 114, nodeItems)) +
      objItem(1, 112, intItem(1, 1) + objItem(10, 111, linkItems)) + intItem(4, 50) +
      intItem(31, 3) + intItem(32, 4) + strItem(5, "ann") + strItem(38, "d") + strItem(8, "n") +
      intItem(12, 2) + strItem(9, "/c") + strItem(14, "rq") + strItem(30, "rs") +
      strItem(34, "rt") + strItem(36, "g") + strItem(37, "h") + strItem(33, "q") +
      intItem(26, 0x200) + strItem(28, "acc") + intItem(39, 77);
  EXPECT_EQ(packed(g), filled);

  const std::string text = xml(g);
  const char* kOrder[] = {"job_list",     "job_link_list", "priority",     "local_order",
                          "global_order", "user",          "domain",       "name",
                          "cpus",         "cluster",       "requirements", "reservations",
                          "restrictions", "groups",        "hosts",        "queue",
                          "flags",        "account",       "pgrp"};
  // Starting each search just past the last match makes the loop fail if any two tags appear out
  // of order.
  size_t at = 0;
  for (const char* name : kOrder) {
    SCOPED_TRACE(name);
    size_t found = text.find(std::string("\n\t<") + name + ">", at);
    ASSERT_NE(found, std::string::npos);
    at = found + 1;
  }
  EXPECT_NE(text.find("\t<job_list>\n\t\t<object type = 'job_node_list'>"), std::string::npos);
  EXPECT_NE(text.find("\t<job_link_list>\n\t\t<object type = 'job_link_list'>"), std::string::npos);
  EXPECT_NE(text.find("\t<pgrp>77</pgrp>\n</object>"), std::string::npos);

  // Decoding the binary form and the XML form must both give back the same bytes.
  ZtJobGraph viaBinary, viaXML;
  ASSERT_EQ(unpackExact(viaBinary, filled), 0);
  EXPECT_EQ(packed(viaBinary), filled);
  ASSERT_EQ(unpackXML(viaXML, text), 0);
  EXPECT_EQ(packed(viaXML), filled);
  forEachPrefix<ZtJobGraph>(filled);

  ZtJobLabelHash labels;
  EXPECT_EQ(labels.type(), 116);
  // This type's XML name is the number as text.
  EXPECT_STREQ(labels.typeXML(), "116");
  // One entry is the count item, then the key under tag 10 and the job under tag 30.
  labels.set(new ZtJob(n.job()), ZtString("r"));
  const std::string hashBytes = packed(labels);
  EXPECT_EQ(hashBytes, version() + intItem(1, 1) + strItem(10, "r") + objItem(30, 1, jobItems));
  ZtJobLabelHash back;
  ASSERT_EQ(unpackExact(back, hashBytes), 0);
  ASSERT_NE(back.get(ZtString("r")), nullptr);
  EXPECT_EQ(str(back.get(ZtString("r"))->label()), "r");
}

TEST(ZtJobGraph, CopiesAreDeepAndEncodeAlike) {
  ZtJobGraph g;
  ZtJobNode* n = node("render", "done-job-x");
  n->x(4);
  n->y(9);
  n->job().priority(12);
  g.jobs().push(n);
  g.jobs().push(node("comp"));
  g.links().push(link("render", "comp"));
  g.name(ZtString("shot"));
  g.cpus(6);
  g.pgrp(3);
  const std::string bytes = packed(g);

  // Copy construction and assignment must both encode the same bytes as the original.
  ZtJobGraph constructed(g);
  EXPECT_EQ(packed(constructed), bytes);
  ZtJobGraph assigned;
  // assigned starts with one node and two links, which the assignment must replace, not add to.
  assigned.jobs().push(node("stale"));
  assigned.links().push(link("s", "t"));
  assigned.links().push(link("u", "v"));
  assigned = g;
  EXPECT_EQ(packed(assigned), bytes);
  const ZtJobGraph& self = assigned;
  // Self-assignment must leave the contents intact.
  assigned = self;
  EXPECT_EQ(packed(assigned), bytes);
  ASSERT_EQ(assigned.jobs().length(), 2);
  EXPECT_EQ(assigned.jobs().get(0)->x(), 4);
  EXPECT_EQ(assigned.jobs().get(0)->y(), 9);
  // Different pointers show the nodes were copied, not shared.
  EXPECT_NE(assigned.jobs().get(0), g.jobs().get(0));
  assigned.jobs().get(0)->job().label(ZtString("changed"));
  assigned.links().get(0)->endlabel(ZtString("changed"));
  // Changing the copy's node and link leaves g's bytes unchanged, so the copy is deep.
  EXPECT_EQ(packed(g), bytes);

  ZtJobNode nodeCopy(*n);
  EXPECT_EQ(packed(nodeCopy), packed(*n));
  ZtJobLink linkCopy(*g.links().get(0));
  EXPECT_EQ(str(linkCopy.startlabel()), "render");
  EXPECT_EQ(str(linkCopy.endlabel()), "comp");
  // Text constructors read nothing.
  ZtJobNode textNode(ZtString("x=1")), plainNode;
  EXPECT_EQ(packed(textNode), packed(plainNode));
  ZtJobLink textLink(ZtString("a>b")), plainLink;
  EXPECT_EQ(packed(textLink), packed(plainLink));
}

TEST(ZtJobGraph, CompileWritesDependenciesFromTheLinks) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> jobs;  // label, dependency
    std::vector<std::pair<std::string, std::string>> links;
    std::string out;
  };
  // compile() appends, after what out already holds, one job per node in node order. Each link
  // sets its end job's dependency to "done-job-" plus the start label, joining several with " and
  // " in link order, and marks that job blocked. A link whose end matches no job changes nothing;
  // a start that matches no job is still named. Labels compare case-sensitively and byte by byte,
  // and with duplicate labels only the last job gets the link.
  const Case kCases[] = {
      {"empty graph", {}, {}, "before::none"},
      {"no links", {{"a", "x"}, {"b", ""}}, {}, "before::none | a:x:none | b::none"},
      {"one link",
       {{"render", "own"}, {"comp", ""}},
       {{"render", "comp"}},
       "before::none | render:own:none | comp:done-job-render:blocked"},
      {"two links joined in link order",
       {{"a", ""}, {"b", ""}, {"c", "old"}},
       {{"a", "c"}, {"b", "c"}},
       "before::none | a::none | b::none | c:done-job-a and done-job-b:blocked"},
      {"self link", {{"a", ""}}, {{"a", "a"}}, "before::none | a:done-job-a:blocked"},
      {"end at no job", {{"c", ""}}, {{"c", "x"}}, "before::none | c::none"},
      {"start at no job", {{"c", ""}}, {{"x", "c"}}, "before::none | c:done-job-x:blocked"},
      {"case counts",
       {{"a", ""}, {"A", ""}},
       {{"b", "A"}},
       "before::none | a::none | A:done-job-b:blocked"},
      {"the same link twice",
       {{"c", ""}},
       {{"a", "c"}, {"a", "c"}},
       "before::none | c:done-job-a and done-job-a:blocked"},
      {"duplicate labels: the last job takes the links",
       {{"x", "first"}, {"y", ""}, {"x", "second"}},
       {{"y", "x"}},
       "before::none | x:first:none | y::none | x:done-job-y:blocked"},
      {"empty labels are equal",
       {{"", ""}, {"", ""}},
       {{"", ""}},
       "before::none | ::none | :done-job-:blocked"},
      {"a cycle",
       {{"a", ""}, {"b", ""}},
       {{"a", "b"}, {"b", "a"}},
       "before::none | a:done-job-b:blocked | b:done-job-a:blocked"},
      {"labels differ after a NUL byte",
       {{std::string("a\0b", 3), ""}, {std::string("a\0c", 3), ""}},
       {{"s", std::string("a\0c", 3)}},
       std::string("before::none | a\0b::none | a\0c:done-job-s:blocked", 49)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJobGraph g;
    for (const auto& j : c.jobs) g.jobs().push(node(j.first, j.second));
    for (const auto& l : c.links) g.links().push(link(l.first, l.second));
    // Kept to show below that compile() leaves the graph's bytes as they were.
    const std::string before = packed(g);
    ZtJobList out;
    // A job placed before compiling, to show that compile() keeps existing entries.
    out.push(std::make_unique<ZtJob>());
    out.get(0)->label(ZtString("before"));
    EXPECT_EQ(g.compile(out), 1);
    EXPECT_EQ(show(out), c.out);
    // The graph is unchanged; compiling again appends a second set.
    EXPECT_EQ(packed(g), before);
    EXPECT_EQ(g.compile(out), 1);
    // Two compiles append two jobs per node after the one placed beforehand.
    EXPECT_EQ(out.length(), 1 + 2 * static_cast<int>(c.jobs.size()));
  }
}

TEST(ZtJobGraph, CompileFillsUnsetFieldsFromTheGraph) {
  ZtJobGraph g;
  g.priority(50);
  g.cluster(ZtString("/farm"));
  g.name(ZtString("graph"));
  g.localorder(6);
  g.globalorder(7);
  g.user(ZtString("ann"));
  g.domain(ZtString("dom"));
  g.cpus(4);
  g.requirements(ZtString("req"));
  g.reservations(ZtString("host.processors=2"));
  g.restrictions(ZtString("rst"));
  g.groups(ZtString("grp"));
  g.hosts(ZtString("h1"));
  g.queue(ZtString("q"));
  g.flags(0x200);
  g.account(ZtString("acct"));
  g.pgrp(9);

  // Unset: negative numbers, empty texts, flags 0, and an instance count
  // of 0, which only a decoded job can hold.
  ZtJobNode* unset = new ZtJobNode;
  ASSERT_EQ(
      unpackExact(unset->job(), version() + intItem(12, 0) + intItem(31, -1) + intItem(32, -5)), 0);
  ASSERT_EQ(unset->job().cpus(), 0);
  unset->job().label(ZtString("u"));
  g.jobs().push(unset);

  ZtJobNode* set = new ZtJobNode;
  ZtJob& s = set->job();
  s.priority(5);
  s.cluster(ZtString("farmA"));
  s.name(ZtString("own"));
  s.localorder(0);
  s.globalorder(1);
  s.user(ZtString("bob"));
  s.domain(ZtString("d2"));
  s.cpus(2);
  s.requirements(ZtString("r2"));
  s.reservations(ZtString("s2"));
  s.restrictions(ZtString("t2"));
  s.groups(ZtString("g2"));
  s.hosts(ZtString("h2"));
  s.queue(ZtString("q2"));
  s.flags(4);
  s.account(ZtString("a2"));
  s.pgrp(33);
  g.jobs().push(set);

  auto fields = [](const ZtJob& j) {
    return std::to_string(j.priority()) + "|" + str(j.cluster()) + "|" + str(j.name()) + "|" +
           std::to_string(j.localorder()) + "|" + std::to_string(j.globalorder()) + "|" +
           str(j.user()) + "|" + str(j.domain()) + "|" + std::to_string(j.cpus()) + "|" +
           str(j.requirements()) + "|" + str(j.reservations()) + "|" + str(j.restrictions()) + "|" +
           str(j.groups()) + "|" + str(j.hosts()) + "|" + str(j.queue()) + "|" +
           std::to_string(j.flags()) + "|" + str(j.account()) + "|" + std::to_string(j.pgrp()) +
           "|" + str(j.label());
  };
  ZtJobList out;
  ASSERT_EQ(g.compile(out), 1);
  ASSERT_EQ(out.length(), 2);
  // Every unset field of the first job takes the graph's value, except pgrp, which stays -1
  // although the graph's is 9. Flags 0x200 shows as 512, and the label stays u.
  EXPECT_EQ(fields(*out.get(0)),
            "50|/farm|graph|6|7|ann|dom|4|req|host.processors=2|rst|grp|h1|q|512|acct|-1|u");
  // A job with its own values keeps them all, localorder 0 included, so 0 counts as set there.
  EXPECT_EQ(fields(*out.get(1)), "5|farmA|own|0|1|bob|d2|2|r2|s2|t2|g2|h2|q2|4|a2|33|");

  // A graph whose own cpus is 0 gives 1; an empty graph cluster stays empty.
  ZtJobGraph plain;
  // plain keeps its defaults: cpus 0, priority -1 and an empty cluster.
  plain.jobs().push(std::make_unique<ZtJobNode>(*unset));
  ZtJobList one;
  plain.compile(one);
  // The compiled job gets 1, not the graph's 0.
  EXPECT_EQ(one.get(0)->cpus(), 1);
  EXPECT_EQ(str(one.get(0)->cluster()), "");
  EXPECT_EQ(one.get(0)->priority(), -1);
}

TEST(ZtJobGraph, CompileTakesTheGraphsPriorityOnlyForANegativeOne) {
  struct Case {
    int own;
    int compiled;
  };
  // Only negative priorities take the graph's 50; 0 and above are kept.
  const Case kCases[] = {{-2, 50}, {-1, 50}, {0, 0}, {1, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.own);
    ZtJobGraph g;
    g.priority(50);
    ZtJobNode* n = node("a");
    n->job().priority(c.own);
    g.jobs().push(n);
    ZtJobList out;
    ASSERT_EQ(g.compile(out), 1);
    ASSERT_EQ(out.length(), 1);
    EXPECT_EQ(out.get(0)->priority(), c.compiled);
  }
}

}  // namespace

}  // namespace zt_job_graph_test
