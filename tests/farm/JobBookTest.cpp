// ztfarm's state machine in-process: the job book over a job table whose
// store is a fresh database in memory (the tables of the state file), and
// an executor fixture in place of the job processes.  Each row starts a job in one status, gives
// it one command and checks the status it and its items end in, the
// history line the command wrote, and the rows the store keeps of it.
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Executor.h"
#include "FarmCounters.h"
#include "FarmCommon.h"
#include "FarmListing.h"
#include "JobBook.h"
#include "JobTable.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWork.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/values/ZtTime.h"

// Apart from the other test files compiled in the same batch.
namespace job_book_test {

namespace {

// Plays the farm's job processes: an instance is a record here, never a
// process.  What the book asks of it changes these records only.
class ExecutorFixture : public Executor {
 public:
  struct Process {
    int job, sub, pid;
    bool ended = false;
    bool preempted = false;
    bool stopped = false;
  };

  explicit ExecutorFixture(JobTable& table) : m_table(table) {}
  void book(JobBook& book) { m_book = &book; }

  // A job process started for the job, as the farm starts one; its
  // instance number.
  int start(FarmJob& fj) {
    const int sub = fj.nextSub++;
    ++fj.live;
    processes.push_back({fj.id(), sub, m_nextPid++});
    m_book->startInstance(fj, sub, processes.back().pid);
    return sub;
  }
  Process* process(int job, int sub) {
    for (Process& p : processes)
      if (p.job == job && p.sub == sub) return &p;
    return nullptr;
  }

  void endInstances(FarmJob& fj, int sub) override {
    for (Process& p : processes) {
      if (p.job != fj.id() || (sub >= 0 && p.sub != sub)) continue;
      p.ended = true;
      m_book->setInstance(fj, p.sub, ZT_STATUS_KILLED);
    }
  }
  int preemptInstances(FarmJob& fj, int sub) override {
    int n = 0;
    for (Process& p : processes) {
      if (p.job != fj.id() || (sub >= 0 && p.sub != sub) || p.preempted || p.ended) continue;
      p.preempted = true;
      ++n;
    }
    return n;
  }
  bool itemStopped(const ZtWork& w) override {
    if (!w.status().suspended() || w.subid() < 0) return false;
    const Process* p = process(w.pid(), w.subid());
    return p && p->stopped;
  }
  void stopItem(const ZtWork& w) override {
    if (!w.status().running() && !itemStopped(w)) return;
    if (FarmJob* fj = m_table.find(w.pid())) endInstances(*fj, w.subid());
  }
  bool pauseInstance(int job, int sub, bool stop) override {
    Process* p = process(job, sub);
    if (!p || p->ended) return false;
    p->stopped = stop;
    return true;
  }
  bool spawn(FarmJob& fj) override {
    start(fj);
    return true;
  }
  int slots() const override { return 1; }
  int liveProcesses(int job) const override {
    int n = 0;
    for (const Process& p : processes)
      if (p.job == job && !p.ended) ++n;
    return n;
  }
  void dropProcesses(int job) override {
    for (Process& p : processes)
      if (p.job == job) p.ended = true;
  }
  const std::string& hostName() const override { return m_host; }
  FarmCounters& counters() override { return m_counters; }
  std::string outputCutShort(int, int) override { return ""; }
  void armJobLimit(const FarmJob&, bool) override {}
  void jobEnded(int) override {}
  void jobRemoved(int) override {}

  std::vector<Process> processes;

 private:
  JobTable& m_table;
  JobBook* m_book = nullptr;
  FarmCounters m_counters;
  std::string m_host = "fixture-host";
  int m_nextPid = 4000;
};

// A table over a fresh store in memory (no log folder: history lines go
// to the store alone), the book over it and the executor fixture; read
// back from the store with SQLite itself.
struct Bench {
  std::string name = "job-book-" + std::to_string(getpid()) + "-" + std::to_string(++s_stores);
  JobTable table;
  ExecutorFixture executor{table};
  JobBook book{table, executor};
  static int s_stores;

