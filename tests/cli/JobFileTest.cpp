// zt's JSON and package text job files, from texts written by hand.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "JobFile.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtWork.h"
#include "utils/config/ZtPackage.h"

// Apart from the other test files compiled in the same batch.
namespace job_file_test {

namespace {

// Copies by the ZtString's own length rather than stopping at a NUL, so texts with an embedded NUL
// byte (the label, chdir and env cases below) reach the comparisons whole.
std::string s(const ZtString& z) { return std::string(z.value(), static_cast<size_t>(z.length())); }

// name|type|priority|label|dependency|command|items|env of each job, one
// line each.
std::string shown(const ZtJobList& jobs) {
  // Builds one line per job, in list order, with fields in the order of the comment above, so a
  // whole list is checked with one string comparison. A job with no name, type or priority shows
  // "echo hi|cmdline|-1|..." for {"command": "echo hi"}.
  std::string out;
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJob& j = *jobs.get(i);
    // The unique_ptr owns and deletes what package() returns. When it returns null, the loop
    // condition below stops at once and the command column stays empty.
    std::unique_ptr<ZtPackage> p(j.package());
    std::string command;
    // Null entries are skipped. Each entry named "cmdline" overwrites the last one, so if there
    // were several, the last one found would be shown.
    for (int k = 0; p && k < p->length(); ++k)
      if (p->get(k) && p->get(k)->name() == ZtString("cmdline")) command = s(p->get(k)->value());
    std::string items;
    // Item names are joined with commas. The first one gets "" in front of it, so no comma leads
    // the list, and a job with no items shows an empty column.
    for (int k = 0; k < j.agenda().length(); ++k) items += (k ? "," : "") + s(j.agenda().get(k)->name());
    // Only the env value under "K" is shown. The env case of each reader puts its value there, for
    // example "v w" for {"K": "v w"}.
    out += s(j.name()) + "|" + s(j.prototype()) + "|" + std::to_string(j.priority()) + "|" + s(j.label()) +
           "|" + s(j.dependency()) + "|" + command + "|" + items + "|" + s(j.env().value(ZtString("K"))) + "\n";
  }
  return out;
}

// Each expected line shows how fields are filled. "frames": "1-5x2" steps 1, 3, 5 and stops at 5.
// Each "after" entry, number or label, becomes "done-job-<x>", and the entries are joined with "
// and ". Prefixes such as afterany: and afternotok: carry their own word, while afterok: maps to
// "done".
TEST(JobJson, JobsAreMadeFromTheirFields) {
  struct Case {
    const char* name;
    std::string text;
    std::string jobs;
  };
  // The "words" case shows that an array command is joined with shell quoting. Words that need it
  // are put in single quotes, and a quote inside one is written '\''. A one-word array is taken as
  // it stands, with no quoting.
  const Case kCases[] = {
      {"command only", R"({"command": "echo hi"})", "echo hi|cmdline|-1|||echo hi||\n"},
      {"every field",
       R"({"name": "r", "type": "t", "priority": 7, "label": "render", "frames": "1-5x2",
           "env": {"K": "v w"}, "after": [12, "comp"], "command": "echo $ZT_FRAME_NUMBER"})",
       "r|t|7|render|done-job-12 and done-job-comp|echo $ZT_FRAME_NUMBER|1,3,5|v w\n"},
      {"words", R"({"command": ["printf", "%s\n", "it's"]})",
       "printf '%s\n' 'it'\\''s'|cmdline|-1|||printf '%s\n' 'it'\\''s'||\n"},
      {"one word", R"({"command": ["echo $HOME"]})", "echo $HOME|cmdline|-1|||echo $HOME||\n"},
      {"a graph",
       R"({"jobs": [{"label": "a", "command": "true"}, {"label": "b", "after": ["a"], "command": "false"}]})",
       "true|cmdline|-1|a||true||\nfalse|cmdline|-1|b|done-job-a|false||\n"},
      {"blanks around", " \n{\"command\":\"x\"}\n\n", "x|cmdline|-1|||x||\n"},
      {"each way of waiting",
       R"({"command": "x", "after": ["afterany:12", "afternotok:comp", "afterok:3", "afterok:render", 4]})",
       "x|cmdline|-1||afterany-job-12 and afternotok-job-comp and done-job-3 and done-job-render and "
       "done-job-4|x||\n"},
  };
  // Each case gets a fresh list and error string, so jobs or a message left over from an earlier
  // case cannot pass for this one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJobList jobs;
    std::string error;
    // On failure the reader's own message is printed, which names the field it rejected.
    EXPECT_TRUE(readJobJson(c.text, jobs, error)) << error;
    EXPECT_EQ(shown(jobs), c.jobs);
  }
}

