#include "Farm.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiJob.h"
#include "api/ZtApiSubmit.h"
#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtDomain.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobConfig.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/messaging/ZtDataTable.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtResult.h"
#include "common/values/ZtHostReadings.h"
#include "common/values/ZtTime.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtIntro.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/transport/ZtConnection.h"

struct Farm::FarmJob {
  std::unique_ptr<ZtJob> job;
  int nextSub = 0;
  int live = 0;              // job processes running
  std::vector<int> waits;    // jobs that must complete before this one starts
  int badStarts = 0;         // job processes in a row that failed before taking work
};

namespace {
// Job processes of one job that may fail in a row, before taking any work,
// before its waiting items fail instead of being started again.
constexpr int kMaxBadStarts = 3;
}  // namespace

namespace {

// The requests ztfarm serves: one row per tag of the library's tag list
// (common/messaging/ZtMessageTags.h); every other row is refused by name.
struct Served {
  int tag;
  Farm::Handler handler;
};

std::string text(const ZtString& s) { return std::string(s.value(), static_cast<size_t>(s.length())); }

void logLine(const std::string& line) {
  ZtTime now;
  now.setToLocalClock();
  std::fprintf(stderr, "[%s] %s\n", now.ascii().value(), line.c_str());
  std::fflush(stderr);
}

ZtTime now() {
  ZtTime t;
  t.setToLocalClock();
  return t;
}

int countStatus(const ZtJob& job, int code) {
  int n = 0;
  for (int i = 0; i < job.agenda().length(); ++i) {
    const ZtWork* w = job.agenda().get(i);
    if (w && w->status().integervalue() == code) ++n;
  }
  return n;
}

// The content of request as a T, or null when it carries another record.
template <class T>
T* contentAs(ZtMessage& request) {
  return dynamic_cast<T*>(request.content());
}

bool wholeNumber(const ZtString& s, int& out) {
  const std::string t = text(s);
  if (t.empty() || t.size() > 10) return false;
  char* end = nullptr;
  long v = strtol(t.c_str(), &end, 10);
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

// A port number free for both a stream and a datagram socket on address
// at this moment; 0 when none was found.
int freePort(int address) {
  const int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int port = 0;
  sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(address));
  socklen_t len = sizeof sa;
  if (t >= 0 && u >= 0 && bind(t, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(t, reinterpret_cast<sockaddr*>(&sa), &len) == 0 &&
      bind(u, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
    port = ntohs(sa.sin_port);
  if (t >= 0) close(t);
  if (u >= 0) close(u);
  return port;
}

}  // namespace

Farm::Farm(const Options& options) : m_options(options) {}

Farm::~Farm() = default;

bool Farm::openState() {
  m_logdir = m_options.data + "/log";
  mkdir(m_options.data.c_str(), 0700);
  mkdir(m_logdir.c_str(), 0700);
  if (!m_store.open(m_options.data + "/ztfarm.db")) {
    m_error = "cannot open " + m_options.data + "/ztfarm.db: " + m_store.error();
    return false;
  }
  ZtTime::setAsReference();
  m_host = text(ztthishostname());
  m_self = "127.0.0.1:" + std::to_string(m_options.port);
  load();
  return true;
}

bool Farm::start() {
  if (!openState()) return false;
  exitOnOpenFailure(false);
  // Stream and datagram entries on one port number (discovery comes by
  // datagram); with port 0, one that is free for both now.
  int port = m_options.port;
  for (int attempt = 0; port == 0 && attempt < 20; ++attempt) port = freePort(m_options.address);
  addport(m_options.address, port, 1);
  addport(m_options.address, port, 2);
  if (port == 0 || !ZtServer::openport()) {
    m_error = std::string("cannot listen on port ") + std::to_string(port) + ": " +
              error().value().value();
    return false;
  }
  timeout(50);
  const std::string address =
      m_options.address == 0 ? "127.0.0.1" : text(ZtAddress(m_options.address).stringvalue());
  m_self = address + ":" + std::to_string(listeningPort());
  return true;
}

void Farm::begin() {
  if (!m_store.begin()) logLine("ERROR: state: " + m_store.error());
}

void Farm::commit() {
  if (!m_store.commit()) {
    logLine("ERROR: state not saved: " + m_store.error());
    m_store.rollback();
  }
}

// --- state ------------------------------------------------------------------

void Farm::save(FarmJob& fj) {
  // The agenda is kept row by row in the work table.
  ZtWorkList agenda(std::move(fj.job->agenda()));
  if (fj.job->pack()) {
    if (!m_store.putJob(fj.job->id(), fj.job->packContents(), fj.job->packSize()))
      logLine("ERROR: state: " + m_store.error());
  }
  fj.job->agenda() = std::move(agenda);
}

void Farm::saveWork(FarmJob& fj, int index) {
  ZtWork* w = fj.job->agenda().get(index);
  if (!w || !w->pack()) return;
  if (!m_store.putWork(fj.job->id(), index, w->packContents(), w->packSize()))
    logLine("ERROR: state: " + m_store.error());
}

void Farm::history(int jobid, const std::string& line) {
  m_store.addHistory(jobid, line);
  ZtLog::jobbuilddir(ZtString(m_logdir.c_str()), jobid);
  const ZtString path = ZtLog::joblogfile(ZtString(m_logdir.c_str()), jobid, ZT_LOG_HIST);
  const int fd = open(path.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void Farm::load() {
  std::vector<int> ids;
  m_store.eachJob([&](int id, const char* bytes, int size) {
    auto fj = std::make_unique<FarmJob>();
    fj->job = std::make_unique<ZtJob>();
    fj->job->unpack(bytes, size);
    fj->job->id(id);
    fj->job->agenda().clear();
    fj->nextSub = fj->job->subjobs().length();
    const std::string waits = m_store.waits(id);
    for (size_t at = 0; at < waits.size();) {
      fj->waits.push_back(atoi(waits.c_str() + at));
      const size_t comma = waits.find(',', at);
      at = comma == std::string::npos ? waits.size() : comma + 1;
    }
    m_jobs[id] = std::move(fj);
    ids.push_back(id);
  });
  begin();
  for (int id : ids) {
    FarmJob& fj = *m_jobs[id];
    m_store.eachWork(id, [&](int, const char* bytes, int size) {
      ZtWork* w = new ZtWork;
      w->unpack(bytes, size);
      fj.job->agenda().push(w);
    });
    bool changed = false;
    for (int i = 0; i < fj.job->agenda().length(); ++i) {
      ZtWork* w = fj.job->agenda().get(i);
      if (w && w->status().running()) {
        w->status(ZtStatus(ZT_STATUS_PENDING));
        saveWork(fj, i);
        history(id, text(ZtHistory::data(id, w->name(), ZtString("requeued"),
                                         ZtString("ztfarm restarted while it ran"))));
      }
    }
    for (int i = 0; i < fj.job->subjobs().length(); ++i) {
      ZtSubjob* s = fj.job->subjobs().get(i);
      if (s && s->status().active()) {
        s->status(ZtStatus(ZT_STATUS_KILLED));
        changed = true;
      }
    }
    if (fj.job->status().running()) {
      fj.job->status(ZtStatus(ZT_STATUS_PENDING));
      history(id, text(ZtHistory::data(id, ZtString("requeued"),
                                       ZtString("ztfarm restarted while it ran"))));
      changed = true;
    }
    if (changed) save(fj);
  }
  commit();
  if (!ids.empty()) logLine("loaded " + std::to_string(ids.size()) + " job(s)");
}

// --- the loop ---------------------------------------------------------------

void Farm::run(volatile int& stop) {
  while (!stop) {
    schedule();
    eventloop(1);
  }
}

void Farm::shutdown() {
  for (auto& i : m_instances) ::kill(-i.first, SIGKILL);
  for (auto& i : m_instances) waitpid(i.first, nullptr, 0);
  m_instances.clear();
}

void Farm::eventhandler(int tag, ZtMessage& message, ZtConnection& connection) {
  ZtMessage answer(ZT_MSG_ACK);
  if (serve(tag, message, answer, connection.type() == ZT_TRANSPORT_UDP)) reply(answer, connection);
}

bool Farm::serve(int tag, ZtMessage& message, ZtMessage& answer, bool datagram) {
  // By datagram only discovery is answered, and only for this farm's domain.
  if (datagram) {
    if (tag != ZT_MSG_FIND_SUPERVISOR) return false;
    findSupervisor(message, answer);
    return answer.tag() == ZT_MSG_ACK;
  }
  static const Served kServed[] = {
      {ZT_MSG_PING, &Farm::ping},
      {ZT_MSG_TIME, &Farm::time},
      {ZT_MSG_FIND_SUPERVISOR, &Farm::findSupervisor},
      {ZT_MSG_JOIN_DOMAIN, &Farm::joinDomain},
      {ZT_MSG_SUBMIT, &Farm::submit},
      {ZT_MSG_SUBMIT_FLAGGED, &Farm::submit},
      {ZT_MSG_SUBMIT_OBJECT, &Farm::submitObject},
      {ZT_MSG_JOB_INFO, &Farm::jobInfo},
      {ZT_MSG_HOST_INFO, &Farm::hostInfo},
      {ZT_MSG_HISTORY, &Farm::history},
      {ZT_MSG_STDOUT_LOG, &Farm::logs},
      {ZT_MSG_STDERR_LOG, &Farm::logs},
      {ZT_MSG_QUEUE_SUMMARY, &Farm::queueSummary},
      {ZT_MSG_QUEUE_TALLY, &Farm::queueTally},
      {ZT_COMMAND_REMOVE_JOB, &Farm::command},
      {ZT_COMMAND_KILL_JOB, &Farm::command},
      {ZT_COMMAND_SUSPEND_JOB, &Farm::command},
      {ZT_COMMAND_RESUME_JOB, &Farm::command},
      {ZT_COMMAND_RETRY_JOB, &Farm::command},
      {ZT_COMMAND_RETRY_WORK, &Farm::command},
      {ZT_MSG_REPORT_JOB, &Farm::reportJob},
      {ZT_MSG_REQUEST_WORK, &Farm::requestWork},
      {ZT_MSG_REPORT_WORK, &Farm::reportWork},
      {ZT_MSG_GET_VARIABLE, &Farm::getVariable},
      {ZT_MSG_SET_VARIABLE, &Farm::setVariable},
      {ZT_MSG_DELETE_VARIABLE, &Farm::deleteVariable},
  };
  const ZtMessageTagRow* row = zt_message_tag(tag);
  if (row && (row->peer == ZtTagPeer::Reply || row->peer == ZtTagPeer::Mediator ||
              row->peer == ZtTagPeer::Unsent)) {
    row = nullptr;  // not a request anyone serves
  }
  if (row) {
    for (const Served& s : kServed) {
      if (s.tag != tag) continue;
      (this->*s.handler)(message, answer);
      return true;
    }
  }
  refuse(tag, row ? row->name : nullptr, message, answer);
  return true;
}

void Farm::refuse(int tag, const char* name, ZtMessage& request, ZtMessage& answer) {
  const std::string why =
      name ? "ztfarm does not serve " + std::string(name) + " (tag " + std::to_string(tag) + ")"
           : "ztfarm knows no request of tag " + std::to_string(tag);
  if (m_refusedTags.insert(tag).second)
    logLine("refused: " + why + " (from " + text(request.address().stringvalue()) +
            "; logged once per tag)");
  answer.tag(ZT_MSG_NAK);
  ZtError* e = new ZtError(ZT_API_ERROR_TEXT);
  e->set(ZtString("ERROR"), ZtString(why.c_str()));
  answer.content(e);
}

void Farm::fail(ZtMessage& answer, const std::string& why) {
  answer.tag(ZT_MSG_ERROR);
  ZtError* e = new ZtError(ZT_API_ERROR_TEXT);
  e->set(ZtString("ERROR"), ZtString(why.c_str()));
  answer.content(e);
}

// --- requests ---------------------------------------------------------------

void Farm::ping(ZtMessage&, ZtMessage& answer) {
  answer.content(new ZtIntro(ZtString("ztfarm 1.0.0")));
}

void Farm::findSupervisor(ZtMessage& request, ZtMessage& answer) {
  const ZtDomain* asked = contentAs<ZtDomain>(request);
  const ZtString mine(m_options.domain.c_str());
  if (!(asked && asked->value() == mine) && request.zeftdomain() != mine)
    return fail(answer, "this is the farm domain " + m_options.domain);
  answer.content(new ZtDomain(mine));
}

void Farm::joinDomain(ZtMessage&, ZtMessage& answer) {
  answer.content(new ZtDomain(ZtString(m_options.domain.c_str())));
}

void Farm::time(ZtMessage&, ZtMessage& answer) {
  ZtTime* t = new ZtTime;
  t->setToLocalClock();
  answer.content(t);
}

void Farm::submit(ZtMessage& request, ZtMessage& answer) {
  ZtJobList* jobs = contentAs<ZtJobList>(request);
  if (!jobs) return fail(answer, "a submission carries a job list");
  ZtJobList* submitted = new ZtJobList;
  answer.content(submitted);
  std::map<std::string, int> labels;  // label -> id within this submission
  std::vector<int> ids;
  begin();
  for (int i = 0; i < jobs->length(); ++i) {
    const ZtJob* in = jobs->get(i);
    const int id = in ? m_store.nextJobId() : 0;
    if (in && id < 1) {
      m_store.rollback();
      delete answer.content();
      answer.release();
      return fail(answer, "ztfarm cannot store the job: " + m_store.error());
    }
    ids.push_back(id);
    if (in && in->label().length() > 0) labels[text(in->label())] = id;
  }
  for (int i = 0; i < jobs->length(); ++i) {
    ZtJob* in = jobs->get(i);
    if (!in) continue;
    const int id = ids[static_cast<size_t>(i)];
    auto fj = std::make_unique<FarmJob>();
    fj->job = std::make_unique<ZtJob>(*in);
    ZtJob& job = *fj->job;
    job.id(id);
    if (job.user().length() == 0) job.user(request.user());
    job.status(ZtStatus(ZT_STATUS_PENDING));
    job.timesubmit(now());
    // "done-job-<label>" terms: the job waits for the last job of that label
    // in this submission, else the newest earlier one.
    std::string waits;
    {
      std::istringstream terms(text(job.dependency()));
      for (std::string t; terms >> t;) {
        if (t.rfind("done-job-", 0) != 0) continue;
        const std::string label = t.substr(9);
        int on = 0;
        auto in = labels.find(label);
        if (in != labels.end()) {
          on = in->second;
        } else {
          for (auto& e : m_jobs)
            if (text(e.second->job->label()) == label) on = e.first;
        }
        if (on == 0) {
          history(id, text(ZtHistory::data(id, ZtString("blocked"),
                                           ZtString("no job has the label ") +
                                               ZtString(label.c_str()))));
          on = -1;  // never satisfied
        }
        fj->waits.push_back(on);
        waits += (waits.empty() ? "" : ",") + std::to_string(on);
      }
    }
    if (!fj->waits.empty()) {
      job.status(ZtStatus(ZT_STATUS_BLOCKED));
      m_store.putWaits(id, waits);
    }
    job.subjobs().clear();
    // A job without work items runs its command once.
    if (job.agenda().length() == 0) {
      ZtWork* w = new ZtWork;
      w->name(ZtString("1"));
      job.agenda().push(w);
    }
    for (int k = 0; k < job.agenda().length(); ++k) {
      ZtWork* w = job.agenda().get(k);
      if (!w) {
        job.agenda().remove(k--);
        continue;
      }
      w->pid(id);
      w->id(k);
      w->status(ZtStatus(ZT_STATUS_PENDING));
    }
    job.todo(job.agenda().length());
    save(*fj);
    for (int k = 0; k < job.agenda().length(); ++k) saveWork(*fj, k);
    history(id, text(ZtHistory::data(id, ZtString("submitted"),
                                     ZtString("by ") + job.user() + " from " +
                                         request.address().stringvalue())));
    submitted->push(new ZtJob(job));
    logLine("job " + std::to_string(id) + " submitted: " + text(job.name()) + ", " +
            std::to_string(job.agenda().length()) + " item(s)");
    m_jobs[id] = std::move(fj);
  }
  commit();
}

bool Farm::matches(const ZtJob& job, const ZtQuery* query, std::string& error) const {
  if (!query) return true;
  for (int f = 0; f < query->filters().length(); ++f) {
    const ZtFilter* filter = query->filters().get(f);
    if (!filter) continue;
    const std::string name = text(filter->name());
    bool any = false;
    for (int k = 0; k < filter->fields().length() && !any; ++k) {
      const ZtField* field = filter->fields().get(k);
      if (!field) continue;
      const ZtString& v = field->value();
      const char sign = field->sign() ? field->sign() : filter->sign();
      if (name == "id" || name == "jobid" || name == "priority") {
        int n = 0;
        if (!wholeNumber(v, n)) {
          error = "filter " + name + ": not a number: " + text(v);
          return false;
        }
        const int have = name == "priority" ? job.priority() : job.id();
        any = sign == '>' ? have > n : sign == '<' ? have < n : have == n;
      } else if (name == "status") {
        const std::string want = text(v);
        any = want == text(job.status().value()) ||
              (want == "active" && job.status().active()) ||
              (want == "done" && job.status().done());
      } else if (name == "user") {
        any = job.user() == v;
      } else if (name == "name") {
        any = job.name() == v;
      } else if (name == "prototype" || name == "type") {
        any = job.prototype() == v;
      } else if (name == "label") {
        any = job.label() == v;
      } else if (name == "kind") {
        any = job.kind() == v;
      } else if (name == "cluster") {
        any = job.cluster() == v;
      } else {
        error = "unknown filter: " + name;
        return false;
      }
    }
    if (filter->neg()) any = !any;
    if (!any) return false;
  }
  return true;
}

void Farm::jobInfo(ZtMessage& request, ZtMessage& answer) {
  // A job process asks its worker for its assignment with the same tag.
  if (ZtJobId* id = contentAs<ZtJobId>(request)) {
    auto it = m_jobs.find(id->id());
    if (it == m_jobs.end()) return fail(answer, "no job " + std::to_string(id->id()));
    ZtAssignment* a = new ZtAssignment;
    a->job(*it->second->job);
    for (int i = 0; i < it->second->job->subjobs().length(); ++i) {
      const ZtSubjob* s = it->second->job->subjobs().get(i);
      if (s && s->id() == id->subid()) a->subjob(*s);
    }
    a->timestart() = now();
    answer.content(a);
    return;
  }
  const ZtQuery* query = contentAs<ZtQuery>(request);
  if (request.content() && !query) return fail(answer, "job info takes a query");
  ZtJobList* list = new ZtJobList;
  answer.content(list);
  for (auto& entry : m_jobs) {
    std::string error;
    if (matches(*entry.second->job, query, error)) {
      list->push(new ZtJob(*entry.second->job));
    } else if (!error.empty()) {
      delete answer.content();
      answer.release();
      return fail(answer, error);
    }
  }
}

void Farm::kill(FarmJob& fj) {
  for (auto& i : m_instances)
    if (i.second.job == fj.job->id()) ::kill(-i.first, SIGKILL);
  ZtJob& job = *fj.job;
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (w && w->status().active()) {
      w->status(ZtStatus(ZT_STATUS_KILLED));
      w->timecomplete(now());
      saveWork(fj, k);
    }
  }
  for (int i = 0; i < job.subjobs().length(); ++i) {
    ZtSubjob* s = job.subjobs().get(i);
    if (s && s->status().active()) s->status(ZtStatus(ZT_STATUS_KILLED));
  }
  job.status(ZtStatus(ZT_STATUS_KILLED));
  job.timecomplete(now());
  save(fj);
  history(job.id(), text(ZtHistory::data(job.id(), ZtString("killed"), ZtString("by request"))));
  logLine("job " + std::to_string(job.id()) + " killed");
}

std::vector<int> Farm::commandJobs(const ZtCommand& cmd, std::string& error) const {
  std::vector<int> ids;
  for (int i = 0; i < cmd.jobids().length(); ++i)
    if (const ZtJobId* j = cmd.jobids().get(i)) ids.push_back(j->id());
  if (ids.empty() && cmd.filters().length() > 0) {
    ZtQuery q;
    for (int i = 0; i < cmd.filters().length(); ++i) {
      const ZtFilter* f = cmd.filters().get(i);
      // The log position filters select no jobs.
      if (f && f->name() != ZtString("pos") && f->name() != ZtString("len"))
        q.filters().push(new ZtFilter(*f));
    }
    if (q.filters().length() == 0) return ids;
    for (auto& entry : m_jobs) {
      if (matches(*entry.second->job, &q, error)) ids.push_back(entry.first);
      else if (!error.empty()) return {};
    }
  }
  return ids;
}

void Farm::command(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return fail(answer, "a command carries a command record");
  const int action = request.tag();
  std::vector<int> ids;
  std::vector<std::string> works;  // work names, parallel to ids, for work commands
  if (action == ZT_COMMAND_RETRY_WORK) {
    for (int i = 0; i < cmd->workids().length(); ++i)
      if (const ZtWorkId* w = cmd->workids().get(i)) {
        ids.push_back(w->id());
        works.push_back(text(w->name()));
      }
  } else {
    std::string error;
    ids = commandJobs(*cmd, error);
    if (!error.empty()) return fail(answer, error);
  }
  ZtResult* result = new ZtResult;
  answer.content(result);
  begin();
  for (size_t n = 0; n < ids.size(); ++n) {
    auto it = m_jobs.find(ids[n]);
    if (it == m_jobs.end()) continue;
    FarmJob& fj = *it->second;
    ZtJob& job = *fj.job;
    bool done = false;
    switch (action) {
      case ZT_COMMAND_KILL_JOB:
        if (job.status().active()) {
          kill(fj);
          done = true;
        }
        break;
      case ZT_COMMAND_REMOVE_JOB:
        if (job.status().active()) kill(fj);
        m_store.removeJob(job.id());
        logLine("job " + std::to_string(job.id()) + " removed");
        result->jobids().push(new ZtJobId(job.id()));
        m_jobs.erase(it);
        continue;
      case ZT_COMMAND_SUSPEND_JOB:
        if (job.status().pending() || job.status().running() || job.status().blocked()) {
          job.status(ZtStatus(ZT_STATUS_SUSPENDED));
          save(fj);
          history(job.id(), text(ZtHistory::data(job.id(), ZtString("suspended"),
                                                 ZtString("by request"))));
          done = true;
        }
        break;
      case ZT_COMMAND_RESUME_JOB:
        if (job.status().suspended()) {
          job.status(ZtStatus(fj.live > 0 ? ZT_STATUS_RUNNING
                              : fj.waits.empty() ? ZT_STATUS_PENDING : ZT_STATUS_BLOCKED));
          save(fj);
          history(job.id(),
                  text(ZtHistory::data(job.id(), ZtString("resumed"), ZtString("by request"))));
          done = true;
        }
        break;
      case ZT_COMMAND_RETRY_JOB:
      case ZT_COMMAND_RETRY_WORK:
        for (int k = 0; k < job.agenda().length(); ++k) {
          ZtWork* w = job.agenda().get(k);
          if (!w || !(w->status().failed() || w->status().killed())) continue;
          if (action == ZT_COMMAND_RETRY_WORK && !works[n].empty() && text(w->name()) != works[n])
            continue;
          w->status(ZtStatus(ZT_STATUS_PENDING));
          w->count(w->count() + 1);
          saveWork(fj, k);
          history(job.id(), text(ZtHistory::data(job.id(), w->name(), ZtString("retried"),
                                                 ZtString("by request"))));
          if (action == ZT_COMMAND_RETRY_WORK)
            result->workids().push(new ZtWorkId(job.id(), w->name()));
          done = true;
        }
        if (done && job.status().done()) {
          job.status(ZtStatus(fj.waits.empty() ? ZT_STATUS_PENDING : ZT_STATUS_BLOCKED));
          job.timecomplete(ZtTime());
          save(fj);
        }
        break;
      default:
        break;
    }
    if (done && action != ZT_COMMAND_RETRY_WORK) result->jobids().push(new ZtJobId(job.id()));
  }
  commit();
}

void Farm::requestWork(ZtMessage& request, ZtMessage& answer) {
  ZtJobId* id = contentAs<ZtJobId>(request);
  if (!id) return fail(answer, "a work request carries a job id");
  ZtWork* out = new ZtWork;
  answer.content(out);
  out->pid(id->id());
  out->subid(id->subid());
  out->status(ZtStatus(ZT_STATUS_COMPLETE));
  auto it = m_jobs.find(id->id());
  if (it == m_jobs.end()) return;
  FarmJob& fj = *it->second;
  ZtJob& job = *fj.job;
  if (job.status().suspended()) {
    // The job process ends; resume starts new ones.
    out->status(ZtStatus(ZT_STATUS_PENDING));
    return;
  }
  if (!(job.status().pending() || job.status().running())) return;
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || !w->status().pending()) continue;
    begin();
    for (auto& i : m_instances)
      if (i.second.job == job.id() && i.second.sub == id->subid()) i.second.tookWork = true;
    fj.badStarts = 0;
    w->status(ZtStatus(ZT_STATUS_RUNNING));
    w->subid(id->subid());
    w->host(ZtString(m_host.c_str()));
    w->timestart(now());
    w->timecomplete(ZtTime());
    saveWork(fj, k);
    history(job.id(), text(ZtHistory::data(job.id(), w->name(), ZtString("started"),
                                           ZtString("instance ") + id->subid())));
    commit();
    out->copy(*w);
    return;
  }
}

void Farm::reportWork(ZtMessage& request, ZtMessage& answer) {
  ZtWork* in = contentAs<ZtWork>(request);
  if (!in) return fail(answer, "a work report carries a work item");
  auto it = m_jobs.find(in->pid());
  if (it == m_jobs.end()) return;
  FarmJob& fj = *it->second;
  ZtJob& job = *fj.job;
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || w->name() != in->name() || !w->status().running() || w->subid() != in->subid())
      continue;
    const ZtStatus status = in->status();
    if (status.active()) return;  // the start, which ztfarm marked already
    begin();
    w->status(status);
    w->timecomplete(now());
    w->seq(in->seq());
    w->result(in->result());
    saveWork(fj, k);
    history(job.id(), text(ZtHistory::data(job.id(), w->name(), status.value(),
                                           ZtString("instance ") + in->subid())));
    finishIfDone(fj);
    commit();
    return;
  }
}

