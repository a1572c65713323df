"""Debian's python3-drmaa against ztfarm, as its users write it: sessions,
job templates, single and bulk jobs, control, states, waiting and
synchronising, every exit status from 0 to 255, and its exceptions for
what a caller gets wrong."""

from __future__ import annotations

import pathlib
import time

import drmaa
import pytest


@pytest.fixture
def session(farm):
    s = drmaa.Session()
    s.initialize(farm.where)
    yield s
    s.exit()


def template(session, shell: str, **attributes):
    jt = session.createJobTemplate()
    jt.remoteCommand = "/bin/sh"
    jt.args = ["-c", shell]
    for name, value in attributes.items():
        setattr(jt, name, value)
    return jt


def reaches(session, job_id: str, state: str, seconds: float = 60) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if session.jobStatus(job_id) == state:
            return True
        time.sleep(0.05)
    return False


def test_session_says_what_it_is(session, farm):
    assert session.contact == farm.where
    assert str(session.version) == "1.0"
    assert "ztfarm" in session.drmsInfo
    assert "libzt-drmaa" in session.drmaaImplementation
    with pytest.raises(drmaa.errors.AlreadyActiveSessionException):
        drmaa.Session().initialize(farm.where)


def test_a_job_runs_with_its_template_and_tells_its_end(session, work: pathlib.Path):
    (work / "in").write_text("from the input\n")
    jt = template(session, "cat; echo $GREETING; pwd; exit 7",
                  workingDirectory=str(work), jobName="greet", joinFiles=True,
                  inputPath=":" + str(work / "in"), outputPath=":$drmaa_wd_ph$/greet.out",
                  jobEnvironment={"GREETING": "hello there"})
    assert jt.jobName == "greet"
    job_id = session.runJob(jt)
    info = session.wait(job_id, drmaa.Session.TIMEOUT_WAIT_FOREVER)
    assert info.jobId == job_id
    assert info.hasExited and info.exitStatus == 7
    assert not info.hasSignal and not info.wasAborted
    assert {"submission_time", "start_time", "end_time", "wallclock"} <= set(info.resourceUsage)
    assert (work / "greet.out").read_text() == f"from the input\nhello there\n{work}\n"
    assert session.jobStatus(job_id) == drmaa.JobState.FAILED
    with pytest.raises(drmaa.errors.InvalidJobException):
        session.wait(job_id, drmaa.Session.TIMEOUT_NO_WAIT)  # reaped
    session.deleteJobTemplate(jt)


def test_every_exit_status_from_0_to_255_and_a_signal(session):
    # One bulk job, a task per status: task N exits N - 1.
    jt = template(session, 'exit $(($ZT_WORK_NAME - 1))')
    ids = session.runBulkJobs(jt, 1, 256, 1)
    assert len(ids) == 256 and len({i.split(":")[0] for i in ids}) == 1
    session.synchronize(ids, 600, False)
    for n, job_id in enumerate(ids):
        info = session.wait(job_id, drmaa.Session.TIMEOUT_NO_WAIT)
        assert (info.hasExited, info.exitStatus) == (True, n), job_id
    killed = session.runJob(template(session, "kill -KILL $$"))
    info = session.wait(killed, 120)
    assert info.hasSignal and info.terminatedSignal == "SIGKILL" and not info.hasExited


def test_bulk_jobs_wait_any_and_synchronize(session, work: pathlib.Path):
    jt = template(session, "echo task $ZT_WORK_NAME", outputPath=":" + str(work) + "/t.$drmaa_incr_ph$")
    ids = session.runBulkJobs(jt, 2, 6, 2)
    base = ids[0].split(":")[0]
    assert ids == [f"{base}:2", f"{base}:4", f"{base}:6"]
    session.synchronize([drmaa.Session.JOB_IDS_SESSION_ALL], 120, True)
    for k in (2, 4, 6):
        assert (work / f"t.{k}").read_text() == f"task {k}\n"
    with pytest.raises(drmaa.errors.InvalidJobException):
        session.wait(drmaa.Session.JOB_IDS_SESSION_ANY, drmaa.Session.TIMEOUT_NO_WAIT)
    ids = session.runBulkJobs(jt, 1, 2, 1)
    seen = {session.wait(drmaa.Session.JOB_IDS_SESSION_ANY, 120).jobId for _ in ids}
    assert seen == set(ids)


def test_control_and_states(session, work: pathlib.Path):
    held = session.runJob(template(session, f"echo ran > {work}/held",
                                   jobSubmissionState=drmaa.JobSubmissionState.HOLD_STATE))
    assert session.jobStatus(held) == drmaa.JobState.USER_ON_HOLD
    with pytest.raises(drmaa.errors.ExitTimeoutException):
        session.wait(held, 1)
    session.control(held, drmaa.JobControlAction.RELEASE)
    assert session.wait(held, 120).exitStatus == 0
    assert (work / "held").read_text() == "ran\n"
    with pytest.raises(drmaa.errors.ReleaseInconsistentStateException):
        session.control(held, drmaa.JobControlAction.RELEASE)

    running = session.runJob(template(session, "sleep 600"))
    assert reaches(session, running, drmaa.JobState.RUNNING)
    session.control(running, drmaa.JobControlAction.SUSPEND)
    assert session.jobStatus(running) == drmaa.JobState.USER_SUSPENDED
    session.control(running, drmaa.JobControlAction.RESUME)
    assert reaches(session, running, drmaa.JobState.RUNNING)
    session.control(drmaa.Session.JOB_IDS_SESSION_ALL, drmaa.JobControlAction.TERMINATE)
    info = session.wait(running, 120)
    assert info.wasAborted and not info.hasExited
    assert session.jobStatus(running) == drmaa.JobState.FAILED


def test_what_a_caller_gets_wrong(session):
    jt = session.createJobTemplate()
    with pytest.raises(drmaa.errors.InvalidArgumentException):
        jt.deadlineTime = "12:00"  # the farm keeps no deadline
    with pytest.raises(drmaa.errors.InvalidAttributeValueException):
        jt.outputPath = ":$drmaa_nowhere_ph$/x"
    with pytest.raises(drmaa.errors.InvalidAttributeValueException):
        jt.nativeSpecification = "--queue long"
    with pytest.raises(drmaa.errors.InvalidAttributeFormatException):
        jt.jobEnvironment = {"": "x"}
    with pytest.raises(drmaa.errors.InvalidJobException):
        session.jobStatus("999999")
    with pytest.raises(drmaa.errors.InvalidJobException):
        session.control("999999", drmaa.JobControlAction.TERMINATE)
    with pytest.raises(drmaa.errors.InvalidArgumentException):
        session.jobStatus("not-an-id")
    with pytest.raises(drmaa.errors.InvalidAttributeValueException):
        session.runJob(jt)  # no command


def test_a_farm_that_is_down():
    with pytest.raises(drmaa.errors.DrmsInitException, match="127.0.0.1:1"):
        drmaa.Session().initialize("127.0.0.1:1")
    with pytest.raises(drmaa.errors.InvalidContactStringException):
        drmaa.Session().initialize("farm:0")
