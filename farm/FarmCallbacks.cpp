// ztfarm's callbacks: kept with their jobs (or, for no job, on their own),
// their triggers looked at whenever a job, an item or a fired event
// changes, and run when a trigger becomes met: perl, python and tcl code
// as ztfarm's own user, the posts of waiting clients as a datagram to the
// client that posted.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FarmCallbacks.h"
#include "FarmAccount.h"
#include "FarmChildProgram.h"
#include "FarmExecutor.h"
#include "FarmCommon.h"
#include "JobTable.h"
#include "common/farm/ZtHistory.h"
#include "common/job/ZtCallback.h"
#include "common/job/ZtCallbackId.h"
#include "common/job/ZtCommand.h"
#include "common/job/ZtEvent.h"
#include "common/job/ZtSubjob.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessageTags.h"
#include "common/messaging/ZtPost.h"
#include "common/messaging/ZtResult.h"
#include "utils/diag/ZtError.h"
#include "utils/diag/ZtErrorNumbers.h"
#include "utils/expression/ZtExpression.h"
#include "utils/record/ZtStringHash.h"
#include "utils/record/ZtStringList.h"

using namespace farm;

namespace {

// All callbacks together, posts included.
constexpr int kMaxCallbacks = 10000;

// Languages 1, 2 and 3 name interpreters. Every other value, the post language kPost included,
// gives null, which makes submit refuse the callback and run decline it.
const char* interpreter(int language) {
  switch (language) {
    case 1: return "perl";
    case 2: return "python3";
    case 3: return "tclsh";
    default: return nullptr;
  }
}

// Callbacks of this language are the posts of waiting clients. Their code is "address:port", and
// running one sends a datagram instead of starting a program.
constexpr int kPost = 6;

// "a.b.c.d:port" of a post callback; false when the code is not that.
bool postTarget(const ZtString& code, std::string& host, int& port) {
  const std::string t = code.str();
  const size_t colon = t.rfind(':');
  if (colon == std::string::npos || colon + 1 >= t.size() || colon + 7 < t.size()) return false;
  host = t.substr(0, colon);
  in_addr a;
  // Only a dotted IPv4 address is accepted as the host.
  if (inet_pton(AF_INET, host.c_str(), &a) != 1) return false;
  const std::string p = t.substr(colon + 1);
  if (!digitsOnly(p)) return false;
  port = atoi(p.c_str());
  // The port text must be digits only, with a value from 1 to 65535.
  return port > 0 && port < 65536;
}

}  // namespace

// --- where they are kept --------------------------------------------------------

ZtCallbackList& FarmCallbacks::callbacksOf(int job) {
  // Job ids of 0 or less, and jobs the table does not hold, fall to the global list.
  auto it = job > 0 ? m_table.jobs().find(job) : m_table.jobs().end();
  return it == m_table.jobs().end() ? m_global : it->second->job().callbacks();
}

int FarmCallbacks::count() const {
  int n = m_global.length();
  for (const auto& e : m_table.jobs())
    if (e.second->hasCallbacks()) n += e.second->job().callbacks().length();
  return n;
}

void FarmCallbacks::save(const ZtCallback& cb) {
  m_table.changed();
  auto it = cb.pid() > 0 ? m_table.jobs().find(cb.pid()) : m_table.jobs().end();
  // A job's callbacks are stored as part of that job, so the whole job is saved.
  if (it != m_table.jobs().end()) return m_table.save(*it->second);
  // A global callback is packed in a copy, leaving the const argument untouched, and written under
  // its id. A failed write is logged and not reported to the caller.
  ZtCallback copy(cb);
  copy.pack();
  m_table.touchOthers();
  if (!m_table.store().putCallback(cb.id(), copy.packContents(), copy.packSize()))
    logLine("ERROR: state: " + m_table.store().error());
}

void FarmCallbacks::load() {
  // The store keeps only global callbacks on their own; job callbacks arrive with their jobs. The
  // unpack result is not checked.
  m_table.store().eachCallback([&](int, const char* bytes, int size) {
    ZtCallback* cb = new ZtCallback;
    cb->unpack(bytes, size);
    m_global.push(cb);
  });
  // What is met already fired before the restart, or is no news.
  auto arm = [&](const ZtCallbackList& list) {
    // Each entry is keyed by (job, id), the same key check() reads and updates.
    for (int i = 0; i < list.length(); ++i)
      if (const ZtCallback* cb = list.get(i)) m_met[{cb->pid(), cb->id()}] = triggerMet(*cb);
  };
  arm(m_global);
  for (const auto& e : m_table.jobs())
    if (e.second->hasCallbacks()) arm(e.second->job().callbacks());
  // Taking the current generation makes the next check() return at once until the table changes.
  m_lookedAt = m_table.generation();
}

