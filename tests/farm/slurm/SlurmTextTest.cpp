// The readers of squeue, sinfo, sbatch and scontrol output and of the task
// status line, against texts written out as the commands print them.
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
  // why: what an item that ended so says of Slurm's reason.
  struct Case {
    const char* state;
    const char* reason;
    WorkStatus::State want;
    const char* why;
  };
  const Case kCases[] = {
      {"PENDING", "None", WorkStatus::Waiting, ""},
      {"PENDING", "JobHeldUser", WorkStatus::Held, ""},
      {"PENDING", "JobHeldAdmin", WorkStatus::Held, ""},
      {"PENDING", "BeginTime", WorkStatus::Waiting, ""},
      {"RUNNING", "None", WorkStatus::Running, ""},
      {"COMPLETING", "None", WorkStatus::Running, ""},
      {"COMPLETED", "None", WorkStatus::Complete, ""},
      {"FAILED", "NonZeroExitCode", WorkStatus::Failed, "FAILED (NonZeroExitCode)"},
      {"TIMEOUT", "TimeLimit", WorkStatus::Failed, "TIMEOUT (TimeLimit)"},
      {"NODE_FAIL", "None", WorkStatus::Failed, "NODE_FAIL"},
      {"NODE_FAIL", "", WorkStatus::Failed, "NODE_FAIL"},
      {"OUT_OF_MEMORY", "None", WorkStatus::Failed, "OUT_OF_MEMORY"},
      {"CANCELLED", "None", WorkStatus::Killed, "CANCELLED"},
      {"PREEMPTED", "None", WorkStatus::Killed, "PREEMPTED"},
      {"REQUEUE_HOLD", "None", WorkStatus::Held, ""},
      {"SOMETHING_NEW", "None", WorkStatus::Waiting, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.state) + " " + c.reason);
    EXPECT_EQ(slurmState(c.state, c.reason), c.want);
    EXPECT_EQ(slurmEndReason(c.state, c.reason), c.why);
  }
}

// The item state a row stands for, as one word.
const char* stateWord(WorkStatus::State s) {
  switch (s) {
    case WorkStatus::Waiting: return "waiting";
    case WorkStatus::Held: return "held";
    case WorkStatus::Running: return "running";
    case WorkStatus::Complete: return "complete";
    case WorkStatus::Failed: return "failed";
    case WorkStatus::Killed: return "killed";
    case WorkStatus::Lost: break;
  }
  return "lost";
}