void Farm::reportJob(ZtMessage& request, ZtMessage& answer) {
  ZtSubjob* s = contentAs<ZtSubjob>(request);
  if (!s) return fail(answer, "an instance report carries an instance");
  auto it = m_jobs.find(s->pid());
  if (it == m_jobs.end() || it->second->job->status().killed()) answer.tag(ZT_MSG_SHUTDOWN_ORDER);
}

// --- scheduling -------------------------------------------------------------

void Farm::finishIfDone(FarmJob& fj) {
  ZtJob& job = *fj.job;
  if (!(job.status().pending() || job.status().running())) return;
  int failed = 0;
  for (int k = 0; k < job.agenda().length(); ++k) {
    const ZtWork* w = job.agenda().get(k);
    if (!w) continue;
    if (w->status().active()) return;
    if (!w->status().complete()) ++failed;
  }
  job.status(ZtStatus(failed ? ZT_STATUS_FAILED : ZT_STATUS_COMPLETE));
  job.timecomplete(now());
  save(fj);
  history(job.id(), text(ZtHistory::data(job.id(), job.status().value(),
                                         ZtString(failed) + " item(s) not complete")));
  logLine("job " + std::to_string(job.id()) + ": " + text(job.status().value()));
}

void Farm::reap() {
  for (;;) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    auto it = m_instances.find(pid);
    if (it == m_instances.end()) continue;
    const Instance inst = it->second;
    m_instances.erase(it);
    auto j = m_jobs.find(inst.job);
    if (j == m_jobs.end()) continue;
    FarmJob& fj = *j->second;
    ZtJob& job = *fj.job;
    --fj.live;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    begin();
    for (int i = 0; i < job.subjobs().length(); ++i) {
      ZtSubjob* s = job.subjobs().get(i);
      if (s && s->id() == inst.sub && s->status().active()) {
        s->status(ZtStatus(ok ? ZT_STATUS_COMPLETE : ZT_STATUS_FAILED));
        s->timecomplete(now());
      }
    }
    // Items the process left running failed with it.
    for (int k = 0; k < job.agenda().length(); ++k) {
      ZtWork* w = job.agenda().get(k);
      if (w && w->status().running() && w->subid() == inst.sub) {
        w->status(ZtStatus(ZT_STATUS_FAILED));
        w->timecomplete(now());
        saveWork(fj, k);
        history(job.id(), text(ZtHistory::data(job.id(), w->name(), ZtString("failed"),
                                               ZtString("its job process ended"))));
      }
    }
    history(job.id(), text(ZtHistory::data(job.id(), inst.sub, ZtString("ended"),
                                           ZtString(ok ? "exit status 0" : "abnormally"))));
    // A job process that cannot even take work is not started over and over.
    if (!ok && !inst.tookWork && ++fj.badStarts >= kMaxBadStarts) {
      for (int k = 0; k < job.agenda().length(); ++k) {
        ZtWork* w = job.agenda().get(k);
        if (w && w->status().pending()) {
          w->status(ZtStatus(ZT_STATUS_FAILED));
          saveWork(fj, k);
        }
      }
      history(job.id(), text(ZtHistory::data(job.id(), ZtString("failed"),
                                             ZtString(kMaxBadStarts) +
                                                 " job processes in a row ended before taking work")));
      logLine("job " + std::to_string(job.id()) + ": its job processes keep failing");
      fj.badStarts = 0;
    }
    save(fj);
    finishIfDone(fj);
    commit();
  }
}

