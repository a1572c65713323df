// The readers of squeue, sinfo and sbatch output and of the task status
// line, against texts written out as the commands print them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "slurm/SlurmText.h"

namespace slurm_text_test {
namespace {

std::string show(const std::vector<SlurmQueueRow>& rows) {
  std::string s;
  for (const SlurmQueueRow& r : rows)
    s += std::to_string(r.job) + "/" + std::to_string(r.arrayJob) + "/" + std::to_string(r.task) + "/" + r.state +
         "/" + r.reason + ";";
  return s;
}

TEST(SlurmText, QueueLines) {
  struct Case {
    const char* text;
    bool ok;
    const char* rows;
  };
  const Case kCases[] = {
      // squeue -h -r -t all -o '%A|%F|%K|%T|%r' of a six-task array, two running.
      {"4|1|2|COMPLETED|None\n2|1|0|COMPLETED|None\n5|1|3|FAILED|NonZeroExitCode\n"
       "6|1|4|RUNNING|None\n1|1|5|PENDING|JobHeldUser\n",
       true,
       "4/1/2/COMPLETED/None;2/1/0/COMPLETED/None;5/1/3/FAILED/NonZeroExitCode;6/1/4/RUNNING/None;"
       "1/1/5/PENDING/JobHeldUser;"},
      // A job that is no array; no line end at the end; an empty text.
      {"11|11|N/A|COMPLETED|None", true, "11/11/-1/COMPLETED/None;"},
      {"", true, ""},
      {"\n\n", true, ""},
      {"7|7|0|PENDING|Dependency\n", true, "7/7/0/PENDING/Dependency;"},
      // Not what the format prints.
      {"7|7|0|PENDING\n", false, ""},
      {"7|7|0|PENDING|None|x\n", false, ""},
      {"7|7|0-5%2|PENDING|None\n", false, ""},  // unexpanded (no -r)
      {"x|7|0|PENDING|None\n", false, ""},
      {"|7|0|PENDING|None\n", false, ""},
      {"4294967296|1|0|PENDING|None\n", false, ""},  // above Slurm's 32-bit ids
      {"99999999999999999999999|1|0|PENDING|None\n", false, ""},
      {"1|1|0||None\n", false, ""},
      {"1|1|0|PENDING|a\x01b\n", false, ""},
      {"1|1|-1|PENDING|None\n", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<SlurmQueueRow> rows;
    std::string error;
    EXPECT_EQ(readSlurmQueue(c.text, rows, error), c.ok) << error;
    if (c.ok) {
      EXPECT_EQ(show(rows), c.rows);
    }
    if (!c.ok) {
      EXPECT_NE(error.find("line"), std::string::npos);
    }
  }
}

TEST(SlurmText, EveryPrefixOfAQueueIsReadOrRefused) {
  const std::string text = "4|1|2|COMPLETED|None\n5|1|3|FAILED|NonZeroExitCode\n11|11|N/A|RUNNING|None\n";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::vector<SlurmQueueRow> rows;
    std::string error;
    const std::string cut = text.substr(0, n);  // a copy of its own: a read past it is seen
    readSlurmQueue(cut, rows, error);
  }
}

TEST(SlurmText, NodeLines) {
  struct Case {
    const char* text;
    bool ok;
    const char* nodes;
  };
  const Case kCases[] = {
      // sinfo -h -N -o '%N|%T|%c|%C|%O|%m'
      {"ztnode|idle|8|0/8/0/8|5.85|1\n", true, "ztnode idle 8 0 5.85 1;"},
      {"n1|mixed|16|4/12/0/16|0.00|64000\nn2|down*|16|0/0/16/16|N/A|64000\n", true,
       "n1 mixed 16 4 0.00 64000;n2 down* 16 0 0.00 64000;"},
      // A node in two partitions shows twice.
      {"n1|idle|4|0/4/0/4|1.5|100\nn1|idle|4|0/4/0/4|1.5|100\n", true, "n1 idle 4 0 1.50 100;"},
      {"n1|idle|4|0/4/0|1.5|100\n", false, ""},
      {"n1|idle|four|0/4/0/4|1.5|100\n", false, ""},
      {"n1|idle|4|0/4/0/4|1.5.2|100\n", false, ""},
      {"n1|idle|4|0/4/0/4|1.5|100|\n", false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<WorkNode> nodes;
    std::string error;
    EXPECT_EQ(readSlurmNodes(c.text, nodes, error), c.ok) << error;
    std::string s;
    char load[32];
    for (const WorkNode& n : nodes) {
      snprintf(load, sizeof load, "%.2f", n.load);
      s += n.name + " " + n.state + " " + std::to_string(n.cpus) + " " + std::to_string(n.cpusBusy) + " " + load +
           " " + std::to_string(n.memoryMb) + ";";
    }
    if (c.ok) {
      EXPECT_EQ(s, c.nodes);
    }
  }
}

TEST(SlurmText, JobIdAndStatusAndComments) {
  struct IdCase {
    const char* text;
    long long id;  // 0: refused
  };
  const IdCase kIds[] = {{"123\n", 123}, {"123;zt\n", 123}, {"123", 123}, {"", 0},
                         {"0\n", 0},     {"12a\n", 0},      {"1\n2\n", 0}, {"sbatch: error\n", 0}};
  for (const IdCase& c : kIds) {
    SCOPED_TRACE(c.text);
    std::int64_t id = 0;
    std::string error;
    EXPECT_EQ(readSlurmJobId(c.text, id, error), c.id != 0);
    if (c.id != 0) {
      EXPECT_EQ(id, c.id);
    }
  }
  struct StatusCase {
    const char* text;
    bool ok;
    int exit, tries;
    long long start, end;
  };
  const StatusCase kStatus[] = {
      {"0 1 1765000000 1765000002\n", true, 0, 1, 1765000000, 1765000002},
      {"7 3 1765000000 1765000009", true, 7, 3, 1765000000, 1765000009},
      {"256 1 1 2\n", false, 0, 0, 0, 0},
      {"0 1 1765000000\n", false, 0, 0, 0, 0},
      {"0 1 1765000000 1765000002 5\n", false, 0, 0, 0, 0},
      {"-1 1 1 2\n", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const StatusCase& c : kStatus) {
    SCOPED_TRACE(c.text);
    WorkStatus s;
    std::string error;
    ASSERT_EQ(readSlurmTaskStatus(c.text, s, error), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(s.exitStatus, c.exit);
    EXPECT_EQ(s.tries, c.tries);
    EXPECT_EQ(s.start, c.start);
    EXPECT_EQ(s.end, c.end);
  }
  std::vector<std::pair<std::int64_t, std::string>> rows;
  std::string error;
  ASSERT_TRUE(readSlurmComments("12|ztfarm:job3-aB:0\n13|(null)\n14|a|b\n", rows, error)) << error;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].second, "ztfarm:job3-aB:0");
  EXPECT_EQ(rows[2].first, 14);
  EXPECT_EQ(rows[2].second, "a|b");
  EXPECT_FALSE(readSlurmComments("x|y\n", rows, error));
  EXPECT_FALSE(readSlurmComments("12\n", rows, error));
}

// A task's start line, "START NODE", as the task script writes it.
TEST(SlurmText, TaskStart) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t start;
    const char* node;
  };
  const Case kCases[] = {
      {"1765843200 ztnode\n", true, 1765843200, "ztnode"},
      {"1765843200 cn-01.cluster_a", true, 1765843200, "cn-01.cluster_a"},
      {"0 n\n\n", true, 0, "n"},
      {"", false, 0, ""},
      {"1765843200\n", false, 0, ""},
      {"1765843200 \n", false, 0, ""},
      {"1765843200 two words\n", false, 0, ""},
      {"1765843200 a/b\n", false, 0, ""},
      {"-5 n\n", false, 0, ""},
      {"99999999999999999999 n\n", false, 0, ""},
      {"1765843200 n\n1765843201 m\n", false, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::int64_t start = -1;
    std::string node = "was", error;
    ASSERT_EQ(readSlurmTaskStart(c.text, start, node, error), c.ok);
    if (!c.ok) {
      EXPECT_EQ(node, "was");
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(node, c.node);
  }
}

TEST(SlurmText, States) {
  struct Case {
    const char* state;
    const char* reason;
    WorkStatus::State want;
  };
  const Case kCases[] = {
      {"PENDING", "None", WorkStatus::Waiting},       {"PENDING", "JobHeldUser", WorkStatus::Held},
      {"PENDING", "JobHeldAdmin", WorkStatus::Held},  {"PENDING", "BeginTime", WorkStatus::Waiting},
      {"RUNNING", "None", WorkStatus::Running},       {"COMPLETING", "None", WorkStatus::Running},
      {"COMPLETED", "None", WorkStatus::Complete},    {"FAILED", "NonZeroExitCode", WorkStatus::Failed},
      {"TIMEOUT", "TimeLimit", WorkStatus::Failed},   {"NODE_FAIL", "None", WorkStatus::Failed},
      {"OUT_OF_MEMORY", "None", WorkStatus::Failed},  {"CANCELLED", "None", WorkStatus::Killed},
      {"PREEMPTED", "None", WorkStatus::Killed},      {"REQUEUE_HOLD", "None", WorkStatus::Held},
      {"SOMETHING_NEW", "None", WorkStatus::Waiting},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.reason);
    EXPECT_EQ(slurmState(c.state, c.reason), c.want);
  }
}

}  // namespace
}  // namespace slurm_text_test