// Each rejected text must give exactly the expected message and leave the list empty. This holds
// even where a job before the faulty one, as in the jobs array cases, was sound.
TEST(JobJson, FaultsAreNamedAndAddNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Several numbers sit at their limits. 2147483648 and 4294967296 are just past the 32-bit
  // ranges. "1-16777216,0" names one frame more than the 16777216 allowed. Twenty nested brackets
  // pass the 16-level depth limit. The last case is larger than kJobJsonMaxBytes because its run
  // of x alone is that long, before the wrapper is added.
  const Case kCases[] = {
      {"{", "not JSON"},
      {"{\"command\": \"a\"} x", "not JSON"},
      {"[1]", "a job is not an object"},
      {"{}", "a job has no \"command\""},
      {R"({"command": ""})", "a job has no \"command\""},
      {R"({"command": []})", "\"command\" is not a text or an array of words"},
      {R"({"command": ["a", 1]})", "\"command\" holds a word that is not a text"},
      {R"({"command": "a", "nmae": "x"})", "unknown field \"nmae\""},
      {R"({"command": "a", "name": 3})", "\"name\" is not a text"},
      {R"({"command": "a", "priority": -1})", "\"priority\" is not a whole number from 0"},
      {R"({"command": "a", "priority": 1.5})", "\"priority\" is not a whole number from 0"},
      {R"({"command": "a", "priority": 4294967296})", "\"priority\" is not a whole number from 0"},
      {R"({"command": "a", "label": "two words"})", "\"label\" is not one word without dashes or colons: two words"},
      {R"({"command": "a", "label": "a-b"})", "\"label\" is not one word without dashes or colons: a-b"},
      {R"({"command": "a", "after": 3})", "\"after\" is not an array"},
      {R"({"command": "a", "after": [0]})", "\"after\" holds neither a job id nor a label: 0"},
      {R"({"command": "a", "after": ["x y"]})", "\"after\" holds neither a job id nor a label: \"x y\""},
      {R"({"command": "a", "after": ["afterbad:3"]})", "\"after\" holds neither a job id nor a label: \"afterbad:3\""},
      {R"({"command": "a", "after": ["afterany:"]})", "\"after\" holds neither a job id nor a label: \"afterany:\""},
      {R"({"command": "a", "after": ["afterany:0"]})", "\"after\" holds neither a job id nor a label: \"afterany:0\""},
      {R"({"command": "a", "env": {"A=B": "c"}})", "\"env\" holds no NAME: text pair: A=B"},
      {R"({"command": "a", "env": {"A": 1}})", "\"env\" holds no NAME: text pair: A"},
      {R"({"command": "a", "frames": "abc"})", "frames names no frame: abc"},
      // A label with a NUL in it would be cut in the dependency term, and
      // the cut text could name another job.
      {R"({"command": "a", "label": "a\u0000b"})", std::string("\"label\" is not one word without dashes or colons: a") + '\0' + "b"},
      {R"({"command": "a", "env": {"": "c"}})", "\"env\" holds no NAME: text pair: "},
      {R"({"command": "a", "priority": 2147483648})", "\"priority\" is not a whole number from 0"},
      {R"({"command": "a", "frames": "1-3x0"})", "frames has a step below 1: 1-3x0"},
      {R"({"command": "a", "frames": "1-3x-1"})", "frames has a step below 1: 1-3x-1"},
      {R"({"command": "a", "frames": "5,1-3X0"})", "frames has a step below 1: 5,1-3X0"},
      {R"({"command": "a", "frames": "1-100000000"})", "frames names more than 16777216 frames: 1-100000000"},
      {R"({"command": "a", "frames": "1-16777216,0"})", "frames names more than 16777216 frames: 1-16777216,0"},
      {R"({"jobs": []})", "\"jobs\" is not an array of jobs, or stands beside other fields"},
      {R"({"jobs": [{"command": "a"}], "name": "x"})",
       "\"jobs\" is not an array of jobs, or stands beside other fields"},
      {R"({"jobs": [{"command": "a"}, {"name": "b"}]})", "a job has no \"command\""},
      {std::string(20, '[') + std::string(20, ']'), "nested deeper than 16 levels"},
      {"{\"command\": \"" + std::string(kJobJsonMaxBytes, 'x') + "\"}",
       "larger than " + std::to_string(kJobJsonMaxBytes) + " bytes"},
  };
  for (const auto& c : kCases) {
    // The trace is cut to 60 characters because the size case's text is over kJobJsonMaxBytes
    // long.
    SCOPED_TRACE(c.text.substr(0, 60));
    ZtJobList jobs;
    std::string error;
    EXPECT_FALSE(readJobJson(c.text, jobs, error));
    EXPECT_EQ(error, c.error);
    // The list stays empty even in the case where the first job is sound and only the second lacks
    // a command. A whole file is taken or nothing is.
    EXPECT_EQ(jobs.length(), 0);
  }
}