void FarmCallbacks::reload() {
  // Only the global list is replaced; m_met keeps its entries, so reloaded callbacks keep their
  // last recorded met state.
  m_global.clear();
  m_table.store().eachCallback([&](int, const char* bytes, int size) {
    ZtCallback* cb = new ZtCallback;
    cb->unpack(bytes, size);
    m_global.push(cb);
  });
}

int FarmCallbacks::enter(ZtCallback& cb, const ZtString& user) {
  ZtCallbackList& list = callbacksOf(cb.pid());
  // A callback that lands in the global list gets pid -1, so a pid naming no held job is stored as
  // global.
  if (&list == &m_global) cb.pid(-1);
  // Ids are one more than the highest in the same list, so they are unique per job or among global
  // callbacks. Ids 1 and 4 give 5; an empty list gives 1.
  int id = 1;
  for (int i = 0; i < list.length(); ++i)
    if (list.get(i) && list.get(i)->id() >= id) id = list.get(i)->id() + 1;
  cb.id(id);
  // Count, ready events ("0" meaning none) and timestamp are reset whatever the client sent.
  cb.count(0);
  cb.ready(ZtString("0"));
  if (cb.user().length() == 0) cb.user(user);
  cb.lastupdate(now());
  // The list owns a copy; cb keeps the assigned id and reset fields, so callers can answer with
  // it.
  list.push(std::make_unique<ZtCallback>(cb));
  save(cb);
  // Only job callbacks get a history line.
  if (cb.pid() > 0)
    m_table.history(cb.pid(), ZtHistory::data(cb.pid(), ZtString("callback"),
                                           ZtString("") + id + " added: " + cb.triggers()).str());
  return id;
}

// --- requests -------------------------------------------------------------------

void FarmCallbacks::submit(ZtMessage& request, ZtMessage& answer) {
  ZtCallbackList* in = contentAs<ZtCallbackList>(request);
  if (!in) return answerError(answer, "a callback submission carries a callback list");
  // The limit counts every callback already held plus the whole incoming list, null entries
  // included.
  if (count() + in->length() > kMaxCallbacks)
    return answerError(answer, "ztfarm keeps at most " + std::to_string(kMaxCallbacks) + " callbacks");
  // Every entry is checked before any is entered, so one bad callback refuses the whole
  // submission.
  for (int i = 0; i < in->length(); ++i) {
    const ZtCallback* cb = in->get(i);
    if (!cb) continue;
    if (!interpreter(cb->language()))
      return answerError(answer, "ztfarm runs perl, python and tcl callbacks (and the posts of waiting "
                          "clients), not " + cb->languagestring().str());
    ZtEventList events;
    cb->triggers(events);
    // The trigger must parse into at least one event.
    if (events.length() == 0) return answerError(answer, "a callback's trigger names no event: " + cb->triggers().str());
    // A pid of 0 or less makes a global callback and needs no job.
    if (cb->pid() > 0 && !m_table.jobs().count(cb->pid())) return answerError(answer, "no job " + std::to_string(cb->pid()));
  }
  ZtCallbackList* out = newContent<ZtCallbackList>(answer);
  // One transaction spans all entries. On a failed commit the answer is cleared of the callbacks
  // and carries the error instead.
  JobTable::Transaction change(m_table);
  for (int i = 0; i < in->length(); ++i) {
    if (!in->get(i)) continue;
    ZtCallback cb(*in->get(i));
    // request.user() becomes the callback's user only when the callback names none.
    enter(cb, request.user());
    out->push(std::make_unique<ZtCallback>(cb));
  }
  if (!change.commit()) {
    answer.clear();
    answerError(answer, "ztfarm did not keep the callbacks: " + change.error());
  }
}

