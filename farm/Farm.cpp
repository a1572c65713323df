#include "Farm.h"
#include "FarmAccount.h"
#include "FarmCallbacks.h"
#include "FarmDoor.h"
#include "FarmCommon.h"
#include "FarmListing.h"
#include "FarmSeal.h"
#include "FarmStaging.h"
#include "FarmExecutor.h"
#include "FarmItemLogs.h"
#include "ClusterBridge.h"
#include "LocalExecutor.h"
#include "JobBook.h"
#include "JobTable.h"
#include "LoopPace.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/farm/ZtAssignment.h"
#include "common/farm/ZtDomain.h"
#include "common/farm/ZtHistory.h"
#include "common/farm/ZtHost.h"
#include "common/farm/ZtLog.h"
#include "common/farm/ZtLogList.h"
#include "common/job/ZtBumpCommand.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtEvent.h"
#include "common/job/ZtField.h"
#include "common/job/ZtFilter.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobConfig.h"
#include "common/job/ZtJobId.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtModifyCommand.h"
#include "common/job/ZtQuery.h"
#include "common/job/ZtSubjob.h"
#include "common/job/ZtVariable.h"
#include "common/job/ZtVariableId.h"
#include "common/job/ZtWork.h"
#include "common/job/ZtWorkId.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtDataTable.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtPost.h"
#include "common/messaging/ZtResult.h"
#include "common/values/ZtTime.h"
#include "utils/config/ZtConfig.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/expression/ZtExpression.h"
#include "utils/diag/ZtIntro.h"
#include "utils/net/ZtAddress.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"
#include "utils/transport/ZtConnection.h"
#include "utils/transport/ZtStreamDecoder.h"

using namespace farm;