  Bench() {
    ZtTime::setAsReference();
    EXPECT_TRUE(table.store().openInMemory(name)) << table.store().error();
    table.attach(nullptr, "", "", nullptr, &executor);
    executor.book(book);
  }

  // A job of two items (a and b), entered as a submission enters it; with
  // a callback of its own when asked.
  FarmJob& submit(const std::string& dependency = "", bool callback = false) {
    ZtJob in;
    in.name(ZtString("render"));
    in.user(ZtString("ann"));
    in.label(ZtString("scene"));
    if (!dependency.empty()) in.dependency(ZtString(dependency.c_str()));
    if (callback) {
      auto cb = std::make_unique<ZtCallback>();
      cb->triggers(ZtString("complete-job-self"));
      cb->code(ZtString("1;"));
      in.callbacks().push(cb.release());
    }
    for (const char* name : {"a", "b"}) {
      auto w = std::make_unique<ZtWork>();
      w->name(ZtString(name));
      in.agenda().push(std::move(w));
    }
    JobTable::Transaction change(table);
    const int id = table.store().nextJobId();
    std::map<std::string, int> labels;
    book.admit(in, id, labels, ZtString("ann"), " from the fixture");
    EXPECT_TRUE(change.commit()) << change.error();
    return *table.find(id);
  }

  // A job process of the job takes its next item; the item's index.
  int take(FarmJob& fj) {
    const int sub = executor.start(fj);
    bool kept = false;
    const int k = book.takeItem(fj, sub, kept);
    EXPECT_TRUE(kept);
    return k;
  }

  // The item's job process reports its end with that status.
  void report(FarmJob& fj, int k, int status) {
    ZtWork r(*fj.job().agenda().get(k));
    r.status(ZtStatus(status));
    book.finishItem(fj, k, r, "");
  }

  int command(FarmJob& fj, int action, int direction = 0) {
    JobBook::Change change;
    change.by = "ann";
    change.direction = direction;
    return book.jobCommand(action, fj, change);
  }

  // The ids the loop's round would start work for, in its order.
  std::vector<int> startOrder() {
    std::vector<int> ids;
    for (const auto& e : table.startable()) ids.push_back(e.second);
    return ids;
  }
  // The round's index agrees with a walk over every job.
  void expectIndexWhole() {
    EXPECT_EQ(table.startable(), table.startableByWalk());
    EXPECT_EQ(table.withCallbacks(), table.withCallbacksByWalk());
    const std::vector<int> look = table.takeWaitersToLook();
    const std::set<int> waiting = table.waitingByWalk();
    for (int id : look) EXPECT_TRUE(waiting.count(id)) << "job " << id << " looked at, waits for nothing";
  }