void FarmCallbacks::submitPosts(ZtPostList& posts, ZtMessage& request, ZtMessage& answer) {
  if (count() + posts.length() > kMaxCallbacks)
    return answerError(answer, "ztfarm keeps at most " + std::to_string(kMaxCallbacks) + " callbacks");
  ZtPostList* out = newContent<ZtPostList>(answer);
  JobTable::Transaction change(m_table);
  for (int i = 0; i < posts.length(); ++i) {
    ZtPost* post = posts.get(i);
    // Unusable posts are skipped without refusing the request, so the answer lists only those
    // entered.
    if (!post || post->triggers().length() == 0 || post->port() < 1 || post->port() > 65535) continue;
    // The notice goes to the address the post came from, whatever address
    // it names: no one makes ztfarm send datagrams elsewhere.
    post->address(request.address());
    ZtCallback cb = post->callback();
    // The post takes the id and pid that enter assigned, pid -1 when it fell to the global list.
    post->id(enter(cb, request.user()));
    post->pid(cb.pid());
    m_table.outcome("post " + std::to_string(post->id()) + " from " + cb.code().str() + " waits for " +
            cb.triggers().str());
    out->push(std::make_unique<ZtPost>(*post));
  }
  if (!change.commit()) {
    answer.clear();
    answerError(answer, "ztfarm did not keep the posts: " + change.error());
  }
}

void FarmCallbacks::removePost(ZtMessage& request, ZtMessage& answer) {
  ZtPost* post = contentAs<ZtPost>(request);
  if (!post) return answerError(answer, "a post withdrawal carries the post");
  if (post->port() < 1) return;  // a wait that saw no post has nothing to name
  // The code matched is the sender's address and the post's port, the form postTarget reads, so a
  // client withdraws only posts aimed at its own address.
  const ZtString code = request.address().stringvalue() + ":" + post->port();
  JobTable::Transaction change(m_table);
  removeWhere([&](const ZtCallback& cb) {
    // A negative post id withdraws every post to that address and port.
    return cb.language() == kPost && cb.code() == code && (post->id() < 0 || cb.id() == post->id());
  }, nullptr);
  if (!change.commit()) answerError(answer, "ztfarm did not keep the withdrawal: " + change.error());
}

void FarmCallbacks::remove(ZtMessage& request, ZtMessage& answer) {
  ZtCommand* cmd = contentAs<ZtCommand>(request);
  if (!cmd) return answerError(answer, "a command carries a command record");
  ZtResult* result = newContent<ZtResult>(answer);
  JobTable::Transaction change(m_table);
  for (int i = 0; i < cmd->callbackids().length(); ++i) {
    const ZtCallbackId* id = cmd->callbackids().get(i);
    if (!id) continue;
    // Callback ids whose job id is 0 or less name global callbacks, whose pid is normalized to -1
    // on both sides of the comparison.
    const int job = id->id() > 0 ? id->id() : -1;
    removeWhere([&](const ZtCallback& cb) {
      // A negative callid removes every callback of that job; e.g. job 12 with callid -1 clears
      // all of job 12's callbacks.
      return (cb.pid() > 0 ? cb.pid() : -1) == job && (id->callid() < 0 || cb.id() == id->callid());
    }, result);
  }
  if (!change.commit()) {
    answer.clear();
    answerError(answer, "ztfarm did not keep the change: " + change.error());
  }
}

void FarmCallbacks::removeWhere(const std::function<bool(const ZtCallback&)>& which, ZtResult* result) {
  auto sweep = [&](ZtCallbackList& list) {
    for (int i = 0; i < list.length(); ++i) {
      ZtCallback* cb = list.get(i);
      if (!cb || !which(*cb)) continue;
      const int job = cb->pid(), id = cb->id();
      // Dropping the met state lets a later callback that reuses the same (job, id) start out
      // unmet.
      m_met.erase({job, id});
      if (result) result->callbackids().push(std::make_unique<ZtCallbackId>(job, id));
      // The list hands back the removed pointer, which is deleted here; i-- re-examines the index
      // the next entry moved into.
      delete list.remove(i--);
      m_table.changed();
      auto it = job > 0 ? m_table.jobs().find(job) : m_table.jobs().end();
      // A job callback leaves by saving its job and gets a history line; a global one is deleted
      // from the store by id.
      if (it != m_table.jobs().end()) {
        m_table.save(*it->second);
        m_table.history(job, ZtHistory::data(job, ZtString("callback"), ZtString("") + id + " removed").str());
      } else {
        m_table.touchOthers();
        m_table.store().removeCallback(id);
      }
    }
  };
  sweep(m_global);
  for (auto& e : m_table.jobs())
    if (e.second->hasCallbacks()) sweep(e.second->job().callbacks());
}