namespace {

// The requests ztfarm serves: one row per tag of the library's tag list
// (common/messaging/ZtMessageTags.h); every other row is refused by name.
// A row served by the executor (worker set: the worker port's), the
// callbacks (callbacks set) or the door (door set) instead of the farm's
// own handler.
struct Served {
  int tag;
  void (Farm::*handler)(ZtMessage& request, ZtMessage& answer);
  void (FarmExecutor::*worker)(ZtMessage& request, ZtMessage& answer, long long peer) = nullptr;
  void (FarmCallbacks::*callbacks)(ZtMessage& request, ZtMessage& answer) = nullptr;
  void (FarmDoor::*door)(ZtMessage& request, ZtMessage& answer) = nullptr;
};


bool wholeNumber(const ZtString& s, int& out) {
  const std::string t = s.str();
  if (t.empty() || t.size() > 10) return false;
  char* end = nullptr;
  long v = strtol(t.c_str(), &end, 10);
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  out = static_cast<int>(v);
  return true;
}

constexpr int kLoopback = 0x7F000001;

// Threads that receive requests and send answers (see start()).
constexpr int kReaders = 4;
// Requests served between two slices of a large submission, at most.
constexpr int kServedBetween = 64;
// How long a round goes on writing the history lines of a large change.
constexpr auto kHistoryRound = std::chrono::milliseconds(5);

// The local address and port of a connected socket (host order); false
// when the system does not tell.
bool localEnd(int sock, int& address, int& port) {
  sockaddr_in sa;
  socklen_t len = sizeof sa;
  if (sock < 0 || getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      sa.sin_family != AF_INET)
    return false;
  address = static_cast<int>(ntohl(sa.sin_addr.s_addr));
  port = ntohs(sa.sin_port);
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

// The ids a listing can only be among, when its query names them: the
// values of a filter on the id that every listed job must pass (not
// negated, each value an equality), sorted and without repeats.  Only for a
// query that Farm::matches() takes whole (every filter known, every number
// a number), so that looking at those jobs alone lists the same jobs and
// fails the same way (never) as looking at every job; false otherwise.
bool idsNamed(const ZtQuery* query, std::vector<int>& ids) {
  if (!query) return false;
  static const std::set<std::string> kNumbers = {"id", "jobid", "priority"};
  static const std::set<std::string> kTexts = {"status", "user", "name", "prototype", "type", "label", "kind", "cluster"};
  bool named = false;
  for (int f = 0; f < query->filters().length(); ++f) {
    const ZtFilter* filter = query->filters().get(f);
    if (!filter) continue;
    const std::string name = filter->name().str();
    const bool number = kNumbers.count(name) > 0;
    if (!number && !kTexts.count(name)) return false;
    bool equalities = !filter->neg() && name != "priority";
    std::vector<int> values;
    for (int k = 0; k < filter->fields().length(); ++k) {
      const ZtField* field = filter->fields().get(k);
      if (!field) continue;
      int n = 0;
      if (number && !wholeNumber(field->value(), n)) return false;
      const char sign = field->sign() ? field->sign() : filter->sign();
      if (sign == '>' || sign == '<') equalities = false;
      values.push_back(n);
    }
    if (number && equalities && !named) {
      ids = std::move(values);
      named = true;
    }
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return named;
}

}  // namespace

Farm::Farm(const Options& options) : m_table(std::make_unique<JobTable>()), m_options(options) {
  FarmExecutor::Place place;
  place.data = options.data;
  place.logdir = options.data + "/log";
  place.types = options.types;
  place.address = options.address;
  place.slots = options.slots;
  place.allowRootJobs = options.allowRootJobs;
  if (options.runner)
    m_exec = std::make_unique<ClusterBridge>(*m_table, place, options.runner);
  else
    m_exec = std::make_unique<LocalExecutor>(*m_table, place);
  m_book = std::make_unique<JobBook>(*m_table, *m_exec);
  m_staging = std::make_unique<FarmStaging>(*m_table);
  m_itemLogs = std::make_unique<FarmItemLogs>();
  m_exec->attach(*m_book);
  m_callbacks = std::make_unique<FarmCallbacks>(*m_table, options.data, place.logdir, options.allowRootJobs, *m_exec);
  m_door = std::make_unique<FarmDoor>(*m_table, *m_callbacks, [this](const ZtCommand& command, std::string& error) {
    return commandJobs(command, error);
  });
}

Farm::~Farm() = default;

unsigned Farm::changes() const { return m_table->generation(); }

size_t Farm::jobCount() const { return m_table->size(); }

FarmCounters& Farm::counters() { return m_exec->counters(); }

void Farm::webLogin(WebLogin mint) { m_door->webLogin(std::move(mint)); }

void Farm::serveAs(const ZtCaller& c) { m_door->serveAs(c); }

const ZtCaller& Farm::servingAs() const { return m_door->caller(); }

std::string Farm::backendName() const { return m_exec->name(); }

const std::string& Farm::logFolder() const { return m_table->logFolder(); }

bool Farm::openState() {
  const std::string logdir = m_options.data + "/log";
  mkdir(m_options.data.c_str(), 0700);
  mkdir(logdir.c_str(), 0700);
  const std::string db = m_options.data + "/ztfarm.db";
  m_seal = std::make_unique<FarmSeal>();
  if (!m_seal->open(m_options.data + "/ztfarm.key", m_error)) return false;
  m_table->attach(m_seal.get(), m_options.data, logdir, &m_exec->counters(), m_exec.get());
  // A change undone that touched the callbacks of no job reads them back.
  m_table->onUndo([this] { m_callbacks->reload(); });
  // Only a damaged file gets the advice to start from the good copy: a
  // full disk or a failing one is said as such, and copying over the state
  // then would lose every change since that copy was made.
  if (!m_table->store().open(db)) {
    m_error = m_table->store().damaged() ? damagedText(m_table->store().error()) : "cannot open " + db + ": " + m_table->store().cause();
    return false;
  }
  ZtTime::setAsReference();
  m_exec->reachedAt("127.0.0.1:" + std::to_string(m_options.port));
  // What a crash left running goes before its items are queued again, and
  // what was handed over is known before the jobs are read.
  m_exec->recover();
  // The items of a large submission that a crash cut short.
  if (m_table->store().dropStaged() < 0) logLine("WARNING: state: " + m_table->store().cause());
  if (!load()) {
    if (m_table->store().damaged()) m_error = damagedText(m_error);
    return false;
  }
  if (!sealClearPasswords(*m_table, m_options.data, m_error)) return false;
  m_callbacks->load();
  m_door->load(m_table->store());
  keepGoodCopy();
  return true;
}

bool Farm::start() {
  if (!openState()) return false;
  exitOnOpenFailure(false);
  // Stream and datagram entries on one port number (discovery comes by
  // datagram); with port 0, one that is free for both now.
  int port = m_options.port;
  for (int attempt = 0; port == 0 && attempt < 20; ++attempt) port = freePort(m_options.address);
  // The worker port of this host, on the loopback address only: its job
  // processes reach their worker there, and whoever holds it hears their
  // reports and answers their questions (the flight checks they run, as
  // their users).  Held by another program, ztfarm does not start: its bind
  // is tried once, first, and only a listener of its own passes (old
  // connections in TIME-WAIT do not hold a restart up).
  int workerEntry = -1;
  if (m_options.workerPort > 0) {
    workerEntry = addport(kLoopback, m_options.workerPort, 1);
    bindOnce(workerEntry);
  }
  m_entries.listening = addport(m_options.address, port, m_options.tls ? ZT_TRANSPORT_SSL_TCP : ZT_TRANSPORT_TCP);
  addport(m_options.address, port, 2);
  if (m_options.tls) m_entries.local = addport(kLoopback, m_options.localPort, ZT_TRANSPORT_TCP);
  if (port == 0 || !ZtServer::openport()) {
    if (workerEntry >= 0 && failedEntry() == workerEntry)
      m_error = "the worker port 127.0.0.1:" + std::to_string(m_options.workerPort) +
                " is held by another program (" + error().value().str() +
                "): this host's job processes would talk to it; free it or give --worker-port";
    else
      m_error = std::string("cannot listen on port ") + std::to_string(port) + ": " + error().value().value();
    return false;
  }
  if (workerEntry >= 0) m_entries.workerPort = ZtServer::port(workerEntry);
  m_exec->workerAt(m_entries.workerPort);
  timeout(loopIdleWaitMs());
  // Requests are received and decoded, and answers encoded and sent, off
  // the loop: a large submission or a slow peer holds up no other request.
#ifdef __GLIBC__
  // One heap for them and the loop: what they free is given back by the
  // loop's trim (a thread's own heap keeps its top part).
  mallopt(M_ARENA_MAX, 1);
#endif
  // A request stating more work items than a job may have is answered
  // from its stated count: the items are never made (nor inflated whole).
  ZtStreamDecoder::capLists({ZtWorkList().type()}, m_options.maxItems);
  readers(kReaders);
  const std::string address =
      m_options.address == 0 ? "127.0.0.1" : ZtAddress(m_options.address).stringvalue().str();
  m_exec->reachedAt(m_entries.local >= 0 ? "127.0.0.1:" + std::to_string(localPort())
                                      : address + ":" + std::to_string(listeningPort()));
  return true;
}

// --- state ------------------------------------------------------------------

void Farm::trimMemory() {
  if (!m_table->takeTrimDue()) return;
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

bool Farm::load() {
  std::vector<int> ids;
  if (!m_table->loadAll(ids)) {
    const FarmStore& store = m_table->store();
    m_error = store.damaged() ? store.error() : "cannot read " + m_options.data + "/ztfarm.db: " + store.cause();
    return false;
  }
  // Before any job is stored again (without the password it lost).
  if (!checkSealedPasswords(*m_table, *m_seal, m_options.data, m_options.forgetPasswords, m_error)) return false;
  // Before any change writes lines after them.
  const long caughtUp = m_table->fileUnwrittenHistory();
  if (caughtUp > 0)
    logLine("history: " + std::to_string(caughtUp) + " line(s) the store kept written to their jobs' files");
  else if (caughtUp < 0)
    logLine("WARNING: history: cannot read the lines to write to the jobs' files: " + m_table->store().error());
  JobTable::Transaction change(*m_table);
  for (int id : ids) {
    auto found = m_table->jobs().find(id);
    if (found == m_table->jobs().end()) continue;
    if (!m_exec->keepsRunning(id)) m_book->requeueAfterRestart(*found->second);
    // A job that started before the restart keeps the time it has had
    // (one that ended is not decoded for it).
    if (found->second->status().active() && found->second->view().timestart().value() != 0)
      m_exec->armJobLimit(*found->second, true);
  }
  if (!change.commit()) {
    m_error = "cannot requeue the work that ran when it stopped: " + change.error();
    return false;
  }
  if (!ids.empty()) logLine("loaded " + std::to_string(ids.size()) + " job(s)");
  return true;
}

std::string Farm::damagedText(const std::string& detail) const {
  const std::string db = m_options.data + "/ztfarm.db";
  const std::string good = db + ".good";
  std::string t = db + " is damaged (" + detail + "); ztfarm does not start on part of its jobs. ";
  if (access(good.c_str(), R_OK) == 0)
    t += "Move it aside (with " + db + "-wal and -shm) and put the copy of the last good state in "
         "its place: cp " + good + " " + db;
  else
    t += "There is no copy of a good state (" + good + "): move it aside (with " + db +
         "-wal and -shm) to start with no jobs";
  return t;
}

bool Farm::keepGoodCopy() {
  if (m_table->store().backup(m_options.data + "/ztfarm.db.good")) return true;
  logLine("WARNING: no copy of the state kept: " + m_table->store().error());
  return false;
}

// --- the loop ---------------------------------------------------------------

int Farm::expireJobs() { return m_book->expire(m_options.keepDays); }

void Farm::run(volatile int& stop) {
  // When ended jobs are next looked at for expiry.
  std::chrono::steady_clock::time_point nextExpiry;
  while (!stop) {
    // Ended jobs past --keep-days go at start, then hourly.
    const auto now = std::chrono::steady_clock::now();
    if (m_options.keepDays > 0 && now >= nextExpiry) {
      expireJobs();
      nextExpiry = now + std::chrono::hours(1);
    }
    m_exec->lookAtRoom(false);
    const bool more = schedule();
    if (more || m_table->historyWaits()) {
      const int saved = timeout();
      timeout(0);
      eventloop(1);
      timeout(saved);
    } else {
      eventloop(1);
    }
    // The history lines of a large change, a few milliseconds a round.
    m_table->fileHistory(std::chrono::steady_clock::now() + kHistoryRound);
    m_table->compact();
    trimMemory();
    m_exec->counters().slots = m_options.slots;
    m_exec->counters().slotsBusy = m_exec->busy();
    if (m_betweenRounds) m_betweenRounds();
  }
}

void Farm::shutdown() {
  m_exec->shutdown();
  m_table->fileHistory(std::chrono::steady_clock::time_point::max());
}

void Farm::eventhandler(int tag, ZtMessage& message, ZtConnection& connection) {
  Via via = connection.type() == ZT_TRANSPORT_UDP ? Via::Datagram : Via::Stream;
  int address = 0, port = 0;
  if (via == Via::Stream && m_entries.workerPort > 0 && localEnd(connection.sock(), address, port) &&
      address == kLoopback && port == m_entries.workerPort)
    via = Via::Worker;
  // Which account the job process asking its worker runs as: the kernel's
  // word, taken when the connection was accepted, never the request's.
  const ZtCaller who = caller(connection);
  const long long peer =
      via == Via::Worker && who.proof == ZtCaller::Proof::PeerSocket ? static_cast<long long>(who.uid) : -1;
  auto answer = std::make_unique<ZtMessage>(ZT_MSG_ACK);
  // Requests served between the slices of a large submission have callers
  // of their own: the submission's is put back after.
  const ZtCaller outer = m_door->caller();
  m_door->serveAs(caller(connection));
  const bool reply = serve(tag, message, *answer, via, peer);
  m_door->serveAs(outer);
  m_exec->counters().request(tag, reply && answer->tag() == ZT_MSG_ACK);
  if (!reply) return;
  // After a large change the answer (a large submission's, whole) is
  // given back too, once the reader that sends it has freed it.
  std::function<void()> freed;
#ifdef __GLIBC__
  if (m_table->trimDue()) freed = [] { malloc_trim(0); };
#endif
  replyLater(std::move(answer), connection, std::move(freed));
}

bool Farm::serve(int tag, ZtMessage& message, ZtMessage& answer, Via via, long long peer) {
  // By datagram only discovery is answered, and only for this farm's domain.
  if (via == Via::Datagram) {
    if (tag != ZT_MSG_FIND_SUPERVISOR) return false;
    findSupervisor(message, answer);
    return answer.tag() == ZT_MSG_ACK;
  }
  // What a job process tells and asks the worker of its host: the rows of
  // the tag list that a worker serves.
  static const Served kWorker[] = {
      {ZT_MSG_PING, &Farm::ping},
      {ZT_MSG_JOB_INFO, &Farm::workerAssignment},
      {ZT_MSG_HOST_INFO, nullptr, &FarmExecutor::workerHost},
      {ZT_MSG_CONFIG, nullptr, &FarmExecutor::workerConfig},
      {ZT_MSG_ASSIGNMENT_INFO, nullptr, &FarmExecutor::workerAssignments},
      {ZT_MSG_REPORT_JOB, &Farm::reportJob},
      {ZT_MSG_REPORT_WORK, nullptr, &FarmExecutor::workerReport},
      {ZT_MSG_GET_VARIABLE, &Farm::getVariable},
      {ZT_MSG_SET_VARIABLE, &Farm::setVariable},
  };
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
      {ZT_MSG_REPORT_JOB, &Farm::reportJob},
      {ZT_MSG_REQUEST_WORK, &Farm::requestWork},
      {ZT_MSG_REPORT_WORK, &Farm::reportWork},
      {ZT_MSG_GET_VARIABLE, &Farm::getVariable},
      {ZT_MSG_SET_VARIABLE, &Farm::setVariable},
      {ZT_MSG_DELETE_VARIABLE, &Farm::deleteVariable},
      {ZT_MSG_SUBMIT_CALLBACK, nullptr, nullptr, &FarmCallbacks::submit},
      {ZT_COMMAND_REMOVE_CALLBACK, nullptr, nullptr, &FarmCallbacks::remove},
      {ZT_MSG_TRIGGER, nullptr, nullptr, &FarmCallbacks::trigger},
      {ZT_MSG_REMOVE_POST, nullptr, nullptr, &FarmCallbacks::removePost},
      {ZT_MSG_CONFIG, &Farm::supervisorConfig},
      {ZT_MSG_USERS, nullptr, nullptr, nullptr, &FarmDoor::users},
      {ZT_MSG_IS_ADMIN, nullptr, nullptr, nullptr, &FarmDoor::isAdmin},
      {ZT_MSG_PERMISSIONS, nullptr, nullptr, nullptr, &FarmDoor::permissions},
      {ZT_MSG_WEB_LOGIN, nullptr, nullptr, nullptr, &FarmDoor::webLoginRequest},
  };
  // Items left out for their number (see start): a submission says which
  // job had too many, any other request is refused as a whole.
  if (message.cutList() > 0 && tag != ZT_MSG_SUBMIT && tag != ZT_MSG_SUBMIT_FLAGGED) {
    const std::string why = "a list of " + std::to_string(message.cutList()) +
                            " work items; ztfarm takes at most " + std::to_string(m_options.maxItems) +
                            " per job (its --max-items): nothing was done";
    logLine("refused a request from " + message.address().stringvalue().str() + ": " + why);
    fail(answer, why);
    return true;
  }
  const ZtMessageTagRow* row = zt_message_tag(tag);
  if (row && (row->peer == ZtTagPeer::Reply || row->peer == ZtTagPeer::Mediator ||
              row->peer == ZtTagPeer::Unsent)) {
    row = nullptr;  // not a request anyone serves
  }
  if (row) {
    const bool worker = via == Via::Worker;
    // Every job and work command of the tag list goes to the one command
    // handler, which looks its transition up in the book's tables.
    const ZtCommandRow* order = worker ? nullptr : zt_command(tag);
    if (order && zt_served_job_or_work_command(*order)) {
      if (m_door->admitted(tag, message, answer)) command(message, answer);
      return true;
    }
    if (worker && !m_exec->workerMay(tag, message, answer, peer)) return true;
    const Served* first = worker ? std::begin(kWorker) : std::begin(kServed);
    const Served* last = worker ? std::end(kWorker) : std::end(kServed);
    for (const Served* s = first; s != last; ++s) {
      if (s->tag != tag) continue;
      if (!m_door->admitted(tag, message, answer)) return true;
      if (s->worker)
        ((*m_exec).*s->worker)(message, answer, peer);
      else if (s->callbacks)
        ((*m_callbacks).*s->callbacks)(message, answer);
      else if (s->door)
        ((*m_door).*s->door)(message, answer);
      else
        (this->*s->handler)(message, answer);
      return true;
    }
  }
  refuse(tag, row ? row->name : nullptr, message, answer, via == Via::Worker);
  return true;
}

void Farm::refuse(int tag, const char* name, ZtMessage& request, ZtMessage& answer, bool worker) {
  const std::string who = worker ? "ztfarm's worker" : "ztfarm";
  const std::string why =
      name ? who + " does not serve " + std::string(name) + " (tag " + std::to_string(tag) + ")"
           : who + " knows no request of tag " + std::to_string(tag);
  if (m_refusedTags.insert(worker ? -1 - tag : tag).second)
    logLine("refused: " + why + " (from " + request.address().stringvalue().str() +
            "; logged once per tag)");
  answer.tag(ZT_MSG_NAK);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString(why));
  answer.content(std::move(e));
}

void Farm::fail(ZtMessage& answer, const std::string& why) {
  answer.tag(ZT_MSG_ERROR);
  auto e = std::make_unique<ZtError>(ZtErr::Text);
  e->set(ZtString("ERROR"), ZtString(why));
  answer.content(std::move(e));
}

// --- requests ---------------------------------------------------------------

void Farm::ping(ZtMessage&, ZtMessage& answer) {
  answer.content(std::make_unique<ZtIntro>(ZtString("ztfarm 1.0.0")));
}

void Farm::findSupervisor(ZtMessage& request, ZtMessage& answer) {
  const ZtDomain* asked = contentAs<ZtDomain>(request);
  const ZtString mine(m_options.domain.c_str());
  if (!(asked && asked->value() == mine) && request.zeftdomain() != mine)
    return fail(answer, "this is the farm domain " + m_options.domain);
  answer.content(std::make_unique<ZtDomain>(mine));
}

void Farm::supervisorConfig(ZtMessage&, ZtMessage& answer) {
  auto config = std::make_unique<ZtConfig>();
  config->option(ZtString("max_items"), ZtString(m_options.maxItems));
  answer.content(std::move(config));
}

void Farm::joinDomain(ZtMessage&, ZtMessage& answer) {
  answer.content(std::make_unique<ZtDomain>(ZtString(m_options.domain)));
}

void Farm::time(ZtMessage&, ZtMessage& answer) {
  auto t = std::make_unique<ZtTime>();
  t->setToLocalClock();
  answer.content(std::move(t));
}

void Farm::submit(ZtMessage& request, ZtMessage& answer) {
  ZtJobList* jobs = contentAs<ZtJobList>(request);
  if (!jobs) return fail(answer, "a submission carries a job list");
  std::string tooLarge = oversizedJob(*jobs);
  if (tooLarge.empty() && request.cutList() > 0)
    tooLarge = "a job has " + std::to_string(request.cutList()) + " work items; ztfarm takes at most " +
               std::to_string(m_options.maxItems) + " per job (its --max-items): nothing was submitted";
  if (!tooLarge.empty()) {
    logLine("refused a submission from " + request.address().stringvalue().str() + ": " + tooLarge);
    return fail(answer, tooLarge);
  }
  // A large submission's items go into the store first, slice by slice,
  // while other requests are served (see FarmStaging.cpp); its jobs
  // are entered below in one change, as a small submission's are.
  std::vector<int> ids;
  AdmitItems items = AdmitItems::Whole;
  if (m_staging->wanted(*jobs)) {
    // A refused submission uses up no id: it is tried first, and undone.
    std::string why = enterSubmission(*jobs, request, AdmitItems::Trial, ids, nullptr);
    if (why.empty()) why = m_staging->store(*jobs, ids, [this] { serveBetweenSlices(); });
    if (!why.empty()) return fail(answer, why);
    items = AdmitItems::Staged;
  }
  ZtJobList* submitted = nullptr;
  FarmSubmitted* staged = nullptr;
  if (items == AdmitItems::Staged)
    staged = newContent<FarmSubmitted>(answer);
  else
    submitted = newContent<ZtJobList>(answer);
  const std::string why = enterSubmission(*jobs, request, items, ids, submitted, staged);
  if (items == AdmitItems::Staged) {
    // Entered, the staged items are the jobs' own; refused or not kept,
    // they go.
    m_staging->finish();
  }
  if (!why.empty()) {
    answer.clear();
    return fail(answer, why);
  }
  auto logged = [](const ZtJob& job, int items) {
    logLine("job " + std::to_string(job.id()) + " submitted: " + job.name().str() + ", " +
            std::to_string(items) + " item(s)");
  };
  for (int i = 0; submitted && i < submitted->length(); ++i)
    if (const ZtJob* job = submitted->get(i)) logged(*job, job->agenda().length());
  for (int i = 0; staged && i < staged->length(); ++i) logged(staged->job(i), staged->itemCount(i));
}

std::string Farm::enterSubmission(ZtJobList& jobs, const ZtMessage& request, AdmitItems items,
                                  std::vector<int>& ids, ZtJobList* submitted, FarmSubmitted* staged) {
  std::map<std::string, int> labels;  // label -> id within this submission
  JobTable::Transaction change(*m_table);
  if (items != AdmitItems::Staged) ids.clear();
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJob* in = jobs.get(i);
    if (items == AdmitItems::Staged) {
      if (in && in->label().length() > 0) labels[in->label().str()] = ids[static_cast<size_t>(i)];
      continue;
    }
    const int id = in ? m_table->store().nextJobId() : 0;
    if (in && id < 1) return "ztfarm did not keep the submission: " + m_table->store().cause();
    // The counter never runs behind the jobs kept; a job is never replaced.
    if (in && m_table->jobs().count(id))
      return "ztfarm did not keep the submission: its job counter gave the id " +
             std::to_string(id) + " of a job it holds";
    ids.push_back(id);
    if (in && in->label().length() > 0) labels[in->label().str()] = id;
  }
  const std::string from = " from " + request.address().stringvalue().str();
  int rows = 0;  // stored: each job and its items
  for (int i = 0; i < jobs.length(); ++i) {
    ZtJob* in = jobs.get(i);
    if (!in) continue;
    std::string refusal;
    const int id = ids[static_cast<size_t>(i)];
    ZtJob& job = m_book->admit(*in, id, labels, request.user(), from, &refusal, items);
    // A job that could never start is not taken, nor its submission.
    if (!refusal.empty())
      return "ztfarm refuses job " + std::to_string(i + 1) + " of the submission (" +
             in->name().str() + "): " + refusal;
    if (items == AdmitItems::Staged) m_table->store().unstage(id);
    if (submitted) submitted->push(std::make_unique<ZtJob>(job));
    if (staged) {
      // The items as they were stored, when they are all of the job's.
      FarmItemElements* stored = m_staging->storedItems(static_cast<size_t>(i), job.agenda().length());
      staged->add(stored ? FarmStaging::copyWithoutItems(job) : std::make_unique<ZtJob>(job), stored);
    }
    rows += 1 + (items == AdmitItems::Whole ? job.agenda().length() : 0);
  }
  const std::string cycle = m_book->dependencyCycle(ids);
  if (!cycle.empty()) return "ztfarm refuses the submission: " + cycle;
  if (items == AdmitItems::Trial) return "";  // undone by the guard
  if (!change.commit()) return "ztfarm did not keep the submission: " + change.error();
  m_table->largeChange(rows);
  return "";
}