// What Slurm 22.05 (Debian 12) and Slurm 24.11 (Debian 13) print for the
// commands the runner gives, copied from single-node runs of each: the same
// forms, only the job ids and the order of the rows differ.
TEST(SlurmText, QueueTextsOfBothVersions) {
  struct Case {
    const char* version;
    const char* text;
    const char* rows;  // task's job/array job/task index state, ';' after each
  };
  const Case kCases[] = {
      // sbatch --array=0-5%4, two tasks ended, two running, two waiting for a slot.
      {"22.05",
       "15|13|1|COMPLETED|None\n14|13|0|COMPLETED|None\n13|13|4|PENDING|JobArrayTaskLimit\n"
       "13|13|5|PENDING|JobArrayTaskLimit\n17|13|3|RUNNING|None\n16|13|2|RUNNING|None\n",
       "15/13/1 complete;14/13/0 complete;13/13/4 waiting;13/13/5 waiting;17/13/3 running;16/13/2 running;"},
      {"24.11",
       "23|21|1|COMPLETED|None\n22|21|0|COMPLETED|None\n21|21|4|PENDING|JobArrayTaskLimit\n"
       "21|21|5|PENDING|JobArrayTaskLimit\n25|21|3|RUNNING|None\n24|21|2|RUNNING|None\n",
       "23/21/1 complete;22/21/0 complete;21/21/4 waiting;21/21/5 waiting;25/21/3 running;24/21/2 running;"},
      // The ended tasks requeued (scontrol requeue, then StartTime=now).
      {"22.05",
       "14|13|0|PENDING|None\n15|13|1|PENDING|None\n13|13|4|PENDING|Dependency\n13|13|5|PENDING|Dependency\n"
       "16|13|2|RUNNING|None\n17|13|3|RUNNING|None\n",
       "14/13/0 waiting;15/13/1 waiting;13/13/4 waiting;13/13/5 waiting;16/13/2 running;17/13/3 running;"},
      {"24.11",
       "22|21|0|PENDING|None\n23|21|1|PENDING|None\n21|21|5|RUNNING|None\n26|21|4|RUNNING|None\n"
       "25|21|3|RUNNING|None\n24|21|2|RUNNING|None\n",
       "22/21/0 waiting;23/21/1 waiting;21/21/5 running;26/21/4 running;25/21/3 running;24/21/2 running;"},
      // Then scancel: the running tasks are completing for a moment.
      {"22.05",
       "15|13|1|CANCELLED|None\n14|13|0|CANCELLED|None\n13|13|4|CANCELLED|Dependency\n"
       "13|13|5|CANCELLED|Dependency\n16|13|2|COMPLETING|None\n17|13|3|COMPLETING|None\n",
       "15/13/1 killed;14/13/0 killed;13/13/4 killed;13/13/5 killed;16/13/2 running;17/13/3 running;"},
      {"24.11",
       "23|21|1|CANCELLED|None\n22|21|0|CANCELLED|None\n21|21|5|COMPLETING|None\n26|21|4|COMPLETING|None\n"
       "25|21|3|COMPLETING|None\n24|21|2|COMPLETING|None\n",
       "23/21/1 killed;22/21/0 killed;21/21/5 running;26/21/4 running;25/21/3 running;24/21/2 running;"},
      // An array that failed (exit 3), one not an array, one held.
      {"22.05",
       "1|1|N/A|COMPLETED|None\n6|2|0|FAILED|NonZeroExitCode\n7|2|1|FAILED|NonZeroExitCode\n"
       "4|4|0|PENDING|Dependency\n4|4|1|PENDING|Dependency\n8|2|2|RUNNING|None\n2|2|3|RUNNING|None\n",
       "1/1/-1 complete;6/2/0 failed;7/2/1 failed;4/4/0 waiting;4/4/1 waiting;8/2/2 running;2/2/3 running;"},
      {"24.11",
       "1|1|N/A|COMPLETED|None\n5|2|0|FAILED|NonZeroExitCode\n6|2|1|FAILED|NonZeroExitCode\n"
       "4|4|0|PENDING|Dependency\n4|4|1|PENDING|Dependency\n2|2|3|RUNNING|None\n7|2|2|RUNNING|None\n",
       "1/1/-1 complete;5/2/0 failed;6/2/1 failed;4/4/0 waiting;4/4/1 waiting;2/2/3 running;7/2/2 running;"},
      {"22.05", "2|2|0|PENDING|JobHeldUser\n2|2|1|PENDING|JobHeldUser\n", "2/2/0 held;2/2/1 held;"},
      {"24.11", "68|68|0|PENDING|JobHeldUser\n68|68|1|PENDING|JobHeldUser\n", "68/68/0 held;68/68/1 held;"},
      // scontrol hold by root holds as the administrator.
      {"22.05", "22|22|N/A|PENDING|JobHeldAdmin\n", "22/22/-1 held;"},
      {"24.11", "31|31|N/A|PENDING|JobHeldAdmin\n", "31/31/-1 held;"},
      // A dependency that cannot be met any more (--kill-on-invalid-dep=no).
      {"22.05", "12|12|N/A|PENDING|DependencyNeverSatisfied\n", "12/12/-1 waiting;"},
      {"24.11", "70|70|0|PENDING|DependencyNeverSatisfied\n70|70|1|PENDING|DependencyNeverSatisfied\n",
       "70/70/0 waiting;70/70/1 waiting;"},
      // The only node drained: the reason is a sentence.
      {"22.05",
       "22|22|N/A|PENDING|Nodes required for job are DOWN, DRAINED or reserved for jobs in higher priority "
       "partitions\n",
       "22/22/-1 waiting;"},
      {"24.11",
       "31|31|N/A|PENDING|Nodes required for job are DOWN, DRAINED or reserved for jobs in higher priority "
       "partitions\n",
       "31/31/-1 waiting;"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.text);
    std::vector<SlurmQueueRow> rows;
    std::string error;
    ASSERT_TRUE(readSlurmQueue(c.text, rows, error)) << error;
    std::string got;
    for (const SlurmQueueRow& r : rows)
      got += std::to_string(r.job) + "/" + std::to_string(r.arrayJob) + "/" + std::to_string(r.task) + " " +
             stateWord(slurmState(r.state, r.reason)) + ";";
    EXPECT_EQ(got, c.rows);
  }
}