void FarmCallbacks::trigger(ZtMessage& request, ZtMessage& answer) {
  ZtStringList* events = contentAs<ZtStringList>(request);
  if (!events) return answerError(answer, "a trigger carries a list of event texts");
  JobTable::Transaction change(m_table);
  for (int e = 0; e < events->length(); ++e) {
    const ZtString* event = events->get(e);
    // Texts that are not valid events are skipped silently.
    if (!event || !ZtEvent::isvalid(*event)) continue;
    m_table.outcome("event " + (*event).str() + " fired by " + request.user().str());
    // Each callback that names it holds it as ready until it runs.
    auto mark = [&](ZtCallbackList& list) {
      for (int i = 0; i < list.length(); ++i) {
        ZtCallback* cb = list.get(i);
        if (!cb) continue;
        ZtEventList named;
        cb->triggers(named);
        // Only an exact match of an event's full name counts.
        bool names = false;
        for (int k = 0; k < named.length() && !names; ++k)
          names = named.get(k) && named.get(k)->fullname() == *event;
        if (!names) continue;
        ZtStringHash ready;
        cb->ready(ready);
        // An event already marked ready is not added twice.
        if (ready.get(*event)) continue;
        // "0" stands for no ready events, so the first event replaces it: ready "0" and event "e"
        // give "e 1 ", and a later event "f" makes "e 1 f 1 ".
        ZtString states = cb->ready() == ZtString("0") ? ZtString() : cb->ready();
        states += *event + " 1 ";
        cb->ready(states);
        // Each marked callback is saved at once; a job callback saves its whole job each time.
        save(*cb);
      }
    };
    mark(m_global);
    for (auto& j : m_table.jobs())
      if (j.second->hasCallbacks()) mark(j.second->job().callbacks());
  }
  if (!change.commit()) answerError(answer, "ztfarm did not keep the events: " + change.error());
}

// --- triggers -----------------------------------------------------------------

bool FarmCallbacks::eventMet(const ZtString& word, const ZtStringHash& ready) const {
  // Text that is not a valid event is never met.
  if (!ZtEvent::isvalid(word)) return false;
  ZtEvent event(word);
  ZtString name = event.name();
  const ZtString* state = ready.get(word);
  switch (event.category()) {
    case ZT_EVENT_CLIENT:
      // Client events are met only once trigger() has marked them ready with "1".
      return state && *state == ZtString("1");
    case ZT_EVENT_JOB:
    case ZT_EVENT_WORK:
    case ZT_EVENT_SUBJOB: {
      // Job, work and subjob events are judged on the table's current state of the job found by
      // label; a label the table does not know is unmet.
      const FarmJob* fj = m_table.byLabel(event.label().str());
      if (!fj) return false;
      // A job event is met while the job's status equals the event's name.
      if (event.category() == ZT_EVENT_JOB) return fj->status().equals(name);
      const ZtJob& job = fj->view();
      if (event.category() == ZT_EVENT_WORK) {
        for (int k = 0; k < job.agenda().length(); ++k) {
          const ZtWork* w = job.agenda().get(k);
          // The first agenda item with the event's work id decides.
          if (w && w->name() == event.workid()) return w->status().equals(name);
        }
        return false;
      }
      for (int k = 0; k < job.subjobs().length(); ++k) {
        const ZtSubjob* s = job.subjobs().get(k);
        // subid -2 lets any subjob in that state meet the event.
        if (s && (event.subid() == -2 || s->id() == event.subid()) && s->status().equals(name)) return true;
      }
      return false;
    }
    default:
      return false;  // variables, times and farm-wide events are not kept here
  }
}

bool FarmCallbacks::triggerMet(const ZtExpression& e, const ZtStringHash& ready, int depth) const {
  // Trees nested deeper than ZT_EXPRESSION_MAX_NESTING count as unmet, which also bounds the
  // recursion.
  if (depth > ZT_EXPRESSION_MAX_NESTING) return false;
  // A node with a name is a leaf event.
  if (e.name().length() > 0) return eventMet(e.name(), ready);
  if (!e.b()) return false;
  // "(" groups its single operand b.
  if (e.op() == ZtString("(")) return triggerMet(*e.b(), ready, depth + 1);
  if (!e.a()) return false;
  // && and || short-circuit, so b is not evaluated when a already decides.
  if (isAnd(e.op())) return triggerMet(*e.a(), ready, depth + 1) && triggerMet(*e.b(), ready, depth + 1);
  if (isOr(e.op())) return triggerMet(*e.a(), ready, depth + 1) || triggerMet(*e.b(), ready, depth + 1);
  // Any other operator is unmet.
  return false;
}