std::string Farm::oversizedJob(const ZtJobList& jobs) const {
  for (int i = 0; i < jobs.length(); ++i) {
    const ZtJob* in = jobs.get(i);
    if (!in) continue;
    // A list left out for its number has its stated count and no items.
    const long long items = std::max({in->agenda().length(), in->agenda().stated(), in->p_agenda().length(),
                                      in->p_agenda().stated()});
    if (items <= m_options.maxItems) continue;
    return "job \"" + in->name().str() + "\" has " + std::to_string(items) +
           " work items; ztfarm takes at most " + std::to_string(m_options.maxItems) +
           " per job (its --max-items): nothing was submitted";
  }
  return "";
}

bool Farm::matches(const FarmJob& job, const ZtQuery* query, std::string& error) const {
  if (!query) return true;
  for (int f = 0; f < query->filters().length(); ++f) {
    const ZtFilter* filter = query->filters().get(f);
    if (!filter) continue;
    const std::string name = filter->name().str();
    bool any = false;
    for (int k = 0; k < filter->fields().length() && !any; ++k) {
      const ZtField* field = filter->fields().get(k);
      if (!field) continue;
      const ZtString& v = field->value();
      const char sign = field->sign() ? field->sign() : filter->sign();
      if (name == "id" || name == "jobid" || name == "priority") {
        int n = 0;
        if (!wholeNumber(v, n)) {
          error = "filter " + name + ": not a number: " + v.str();
          return false;
        }
        const int have = name == "priority" ? job.priority() : job.id();
        any = sign == '>' ? have > n : sign == '<' ? have < n : have == n;
      } else if (name == "status") {
        const std::string want = v.str();
        const ZtStatus status = job.status();
        any = want == status.value().str() || (want == "active" && status.active()) ||
              (want == "done" && status.done());
      } else if (name == "user") {
        any = job.user() == v.str();
      } else if (name == "name") {
        any = job.view().name() == v;
      } else if (name == "prototype" || name == "type") {
        any = job.view().prototype() == v;
      } else if (name == "label") {
        any = job.label() == v.str();
      } else if (name == "kind") {
        any = job.view().kind() == v;
      } else if (name == "cluster") {
        any = job.view().cluster() == v;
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
    auto it = m_table->jobs().find(id->id());
    if (it == m_table->jobs().end()) return fail(answer, "no job " + std::to_string(id->id()));
    // The job's fields, and of its agenda only the items this instance
    // holds (running under its id), also in the assignment's work hash:
    // a job process takes its items one by one with work requests, so a
    // copy of the whole agenda (100,000 records copied here on the loop,
    // some 25 MB to encode and for the process to decode, at every start)
    // would buy it nothing.
    ZtJob& job = it->second->job();
    ZtWorkList agenda(std::move(job.agenda()));
    auto a = std::make_unique<ZtAssignment>();
    a->job(job);
    job.agenda() = std::move(agenda);
    // A job process that has taken no work yet (its start) holds none.
    const bool none = m_exec->tookNoWork(job.id(), id->subid());
    for (int k = 0; !none && k < job.agenda().length(); ++k) {
      const ZtWork* w = job.agenda().get(k);
      if (!w || w->subid() != id->subid() || !w->status().running()) continue;
      a->job().agenda().push(new ZtWork(*w));
      a->work().set(new ZtWork(*w), w->name());
    }
    for (int i = 0; i < job.subjobs().length(); ++i) {
      const ZtSubjob* s = job.subjobs().get(i);
      if (s && s->id() == id->subid()) a->subjob(*s);
    }
    a->timestart() = now();
    answer.content(std::move(a));
    return;
  }
  const ZtQuery* query = contentAs<ZtQuery>(request);
  if (request.content() && !query) return fail(answer, "job info takes a query");
  // The jobs' packed records copied as they are (see FarmJobListing).
  std::vector<const FarmJob*> chosen;
  std::vector<int> named;
  if (idsNamed(query, named)) {
    // A job asked for by its id (`zt job 12`, a program following its
    // job): only those jobs are looked at, not every job held.
    for (int id : named) {
      const FarmJob* job = m_table->find(id);
      std::string error;
      if (job && matches(*job, query, error)) chosen.push_back(job);
    }
  } else {
    for (auto& entry : m_table->jobs()) {
      std::string error;
      if (matches(*entry.second, query, error)) chosen.push_back(entry.second.get());
      else if (!error.empty()) return fail(answer, error);
    }
  }
  answer.content(std::make_unique<FarmJobListing>(
      chosen, [this](const FarmJob& job) { return m_door->readsSecretsOf(job); }));
}

void Farm::requestWork(ZtMessage& request, ZtMessage& answer) {
  ZtJobId* id = contentAs<ZtJobId>(request);
  if (!id) return fail(answer, "a work request carries a job id");
  ZtWork* out = newContent<ZtWork>(answer);
  out->pid(id->id());
  out->subid(id->subid());
  out->status(ZtStatus(ZT_STATUS_COMPLETE));
  auto it = m_table->jobs().find(id->id());
  if (it == m_table->jobs().end()) return;
  FarmJob& fj = *it->second;
  ZtJob& job = fj.job();
  if (job.status().suspended() || job.status().blocked() || m_exec->preempted(job.id(), id->subid())) {
    // The preempt order: the job process ends; resume, unblock or the
    // scheduler starts new ones.
    out->status(ZtStatus(ZT_STATUS_PENDING));
    return;
  }
  if (!(job.status().pending() || job.status().running())) return;
  bool kept = false;
  const int k = m_book->takeItem(fj, id->subid(), kept);
  if (k < 0) return;
  m_exec->tookWork(job.id(), id->subid(), k, kept, job.agenda_timeout());
  // Not kept: no work handed out (the job process ends; the item waits).
  if (!kept) return;
  out->copy(*job.agenda().get(k));
  // An automatic retry waited its delay in ztfarm, holding no slot: the
  // job process does not wait it again.
  out->retrydelay(0);
}

void Farm::reportWork(ZtMessage& request, ZtMessage& answer) {
  ZtWork* in = contentAs<ZtWork>(request);
  if (!in) return fail(answer, "a work report carries a work item");
  auto it = m_table->jobs().find(in->pid());
  if (it == m_table->jobs().end()) return;
  FarmJob& fj = *it->second;
  ZtJob& job = fj.job();
  for (int k = 0; k < job.agenda().length(); ++k) {
    ZtWork* w = job.agenda().get(k);
    if (!w || w->name() != in->name() || !w->status().running() || w->subid() != in->subid())
      continue;
    const ZtStatus status = in->status();
    if (status.active()) return;  // the start, which ztfarm marked already
    const std::string cutShort = m_exec->outputCutShort(job.id(), k);
    JobTable::Transaction change(*m_table);
    m_book->finishItem(fj, k, *in, cutShort);
    if (!change.commit()) fail(answer, "ztfarm did not keep the report: " + change.error());
    return;
  }
}

void Farm::reportJob(ZtMessage& request, ZtMessage& answer) {
  ZtSubjob* s = contentAs<ZtSubjob>(request);
  if (!s) return fail(answer, "an instance report carries an instance");
  auto it = m_table->jobs().find(s->pid());
  if (it == m_table->jobs().end() || it->second->status().killed()) answer.tag(ZT_MSG_SHUTDOWN_ORDER);
}

// --- scheduling -------------------------------------------------------------

// Dependencies are the library's trigger texts: job events such as
// "done-job-render" joined with "and" and "or" (or "&&", "||") and grouped
// with brackets.  At submission every job event is rewritten to name its
// job by id ("done-job-12"): a word of digits names the job of that id,
// always (a job labelled "14" is never taken for job 14); any other word is
// the label of a job of the same submission (the last one of that label),
// else of the newest earlier job.  What names no job becomes
// job 0, which never comes: the job stays blocked, and its history says why.
//
// An event is met when its job's status is the event's name ("complete",
// "failed", "killed", ... as ZtStatus::equals reads them), except "done",
// which means complete: a blocked job starts when what it waits for has
// completed, not when it failed.

bool Farm::unblock() {
  // Only the jobs that wait and changed, or whose dependency names a job
  // that changed: no other can have been met since the last round.  A job
  // that many wait for (a hundred thousand) releases them over several
  // rounds, so that the requests and the starts of each round go on
  // meanwhile; those a round releases are kept in one change.
  constexpr size_t kAtOnce = 256;
  if (!m_table->waitersToLook()) return false;
  const auto began = std::chrono::steady_clock::now();
  JobTable::Transaction change(*m_table);
  bool more = false;
  do {
    for (int id : m_table->takeWaitersToLook(kAtOnce)) {
      FarmJob* found = m_table->find(id);
      // Gone or released by a transition of this round meanwhile.
      if (!found || !found->status().blocked() || found->held || !found->waits) continue;
      FarmJob& fj = *found;
      if (!m_book->dependencyMet(*fj.waits)) {
        // Why it waits, kept in its reason; a dependency that became never
        // met gets its history line.
        const std::string reason = m_book->waitReason(*fj.waits);
        if (reason != fj.reason()) m_book->waitReasonChanged(fj, reason);
        continue;
      }
      m_book->dependencyMet(fj);
    }
    more = m_table->waitersToLook();
  } while (more && std::chrono::steady_clock::now() - began < loopStartRound());
  change.commit();
  return more;
}

bool Farm::schedule() {
  m_exec->settle();
  m_book->retryDue();
  const bool waitersLeft = unblock();
  m_callbacks->check();
  m_exec->tick();
  const auto started = std::chrono::steady_clock::now();
  int free = m_exec->freeSlots(started);
  if (free <= 0) return waitersLeft;
  // The jobs that may start work, by priority, then in the order of
  // submission (the table keeps them so as they change; a start changes
  // the index only for the next round).
  for (const auto& entry : m_table->startable()) {
    if (free <= 0) return waitersLeft;
    FarmJob* fj = m_table->find(entry.second);
    if (!fj) continue;  // removed by a transition of this round
    const int pending = fj->pendingItems();
    while (free > 0 && fj->live < pending) {
      if (!m_exec->spawn(*fj)) break;
      --free;
      // A start forks ztfarm (its page tables: milliseconds for a large
      // job held), stores the instance and writes its history: the rest
      // wait for the next round once the start round has gone, so that the
      // requests waiting meanwhile are answered first.
      if (free > 0 && std::chrono::steady_clock::now() - started >= loopStartRound()) {
        return true;
      }
    }
  }
  return waitersLeft;
}

void Farm::serveBetweenSlices() {
  schedule();
  // Without a port (a farm driven through serve() alone) nothing waits.
  if (!active()) return;
  const int saved = timeout();
  timeout(0);
  for (int n = 0; n < kServedBetween && eventloop(1) > 0; ++n) {
  }
  timeout(saved);
}

// --- queries ----------------------------------------------------------------

void Farm::submitObject(ZtMessage& request, ZtMessage& answer) {
  // Posts of clients waiting for triggers.  The envelope carries no job
  // graph (its registry builds none): graphs come compiled into job lists,
  // which carry their dependencies.
  if (ZtPostList* posts = contentAs<ZtPostList>(request)) return m_callbacks->submitPosts(*posts, request, answer);
  fail(answer,
       "ztfarm takes job graphs compiled into job lists (ZtJobGraph::compile, then ztsubmit) "
       "and the post lists of waiting clients");
}

void Farm::history(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return fail(answer, "a history request carries a command record");
  std::string error;
  const std::vector<int> ids = commandJobs(*cmd, error);
  if (!error.empty()) return fail(answer, error);
  ZtHistoryList* list = newContent<ZtHistoryList>(answer);
  for (int id : ids) {
    if (!m_table->jobs().count(id)) continue;
    m_table->fileHistoryOf(id);
    ZtHistory::query(ZtString(logFolder()), id, *list);
  }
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
  ZtLogList* list = newContent<ZtLogList>(answer);
  const ZtString dir(logFolder().c_str());
  // A work item's lines: the stretch of the log of the instance that ran it
  // last that its "got work:" line opens; pos and len count within it, and
  // only the slice is read (FarmItemLogs).
  for (int i = 0; i < cmd->workids().length(); ++i) {
    const ZtWorkId* wid = cmd->workids().get(i);
    auto it = wid ? m_table->jobs().find(wid->id()) : m_table->jobs().end();
    if (it == m_table->jobs().end()) continue;
    const ZtWorkList& agenda = it->second->job().agenda();
    for (int k = 0; k < agenda.length(); ++k) {
      const ZtWork* w = agenda.get(k);
      if (!w || w->name() != wid->name()) continue;
      std::string part;
      if (m_exec->itemLog(*it->second, k, type == ZT_LOG_ERR, pos, len, part)) {
        ZtLog* log = new ZtLog;
        log->jobid(wid->id());
        log->workname(w->name());
        log->logtype(type);
        log->host(w->host());
        log->pos(pos);
        log->data(part.data(), static_cast<int>(part.size()));
        list->push(log);
        break;
      }
      if (w->subid() < 0) continue;
      ZtLog* log = new ZtLog;
      log->jobid(wid->id());
      log->subid(w->subid());
      log->workname(w->name());
      log->logtype(type);
      log->host(ZtString(m_exec->hostName()));
      log->pos(pos);
      const std::string_view data =
          m_itemLogs->read(ZtLog::joblogfile(dir, wid->id(), w->subid(), type).str(), w->name().str(), pos, len);
      log->data(data.data(), static_cast<int>(data.size()));
      list->push(log);
      break;
    }
  }
  for (int i = 0; i < cmd->jobids().length(); ++i) {
    const ZtJobId* j = cmd->jobids().get(i);
    if (!j) continue;
    auto it = m_table->jobs().find(j->id());
    if (it == m_table->jobs().end()) continue;
    // Work run by a runner has no job processes: the items' outputs stand
    // for their log.
    std::string part;
    if (j->subid() < 0 && m_exec->jobLog(*it->second, type == ZT_LOG_ERR, pos, len, part)) {
      ZtLog* log = new ZtLog;
      log->jobid(j->id());
      log->logtype(type);
      log->host(ZtString(m_exec->name()));
      log->pos(pos);
      log->data(part.data(), static_cast<int>(part.size()));
      list->push(log);
      continue;
    }
    const ZtSubjobList& subs = it->second->job().subjobs();
    for (int k = 0; k < subs.length(); ++k) {
      const ZtSubjob* s = subs.get(k);
      if (!s || (j->subid() >= 0 && s->id() != j->subid())) continue;
      ZtLog* log = new ZtLog(dir, j->id(), s->id(), type, pos, len);
      log->host(ZtString(m_exec->hostName()));
      list->push(log);
    }
  }
}

void Farm::hostInfo(ZtMessage&, ZtMessage& answer) {
  auto list = std::make_unique<ZtHostList>();
  std::string error;
  if (!m_exec->hosts(*list, error)) return fail(answer, error);
  answer.content(std::move(list));
}

// --- the worker port ----------------------------------------------------------

void Farm::workerAssignment(ZtMessage& request, ZtMessage& answer) {
  if (!contentAs<ZtJobId>(request))
    return fail(answer, "a worker gives job processes their assignment: job info carries a job id");
  jobInfo(request, answer);
}

void Farm::queueSummary(ZtMessage&, ZtMessage& answer) {
  // Jobs per user (rows) and status (columns).
  ZtDataTableList* list = newContent<ZtDataTableList>(answer);
  ZtDataTable* t = new ZtDataTable;
  t->title(ZtString("jobs by user and status"));
  for (auto& e : m_table->jobs()) {
    const std::string user = e.second->user();
    t->add(user.empty() ? ZtString("-") : ZtString(user), e.second->status().value(), 1);
  }
  list->push(t);
}

void Farm::queueTally(ZtMessage&, ZtMessage& answer) {
  // Jobs and work items per status, and the slots.
  ZtDataTableList* list = newContent<ZtDataTableList>(answer);
  ZtDataTable* t = new ZtDataTable;
  t->title(ZtString("queue tally"));
  t->data(ZtString("slots"), ZtString("total"), ZtString(m_options.slots));
  t->data(ZtString("slots"), ZtString("busy"), ZtString(m_exec->busy()));
  for (auto& e : m_table->jobs()) {
    const ZtJob& job = e.second->view();
    t->add(ZtString("jobs"), job.status().value(), 1);
    for (int k = 0; k < job.agenda().length(); ++k)
      if (const ZtWork* w = job.agenda().get(k)) t->add(ZtString("work"), w->status().value(), 1);
  }
  list->push(t);
}

namespace {

// Where a variable of class cls lives in the store: job variables (1) and
// scoped ones (257) under their job's id, global (2) and host (256) ones
// under 0, this farm being one host.  False for any other class.
bool variableOwner(int cls, int pid, int& owner) {
  switch (cls) {
    case ZT_VARIABLE_JOB:
    case ZT_VARIABLE_SCOPED:
      owner = pid;
      return true;
    case ZT_VARIABLE_GLOBAL:
    case ZT_VARIABLE_HOST:
      owner = 0;
      return true;
    default:
      return false;
  }
}

const char kVariableClasses[] = "ztfarm keeps job, global, host and scoped variables only";

}  // namespace

void Farm::getVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariableId* id = contentAs<ZtVariableId>(request);
  if (!id) return fail(answer, "a variable request carries a variable id");
  int owner = 0;
  if (!variableOwner(id->cls(), id->pid(), owner)) return fail(answer, kVariableClasses);
  std::string value;
  if (!m_table->store().getVariable(id->cls(), owner, id->name().str(), value))
    return fail(answer, "no variable " + id->name().str());
  auto v = std::make_unique<ZtVariable>(owner);
  v->cls(id->cls());
  v->name(id->name());
  v->value(ZtString(value));
  answer.content(std::move(v));
}

void Farm::setVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariable* v = contentAs<ZtVariable>(request);
  if (!v) return fail(answer, "a variable update carries a variable");
  int owner = 0;
  if (!variableOwner(v->cls(), v->pid(), owner)) return fail(answer, kVariableClasses);
  if (v->cls() == ZT_VARIABLE_JOB && m_table->jobs().find(v->pid()) == m_table->jobs().end())
    return fail(answer, "no job " + std::to_string(v->pid()));
  JobTable::Transaction change(*m_table);
  m_table->store().setVariable(v->cls(), owner, v->name().str(), v->value().str());
  if (!change.commit()) fail(answer, "ztfarm did not keep the variable: " + change.error());
}

void Farm::deleteVariable(ZtMessage& request, ZtMessage& answer) {
  ZtVariableId* id = contentAs<ZtVariableId>(request);
  if (!id) return fail(answer, "a variable request carries a variable id");
  int owner = 0;
  if (!variableOwner(id->cls(), id->pid(), owner)) return fail(answer, kVariableClasses);
  JobTable::Transaction change(*m_table);
  m_table->store().deleteVariable(id->cls(), owner, id->name().str());
  if (!change.commit()) fail(answer, "ztfarm did not keep the variable: " + change.error());
}