  // --- the store, read with SQLite itself
  long long count(const std::string& sql, int job) {
    sqlite3_stmt* st = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(reader(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int(st, 1, job);
      if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
  }
  std::string lastHistory(int job) {
    sqlite3_stmt* st = nullptr;
    std::string line;
    if (sqlite3_prepare_v2(reader(), "SELECT line FROM history WHERE job = ? ORDER BY seq DESC LIMIT 1", -1, &st,
                           nullptr) == SQLITE_OK) {
      sqlite3_bind_int(st, 1, job);
      if (sqlite3_step(st) == SQLITE_ROW) line = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return line;
  }
  // A connection of its own to the store, read-only.
  sqlite3* reader() {
    if (!m_reader)
      sqlite3_open_v2(FarmStore::memoryUri(name).c_str(), &m_reader, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                      nullptr);
    return m_reader;
  }
  ~Bench() { sqlite3_close(m_reader); }
  sqlite3* m_reader = nullptr;
  // The status of the job, or of one of its items, as the store keeps it.
  int storedStatus(int id, int item = -1) {
    std::string bytes;
    if (item < 0) {
      if (!table.store().job(id, bytes)) return -1;
      ZtJob job;
      job.unpack(bytes.data(), static_cast<int>(bytes.size()));
      return job.status().integervalue();
    }
    int status = -1;
    table.store().eachWork(id, [&](int index, const char* b, int size) {
      if (index != item) return;
      ZtWork w;
      w.unpack(b, size);
      status = w.status().integervalue();
    });
    return status;
  }
};

int Bench::s_stores = 0;

// Where a row starts: the job of the row (and, for the dependency rows,
// the job it waits for, submitted before it).
enum class Start {
  Pending,      // submitted, nothing taken
  Running,      // item a runs in a job process
  HeldRunning,  // item a runs, then the job was held: its job process ends after the item
  Complete,     // both items ran and completed
  ItemFailed,   // item a ran and failed, b waits
  Waits,        // waits for the job before it to complete
  WaitsKilled,  // waits as Waits, and its item a was killed by request
};

// What the rows expect to be kept of the job.
constexpr int kGone = -1;

struct Row {
  const char* name;
  Start start;
  int action;       // a job or work command; ZT_COMMAND_REMOVE_JOB: the book's remove()
  int item;         // the work command's item (-1: a job command)
  bool touches;     // whether the command answers that it changed something
  int job;          // the job's status after it (kGone: removed)
  int a, b;         // its items'
  const char* line; // what the last history line of the job holds
  long long workRows, heldRows, waitsRows;
  bool processEnded;  // the job process of a running item ended
};

const Row kRows[] = {
    // name, start, action, item, touches, job, a, b, history, work/held/waits rows, process ended
    {"kill a pending job", Start::Pending, ZT_COMMAND_KILL_JOB, -1, true, ZT_STATUS_KILLED, ZT_STATUS_KILLED,
     ZT_STATUS_KILLED, "killed", 2, 0, 0, false},
    {"kill a running job", Start::Running, ZT_COMMAND_KILL_JOB, -1, true, ZT_STATUS_KILLED, ZT_STATUS_KILLED,
     ZT_STATUS_KILLED, "killed", 2, 0, 0, true},
    {"kill a held job whose item still runs", Start::HeldRunning, ZT_COMMAND_KILL_JOB, -1, true, ZT_STATUS_KILLED,
     ZT_STATUS_KILLED, ZT_STATUS_KILLED, "killed", 2, 0, 0, true},
    {"kill a complete job", Start::Complete, ZT_COMMAND_KILL_JOB, -1, false, ZT_STATUS_COMPLETE, ZT_STATUS_COMPLETE,
     ZT_STATUS_COMPLETE, "complete", 2, 0, 0, false},
    {"fail a running job", Start::Running, ZT_COMMAND_FAIL_JOB, -1, true, ZT_STATUS_FAILED, ZT_STATUS_FAILED,
     ZT_STATUS_FAILED, "failed", 2, 0, 0, true},
    {"hold a pending job", Start::Pending, ZT_COMMAND_BLOCK_JOB, -1, true, ZT_STATUS_BLOCKED, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, "blocked", 2, 1, 0, false},
    {"release a held job", Start::HeldRunning, ZT_COMMAND_UNBLOCK_JOB, -1, true, ZT_STATUS_RUNNING,
     ZT_STATUS_RUNNING, ZT_STATUS_PENDING, "unblocked", 2, 0, 0, false},
    {"release a job that waits", Start::Waits, ZT_COMMAND_UNBLOCK_JOB, -1, true, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "unblocked", 2, 0, 0, false},
    {"suspend a running job", Start::Running, ZT_COMMAND_SUSPEND_JOB, -1, true, ZT_STATUS_SUSPENDED,
     ZT_STATUS_RUNNING, ZT_STATUS_PENDING, "suspended", 2, 0, 0, false},
    {"retry a complete job", Start::Complete, ZT_COMMAND_RETRY_JOB, -1, false, ZT_STATUS_COMPLETE,
     ZT_STATUS_COMPLETE, ZT_STATUS_COMPLETE, "complete", 2, 0, 0, false},
    {"retry the job of a failed item", Start::ItemFailed, ZT_COMMAND_RETRY_JOB, -1, true, ZT_STATUS_RUNNING,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "retried", 2, 0, 0, false},
    {"requeue a running job", Start::Running, ZT_COMMAND_REQUEUE_JOB, -1, true, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "requeued", 2, 0, 0, true},
    {"requeue a job that waits", Start::WaitsKilled, ZT_COMMAND_REQUEUE_JOB, -1, true, ZT_STATUS_BLOCKED,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "requeued", 2, 0, 1, false},
    {"reset a job of a failed item", Start::ItemFailed, ZT_COMMAND_RESET_JOB, -1, true, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "reset", 2, 0, 0, true},
    {"retire a running job", Start::Running, ZT_COMMAND_RETIRE_JOB, -1, true, ZT_STATUS_RUNNING, ZT_STATUS_RUNNING,
     ZT_STATUS_KILLED, "retired", 2, 0, 0, false},
    {"remove a pending job", Start::Pending, ZT_COMMAND_REMOVE_JOB, -1, true, kGone, kGone, kGone, "killed", 0, 0,
     0, false},
    {"remove a running held job", Start::HeldRunning, ZT_COMMAND_REMOVE_JOB, -1, true, kGone, kGone, kGone,
     "killed", 0, 0, 0, true},
    {"remove a job that waits", Start::Waits, ZT_COMMAND_REMOVE_JOB, -1, true, kGone, kGone, kGone, "killed", 0, 0,
     0, false},
    {"retry a complete item", Start::Complete, ZT_COMMAND_RETRY_WORK, 0, false, ZT_STATUS_COMPLETE,
     ZT_STATUS_COMPLETE, ZT_STATUS_COMPLETE, "complete", 2, 0, 0, false},
    {"retry a failed item", Start::ItemFailed, ZT_COMMAND_RETRY_WORK, 0, true, ZT_STATUS_RUNNING, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, "retried", 2, 0, 0, false},
    {"kill a running item", Start::Running, ZT_COMMAND_KILL_WORK, 0, true, ZT_STATUS_RUNNING, ZT_STATUS_KILLED,
     ZT_STATUS_PENDING, "killed", 2, 0, 0, true},
    {"kill a complete item", Start::Complete, ZT_COMMAND_KILL_WORK, 0, false, ZT_STATUS_COMPLETE,
     ZT_STATUS_COMPLETE, ZT_STATUS_COMPLETE, "complete", 2, 0, 0, false},
    {"complete a waiting item", Start::Pending, ZT_COMMAND_COMPLETE_WORK, 1, true, ZT_STATUS_PENDING,
     ZT_STATUS_PENDING, ZT_STATUS_COMPLETE, "complete", 2, 0, 0, false},
    {"requeue a running item", Start::Running, ZT_COMMAND_REQUEUE_WORK, 0, true, ZT_STATUS_RUNNING,
     ZT_STATUS_PENDING, ZT_STATUS_PENDING, "pending", 2, 0, 0, true},
    {"suspend a running item", Start::Running, ZT_COMMAND_SUSPEND_WORK, 0, true, ZT_STATUS_RUNNING,
     ZT_STATUS_SUSPENDED, ZT_STATUS_PENDING, "suspended", 2, 0, 0, false},
    {"hold a waiting item", Start::Pending, ZT_COMMAND_BLOCK_WORK, 1, true, ZT_STATUS_PENDING, ZT_STATUS_PENDING,
     ZT_STATUS_BLOCKED, "blocked", 2, 0, 0, false},
};

class JobBookTable : public ::testing::TestWithParam<Row> {};

TEST_P(JobBookTable, CommandOnStatus) {
  const Row& row = GetParam();
  Bench bench;
  FarmJob* before = nullptr;
  if (row.start == Start::Waits || row.start == Start::WaitsKilled) before = &bench.submit();
  FarmJob& fj = bench.submit(before ? "done-job-" + std::to_string(before->id()) : "");
  const int id = fj.id();
  switch (row.start) {
    case Start::Pending:
      break;
    case Start::Running:
      ASSERT_EQ(bench.take(fj), 0);
      break;
    case Start::HeldRunning:
      ASSERT_EQ(bench.take(fj), 0);
      ASSERT_EQ(bench.command(fj, ZT_COMMAND_BLOCK_JOB), id);
      ASSERT_EQ(fj.status().integervalue(), ZT_STATUS_BLOCKED);
      ASSERT_TRUE(bench.executor.processes.at(0).preempted);
      break;
    case Start::Complete:
      for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(bench.take(fj), k);
        bench.report(fj, k, ZT_STATUS_COMPLETE);
      }
      ASSERT_EQ(fj.status().integervalue(), ZT_STATUS_COMPLETE);
      break;
    case Start::ItemFailed:
      ASSERT_EQ(bench.take(fj), 0);
      bench.report(fj, 0, ZT_STATUS_FAILED);
      ASSERT_EQ(fj.job().agenda().get(0)->status().integervalue(), ZT_STATUS_FAILED);
      break;
    case Start::Waits:
      ASSERT_EQ(fj.status().integervalue(), ZT_STATUS_BLOCKED);
      break;
    case Start::WaitsKilled:
      ASSERT_EQ(fj.status().integervalue(), ZT_STATUS_BLOCKED);
      ASSERT_TRUE(bench.book.workCommand(ZT_COMMAND_KILL_WORK, fj, 0));
      ASSERT_EQ(fj.job().agenda().get(0)->status().integervalue(), ZT_STATUS_KILLED);
      break;
  }

  bool touched = false;
  if (row.action == ZT_COMMAND_REMOVE_JOB)
    touched = bench.book.remove(id) > 0;
  else if (row.item >= 0)
    touched = bench.book.workCommand(row.action, fj, row.item);
  else
    touched = bench.command(fj, row.action) != 0;
  EXPECT_EQ(touched, row.touches);

  const FarmJob* after = bench.table.find(id);
  if (row.job == kGone) {
    EXPECT_EQ(after, nullptr);
    EXPECT_EQ(bench.table.labelled("scene", "ann"), before ? before->id() : 0);
    EXPECT_EQ(bench.count("SELECT count(*) FROM jobs WHERE id = ?", id), 0);
  } else {
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->status().integervalue(), row.job) << after->status().value().str();
    EXPECT_EQ(after->view().agenda().get(0)->status().integervalue(), row.a);
    EXPECT_EQ(after->view().agenda().get(1)->status().integervalue(), row.b);
    // What memory holds is what the store keeps.
    EXPECT_EQ(bench.storedStatus(id), row.job);
    EXPECT_EQ(bench.storedStatus(id, 0), row.a);
    EXPECT_EQ(bench.storedStatus(id, 1), row.b);
    EXPECT_EQ(after->held, row.heldRows > 0);
    EXPECT_EQ(after->waits != nullptr, row.waitsRows > 0);
  }
  EXPECT_EQ(bench.count("SELECT count(*) FROM work WHERE job = ?", id), row.workRows);
  EXPECT_EQ(bench.count("SELECT count(*) FROM held WHERE job = ?", id), row.heldRows);
  EXPECT_EQ(bench.count("SELECT count(*) FROM waits WHERE job = ? AND ids != ''", id), row.waitsRows);
  EXPECT_NE(bench.lastHistory(id).find(row.line), std::string::npos) << bench.lastHistory(id);
  if (!bench.executor.processes.empty()) {
    EXPECT_EQ(bench.executor.processes.at(0).ended, row.processEnded);
  }
  // Nothing is left open: the next change begins afresh.
  EXPECT_FALSE(bench.table.changing());
  bench.expectIndexWhole();
}

INSTANTIATE_TEST_SUITE_P(Rows, JobBookTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// A change the store does not keep leaves memory as it was: the job, its
// items and the label index read back from the store.
TEST(JobBookUndo, AChangeNotCommittedIsReadBack) {
  Bench bench;
  FarmJob& fj = bench.submit();
  const int id = fj.id();
  {
    JobTable::Transaction change(bench.table);
    JobBook::Change c;
    bench.book.jobCommand(ZT_COMMAND_KILL_JOB, fj, c);
    EXPECT_EQ(bench.table.find(id)->status().integervalue(), ZT_STATUS_KILLED);
    // Left without commit(): undone.
  }
  ASSERT_NE(bench.table.find(id), nullptr);
  EXPECT_EQ(bench.table.find(id)->status().integervalue(), ZT_STATUS_PENDING);
  EXPECT_EQ(bench.table.find(id)->view().agenda().get(0)->status().integervalue(), ZT_STATUS_PENDING);
  EXPECT_EQ(bench.storedStatus(id), ZT_STATUS_PENDING);
  {
    // A job entered by a change that is undone is gone again, label and all.
    JobTable::Transaction change(bench.table);
    FarmJob& second = bench.submit();
    EXPECT_EQ(bench.table.labelled("scene", "ann"), second.id());
  }
  EXPECT_EQ(bench.table.size(), 1u);
  EXPECT_EQ(bench.table.labelled("scene", "ann"), id);
  // The round's index forgets the job that is gone, and starts the one
  // read back.
  EXPECT_EQ(bench.startOrder(), std::vector<int>{id});
  bench.expectIndexWhole();
}

// A round looks at what changed, never at every job: of many jobs that
// wait, only those whose dependency names a job that changed are looked
// at again, and each of them once.
TEST(JobBookRound, LooksAtTheWaitersOfWhatChanged) {
  Bench bench;
  FarmJob& first = bench.submit();
  FarmJob& second = bench.submit();
  const int a = first.id(), b = second.id();
  std::set<int> onA, onB;
  for (int i = 0; i < 100; ++i) {
    const bool forA = i % 2 == 0;
    FarmJob& w = bench.submit("done-job-" + std::to_string(forA ? a : b) + (i % 3 == 0 ? " or done-job-999" : ""));
    (forA ? onA : onB).insert(w.id());
  }
  // Each newly entered waiter is looked at once, then none while nothing changes.
  std::vector<int> look = bench.table.takeWaitersToLook();
  EXPECT_EQ(look.size(), onA.size() + onB.size());
  EXPECT_TRUE(bench.table.takeWaitersToLook().empty());
  EXPECT_EQ(bench.startOrder(), (std::vector<int>{a, b}));

  // The first job's items run and complete: its waiters, and only they.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(bench.take(first), k);
    bench.report(first, k, ZT_STATUS_COMPLETE);
  }
  ASSERT_EQ(first.status().integervalue(), ZT_STATUS_COMPLETE);
  look = bench.table.takeWaitersToLook();
  EXPECT_EQ(std::set<int>(look.begin(), look.end()), onA);
  for (int id : look) {
    FarmJob& w = *bench.table.find(id);
    ASSERT_TRUE(bench.book.dependencyMet(*w.waits));
    bench.book.dependencyMet(w);
  }
  // Now they may start, after the second job (in the order of submission).
  std::vector<int> order = bench.startOrder();
  ASSERT_EQ(order.size(), 1 + onA.size());
  EXPECT_EQ(order.front(), b);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  bench.expectIndexWhole();

  // A job bumped to the top starts first; held, it starts no more.
  FarmJob& last = *bench.table.find(*onA.rbegin());
  ASSERT_EQ(bench.command(last, ZT_COMMAND_BUMP_JOB, 1), last.id());
  EXPECT_EQ(bench.startOrder().front(), last.id());
  ASSERT_EQ(bench.command(last, ZT_COMMAND_BLOCK_JOB), last.id());
  order = bench.startOrder();
  EXPECT_EQ(std::count(order.begin(), order.end(), last.id()), 0);
  EXPECT_EQ(order.front(), b);
  bench.expectIndexWhole();

  // The second job removed: its waiters look again (their dependency is
  // never met now), those of the first do not.
  EXPECT_GT(bench.book.remove(b), 0);
  look = bench.table.takeWaitersToLook();
  EXPECT_EQ(std::set<int>(look.begin(), look.end()), onB);
  for (int id : look)
    EXPECT_TRUE(JobBook::neverMet(bench.book.waitReason(*bench.table.find(id)->waits))) << id;
  bench.expectIndexWhole();

  // A job with callbacks of its own is among those the round arms until
  // it is removed, and no longer.
  const int called = bench.submit("", true).id();
  EXPECT_EQ(bench.table.withCallbacks().count(called), 1u);
  bench.expectIndexWhole();
  EXPECT_GT(bench.book.remove(called), 0);
  EXPECT_EQ(bench.table.withCallbacks().count(called), 0u);
  bench.expectIndexWhole();
}

}  // namespace

}  // namespace job_book_test
