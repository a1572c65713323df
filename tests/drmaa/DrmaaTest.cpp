// Every call of the DRMAA binding (drmaa.h) against a real ztfarm, one farm
// for the suite: sessions, templates and their attributes, single and bulk
// jobs with their ends (exit statuses, signals, resource usage), control,
// states, waiting and synchronising, several threads at once, and the
// standard's error codes for what a caller gets wrong or the farm refuses.
// Several threads at once: DrmaaThreadTest.cpp.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DrmaaFarm.h"
#include "support/ChildProcess.h"
#include "support/SkipOutsideCi.h"

namespace {

// The test starts and ends with the suite's session active on the shared farm. It ends that
// session to check the no-session errors, then opens it again at the end.
TEST_F(Drmaa, SessionCallsAndWhatTheLibraryIs) {
  char text[DRMAA_CONTACT_BUFFER];
  ASSERT_EQ(drmaa_get_contact(text, sizeof text, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_EQ(std::string(text), farm->where());
  // minor starts at 9 so that reading 0 proves drmaa_version wrote it.
  unsigned major = 0, minor = 9;
  ASSERT_EQ(drmaa_version(&major, &minor, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_EQ(major, 1u);
  EXPECT_EQ(minor, 0u);
  ASSERT_EQ(drmaa_get_DRM_system(text, sizeof text, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_NE(std::string(text).find("ztfarm"), std::string::npos);
  ASSERT_EQ(drmaa_get_DRMAA_implementation(text, sizeof text, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_NE(std::string(text).find("libzt-drmaa"), std::string::npos);
  // A second session, then none.
  EXPECT_EQ(drmaa_init(farm->where().c_str(), g_diag, sizeof g_diag), DRMAA_ERRNO_ALREADY_ACTIVE_SESSION);
  ASSERT_EQ(drmaa_exit(g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_EQ(drmaa_exit(g_diag, sizeof g_diag), DRMAA_ERRNO_NO_ACTIVE_SESSION);
  drmaa_job_template_t* jt = nullptr;
  EXPECT_EQ(drmaa_allocate_job_template(&jt, g_diag, sizeof g_diag), DRMAA_ERRNO_NO_ACTIVE_SESSION);
  int ps = 0;
  EXPECT_EQ(drmaa_job_ps("1", &ps, g_diag, sizeof g_diag), DRMAA_ERRNO_NO_ACTIVE_SESSION);
  // The standard's words for every code.
  for (int code = DRMAA_ERRNO_SUCCESS; code < DRMAA_NO_ERRNO; ++code) EXPECT_STRNE(drmaa_strerror(code), "unknown error code");
  // Contact strings that name no farm, and a farm that is down: at once,
  // with the reason.
  for (const char* bad : {"host:0", "host:65536", "host:x", ":50001", "a b:1", "host/x"}) {
    // Each malformed contact is refused before any connection is tried, and the diagnosis quotes
    // the string given.
    EXPECT_EQ(drmaa_init(bad, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_CONTACT_STRING) << bad;
    EXPECT_NE(std::string(g_diag).find(bad), std::string::npos) << g_diag;
  }
  // Nothing listens on port 1. The init must fail as DRMS_INIT_FAILED within 20 seconds rather
  // than retry without end, and it must name the address.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(drmaa_init("127.0.0.1:1", g_diag, sizeof g_diag), DRMAA_ERRNO_DRMS_INIT_FAILED);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(std::string(g_diag).find("127.0.0.1:1"), std::string::npos) << g_diag;
  // Restores the suite's session for the tests that follow.
  ASSERT_EQ(drmaa_init(farm->where().c_str(), g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
}

TEST_F(Drmaa, TemplatesTakeEveryAttributeAndRefuseWhatIsWrong) {
  drmaa_attr_names_t* names = nullptr;
  ASSERT_EQ(drmaa_get_attribute_names(&names, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  size_t n = 0;
  ASSERT_EQ(drmaa_get_num_attr_names(names, &n), DRMAA_ERRNO_SUCCESS);
  std::vector<std::string> scalars;
  char name[DRMAA_ATTR_BUFFER];
  while (drmaa_get_next_attr_name(names, name, sizeof name) == DRMAA_ERRNO_SUCCESS) scalars.push_back(name);
  drmaa_release_attr_names(names);
  EXPECT_EQ(scalars.size(), n);
  // The scalar attributes every DRMAA 1.0 implementation must offer; other optional ones may also
  // be listed.
  for (const char* mandatory :
       {DRMAA_REMOTE_COMMAND, DRMAA_JS_STATE, DRMAA_WD, DRMAA_JOB_CATEGORY, DRMAA_NATIVE_SPECIFICATION,
        DRMAA_BLOCK_EMAIL, DRMAA_START_TIME, DRMAA_JOB_NAME, DRMAA_INPUT_PATH, DRMAA_OUTPUT_PATH, DRMAA_ERROR_PATH,
        DRMAA_JOIN_FILES})
    EXPECT_NE(std::find(scalars.begin(), scalars.end(), mandatory), scalars.end()) << mandatory;
  ASSERT_EQ(drmaa_get_vector_attribute_names(&names, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  std::vector<std::string> vectors;
  while (drmaa_get_next_attr_name(names, name, sizeof name) == DRMAA_ERRNO_SUCCESS) vectors.push_back(name);
  drmaa_release_attr_names(names);
  // The vector names must come in exactly this order, with no others.
  EXPECT_EQ(vectors, (std::vector<std::string>{DRMAA_V_ARGV, DRMAA_V_ENV, DRMAA_V_EMAIL}));

  Job job("true");
  // Each scalar as set reads back; then what each refuses, and why.
  const struct {
    const char* name;
    const char* value;
    int code;  // of drmaa_set_attribute
  } cases[] = {
      {DRMAA_JS_STATE, "drmaa_hold", DRMAA_ERRNO_SUCCESS},
      {DRMAA_JS_STATE, "held", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_WD, "$drmaa_hd_ph$/work", DRMAA_ERRNO_SUCCESS},
      {DRMAA_WD, "/x/$drmaa_hd_ph$", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_WD, "$drmaa_wd_ph$/x", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_JOB_CATEGORY, "render", DRMAA_ERRNO_SUCCESS},
      {DRMAA_NATIVE_SPECIFICATION, "--priority 5 --after afterany:1 --time-limit=60", DRMAA_ERRNO_SUCCESS},
      {DRMAA_NATIVE_SPECIFICATION, "--queue long", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_NATIVE_SPECIFICATION, "--priority -1", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_BLOCK_EMAIL, "1", DRMAA_ERRNO_SUCCESS},
      {DRMAA_START_TIME, "12:30", DRMAA_ERRNO_SUCCESS},
      {DRMAA_START_TIME, "2030/01/02 12:30:00 +01:00", DRMAA_ERRNO_SUCCESS},
      {DRMAA_START_TIME, "noon", DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT},
      {DRMAA_JOB_NAME, "a name", DRMAA_ERRNO_SUCCESS},
      {DRMAA_INPUT_PATH, ":/dev/null", DRMAA_ERRNO_SUCCESS},
      {DRMAA_OUTPUT_PATH, "host:$drmaa_wd_ph$/out.$drmaa_incr_ph$", DRMAA_ERRNO_SUCCESS},
      {DRMAA_OUTPUT_PATH, "/no/host/part", DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT},
      {DRMAA_ERROR_PATH, ":$drmaa_bogus_ph$", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_JOIN_FILES, "y", DRMAA_ERRNO_SUCCESS},
      {DRMAA_JOIN_FILES, "maybe", DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE},
      {DRMAA_WCT_HLIMIT, "1:00:00", DRMAA_ERRNO_SUCCESS},
      {DRMAA_DURATION_HLIMIT, "1:00", DRMAA_ERRNO_SUCCESS},
      {DRMAA_DURATION_SLIMIT, "a:b", DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT},
      {"drmaa_no_such", "x", DRMAA_ERRNO_INVALID_ARGUMENT},
      {DRMAA_WCT_SLIMIT, "60", DRMAA_ERRNO_INVALID_ARGUMENT},
      {DRMAA_V_ARGV, "x", DRMAA_ERRNO_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    // Cleared so that text left over from an earlier call cannot satisfy the name check after a
    // refusal.
    g_diag[0] = '\0';
    EXPECT_EQ(job.set(c.name, c.value), c.code) << c.name << " " << c.value << ": " << g_diag;
    if (c.code != DRMAA_ERRNO_SUCCESS) {
      EXPECT_NE(std::string(g_diag).find(c.name), std::string::npos) << g_diag;
      continue;
    }
    char value[DRMAA_ATTR_BUFFER] = "";
    ASSERT_EQ(drmaa_get_attribute(job.jt, c.name, value, sizeof value, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
    EXPECT_EQ(std::string(value), c.value);
  }
  // An environment value may itself contain '=', and both entries are counted as given.
  const char* env[] = {"A=1", "B=x=y", nullptr};
  ASSERT_EQ(drmaa_set_vector_attribute(job.jt, DRMAA_V_ENV, env, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  drmaa_attr_values_t* values = nullptr;
  ASSERT_EQ(drmaa_get_vector_attribute(job.jt, DRMAA_V_ENV, &values, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  size_t nv = 0;
  drmaa_get_num_attr_values(values, &nv);
  EXPECT_EQ(nv, 2u);
  drmaa_release_attr_values(values);
  // An entry without '=' is refused as a bad format, not as a bad value.
  const char* badEnv[] = {"NOEQUALS", nullptr};
  EXPECT_EQ(drmaa_set_vector_attribute(job.jt, DRMAA_V_ENV, badEnv, g_diag, sizeof g_diag),
            DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT);
  // What only running tells: no command, a task index outside a bulk job,
  // a start time ahead.
  drmaa_job_template_t* empty = nullptr;
  ASSERT_EQ(drmaa_allocate_job_template(&empty, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  char id[64];
  // A template without a command is accepted until it is run; only drmaa_run_job refuses it,
  // naming drmaa_remote_command.
  EXPECT_EQ(drmaa_run_job(id, sizeof id, empty, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE);
  EXPECT_NE(std::string(g_diag).find("drmaa_remote_command"), std::string::npos);
  drmaa_delete_job_template(empty, nullptr, 0);
  Job indexed("true");
  ASSERT_EQ(indexed.set(DRMAA_OUTPUT_PATH, ":" + dir + "/o.$drmaa_incr_ph$"), DRMAA_ERRNO_SUCCESS);
  // The index placeholder only has meaning in bulk jobs, so running this template as a single job
  // is refused.
  EXPECT_EQ(drmaa_run_job(id, sizeof id, indexed.jt, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE);
  Job later("true");
  ASSERT_EQ(later.set(DRMAA_START_TIME, "2099/01/01 00:00"), DRMAA_ERRNO_SUCCESS);
  // The start time is accepted in the template, but the farm refuses to queue a job that far
  // ahead.
  EXPECT_EQ(drmaa_run_job(id, sizeof id, later.jt, g_diag, sizeof g_diag), DRMAA_ERRNO_DENIED_BY_DRM);
}

TEST_F(Drmaa, JobsRunWithTheirFilesAndTellHowTheyEnded) {
  // Exit statuses, a signal, files with placeholders and a joined error.
  Job zero("echo out; echo err >&2");
  // The output path below uses the working-directory placeholder, so it resolves into dir.
  ASSERT_EQ(zero.set(DRMAA_WD, dir), DRMAA_ERRNO_SUCCESS);
  ASSERT_EQ(zero.set(DRMAA_OUTPUT_PATH, ":$drmaa_wd_ph$/zero.out"), DRMAA_ERRNO_SUCCESS);
  ASSERT_EQ(zero.set(DRMAA_ERROR_PATH, ":" + dir + "/zero.err"), DRMAA_ERRNO_SUCCESS);
  ASSERT_EQ(zero.set(DRMAA_JOB_NAME, "zero"), DRMAA_ERRNO_SUCCESS);
  const std::string idZero = zero.run();
  Job three("cat; echo $GREETING $PWD; exit 3");
  // EEXIST is tolerated so the directory may already exist from an earlier run in the same folder.
  ASSERT_EQ(::mkdir((folder->path() + "/work").c_str(), 0700) == 0 || errno == EEXIST, true);
  // The home placeholder resolves under folder->path(), as the $PWD in the expected output shows.
  ASSERT_EQ(three.set(DRMAA_WD, "$drmaa_hd_ph$/work"), DRMAA_ERRNO_SUCCESS);
  std::ofstream(dir + "/in") << "from the input\n";
  ASSERT_EQ(three.set(DRMAA_INPUT_PATH, ":" + dir + "/in"), DRMAA_ERRNO_SUCCESS);
  // When the output path is a directory, the file inside it is named after the job name, then .o
  // and the job id, as read below.
  ASSERT_EQ(three.set(DRMAA_OUTPUT_PATH, ":" + dir), DRMAA_ERRNO_SUCCESS);  // a directory
  // Joined, so stderr would also go to the output file and no error path is needed.
  ASSERT_EQ(three.set(DRMAA_JOIN_FILES, "y"), DRMAA_ERRNO_SUCCESS);
  ASSERT_EQ(three.set(DRMAA_JOB_NAME, "three"), DRMAA_ERRNO_SUCCESS);
  const char* env[] = {"GREETING=hello there", nullptr};
  ASSERT_EQ(drmaa_set_vector_attribute(three.jt, DRMAA_V_ENV, env, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  const std::string idThree = three.run();
  Job full("exit 255");
  const std::string idFull = full.run();
  // The shell signals itself, so the task ends by signal with no exit status.
  Job killed("kill -TERM $$");
  const std::string idKilled = killed.run();

  Waited w = waitFor(idZero);
  ASSERT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
  EXPECT_EQ(w.id, idZero);
  EXPECT_TRUE(w.exited);
  EXPECT_EQ(w.exitStatus, 0);
  EXPECT_FALSE(w.signaled || w.aborted);
  // The resource usage list must carry these times for every finished job.
  EXPECT_TRUE(w.has("submission_time=") && w.has("start_time=") && w.has("end_time=") && w.has("wallclock="));
  EXPECT_EQ(readFile(dir + "/zero.out"), "out\n");
  EXPECT_EQ(readFile(dir + "/zero.err"), "err\n");
  EXPECT_EQ(state(idZero), DRMAA_PS_DONE);

  w = waitFor(idThree);
  ASSERT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
  EXPECT_TRUE(w.exited);
  EXPECT_EQ(w.exitStatus, 3);
  // A non-zero exit is reported as FAILED, not DONE.
  EXPECT_EQ(state(idThree), DRMAA_PS_FAILED);  // as workflow tools take it
  EXPECT_EQ(readFile(dir + "/three.o" + idThree),
            "from the input\nhello there " + folder->path() + "/work\n");

  w = waitFor(idFull);
  EXPECT_TRUE(w.exited);
  EXPECT_EQ(w.exitStatus, 255);

  w = waitFor(idKilled);
  ASSERT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
  EXPECT_FALSE(w.exited);
  EXPECT_TRUE(w.signaled);
  EXPECT_EQ(w.signal, "SIGTERM");
  EXPECT_FALSE(w.aborted);

  // Reaped: a second wait finds nothing.
  EXPECT_EQ(waitFor(idZero, 0).code, DRMAA_ERRNO_INVALID_JOB);
}

TEST_F(Drmaa, BulkJobsAreOneFarmJobWithATaskPerIndex) {
  Job job("echo task $ZT_WORK_NAME");
  // The index placeholder gives each task its own output file.
  ASSERT_EQ(job.set(DRMAA_OUTPUT_PATH, ":" + dir + "/task.$drmaa_incr_ph$"), DRMAA_ERRNO_SUCCESS);
  drmaa_job_ids_t* ids = nullptr;
  // Indices 1 to 5 in steps of 2 make three tasks: 1, 3 and 5.
  ASSERT_EQ(drmaa_run_bulk_jobs(&ids, job.jt, 1, 5, 2, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
  std::vector<std::string> got;
  char id[DRMAA_JOBNAME_BUFFER];
  size_t n = 0;
  drmaa_get_num_job_ids(ids, &n);
  while (drmaa_get_next_job_id(ids, id, sizeof id) == DRMAA_ERRNO_SUCCESS) got.push_back(id);
  // Once the list is used up, further reads keep saying no more elements.
  EXPECT_EQ(drmaa_get_next_job_id(ids, id, sizeof id), DRMAA_ERRNO_NO_MORE_ELEMENTS);
  drmaa_release_job_ids(ids);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(n, 3u);
  // Each bulk id is the farm job id, a colon, then the task index; the part before the colon names
  // the whole job.
  const std::string farmJob = got[0].substr(0, got[0].find(':'));
  EXPECT_EQ(got, (std::vector<std::string>{farmJob + ":1", farmJob + ":3", farmJob + ":5"}));
  std::vector<std::string> ended;
  // Tasks may end in any order, so each wait takes any session job, and the ids are sorted before
  // they are compared.
  for (int i = 0; i < 3; ++i) {
    Waited w = waitFor(DRMAA_JOB_IDS_SESSION_ANY);
    ASSERT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
    EXPECT_EQ(w.exitStatus, 0);
    ended.push_back(w.id);
  }
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, got);
  // ZT_WORK_NAME expands to the task's index, as each file shows.
  for (const char* k : {"1", "3", "5"}) EXPECT_EQ(readFile(dir + "/task." + k), std::string("task ") + k + "\n");
  EXPECT_EQ(state(farmJob), DRMAA_PS_DONE);  // the whole job
  // Nothing left to wait for; bad ranges.
  EXPECT_EQ(waitFor(DRMAA_JOB_IDS_SESSION_ANY, 0).code, DRMAA_ERRNO_INVALID_JOB);
  // A start index after the end index, and a step of zero, are both refused.
  EXPECT_EQ(drmaa_run_bulk_jobs(&ids, job.jt, 5, 1, 1, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ARGUMENT);
  EXPECT_EQ(drmaa_run_bulk_jobs(&ids, job.jt, 1, 5, 0, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ARGUMENT);
}

TEST_F(Drmaa, ControlHoldsReleasesSuspendsResumesAndTerminates) {
  // Submitted held: it waits until released, then runs.
  Job held("echo ran > " + dir + "/held");
  ASSERT_EQ(held.set(DRMAA_JS_STATE, DRMAA_SUBMISSION_STATE_HOLD), DRMAA_ERRNO_SUCCESS);
  const std::string idHeld = held.run();
  EXPECT_EQ(state(idHeld), DRMAA_PS_USER_ON_HOLD);
  // A held job does not run, so a one-second wait runs out.
  EXPECT_EQ(waitFor(idHeld, 1).code, DRMAA_ERRNO_EXIT_TIMEOUT);
  // Resume applies only to suspended jobs; the diagnosis says the job is held.
  EXPECT_EQ(drmaa_control(idHeld.c_str(), DRMAA_CONTROL_RESUME, g_diag, sizeof g_diag),
            DRMAA_ERRNO_RESUME_INCONSISTENT_STATE);
  EXPECT_NE(std::string(g_diag).find("held"), std::string::npos) << g_diag;
  ASSERT_EQ(drmaa_control(idHeld.c_str(), DRMAA_CONTROL_RELEASE, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS)
      << g_diag;
  Waited w = waitFor(idHeld);
  EXPECT_EQ(w.exitStatus, 0) << w.diag;
  EXPECT_EQ(readFile(dir + "/held"), "ran\n");
  // After the job has run it is no longer held, so a second release is refused.
  EXPECT_EQ(drmaa_control(idHeld.c_str(), DRMAA_CONTROL_RELEASE, g_diag, sizeof g_diag),
            DRMAA_ERRNO_RELEASE_INCONSISTENT_STATE);

  // Running: suspended where it stands (its clock file stops), resumed,
  // then terminated.
  Job ticking("while :; do date +%s%N >> " + dir + "/ticks; sleep 0.05; done");
  const std::string idTicking = ticking.run();
  ASSERT_TRUE(reaches(idTicking, DRMAA_PS_RUNNING));
  ASSERT_EQ(drmaa_control(idTicking.c_str(), DRMAA_CONTROL_SUSPEND, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS)
      << g_diag;
  EXPECT_EQ(state(idTicking), DRMAA_PS_USER_SUSPENDED);
  // Over 400 ms a running job would add about eight lines, so equal contents show it is truly
  // stopped.
  const std::string frozen = readFile(dir + "/ticks");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(readFile(dir + "/ticks"), frozen);
  // Hold applies only to queued jobs, not to a suspended one.
  EXPECT_EQ(drmaa_control(idTicking.c_str(), DRMAA_CONTROL_HOLD, g_diag, sizeof g_diag),
            DRMAA_ERRNO_HOLD_INCONSISTENT_STATE);
  ASSERT_EQ(drmaa_control(idTicking.c_str(), DRMAA_CONTROL_RESUME, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS)
      << g_diag;
  EXPECT_TRUE(reaches(idTicking, DRMAA_PS_RUNNING));
  ASSERT_EQ(drmaa_control(idTicking.c_str(), DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS)
      << g_diag;
  w = waitFor(idTicking);
  ASSERT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
  // A terminated job ends as aborted and has no exit status.
  EXPECT_TRUE(w.aborted);
  EXPECT_FALSE(w.exited);
  EXPECT_EQ(state(idTicking), DRMAA_PS_FAILED);

  // Every job of the session at once.
  Job a("sleep 600"), b("sleep 600");
  const std::string idA = a.run(), idB = b.run();
  // SESSION_ALL terminates every job of this session with one call.
  ASSERT_EQ(drmaa_control(DRMAA_JOB_IDS_SESSION_ALL, DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag),
            DRMAA_ERRNO_SUCCESS)
      << g_diag;
  const char* both[] = {idA.c_str(), idB.c_str(), nullptr};
  // The 60-second timeout with dispose set to 1 also reaps both jobs, so a later wait finds none.
  ASSERT_EQ(drmaa_synchronize(both, 60, 1, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
  EXPECT_EQ(state(idA), DRMAA_PS_FAILED);
  EXPECT_EQ(waitFor(idA, 0).code, DRMAA_ERRNO_INVALID_JOB);  // disposed of
  // 99 is not a DRMAA control action.
  EXPECT_EQ(drmaa_control(idA.c_str(), 99, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ARGUMENT);
}

TEST_F(Drmaa, WaitingTimesOutAndUnknownJobsAreSaidSo) {
  Job slow("sleep 600");
  const std::string id = slow.run();
  auto start = std::chrono::steady_clock::now();
  // NO_WAIT must return at once while the job still runs.
  EXPECT_EQ(waitFor(id, DRMAA_TIMEOUT_NO_WAIT).code, DRMAA_ERRNO_EXIT_TIMEOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(waitFor(id, 1).code, DRMAA_ERRNO_EXIT_TIMEOUT);
  // A one-second timeout must really wait about that long; 900 ms allows for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  const char* ids[] = {id.c_str(), nullptr};
  // Dispose set to 0 keeps the job for a later wait.
  EXPECT_EQ(drmaa_synchronize(ids, 1, 0, g_diag, sizeof g_diag), DRMAA_ERRNO_EXIT_TIMEOUT);
  // Any negative timeout other than WAIT_FOREVER is refused, and the diagnosis names the job.
  EXPECT_EQ(waitFor(id, DRMAA_TIMEOUT_WAIT_FOREVER - 1).code, DRMAA_ERRNO_INVALID_ARGUMENT);
  EXPECT_NE(std::string(g_diag).find(id), std::string::npos) << g_diag;
  ASSERT_EQ(drmaa_control(id.c_str(), DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  const char* all[] = {DRMAA_JOB_IDS_SESSION_ALL, nullptr};
  // SESSION_ALL in the list waits for every session job without reaping, so the next wait still
  // finds this one.
  ASSERT_EQ(drmaa_synchronize(all, DRMAA_TIMEOUT_WAIT_FOREVER, 0, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  EXPECT_EQ(waitFor(id).code, DRMAA_ERRNO_SUCCESS);  // not disposed of
  Job quick("true");
  EXPECT_EQ(waitFor(quick.run(), LONG_MAX).code, DRMAA_ERRNO_SUCCESS);  // for ever, as the largest time-out

  int ps = 0;
  // A job the farm does not have, and a task index the job lacks, are both unknown to every call.
  for (const char* unknown : {"999999", "1:77"}) {
    EXPECT_EQ(drmaa_job_ps(unknown, &ps, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_JOB) << unknown;
    EXPECT_NE(std::string(g_diag).find("no"), std::string::npos) << g_diag;
    EXPECT_EQ(drmaa_control(unknown, DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_JOB)
        << unknown;
    EXPECT_EQ(waitFor(unknown, 5).code, DRMAA_ERRNO_INVALID_JOB) << unknown;
  }
  // Ids that cannot be parsed are refused as bad arguments, not as unknown jobs.
  for (const char* bad : {"", "abc", "1.2", "-3"})
    EXPECT_EQ(drmaa_job_ps(bad, &ps, g_diag, sizeof g_diag), DRMAA_ERRNO_INVALID_ARGUMENT) << bad;
}

TEST_F(Drmaa, AnotherAccountsJobIsRefusedWithTheReason) {
  // The farm judges the caller by its account: nobody may look at root's
  // job but not end it.
  if (geteuid() != 0) SKIP_OUTSIDE_CI() << "acting as another account needs root";
  Job job("sleep 600");
  const std::string id = job.run();
  ASSERT_TRUE(reaches(id, DRMAA_PS_RUNNING));
  const std::string where = farm->where();
  const std::string answer = runInChild([&] {
    // Supplementary groups are cleared first, then the group and the user are dropped, since a
    // process that is no longer root cannot change groups.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      std::printf("no uid\n");
      return;
    }
    char diag[DRMAA_ERROR_STRING_BUFFER] = "";
    // The child's copy of the parent's session is ended first, because an open session makes init
    // refuse.
    drmaa_exit(nullptr, 0);  // the parent's session, inherited
    if (drmaa_init(where.c_str(), diag, sizeof diag) != DRMAA_ERRNO_SUCCESS) {
      std::printf("init: %s\n", diag);
      return;
    }
    int ps = 0;
    const int looked = drmaa_job_ps(id.c_str(), &ps, diag, sizeof diag);
    const int ended = drmaa_control(id.c_str(), DRMAA_CONTROL_TERMINATE, diag, sizeof diag);
    // One line reports the return codes and state as numbers, together with the last diagnosis,
    // for the parent to match.
    std::printf("ps %d state %d terminate %d: %s\n", looked, ps, ended, diag);
  });
  // The look must succeed and report the job running, while terminate comes back with the code the
  // child printed.
  EXPECT_NE(answer.find("ps 0 state 32 terminate 3: "), std::string::npos) << answer;
  EXPECT_NE(answer.find("access denied"), std::string::npos) << answer;
  // The refused terminate left the job running; the parent, as its owner, ends it.
  EXPECT_EQ(state(id), DRMAA_PS_RUNNING);
  ASSERT_EQ(drmaa_control(id.c_str(), DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
}

TEST_F(Drmaa, OverTlsWithTheCallersCredential) {
  // A farm on TLS (127.0.0.2, its certificate self-signed), a credential
  // it issued for root: the session speaks TLS and presents it.
  const std::string cert = dir + "/server.pem", key = dir + "/server.key", cred = dir + "/root.pem";
  // A short-lived self-signed key pair; any failure here skips the test, except under CI.
  const std::string makeCert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + key +
                               " -out " + cert + " -days 2 -subj /CN=ztfarm-test >/dev/null 2>&1";
  if (std::system(makeCert.c_str()) != 0) SKIP_OUTSIDE_CI() << "the openssl program cannot make a certificate";
  FarmProcess tls(ztfarmProgram(), *folder / "tls");
  // A second farm just for TLS, listening on its own address so it cannot be confused with the
  // suite's farm.
  ASSERT_TRUE(tls.start(1, {"--listen", "127.0.0.2", "--tls", "--tls-cert", cert, "--tls-key", key})) << tls.log();
  // The farm issues a credential for root from the same certificate and the same data directory.
  const std::string token = ztfarmProgram() + " token create root --tls-cert " + cert + " --out " + cred +
                            " --data " + tls.data() + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(token.c_str()), 0);
  const std::string where = "127.0.0.2:" + std::to_string(tls.port());
  // The suite's session is closed so that a session on the TLS farm can be opened.
  drmaa_exit(nullptr, 0);
  // Without the credential the farm does not take the caller.
  EXPECT_NE(drmaa_init(where.c_str(), g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS);
  // The library picks up the credential from this variable.
  setenv("ZT_CREDENTIAL", cred.c_str(), 1);
  const int code = drmaa_init(where.c_str(), g_diag, sizeof g_diag);
  // A job is run only if the session opened, so a failed init is reported once, below, together
  // with the farm's log.
  if (code == DRMAA_ERRNO_SUCCESS) {
    Job job("echo over tls");
    const std::string id = job.run();
    const Waited w = waitFor(id);
    EXPECT_EQ(w.code, DRMAA_ERRNO_SUCCESS) << w.diag;
    EXPECT_TRUE(w.exited && w.exitStatus == 0) << w.diag;
  }
  // Cleared before the final check so the credential does not carry over to later tests.
  unsetenv("ZT_CREDENTIAL");
  EXPECT_EQ(code, DRMAA_ERRNO_SUCCESS) << g_diag << "\n" << tls.log();
}

TEST_F(Drmaa, AFarmThatGoesAwayIsACommunicationFailureNotAHang) {
  // A farm of its own, stopped under a session.
  FarmProcess other(ztfarmProgram(), *folder / "other");
  // A separate farm, so killing it leaves the suite's farm untouched.
  ASSERT_TRUE(other.start(1)) << other.log();
  drmaa_exit(nullptr, 0);
  ASSERT_EQ(drmaa_init(other.where().c_str(), g_diag, sizeof g_diag), DRMAA_ERRNO_SUCCESS) << g_diag;
  Job job("sleep 600");
  const std::string id = job.run();
  // Killed with no chance to close connections, so the session's calls must find out on their own.
  other.kill9();
  const auto start = std::chrono::steady_clock::now();
  int ps = 0;
  // Each call must fail as a communication failure and name the farm's address rather than block.
  EXPECT_EQ(drmaa_job_ps(id.c_str(), &ps, g_diag, sizeof g_diag), DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE);
  EXPECT_NE(std::string(g_diag).find(other.where()), std::string::npos) << g_diag;
  char out[64];
  EXPECT_EQ(drmaa_run_job(out, sizeof out, job.jt, g_diag, sizeof g_diag), DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE);
  EXPECT_EQ(waitFor(id, 2).code, DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE);
  EXPECT_EQ(drmaa_control(id.c_str(), DRMAA_CONTROL_TERMINATE, g_diag, sizeof g_diag),
            DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE);
  // All four failing calls together must finish within 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

}  // namespace