bool FarmCallbacks::triggerMet(const ZtCallback& cb) const {
  ZtExpression tree;
  // The trigger text is parsed anew on each call, and the ready events come from the callback's
  // own string.
  tree.callbackparse(cb.triggers());
  ZtStringHash ready;
  cb.ready(ready);
  return triggerMet(tree, ready, 0);
}

void FarmCallbacks::check() {
  // Nothing is looked at unless the table's generation moved since the last look.
  if (m_lookedAt == m_table.generation()) return;
  m_lookedAt = m_table.generation();
  // Those whose triggers became met, gathered first: running one changes
  // the lists.
  std::vector<std::pair<int, int>> due;
  auto look = [&](const ZtCallbackList& list) {
    for (int i = 0; i < list.length(); ++i) {
      const ZtCallback* cb = list.get(i);
      // A negative maximum means no limit. A callback that has run maximum times is no longer
      // looked at, and its met state stays as it was.
      if (!cb || (cb->maximum() >= 0 && cb->count() >= cb->maximum())) continue;
      const bool met = triggerMet(*cb);
      // operator[] makes a missing key false, so a callback with no entry that is met now counts
      // as newly met.
      bool& was = m_met[{cb->pid(), cb->id()}];
      // Only the step from unmet to met makes a callback due; one that stays met is not run again.
      if (met && !was) due.push_back({cb->pid(), cb->id()});
      was = met;
    }
  };
  look(m_global);
  // The jobs with callbacks of their own, as the table keeps them: a look
  // costs those jobs, not every job held.
  for (int id : m_table.withCallbacks())
    if (FarmJob* fj = m_table.find(id); fj && fj->hasCallbacks()) look(fj->job().callbacks());
  if (due.empty()) return;
  JobTable::Transaction change(m_table);
  for (const auto& d : due) {
    // The callback is looked up again by job and id, since earlier runs in this loop may have
    // changed the lists.
    ZtCallbackList& list = callbacksOf(d.first);
    for (int i = 0; i < list.length(); ++i) {
      ZtCallback* cb = list.get(i);
      if (!cb || cb->id() != d.second) continue;
      run(*cb);
      // A post is removed after the send, whatever the send's outcome.
      if (cb->language() == kPost) {
        // A waiting client is told once.
        removeWhere([&](const ZtCallback& c) { return c.pid() == d.first && c.id() == d.second; },
                             nullptr);
      } else {
        cb->count(cb->count() + 1);
        cb->ready(ZtString("0"));  // fired events are used up
        cb->lastupdate(now());
        save(*cb);
        // This is measured after ready is cleared, so a trigger resting on job states that still
        // hold stays marked met and must go unmet before it fires again.
        m_met[d] = triggerMet(*cb);  // so that the next firing counts again
      }
      break;
    }
  }
  // The commit's result is not checked here.
  change.commit();
  // Taking the generation after the commit keeps the changes made by running from causing another
  // look.
  m_lookedAt = m_table.generation();
}