// The package text nests "(name=value)" nodes, and "(=...)" is an element without a name. The
// expected lines match the JSON test's lines field for field, so both readers build the same jobs
// from the same content. A backslash escapes brackets, equals and itself inside a text.
TEST(JobPackage, JobsAreMadeFromTheirNodes) {
  struct Case {
    const char* name;
    std::string text;
    std::string jobs;
  };
  const Case kCases[] = {
      {"command only", "(=(command=echo hi))", "echo hi|cmdline|-1|||echo hi||\n"},
      {"every field, one node a line",
       "(job=\n"
       "  (name=r)\n"
       "  (type=t)\n"
       "  (priority=7)\n"
       "  (label=render)\n"
       "  (frames=1-5x2)\n"
       "  (env=(K=v w))\n"
       "  (after=(=12)(=comp))\n"
       "  (command=echo $ZT_FRAME_NUMBER)\n"
       ")\n",
       "r|t|7|render|done-job-12 and done-job-comp|echo $ZT_FRAME_NUMBER|1,3,5|v w\n"},
      {"words", "(=(command=(=printf)(=%s\n)(=it's)))",
       "printf '%s\n' 'it'\\''s'|cmdline|-1|||printf '%s\n' 'it'\\''s'||\n"},
      {"escaped brackets, equals and backslash", "(=(command=echo \\(a\\=b\\) \\\\))",
       "echo (a=b) \\|cmdline|-1|||echo (a=b) \\||\n"},
      {"a graph", "(=(jobs=(=(label=a)(command=true))(=(label=b)(after=(=a))(command=false))))",
       "true|cmdline|-1|a||true||\nfalse|cmdline|-1|b|done-job-a|false||\n"},
      {"blanks around", " \n(=(command=x))\n\n", "x|cmdline|-1|||x||\n"},
      {"each way of waiting", "(=(command=x)(after=(=afterany:12)(=afternotok:comp)))",
       "x|cmdline|-1||afterany-job-12 and afternotok-job-comp|x||\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJobList jobs;
    std::string error;
    EXPECT_TRUE(readJobPackage(c.text, jobs, error)) << error;
    EXPECT_EQ(shown(jobs), c.jobs);
  }
}

// The package reader reports its own kinds of fault as well as the field rules it shares with the
// JSON reader. These include text outside one package, a node holding both text and fields, a
// field given twice, and elements with or without names. An invalid byte in a label is shown
// changed in the message, as the expected string spells out.
TEST(JobPackage, FaultsAreNamedAndAddNothing) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case kCases[] = {
      {"", "not a package: it does not begin with \"(\""},
      {"command=x", "not a package: it does not begin with \"(\""},
      {"(=(command=a))(=(command=b))", "more than one package (several jobs go in one: (=(jobs=(=...)(=...))))"},
      {"(=x)", "a job is not an object"},
      {"(=(name=a))", "a job has no \"command\""},
      {"(=(command=))", "a job has no \"command\""},
      {"(=(command=echo (x)))", "\"command\" holds both a text and fields (write \\( and \\) for brackets in a text)"},
      {"(=y(command=a))", "the package holds both a text and fields (write \\( and \\) for brackets in a text)"},
      {"(=(command=a)(nmae=x))", "unknown field \"nmae\""},
      {"(=(command=a)(command=b))", "the package holds \"command\" twice"},
      {"(=(command=a)(=b))", "the package holds a field without a name"},
      {"(=(command=a)(after=(=x)(y=z)))", "\"after\" is an array with a named element \"y\""},
      {"(=(command=a)(name=(=b)))", "\"name\" is not a text"},
      {"(=(command=a)(priority=-1))", "\"priority\" is not a whole number from 0"},
      {"(=(command=a)(priority=4294967296))", "\"priority\" is not a whole number from 0"},
      {"(=(command=a)(label=a-b))", "\"label\" is not one word without dashes or colons: a-b"},
      {"(=(command=a)(after=3))", "\"after\" is not an array"},
      {"(=(command=a)(after=(=x y)))", "\"after\" holds neither a job id nor a label: \"x y\""},
      {"(=(command=a)(after=(=\xff-)))", "\"after\" holds neither a job id nor a label: \"\xEF\xBF\xBD-\""},
      {"(=(command=a)(env=))", "\"env\" is not an object"},
      {"(=(command=a)(env=(A=(=1))))", "\"env\" holds no NAME: text pair: A"},
      {"(=(command=a)(frames=abc))", "frames names no frame: abc"},
      {"(=(command=a)(priority=2147483648))", "\"priority\" is not a whole number from 0"},
      {"(=(command=a)(frames=1-9x0))", "frames has a step below 1: 1-9x0"},
      {"(=(jobs=(=(command=a)))(name=x))", "\"jobs\" is not an array of jobs, or stands beside other fields"},
      {"(=(jobs=(=(command=a))(=(name=b))))", "a job has no \"command\""},
      {"(=(command=" + std::string(kJobPackageMaxBytes, 'x') + "))",
       "larger than " + std::to_string(kJobPackageMaxBytes) + " bytes"},
  };
  // The same check as for JSON: fail, give the exact message, and add no job.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    ZtJobList jobs;
    std::string error;
    EXPECT_FALSE(readJobPackage(c.text, jobs, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(jobs.length(), 0);
  }
}

// Retries go into every work item (a job without frames gets its one item
// "1" for them); the directory and the whole environment into the job.
TEST(JobFileFields, RetriesDirectoryAndEnvironmentReachTheJob) {
  // Each case shows the items as name:retry:delay, then the job's cwd, then 1 or 0 for the export
  // flag, joined with "|".
  struct Case {
    const char* name;
    std::string text;
    std::string shown;  // items (name:retry:delay), cwd, export flag
  };
  // A job with neither frames nor retries has no items at all ("||0"). Frames named more than once
  // appear once, in the order first seen, so "3,1,3,1-2" gives 3, 1, 2, and overlapping 1-3,2-4
  // gives 1 to 4.
  const Case kCases[] = {
      {"json, no frames", R"({"command": "a", "retries": 2, "retry_delay": 5})", "1:2:5||0"},
      {"json, frames", R"({"command": "a", "frames": "1-2", "retries": 3})", "1:3:0,2:3:0||0"},
      {"json, none", R"({"command": "a"})", "||0"},
      {"json, a frame named twice", R"({"command": "a", "frames": "3,1,3,1-2"})", "3:0:0,1:0:0,2:0:0||0"},
      {"package, overlapping ranges", "(=(command=a)(frames=1-3,2-4))", "1:0:0,2:0:0,3:0:0,4:0:0||0"},
      {"json, directory and environment", R"({"command": "a", "chdir": "/srv/x", "export_env": true})", "|/srv/x|1"},
      {"json, no export", R"({"command": "a", "export_env": false})", "||0"},
      {"package", "(=(command=a)(retries=2)(retry_delay=5)(chdir=/srv/x)(export_env=true))", "1:2:5|/srv/x|1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ZtJobList jobs;
    std::string error;
    // The reader is chosen by the first character: '{' means JSON and anything else means the
    // package form. Every text in these cases starts with '{' or '('.
    ASSERT_TRUE(c.text[0] == '{' ? readJobJson(c.text, jobs, error) : readJobPackage(c.text, jobs, error)) << error;
    ASSERT_EQ(jobs.length(), 1);
    const ZtJob& j = *jobs.get(0);
    std::string items;
    for (int k = 0; k < j.agenda().length(); ++k) {
      const ZtWork* w = j.agenda().get(k);
      items += (k ? "," : "") + s(w->name()) + ":" + std::to_string(w->retry()) + ":" + std::to_string(w->retrydelay());
    }
    // Bit 0x10 of the job's flags is read as the export flag named in the Case comment.
    EXPECT_EQ(items + "|" + s(j.env().cwd()) + "|" + std::to_string((j.flags() & 0x10) ? 1 : 0), c.shown);
  }
  struct Fault {
    std::string text;
    std::string error;
  };
  // Each fault names the field it rejects. A retry number given as text or as a fraction, a
  // relative or empty chdir, a NUL inside chdir or an env value, and a non-boolean export_env are
  // all refused.
  const Fault kFaults[] = {
      {R"({"command": "a", "retries": -1})", "\"retries\" is not a whole number from 0"},
      {R"({"command": "a", "retries": "2"})", "\"retries\" is not a whole number from 0"},
      {R"({"command": "a", "retry_delay": 1.5})", "\"retry_delay\" is not a whole number from 0"},
      {R"({"command": "a", "retry_delay": 2147483648})", "\"retry_delay\" is not a whole number from 0"},
      {R"({"command": "a", "chdir": "rel/dir"})", "chdir is not an absolute directory: rel/dir"},
      {R"({"command": "a", "chdir": ""})", "\"chdir\" is empty"},
      {R"({"command": "a", "chdir": "/a\u0000b"})", std::string("chdir is not an absolute directory: /a") + '\0' + "b"},
      {R"({"command": "a", "export_env": "yes"})", "\"export_env\" is not true or false"},
      {R"({"command": "a", "env": {"A": "x\u0000y"}})", "env value of A holds a NUL byte"},
      {"(=(command=a)(export_env=maybe))", "\"export_env\" is not true or false"},
      {"(=(command=a)(retries=-2))", "\"retries\" is not a whole number from 0"},
  };
  // Fault cases pick their reader by the same first-character rule.
  for (const auto& f : kFaults) {
    SCOPED_TRACE(f.text);
    ZtJobList jobs;
    std::string error;
    EXPECT_FALSE(f.text[0] == '{' ? readJobJson(f.text, jobs, error) : readJobPackage(f.text, jobs, error));
    EXPECT_EQ(error, f.error);
    EXPECT_EQ(jobs.length(), 0);
  }
}

// "time_limit" and "item_time_limit" are the record's timeout and
// agenda_timeout (-1: none; 0 is none too); a label is never a word of
// digits, which names a job by its id.
TEST(JobFileFields, TimeLimitsAndLabels) {
  // An absent limit and a limit of 0 both read back as -1. A label of digits only is refused,
  // while "r14" is taken.
  struct Case {
    std::string text;
    std::string shown;  // timeout|agenda_timeout, or the error
  };
  const Case kCases[] = {
      {R"({"command": "a", "time_limit": 3600, "item_time_limit": 60})", "3600|60"},
      {R"({"command": "a", "item_time_limit": 5})", "-1|5"},
      {R"({"command": "a", "time_limit": 0})", "-1|-1"},
      {R"({"command": "a"})", "-1|-1"},
      {"(=(command=a)(time_limit=90)(item_time_limit=30))", "90|30"},
      {R"({"command": "a", "time_limit": -1})", "\"time_limit\" is not a whole number from 0"},
      {R"({"command": "a", "item_time_limit": "60"})", "\"item_time_limit\" is not a whole number from 0"},
      {"(=(command=a)(item_time_limit=1m))", "\"item_time_limit\" is not a whole number from 0"},
      {R"({"command": "a", "label": "14"})", "\"label\" is made of digits only, which name a job by its id: 14"},
      {"(=(command=a)(label=007))", "\"label\" is made of digits only, which name a job by its id: 007"},
      {R"({"command": "a", "label": "r14"})", "-1|-1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ZtJobList jobs;
    std::string error;
    // jobs.get(0) is read only when the reader succeeds. A failed read compares its error message
    // instead, so one table holds both outcomes.
    const bool ok = c.text[0] == '{' ? readJobJson(c.text, jobs, error) : readJobPackage(c.text, jobs, error);
    EXPECT_EQ(ok ? std::to_string(jobs.get(0)->timeout()) + "|" + std::to_string(jobs.get(0)->agenda_timeout()) : error,
              c.shown);
  }
}

// The limits themselves are taken; a draft made by a program (not read
// from a file) is held to the same rules.
TEST(JobDraftRules, LimitsAreTakenAndBrokenRulesNamed) {
  {
    // The largest int priority, 2147483647, is taken as is. "1-9x4" gives frames 1, 5 and 9, so
    // three items.
    ZtJobList jobs;
    std::string error;
    ASSERT_TRUE(readJobJson(R"({"command": "a", "priority": 2147483647, "frames": "1-9x4"})", jobs, error))
        << error;
    EXPECT_EQ(jobs.get(0)->priority(), 2147483647);
    EXPECT_EQ(jobs.get(0)->agenda().length(), 3);
  }
  // A draft case gives env pairs and a frames text, and the error that jobFromDraft should give.
  // An empty error means the draft must be accepted.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string frames;
    std::string error;
  };
  // A downward range is named in its tidied form, with blanks removed ("5 - 1" is shown as 5-1),
  // followed by the same range written upward. A range from a number to itself, a list in any
  // order, and an env value that is empty are all accepted.
  const Case kCases[] = {
      {"empty name", {{"", "x"}}, "", "env has no NAME: "},
      {"name with =", {{"A=B", "x"}}, "", "env has no NAME: A=B"},
      {"name with NUL", {{std::string("A\0B", 3), "x"}}, "", std::string("env has no NAME: A") + '\0' + "B"},
      {"value with NUL", {{"A", std::string("x\0y", 3)}}, "", "env value of A holds a NUL byte"},
      {"step 0", {}, "1-3x0", "frames has a step below 1: 1-3x0"},
      // A range that counts down is a slip, as sbatch --array=5-1 is; one
      // frame after another, or a list in any order, is not.
      {"downward", {}, "5-1", "frames has a range that runs downward (5-1; write 1-5): 5-1"},
      {"downward with a step", {}, "2,10-1x3", "frames has a range that runs downward (10-1; write 1-10): 2,10-1x3"},
      {"negative, downward", {}, "-1--3", "frames has a range that runs downward (-1--3; write -3--1): -1--3"},
      {"downward with blanks", {}, "5 - 1", "frames has a range that runs downward (5-1; write 1-5): 5 - 1"},
      {"a list in any order", {}, "5,1,3", ""},
      {"one frame as a range", {}, "4-4", ""},
      {"sound", {{"A", ""}}, "1-3x1", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Only env and frames change between cases. The command is always "true", so a missing command
    // never hides the rule under test.
    JobDraft draft;
    draft.command = "true";
    draft.env = c.env;
    draft.frames = c.frames;
    ZtJob job;
    std::string error;
    // The result must be true exactly when no error is expected, and the error string must stay
    // empty on success.
    EXPECT_EQ(jobFromDraft(draft, job, error), c.error.empty());
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

}  // namespace job_file_test