void Farm::unblock() {
  for (auto& entry : m_jobs) {
    FarmJob& fj = *entry.second;
    if (!fj.job->status().blocked() || fj.waits.empty()) continue;
    bool ready = true;
    for (int on : fj.waits) {
      auto it = m_jobs.find(on);
      ready = ready && it != m_jobs.end() && it->second->job->status().complete();
    }
    if (!ready) continue;
    begin();
    fj.job->status(ZtStatus(ZT_STATUS_PENDING));
    save(fj);
    history(entry.first, text(ZtHistory::data(entry.first, ZtString("unblocked"),
                                              ZtString("the jobs it waits for completed"))));
    commit();
  }
}

void Farm::schedule() {
  reap();
  unblock();
  int free = m_options.slots - static_cast<int>(m_instances.size());
  for (auto& entry : m_jobs) {
    if (free <= 0) return;
    FarmJob& fj = *entry.second;
    if (!(fj.job->status().pending() || fj.job->status().running())) continue;
    const int pending = countStatus(*fj.job, ZT_STATUS_PENDING);
    while (free > 0 && fj.live < pending) {
      if (!spawn(fj)) break;
      --free;
    }
  }
}

bool Farm::spawn(FarmJob& fj) {
  ZtJob& job = *fj.job;
  const ZtString type = job.prototype().length() > 0 ? job.prototype() : ZtString("cmdline");
  ZtString path = ZtEnv::valueEnv(ZtString("ZTPATH"));
  path += ':';
  path += ZtString(m_options.types.c_str());
  ZtJobConfig config(type, path);
  const std::string module = text(config.execute_library());
  if (!config.valid() || module.empty() || module.back() == '/' ||
      access(module.c_str(), X_OK) != 0) {
    begin();
    for (int k = 0; k < job.agenda().length(); ++k) {
      ZtWork* w = job.agenda().get(k);
      if (w && w->status().pending()) {
        w->status(ZtStatus(ZT_STATUS_FAILED));
        saveWork(fj, k);
      }
    }
    history(job.id(), text(ZtHistory::data(job.id(), ZtString("failed"),
                                           ZtString("no runnable job type ") + type)));
    logLine("job " + std::to_string(job.id()) + ": no runnable job type " + text(type));
    if (job.status().pending()) job.status(ZtStatus(ZT_STATUS_RUNNING));
    finishIfDone(fj);
    commit();
    return false;
  }

  const int sub = fj.nextSub++;
  const ZtString logdir(m_logdir.c_str());
  ZtLog::jobbuilddir(logdir, job.id());
  const ZtString out = ZtLog::joblogfile(logdir, job.id(), sub, ZT_LOG_OUT);
  const ZtString err = ZtLog::joblogfile(logdir, job.id(), sub, ZT_LOG_ERR);
  const int fdOut = open(out.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int fdErr = open(err.value(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const std::string jobid = std::to_string(job.id());
  const std::string subid = std::to_string(sub);
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    signal(SIGPIPE, SIG_DFL);
    if (fdOut >= 0) dup2(fdOut, 1);
    if (fdErr >= 0) dup2(fdErr, 2);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    setenv("ZTJOBID", jobid.c_str(), 1);
    setenv("ZTSUBID", subid.c_str(), 1);
    setenv("ZTPGRPID", jobid.c_str(), 1);
    setenv("ZT_SUPERVISOR", m_self.c_str(), 1);
    unsetenv("ZT_DOMAIN");
    execl(module.c_str(), module.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "ztfarm: cannot run %s: %s\n", module.c_str(), strerror(errno));
    _exit(127);
  }
  if (fdOut >= 0) close(fdOut);
  if (fdErr >= 0) close(fdErr);
  if (pid < 0) {
    logLine(std::string("ERROR: fork: ") + strerror(errno));
    return false;
  }
  setpgid(pid, pid);
  m_instances[pid] = Instance{job.id(), sub, false};
  ++fj.live;
  begin();
  ZtSubjob* s = new ZtSubjob;
  s->id(sub);
  s->pid(job.id());
  s->host(ZtString(m_host.c_str()));
  s->status(ZtStatus(ZT_STATUS_RUNNING));
  s->timestart(now());
  job.subjobs().push(s);
  if (job.status().pending()) {
    job.status(ZtStatus(ZT_STATUS_RUNNING));
    if (job.timestart().value() == 0) job.timestart(now());
    history(job.id(), text(ZtHistory::data(job.id(), ZtString("running"),
                                           ZtString("on ") + ZtString(m_host.c_str()))));
  }
  history(job.id(), text(ZtHistory::data(job.id(), sub, ZtString("started"),
                                         ZtString("process ") + static_cast<int>(pid))));
  save(fj);
  commit();
  return true;
}

// --- queries ----------------------------------------------------------------

void Farm::submitObject(ZtMessage&, ZtMessage& answer) {
  // The envelope carries no job graph (its registry builds none): graphs
  // come compiled into job lists, which carry their dependencies.
  fail(answer,
       "ztfarm takes job graphs compiled into job lists (ZtJobGraph::compile, then ztsubmit); "
       "trigger posts are not served");
}

void Farm::history(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return fail(answer, "a history request carries a command record");
  std::string error;
  const std::vector<int> ids = commandJobs(*cmd, error);
  if (!error.empty()) return fail(answer, error);
  ZtHistoryList* list = new ZtHistoryList;
  answer.content(list);
  for (int id : ids)
    if (m_jobs.count(id)) ZtHistory::query(ZtString(m_logdir.c_str()), id, *list);
}

void Farm::logs(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return fail(answer, "a log request carries a command record");
  const int type = request.tag() == ZT_MSG_STDOUT_LOG ? ZT_LOG_OUT : ZT_LOG_ERR;
  // Position and length: the "pos" and "len" filters (bounded by 4 MiB).
  int pos = 0, len = 1024000;
  for (int i = 0; i < cmd->filters().length(); ++i) {
    const ZtFilter* f = cmd->filters().get(i);
    if (!f || f->fields().length() == 0 || !f->fields().get(0)) continue;
    int v = 0;
    if (!wholeNumber(f->fields().get(0)->value(), v)) continue;
    if (f->name() == ZtString("pos")) pos = v < 0 ? 0 : v;
    if (f->name() == ZtString("len")) len = v < 1 ? 1 : v > (4 << 20) ? (4 << 20) : v;
  }
  ZtLogList* list = new ZtLogList;
  answer.content(list);
  const ZtString dir(m_logdir.c_str());
  for (int i = 0; i < cmd->jobids().length(); ++i) {
    const ZtJobId* j = cmd->jobids().get(i);
    if (!j) continue;
    auto it = m_jobs.find(j->id());
    if (it == m_jobs.end()) continue;
    const ZtSubjobList& subs = it->second->job->subjobs();
    for (int k = 0; k < subs.length(); ++k) {
      const ZtSubjob* s = subs.get(k);
      if (!s || (j->subid() >= 0 && s->id() != j->subid())) continue;
      ZtLog* log = new ZtLog(dir, j->id(), s->id(), type, pos, len);
      log->host(ZtString(m_host.c_str()));
      list->push(log);
    }
  }
}

void Farm::hostInfo(ZtMessage&, ZtMessage& answer) {
  ZtHostList* list = new ZtHostList;
  answer.content(list);
  ZtHost* host = new ZtHost;
  host->name(ZtString(m_host.c_str()));
  host->address(ZtAddress(m_options.address == 0 ? 0x7F000001 : m_options.address));
  host->jobtypes(ZtString("cmdline"));
  host->description(ZtString("ztfarm: a farm on one machine"));
  ZtString stats = ZtString("slots=") + m_options.slots + " busy=" +
                   static_cast<int>(m_instances.size());
  ZtStringHash readings;
  ZtHostReadings().read(readings);
  float load = 0;
  if (ZtHostReadings().loadAverage(load)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(load));
    stats += ZtString(" load=") + ZtString(buf);
  }
  int idle = 0;
  if (ZtHostReadings().idleSeconds(idle)) stats += ZtString(" idle=") + idle;
  host->stats(stats);
  host->resources(ZtString("host.processors=") + m_options.slots);
  for (auto& i : m_instances) {
    auto it = m_jobs.find(i.second.job);
    if (it == m_jobs.end()) continue;
    const ZtSubjobList& subs = it->second->job->subjobs();
    for (int k = 0; k < subs.length(); ++k)
      if (subs.get(k) && subs.get(k)->id() == i.second.sub) host->subjobs().push(new ZtSubjob(*subs.get(k)));
  }
  list->push(host);
}

void Farm::queueSummary(ZtMessage&, ZtMessage& answer) {
  // Jobs per user (rows) and status (columns).
  ZtDataTableList* list = new ZtDataTableList;
  answer.content(list);
  ZtDataTable* t = new ZtDataTable;
  t->title(ZtString("jobs by user and status"));
  for (auto& e : m_jobs) {
    const ZtJob& job = *e.second->job;
    t->add(job.user().length() ? job.user() : ZtString("-"), job.status().value(), 1);
  }
  list->push(t);
}

void Farm::queueTally(ZtMessage&, ZtMessage& answer) {
  // Jobs and work items per status, and the slots.
  ZtDataTableList* list = new ZtDataTableList;
  answer.content(list);
  ZtDataTable* t = new ZtDataTable;
  t->title(ZtString("queue tally"));
  t->data(ZtString("slots"), ZtString("total"), ZtString(m_options.slots));
  t->data(ZtString("slots"), ZtString("busy"), ZtString(static_cast<int>(m_instances.size())));
  for (auto& e : m_jobs) {
    const ZtJob& job = *e.second->job;
    t->add(ZtString("jobs"), job.status().value(), 1);
    for (int k = 0; k < job.agenda().length(); ++k)
      if (const ZtWork* w = job.agenda().get(k)) t->add(ZtString("work"), w->status().value(), 1);
  }
  list->push(t);
}

// Variables of class 1 (a job's, kept while the job is) and 2 (global).
void Farm::getVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariableId* id = contentAs<ZtVariableId>(request);
  if (!id) return fail(answer, "a variable request carries a variable id");
  if (id->cls() != 1 && id->cls() != 2)
    return fail(answer, "ztfarm keeps job and global variables only");
  const int job = id->cls() == 1 ? id->pid() : 0;
  std::string value;
  if (!m_store.getVariable(id->cls(), job, text(id->name()), value))
    return fail(answer, "no variable " + text(id->name()));
  ZtVariable* v = new ZtVariable(job);
  v->cls(id->cls());
  v->name(id->name());
  v->value(ZtString(value.c_str()));
  answer.content(v);
}

void Farm::setVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariable* v = contentAs<ZtVariable>(request);
  if (!v) return fail(answer, "a variable update carries a variable");
  if (v->cls() != 1 && v->cls() != 2)
    return fail(answer, "ztfarm keeps job and global variables only");
  if (v->cls() == 1 && m_jobs.find(v->pid()) == m_jobs.end())
    return fail(answer, "no job " + std::to_string(v->pid()));
  begin();
  m_store.setVariable(v->cls(), v->cls() == 1 ? v->pid() : 0, text(v->name()), text(v->value()));
  commit();
}

void Farm::deleteVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariableId* id = contentAs<ZtVariableId>(request);
  if (!id) return fail(answer, "a variable request carries a variable id");
  if (id->cls() != 1 && id->cls() != 2)
    return fail(answer, "ztfarm keeps job and global variables only");
  begin();
  m_store.deleteVariable(id->cls(), id->cls() == 1 ? id->pid() : 0, text(id->name()));
  commit();
}