TEST(SlurmText, NodeJobIdAndCommentTextsOfBothVersions) {
  // sinfo -h -N -o '%N|%T|%c|%C|%O|%m' on the node: idle, running four
  // tasks, draining, drained; the same in both.
  struct NodeCase {
    const char* version;
    const char* text;
    const char* node;
  };
  const NodeCase kNodes[] = {
      {"22.05", "ztnode|idle|16|0/16/0/16|12.38|1\n", "ztnode idle 16 0 12.38 1"},
      {"24.11", "ztnode|idle|16|0/16/0/16|12.90|1\n", "ztnode idle 16 0 12.90 1"},
      {"22.05", "ztnode|mixed|16|4/12/0/16|11.93|1\n", "ztnode mixed 16 4 11.93 1"},
      {"24.11", "ztnode|mixed|16|4/12/0/16|11.97|1\n", "ztnode mixed 16 4 11.97 1"},
      {"22.05", "ztnode|draining|16|4/0/12/16|11.93|1\n", "ztnode draining 16 4 11.93 1"},
      {"24.11", "ztnode|draining|16|4/0/12/16|11.97|1\n", "ztnode draining 16 4 11.97 1"},
      {"22.05", "ztnode|drained|16|0/0/16/16|11.93|1\n", "ztnode drained 16 0 11.93 1"},
      {"24.11", "ztnode|drained|16|0/0/16/16|11.97|1\n", "ztnode drained 16 0 11.97 1"},
  };
  for (const NodeCase& c : kNodes) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.text);
    std::vector<WorkNode> nodes;
    std::string error;
    ASSERT_TRUE(readSlurmNodes(c.text, nodes, error)) << error;
    ASSERT_EQ(nodes.size(), 1u);
    char load[32];
    snprintf(load, sizeof load, "%.2f", nodes[0].load);
    EXPECT_EQ(nodes[0].name + " " + nodes[0].state + " " + std::to_string(nodes[0].cpus) + " " +
                  std::to_string(nodes[0].cpusBusy) + " " + load + " " + std::to_string(nodes[0].memoryMb),
              c.node);
  }
  // sbatch --parsable: the id alone on its line in both.  A refusal prints
  // nothing there (its words go to standard error): no id.
  struct IdCase {
    const char* version;
    const char* text;
    long long id;  // 0: refused
  };
  const IdCase kIds[] = {{"22.05", "2\n", 2}, {"24.11", "68\n", 68}, {"22.05", "", 0}, {"24.11", "", 0}};
  for (const IdCase& c : kIds) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.text);
    std::int64_t id = 0;
    std::string error;
    EXPECT_EQ(readSlurmJobId(c.text, id, error), c.id != 0);
    if (c.id != 0) {
      EXPECT_EQ(id, c.id);
    }
  }
  // squeue -h -t all --me -o '%F|%k': one line per task, "(null)" for no
  // comment, a comment with '|' whole.
  struct CommentCase {
    const char* version;
    const char* text;
    const char* rows;
  };
  const CommentCase kComments[] = {
      {"22.05", "1|(null)\n3|(null)\n3|(null)\n4|a|b\n2|ztfarm:x:0\n",
       "1 (null);3 (null);3 (null);4 a|b;2 ztfarm:x:0;"},
      {"24.11", "1|(null)\n4|a|b\n2|ztfarm:x:0\n", "1 (null);4 a|b;2 ztfarm:x:0;"},
      // ztfarm's own arrays.
      {"24.11", "57|ztfarm:job1-dxDQRG:0\n57|ztfarm:job1-dxDQRG:0\n29|ztfarm:job4-uwYVIH:0\n",
       "57 ztfarm:job1-dxDQRG:0;57 ztfarm:job1-dxDQRG:0;29 ztfarm:job4-uwYVIH:0;"},
  };
  for (const CommentCase& c : kComments) {
    SCOPED_TRACE(std::string(c.version) + ": " + c.text);
    std::vector<std::pair<std::int64_t, std::string>> rows;
    std::string error;
    ASSERT_TRUE(readSlurmComments(c.text, rows, error)) << error;
    std::string got;
    for (const auto& r : rows) got += std::to_string(r.first) + " " + r.second + ";";
    EXPECT_EQ(got, c.rows);
  }
}