void FarmCallbacks::run(const ZtCallback& cb) {
  // Global callbacks (pid -1) use job 0 in names, files and ZTJOBID.
  const int job = cb.pid() > 0 ? cb.pid() : 0;
  const std::string what = "callback " + (job ? std::to_string(job) + "^" : std::string("^")) +
                           std::to_string(cb.id()) + " (" + cb.triggers().str() + ")";
  auto note = [&](const std::string& line) {
    logLine(what + ": " + line);
    if (job) m_table.history(job, ZtHistory::data(job, ZtString("callback"), ZtString(line)).str());
  };
  if (cb.language() == kPost) {
    std::string host;
    int port = 0;
    // A code postTarget cannot read is noted, and nothing is sent.
    if (!postTarget(cb.code(), host, port)) return note("a post to nowhere: " + cb.code().str());
    auto post = std::make_unique<ZtPost>();
    post->pid(cb.pid());
    post->id(cb.id());
    post->port(port);
    post->triggers(cb.triggers());
    ZtMessage message(ZT_MSG_POST);
    message.content(std::move(post));
    ZtClient client;
    const bool sent = client.telegram(ZtString(host), port, message);
    // Only whether the send succeeded is noted.
    return note(std::string(sent ? "posted to " : "could not post to ") + cb.code().str());
  }
  const char* program = interpreter(cb.language());
  // Reached for languages other than 1 to 3, as in a stored callback with an unknown language.
  if (!program) return note("not run: ztfarm runs perl, python and tcl callbacks, not " + cb.languagestring().str());
  // A job's callback runs as the job's user, another as the user it names.
  std::string user = cb.user().str();
  if (job) {
    auto it = m_table.jobs().find(job);
    // A held job's user overrides the callback's user; for a job no longer held, the callback's
    // own user stands.
    if (it != m_table.jobs().end()) user = it->second->user();
  }
  FarmAccount account;
  std::string refused;
  // Under a farm that is not root, forJob always succeeds with an empty account, and the callback
  // runs as the farm's user.
  if (!FarmAccount::forJob(user, geteuid(), m_allowRootJobs, account, refused))
    return note("not run: " + refused);
  // The code goes to a file of its own, never through a shell.
  const std::string dir = m_data + "/callbacks";
  // mkdir's result is ignored: an existing directory is fine, and a missing one makes the open
  // below fail.
  mkdir(dir.c_str(), 0700);
  // The file is named job-id, e.g. 0-3 for global callback 3, and is truncated so a rerun
  // overwrites it.
  const std::string file = dir + "/" + std::to_string(job) + "-" + std::to_string(cb.id());
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A failed or short single write counts as failure.
  if (fd < 0 || write(fd, cb.code().value(), static_cast<size_t>(cb.code().length())) != cb.code().length()) {
    if (fd >= 0) close(fd);
    return note("not run: cannot write " + file);
  }
  close(fd);
  // Another account cannot reach the data folder: its code comes to it
  // open, as descriptor 3, in memory that any account may open again
  // through /dev/fd/3 (as python and tclsh do: the file is ztfarm's, 0600)
  // and that no one may change.
  int code = -1;
  // Only when running as another account (account.name set) is the code handed over in memory;
  // otherwise the interpreter reads the file directly.
  if (!account.name.empty()) {
    code = memfd_create("ztfarm-callback", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    const size_t size = static_cast<size_t>(cb.code().length());
    size_t done = 0;
    // EINTR retries; any other failed or zero-length write leaves done short and fails the check
    // below.
    while (code >= 0 && done < size) {
      const ssize_t w = write(code, cb.code().value() + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    // The offset is rewound so the interpreter reads from the start, and the seals forbid any
    // further resizing, writing or sealing.
    if (code < 0 || done != size || lseek(code, 0, SEEK_SET) != 0 ||
        fcntl(code, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
      // errno is read before close can change it.
      const std::string why = strerror(errno);
      if (code >= 0) close(code);
      return note("not run: cannot hand its code over: " + why);
    }
  }
  const std::string log = m_logdir + "/callbacks.log";
  // A failed open leaves out at -1, which is passed on as it is.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  // Its interpreter is the one its user's login finds, never one of the
  // farm's own PATH (which another account may not be able to run).
  const uid_t as = account.name.empty() ? geteuid() : account.uid;
  // The program is looked up on the login PATH of the account it runs as, and its one argument is
  // /dev/fd/3 or the file's path.
  FarmChildProgram run(FarmChildProgram::onPath(program, FarmChildProgram::loginPath(as)),
                       {program, code >= 0 ? "/dev/fd/3" : file},
                       {{"ZTJOBID", std::to_string(job)},
                        {"ZT_CALLBACK_ID", std::to_string(cb.id())},
                        {"ZT_SUPERVISOR", m_exec.self()}},
                       {}, FarmChildProgram::Base::Login);
  run.runAs(account);
  // The memory descriptor becomes the child's descriptor 3, the one the /dev/fd/3 argument names.
  if (code >= 0) run.pass(code, 3);
  const pid_t pid = startFarmChild(run, out, out);
  // The parent's copies of the log and code descriptors are closed once the start has been tried,
  // whether or not it succeeded.
  if (out >= 0) close(out);
  if (code >= 0) close(code);
  // A negative pid is reported with errno's text.
  if (pid < 0) return note(std::string("not run: fork: ") + strerror(errno));
  note(std::string("ran ") + program + ", process " + std::to_string(pid));
}
