// The rights' and the secrets' files when the data folder is full (a small
// tmpfs the test mounts itself, in a private mount namespace of a child):
// a permission change is refused with the reason and nothing of it is kept,
// and ztfarm does not start on a key it could not write whole.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "slurm/SlurmExec.h"
#include "support/FarmFixture.h"
#include "support/SkipOutsideCi.h"
#include "support/SmallDisk.h"

// Apart from the other test files compiled in the same batch.
namespace farm_full_data_rights_test {

namespace {

SlurmExecResult zt(const FarmProcess& farm, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {ZT_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return slurmExec(argv, {{"ZT_SUPERVISOR", farm.where()}, {"PATH", "/usr/bin:/bin"}}, 60000);
}

// nobody's line of zt users ("" when it has none).
std::string rightsOfNobody(const FarmProcess& farm) {
  const SlurmExecResult r = zt(farm, {"users"});
  if (r.exitStatus != 0) return "(zt users failed: " + r.err + ")";
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("nobody ", 0) == 0) return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

}  // namespace

class FarmFullDataRights : public FarmFixture {};

// zt grant on a full data folder: an error that says why, exit 1, and
// nothing kept (not in memory, not after a kill -9 and a restart); with room
// again the same grant is kept.
TEST_F(FarmFullDataRights, AGrantThatCannotBeKeptIsRefusedWithTheReason) {
  if (getpwnam("nobody") == nullptr) SKIP_OUTSIDE_CI() << "no account nobody on this machine";
  const std::string small = folder / "small";
  const std::string got = smalldisk::run(small, "size=2m,mode=0700", [&]() -> std::string {
    std::string problems;
    // The data folder is the tmpfs; the farm's log (small.log) is beside it.
    FarmProcess farm(ZTFARM_PROGRAM, small);
    if (!farm.start(1, {}, 60000)) return "ztfarm did not start";
    if (rightsOfNobody(farm).find("kill") != std::string::npos) return "nobody holds kill already";
    const std::string filler = small + "/filler";
    if (!smalldisk::fill(filler)) return "filler not made";
    const SlurmExecResult grant = zt(farm, {"grant", "nobody", "kill,remove"});
    if (grant.exitStatus == 0) problems += "the grant was acknowledged on a full disk\n";
    if (grant.err.find("full") == std::string::npos) problems += "the grant's error does not say why: " + grant.err;
    if (!farm.running()) return problems + "ztfarm died\n";
    ::remove(filler.c_str());
    if (rightsOfNobody(farm).find("kill") != std::string::npos)
      problems += "kept in memory: " + rightsOfNobody(farm) + "\n";
    farm.kill9();
    if (!farm.start(1, {}, 60000)) return problems + "ztfarm did not start again\n";
    if (rightsOfNobody(farm).find("kill") != std::string::npos)
      problems += "kept in the state: " + rightsOfNobody(farm) + "\n";
    const SlurmExecResult again = zt(farm, {"grant", "nobody", "kill,remove"});
    if (again.exitStatus != 0) problems += "with room the grant failed: " + again.err;
    if (rightsOfNobody(farm).find("kill,remove") == std::string::npos)
      problems += "with room the grant was not kept: " + rightsOfNobody(farm) + "\n";
    farm.stop();
    return problems;
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "") << FilesTestFolder::read(small + ".log");
}

// The key made at the first start, on a full folder: ztfarm does not start,
// says why, and leaves no key (nor a part of one) that a later start would
// take; with room it starts and makes a whole one.
TEST_F(FarmFullDataRights, NoKeyIsLeftWhenItCannotBeWrittenWhole) {
  const std::string small = folder / "small";
  const std::string got = smalldisk::run(small, "size=1m,mode=0700", [&]() -> std::string {
    std::string problems;
    const std::string key = small + "/ztfarm.key";
    FarmProcess farm(ZTFARM_PROGRAM, small);
    const std::string filler = small + "/filler";
    if (!smalldisk::fill(filler)) return "filler not made";
    if (farm.start(1, {}, 60000)) problems += "ztfarm started on a full folder\n";
    farm.stop();
    const std::string said = FilesTestFolder::read(small + ".log");
    if (said.find(key) == std::string::npos || said.find("No space left") == std::string::npos)
      problems += "not said: " + said + "\n";
    struct stat st {};
    for (const std::string& left : {key, key + ".new"})
      if (stat(left.c_str(), &st) == 0) problems += left + " left behind (" + std::to_string(st.st_size) + " bytes)\n";
    ::remove(filler.c_str());
    if (!farm.start(1, {}, 60000)) return problems + "ztfarm did not start with room\n";
    farm.stop();
    if (stat(key.c_str(), &st) != 0 || st.st_size != 32 || (st.st_mode & 0777) != 0600)
      problems += "no whole owner-only key made with room\n";
    return problems;
  }, 240);
  if (envtest::skipped(got)) SKIP_OUTSIDE_CI() << got;
  EXPECT_EQ(got, "");
}

}  // namespace farm_full_data_rights_test