// What scontrol, scancel and squeue print (standard error and output
// together, exit status 1) when some of the tasks named have ended or are
// unknown: only those answers leave the command a success.
TEST(SlurmText, EndedOrUnknownAnswersOfBothVersions) {
  struct Case {
    const char* version;
    const char* command;
    const char* text;
    bool ended;
  };
  const Case kCases[] = {
      // scontrol hold|release ID (an array, two tasks ended): a line per range.
      {"22.05", "hold", "13_0-1: Job has already finished\n13_2-5: No error\n", true},
      {"24.11", "hold", "21_0-1: Job has already finished\n21_2-5: No error\n", true},
      // scontrol update JobId=ID Nice=N: 24.11 leaves out the "No error" line.
      {"22.05", "update", "13_0-1: Job has already finished\n13_2-5: No error\n", true},
      {"24.11", "update", "21_0-1: Job has already finished\n", true},
      // The same over a list of tasks (ID_0,ID_1,...): a line per task.
      {"both", "hold", "2_0: Job has already finished\n2_1: Job has already finished\n", true},
      // Every task ended.
      {"22.05", "release", "13_0-5: Job has already finished\n", true},
      {"24.11", "release", "21_0-5: Job has already finished\n", true},
      // scontrol update StartTime=now or Dependency= over ended and running tasks.
      {"22.05", "update", "23_0: Job has already finished\n23_1-2: Job is no longer pending execution\n", true},
      {"24.11", "update", "32_0: Job has already finished\n32_1-2: Job is no longer pending execution\n", true},
      {"both", "hold", "23_5: Invalid job id specified\n", true},
      {"both", "release", "Job has already finished for job 1\nInvalid job id specified for job 999999\n"
       "slurm_suspend error: Invalid job id specified\n", true},
      {"both", "squeue -j", "slurm_load_jobs error: Invalid job id specified\n", true},
      {"both", "scancel --signal", "scancel: error: Kill job error on job id 23_0: Invalid job id specified\n", true},
      // Failures of their own.
      {"both", "squeue", "slurm_load_jobs error: Unable to contact slurm controller (connect failure)\n", false},
      {"24.11", "sbatch", "sbatch: error: Batch job submission failed: Job dependency problem\n", false},
      {"both", "sbatch", "sbatch: error: invalid partition specified: nosuch\n"
       "sbatch: error: Batch job submission failed: Invalid partition name specified\n", false},
      {"both", "hold", "13_0-1: Job has already finished\nAccess/permission denied\n", false},
      {"both", "hold", "", false},
      {"both", "hold", "\n\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.command + ": " + c.text);
    const std::string text = c.text;  // a copy of its own: a read past it is seen
    EXPECT_EQ(slurmOnlyEndedOrUnknown(text), c.ended);
  }
}

}  // namespace
}  // namespace slurm_text_test
