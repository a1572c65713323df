// The jobs' passwords sealed in ztfarm's state, as ztfarm starts: a state
// file written by an older ztfarm, which kept them in the clear (made here
// by hand, row by row, as that version wrote it: the job's packed record
// with its password, its items, the job counter; a log beside it that was
// never checkpointed; a good copy), and a key that is missing or damaged.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/ZtApi.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtWork.h"
#include "support/FarmFixture.h"
#include "support/FarmJobs.h"
#include "utils/net/ZtPeerAccount.h"

// Apart from the other test files compiled in the same batch.
namespace farm_sealed_state_test {

namespace {

const char kOldPassword[] = "pw-old-clear-5521";

// Runs sql on h with one blob bound as ?1 (none when bytes is null).
bool put(sqlite3* h, const std::string& sql, const char* bytes = nullptr, int size = 0) {
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
  if (ok && bytes) ok = sqlite3_bind_blob(st, 1, bytes, size, SQLITE_TRANSIENT) == SQLITE_OK;
  ok = ok && sqlite3_step(st) == SQLITE_DONE;
  sqlite3_finalize(st);
  return ok;
}

// The rows of the older version: job 1 of user, its password in the clear,
// and its two items.
bool writeOldRows(sqlite3* h, const std::string& user) {
  ZtJob job;
  job.id(1);
  job.name(ZtString("old-job"));
  job.user(ZtString(user));
  job.prototype(ZtString("cmdline"));
  job.password(ZtString(kOldPassword));
  ZtPackage package;
  package.set(ZtString("cmdline"), ZtString("true"));
  job.package(package);
  if (!job.pack()) return false;
  if (!put(h, "INSERT OR REPLACE INTO jobs(id, record) VALUES(1, ?1)", job.packContents(), job.packSize()))
    return false;
  for (int i = 1; i <= 2; ++i) {
    ZtWork w;
    w.name(ZtString(i));
    if (!w.pack() || !put(h, "INSERT OR REPLACE INTO work(job, idx, record) VALUES(1, " + std::to_string(i - 1) + ", ?1)",
                          w.packContents(), w.packSize()))
      return false;
  }
  return put(h, "INSERT OR REPLACE INTO meta(key, value) VALUES('next_job', 2)");
}

// The files of the older version's state in data: ztfarm.db (the job
// written twice, so that the first row's bytes lie in its free space), its
// good copy, and a log holding the job again, as a process killed before
// its checkpoint leaves it.
std::string writeOldState(const std::string& data, const std::string& user) {
  mkdir(data.c_str(), 0700);
  const std::string db = data + "/ztfarm.db";
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return "cannot make " + db;
  auto exec = [&](const char* sql) { return sqlite3_exec(h, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
  bool ok = exec("PRAGMA journal_mode=WAL") && put(h, "CREATE TABLE meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL)") &&
       put(h, "CREATE TABLE jobs(id INTEGER PRIMARY KEY, record BLOB NOT NULL)") &&
       put(h, "CREATE TABLE work(job INTEGER NOT NULL, idx INTEGER NOT NULL, record BLOB NOT NULL,"
              " PRIMARY KEY(job, idx))") &&
       writeOldRows(h, user) && writeOldRows(h, user) && exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // The good copy, as the older version kept it: the file as it stands.
  sqlite3* copy = nullptr;
  if (ok && sqlite3_open_v2((db + ".good").c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(copy, "main", h, "main");
    ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
    sqlite3_backup_finish(b);
  } else {
    ok = false;
  }
  sqlite3_close(copy);
  // Written once more into the log, which closing must not fold in.
  int off = 0;
  ok = ok && sqlite3_db_config(h, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, &off) == SQLITE_OK && off == 1 &&
       writeOldRows(h, user);
  sqlite3_close(h);
  if (!ok) return "cannot write the older state in " + db;
  struct stat st {};
  if (stat((db + "-wal").c_str(), &st) != 0 || st.st_size == 0) return "the older state has no log beside it";
  return "";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The state's files in data whose bytes hold text anywhere (as strings -a
// would find it, and in any part of the file), one name a line.
std::string filesHolding(const std::string& data, const std::string& text) {
  std::string found;
  for (const char* name : {"ztfarm.db", "ztfarm.db-wal", "ztfarm.db-shm", "ztfarm.db.good", "ztfarm.db.good.new"}) {
    const std::string path = data + "/" + name;
    if (readFile(path).find(text) != std::string::npos) found += path + "\n";
  }
  return found;
}

}  // namespace

class FarmSealedState : public FarmFixture {
 protected:
  // What the farm's log gained since from.
  std::string logSince(size_t from) {
    const std::string all = farm->log();
    return from < all.size() ? all.substr(from) : std::string();
  }
};

TEST_F(FarmSealedState, PasswordsKeptInTheClearAreSealedOnceAtStart) {
  const std::string data = folder / "data";
  const std::string me = ZtPeerAccount::accountName(geteuid());
  ASSERT_FALSE(me.empty());
  ASSERT_EQ(writeOldState(data, me), "");
  // The fixture is sound: the older state holds the password in every file.
  const std::string before = filesHolding(data, kOldPassword);
  ASSERT_NE(before.find("/ztfarm.db\n"), std::string::npos) << before;
  ASSERT_NE(before.find("/ztfarm.db-wal\n"), std::string::npos) << before;
  ASSERT_NE(before.find("/ztfarm.db.good\n"), std::string::npos) << before;

  ASSERT_TRUE(startFarm(1));
  auto job = farm_jobs::jobInfo(1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->password().str(), kOldPassword) << "the password was lost";
  EXPECT_EQ(filesHolding(data, kOldPassword), "") << "while ztfarm runs";
  EXPECT_NE(farm->log().find("sealed the passwords of 1 job"), std::string::npos) << farm->log();
  // New work on the job (its items run) writes nothing clear either.
  EXPECT_TRUE(farm_jobs::waitUntil(
      [] {
        auto j = farm_jobs::jobInfo(1);
        return j && j->status().done();
      },
      60000, 50));
  farm->stop();
  EXPECT_EQ(filesHolding(data, kOldPassword), "") << "after ztfarm stopped";

  // Once: a second start finds nothing to seal and still reads it back.
  ASSERT_TRUE(startFarm(1));
  job = farm_jobs::jobInfo(1);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->password().str(), kOldPassword);
  farm->stop();
  EXPECT_EQ(farm->log().find("sealed the passwords of 1 job"), farm->log().rfind("sealed the passwords of 1 job"))
      << "sealed twice:\n" << farm->log();
}

// The key gone, damaged or another, with sealed passwords in the state:
// ztfarm does not start (saying what to do), leaves no key of its own making
// that a later start would trust, and changes nothing; with the key back,
// the passwords are there.  Told --forget-passwords, it starts and the
// jobs keep no password, once for all.
TEST_F(FarmSealedState, AKeyThatOpensNoSealedPasswordStopsTheStart) {
  const std::string data = folder / "data", key = data + "/ztfarm.key";
  ASSERT_TRUE(startFarm(1));
  ZtJob* job = farm_jobs::cmdlineJob("sealed", "true", 1);
  job->password(ZtString("pw-sealed-8812"));
  const int id = farm_jobs::submitOne(job);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(farm_jobs::waitUntil(
      [id] {
        auto j = farm_jobs::jobInfo(id);
        return j && j->status().done();
      },
      60000, 50));
  farm->stop();
  const std::string original = readFile(key);
  ASSERT_EQ(original.size(), 32u);

  struct Case {
    const char* name;
    std::string bytes;  // the key file's; "-": none
  };
  const Case kCases[] = {
      {"missing", "-"},
      {"another", std::string(32, 'k')},
      {"short", original.substr(0, 10)},
      {"longer: the key and more", original + "x"},
      {"empty", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ::unlink(key.c_str());
    if (std::string(c.bytes) != "-") writeFile(key, c.bytes);
    const size_t from = farm->log().size();
    EXPECT_FALSE(startFarm(1, {}, 60000)) << "started on a key that opens no password";
    farm->stop();
    const std::string said = logSince(from);
    EXPECT_NE(said.find(key), std::string::npos) << said;
    EXPECT_NE(said.find("--forget-passwords"), std::string::npos) << said;
    // What happened, and nothing that did not: the passwords are kept (a
    // key of another size is refused before it is tried).
    if (c.bytes.size() == 32 || c.bytes == "-") {
      EXPECT_NE(said.find("keeps those passwords as they are, sealed"), std::string::npos) << said;
    }
    EXPECT_EQ(said.find("has none now"), std::string::npos) << said;
    // Nothing made in its place, nothing overwritten.
    if (std::string(c.bytes) == "-")
      EXPECT_NE(access(key.c_str(), F_OK), 0) << "a new key was left behind";
    else
      EXPECT_EQ(readFile(key), c.bytes);
  }

  // The key back: the password is there.
  writeFile(key, original);
  ASSERT_TRUE(startFarm(1, {}, 60000)) << farm->log();
  auto seen = farm_jobs::jobInfo(id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->password().str(), "pw-sealed-8812");
  farm->stop();

  // Told to forget: it starts, the job is kept without its password, and
  // the next start (with the key it made) asks nothing.
  ::unlink(key.c_str());
  ASSERT_TRUE(startFarm(1, {"--forget-passwords"}, 60000)) << farm->log();
  seen = farm_jobs::jobInfo(id);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->password().str(), "");
  EXPECT_EQ(seen->name().str(), "sealed");
  farm->stop();
  ASSERT_TRUE(startFarm(1, {}, 60000)) << farm->log();
  EXPECT_TRUE(farm_jobs::jobInfo(id));
  farm->stop();
}

// A sealed password belongs to its job: job 1's, copied into job 2's
// record (a restored backup, a hand at the state file), opens for neither
// and the start stops, naming job 2.
TEST_F(FarmSealedState, ASealedPasswordOpensForItsOwnJobOnly) {
  ASSERT_TRUE(startFarm(1));
  int ids[2] = {0, 0};
  const char* passwords[2] = {"pw-one-4411", "pw-two-8822"};
  for (int i = 0; i < 2; ++i) {
    ZtJob* job = farm_jobs::cmdlineJob("sealed", "true", 1);
    job->password(ZtString(passwords[i]));
    ids[i] = farm_jobs::submitOne(job);
    ASSERT_GT(ids[i], 0);
  }
  farm->stop();
  const std::string db = folder / "data/ztfarm.db";
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ZtJob records[2];
  for (int i = 0; i < 2; ++i) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, ("SELECT record FROM jobs WHERE id = " + std::to_string(ids[i])).c_str(), -1, &st,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    records[i].unpack(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
  }
  ASSERT_NE(records[0].password().str().find("zt-sealed:"), std::string::npos);
  records[1].password(records[0].password());
  ASSERT_TRUE(records[1].pack());
  ASSERT_TRUE(put(h, "UPDATE jobs SET record = ?1 WHERE id = " + std::to_string(ids[1]), records[1].packContents(),
                  records[1].packSize()));
  sqlite3_close(h);
  const size_t from = farm->log().size();
  EXPECT_FALSE(startFarm(1, {}, 60000)) << "job 1's password opened for job 2";
  farm->stop();
  const std::string said = logSince(from);
  // Job 2 alone is named, and nothing is dropped before the start stops.
  EXPECT_NE(said.find("the sealed passwords of 1 job(s), job " + std::to_string(ids[1]) + ","), std::string::npos)
      << said;
  EXPECT_EQ(said.find("has none now"), std::string::npos) << said;
}

}  // namespace farm_sealed_state_test
