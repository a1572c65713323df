/*
 * Prepares jobs, graphs, callbacks, posts and events and sends them to the supervisor, and also
 * waits for triggers and reads and writes jobs in files. ztsubmit takes the process ids from the
 * environment and splits each job that has a priority agenda into a companion and a remainder. It
 * fills unset fields through _zt_jobinit, then sends the lent list in one exchange and checks the
 * reply itself. ztwaitfor registers a post for a ZtMediator port, serves that port, then withdraws
 * the post. The wait length in g_waitMs and the debug id counter are state that persists between
 * calls.
 */
#include "api/ZtApiSubmit.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "api/ZtApi.h"
#include "api/ZtApiExchange.h"
#include "api/ZtMediator.h"
#include "common/job/ZtCallbackList.h"
#include "common/job/ZtJob.h"
#include "common/job/ZtJobConfig.h"
#include "common/job/ZtJobGraph.h"
#include "common/job/ZtJobList.h"
#include "common/job/ZtJobNode.h"
#include "common/job/ZtStatus.h"
#include "common/job/ZtWorkList.h"
#include "common/messaging/ZtClient.h"
#include "common/messaging/ZtMessage.h"
#include "common/messaging/ZtPost.h"
#include "common/settings/ZtClientConfig.h"
#include "common/settings/zt_flags.h"
#include "common/values/ZtTime.h"
#include "utils/config/ZtConfig.h"
#include "utils/net/ZtEnv.h"
#include "utils/record/ZtStringList.h"

namespace {

// Default length of one message wait in ms while ztwaitfor serves its port; g_waitMs holds the
// value in use and _zt_waitfor_wait changes it.
constexpr int kServerWait = 30000;
int g_waitMs = kServerWait;

// Error replies and refusals (ZT_API_REPLY_RULES) count as failures and
// leave their reason in zterror().

// Rounds of the mediator's loop between two looks at its post.
constexpr int kWaitRounds = 300;

// Writes exactly length() bytes, so the text needs no terminator, then flushes so the line shows
// at once.
void submitErrorLine(const ZtString& text) {
  std::fwrite(text.value(), 1, static_cast<size_t>(text.length()), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// ZTPATH, then ":" and the home configuration's template path when that
// file is a valid option set.
ZtString jobPathText(const ZtEnv& env) {
  // When the configuration file is not valid the result is ZTPATH alone, with no trailing colon.
  ZtString path = env.value(ZtString("ZTPATH"));
  ZtString home = env.value(ZtString("HOME"));
  home += "/.zt.conf";
  ZtConfig conf(home);
  if (conf.valid()) {
    path += ":";
    path += conf.option(ZtString("template_path"));
  }
  return path;
}

// The job process's own job and group, for jobs submitted from inside one.
void takeProcessIds(ZtJob& job) {
  // A negative pid or pgrp means none; an empty variable leaves it negative.
  if (job.pid() < 0) {
    ZtString id = ZtEnv::valueEnv(ZtString("ZTJOBID"));
    if (id.length() > 0) job.pid(id.integervalue());
  }
  if (job.pgrp() < 0) {
    ZtString grp = ZtEnv::valueEnv(ZtString("ZTPGRPID"));
    if (grp.length() > 0) job.pgrp(grp.integervalue());
  }
}

bool unset(const ZtString& field) { return field.length() == 0; }

// The priority items of the job move to the companion; see ztsubmit.
void splitAgenda(ZtJob& job, ZtJob& companion) {
  // The companion starts as a full copy of the job, so each branch below replaces the companion's
  // agenda.
  ZtWorkList& agenda = job.agenda();
  // Named priority items: the companion gets all of them, and each one removes only the first
  // agenda item with the same name from the job.
  if (job.p_agenda().length() > 0) {
    companion.agenda() = job.p_agenda();
    for (int i = 0; i < job.p_agenda().length(); ++i) {
      const ZtWork* wanted = job.p_agenda().get(i);
      if (wanted == nullptr) continue;
      for (int k = 0; k < agenda.length(); ++k) {
        const ZtWork* w = agenda.get(k);
        if (w != nullptr && w->name() == wanted->name()) {
          delete agenda.remove(k);
          break;
        }
      }
    }
    return;
  }
  // Example with [a,b,c,d,e]: remove(0) takes a, remove(3) takes e, then remove(3/2=1) takes c
  // from [b,c,d]; the companion gets a,e,c and the job keeps b,d.
  if (agenda.length() >= 3) {
    // First, last and middle: a quick look at the whole range first.
    companion.agenda().clear();
    companion.agenda().push(agenda.remove(0));
    companion.agenda().push(agenda.remove(agenda.length() - 1));
    companion.agenda().push(agenda.remove(agenda.length() / 2));
  } else {
    // With one or two items the companion takes all of them and the job's agenda is left empty.
    companion.agenda() = agenda;
    agenda.clear();
  }
}

// A list that only lends the caller's jobs to a request: it gives them up
// without deleting them, whatever way the call leaves.
struct LentJobs {
  // Holds pointers to the caller's jobs and to companions owned by ztsubmit's vector; release()
  // keeps the list from deleting either.
  ZtJobList list;
  ~LentJobs() { list.release(); }
};

}  // namespace

int _zt_waitfor_wait(int ms) {
  int previous = g_waitMs;
  // A value of zero or less restores the default.
  g_waitMs = ms > 0 ? ms : kServerWait;
  return previous;
}

void zt_debug(const ZtString& file) { _zt_debug_file = file; }

int _zt_debug_init_job(ZtJob* job) {
  // The counter advances even for a null job.
  if (job != nullptr) job->id(_zt_debug_id);
  ++_zt_debug_id;
  return 1;
}

int _zt_debug_submit(ZtJobList&, ZtJobList&) {
  // The counter is reset and nothing else happens.
  _zt_debug_id = 1;
  return 1;
}

void _zt_jobinit(ZtJob* job, ZtString& path) {
  if (job == nullptr) return;
  // Children are completed before their parent, each with the same path.
  for (int i = 0; i < job->children().length(); ++i) _zt_jobinit(job->children().get(i), path);

  // The job's own settings first, then the client configuration's.
  ZtClientConfig config;
  // Client settings come before the job type's, so for account, priority, cluster and restrictions
  // the client configuration wins over the type.
  job->pathmap().parse(config.client_path_map());
  if (unset(job->path())) job->path(path);
  if (unset(job->account())) job->account(config.client_account());
  // A companion carries ZT_JOB_FLAG_P_AGENDA, so its priority defaults from the client's p-agenda
  // priority instead of the plain one.
  if (job->priority() < 0) {
    const ZtString& p = (job->flags() & ZT_JOB_FLAG_P_AGENDA) ? config.client_p_agenda_priority()
                                                             : config.client_priority();
    if (p.length() > 0) job->priority(p.integervalue());
  }
  if (unset(job->cluster())) job->cluster(config.client_cluster());
  if (unset(job->restrictions())) job->restrictions(config.client_restrictions());
  if (unset(job->mailaddress())) job->mailaddress(config.client_mail_address());
  job->flags(job->flags() | config.client_job_flags());

  // Then the job type's.
  ZtJobConfig type(job->prototype());
  if (unset(job->account())) job->account(type.job_account());
  if (job->priority() < 0 && type.job_priority().length() > 0)
    job->priority(type.job_priority().integervalue());
  if (unset(job->cluster())) job->cluster(type.job_cluster());
  if (unset(job->requirements())) job->requirements(type.job_requirements());
  if (unset(job->restrictions())) job->restrictions(type.job_restrictions());
  if (unset(job->reservations())) job->reservations(type.job_reservations());
  if (unset(job->kind())) job->kind(type.job_kind());
  if (unset(job->label())) job->label(type.job_label());
  if (unset(job->hosts())) job->hosts(type.job_hosts());
  if (unset(job->groups())) job->groups(type.job_groups());
  job->flags(job->flags() | zt_job_flag_int(type.job_flags()));
  if (job->cpus() < 1) job->cpus(type.job_cpus().integervalue());
  if (unset(job->name())) job->name(type.job_name());
  if (job->subjobstatus().integervalue() == 0) job->subjobstatus(ZtStatus(type.job_status()));
  if (type.callback_library().length() > 0) job->callbacks().load(type.callback_library());

  // Then the environment: the captured one under the job's own variables.
  ZtEnv own(job->env());
  ZtEnv& env = job->env();
  env.setToEnv();
  if (!(job->flags() & ZT_JOB_FLAG_AUTO_MOUNT)) env.mountclear();
  env.mountmap(config.client_drive_map());
  // Unless the job exports its environment, the captured variables are dropped and only the job's
  // own ones remain.
  if (!(job->flags() & ZT_JOB_FLAG_EXPORT_ENVIRONMENT)) env.clear();
  for (int i = 0; i < own.keys().length(); ++i) {
    const ZtString* k = own.keys().get(i);
    const ZtString* v = own.values().get(i);
    if (k != nullptr) env.set(*k, v != nullptr ? *v : ZtString());
  }
  if (own.cwd().length() > 0) env.set_cwd(own.cwd());
}

unsigned char ztsubmit(ZtJobList& jobs, ZtJobList& submitted, unsigned char flag) {
  ZtClient client;
  ZtEnv env;
  env.setToEnv();
  ZtString path = jobPathText(env);

  LentJobs send;
  std::vector<std::unique_ptr<ZtJob>> companions;
  bool limitRead = false;
  int limit = 0;
  for (int i = 0; i < jobs.length(); ++i) {
    ZtJob* job = jobs.get(i);
    if (job == nullptr) continue;
    takeProcessIds(*job);
    // The job goes unsplit when its agenda is empty, or when it lacks the p-agenda flag and has no
    // named priority items.
    if (job->agenda().length() == 0 ||
        (!(job->flags() & ZT_JOB_FLAG_P_AGENDA) && job->p_agenda().length() == 0)) {
      _zt_jobinit(job, path);
      send.list.push(job);
      continue;
    }
    // The supervisor configuration is read once, and only for the first job that needs splitting;
    // if it cannot be read the limit stays 0.
    if (!limitRead) {
      limitRead = true;
      ZtConfig supervisor;
      if (ztsupervisorconfig(supervisor))
        limit = supervisor.option(ZtString("supervisor_p_agenda_max")).integervalue();
    }
    // A limit of 0 means no cap; for example, with a limit of 4 a job with 6 named items is
    // reported and skipped.
    if (limit != 0 && job->p_agenda().length() > limit) {
      ZtString line("ERROR: job (name[");
      line += '"';
      line += job->name();
      line += '"';
      line += "]) has ";
      line += "requested more p-agenda items[";
      line += job->p_agenda().length();
      line += "] than the supervisor allows (";
      line += "supervisor_p_agenda_max[";
      line += limit;
      line += "])";
      line += "... job NOT submitted";
      submitErrorLine(line);
      continue;
    }
    // The flags are switched before splitting, so the companion alone carries
    // ZT_JOB_FLAG_P_AGENDA.
    std::unique_ptr<ZtJob> companion(new ZtJob(*job));
    companion->flags(companion->flags() | ZT_JOB_FLAG_P_AGENDA);
    job->flags(job->flags() & ~ZT_JOB_FLAG_P_AGENDA);
    splitAgenda(*job, *companion);
    // -1 leaves the priority unset so _zt_jobinit fills it in.
    companion->priority(job->p_agenda_priority() >= 1 ? job->p_agenda_priority() : -1);
    // Without p_agenda_cpus the companion asks for one cpu per item, for example 3 after a
    // first/last/middle split.
    companion->cpus(companion->p_agenda_cpus() >= 1 ? companion->p_agenda_cpus()
                                                    : companion->agenda().length());
    _zt_jobinit(companion.get(), path);
    // The companion is queued before its job, and the vector keeps it alive until the function
    // returns.
    send.list.push(companion.get());
    companions.push_back(std::move(companion));
    _zt_jobinit(job, path);
    send.list.push(job);
  }

  // Debug submission prepares everything and sends nothing.
  if (_zt_debug_file.length() > 0) {
    _zt_debug_submit(send.list, submitted);
    return 1;
  }

  // No reply rules are given: the checks below replace them and set their own error values.
  ZtApiCall call(flag ? ZT_MSG_SUBMIT_FLAGGED : ZT_MSG_SUBMIT, ZT_API_SILENT, 0);
  ZtMessage reply;
  if (!zt_api_exchange(client, call.lend(&send.list), reply)) {
    zterror() = client.error();
    return 0;
  }
  if (reply.tag() == ZT_MSG_NAK) {
    // A refused submission carries its reason like an error reply.
    reply.tag(ZT_MSG_ERROR);
  }
  if (!zt_api_error_rule(reply)) return 0;
  if (reply.content() == nullptr) {
    zterror().value(ZT_API_ERROR_BLANK);
    return 0;
  }
  ZtJobList* received = reply.contentAs<ZtJobList>();
  if (received == nullptr) {
    zterror().set(ZtString("ID"), ZtString(reply.contenttype()));
    zterror().value(ZT_API_ERROR_GENERAL);
    return 0;
  }
  // The received jobs go into submitted through zt_api_move.
  zt_api_move(*received, submitted);
  return 1;
}

unsigned char ztsubmitgraph(ZtJobGraph& graph, ZtJobGraph& submitted) {
  ZtEnv env;
  env.setToEnv();
  ZtString path = jobPathText(env);
  for (int i = 0; i < graph.jobs().length(); ++i) {
    ZtJobNode* node = graph.jobs().get(i);
    if (node == nullptr) continue;
    takeProcessIds(node->job());
    _zt_jobinit(&node->job(), path);
  }
  // The reply rules here make the exchange check errors, blank content and the graph type, so a
  // failure returns 0 without a message.
  ZtApiCall call(ZT_MSG_SUBMIT_OBJECT, ZT_API_SILENT,
                 ZT_API_ERROR_RULE | ZT_API_BLANK_CHECK | ZT_API_TYPE_CHECK, ZT_API_LIST,
                 ZtType::JobGraph);
  ZtMessage reply;
  if (!zt_api_exchange(call.lend(&graph), reply)) return 0;
  const ZtJobGraph* received = reply.contentAs<ZtJobGraph>();
  if (received == nullptr) return 0;
  // submitted is replaced by a copy of the received graph.
  submitted = *received;
  return 1;
}

unsigned char ztsubmitcallback(ZtCallbackList& callbacks, ZtCallbackList& submitted) {
  ZtApiCall call(ZT_MSG_SUBMIT_CALLBACK, ZT_API_SILENT,
                 ZT_API_ERROR_RULE | ZT_API_BLANK_CHECK | ZT_API_TYPE_CHECK, ZT_API_LIST);
  return zt_api_fetch(call.lend(&callbacks), submitted);
}

unsigned char ztsubmitpost(ZtPostList& posts) {
  ZtMessage reply;
  return zt_api_exchange(ZtApiCall(ZT_MSG_SUBMIT_OBJECT, ZT_API_SILENT, ZT_API_REPLY_RULES).lend(&posts),
                         reply);
}

unsigned char zttrigger(const ZtString& event) {
  ZtStringList words;
  words.push(std::make_unique<ZtString>(event));
  ZtApiCall call(ZT_MSG_TRIGGER, ZT_API_SILENT, 0);
  // The timeout is switched off for this exchange.
  call.timeout = false;
  ZtMessage reply;
  if (!zt_api_exchange(call.lend(&words), reply)) return 0;
  // Only an ACK counts as success; any other reply tag prints the error line.
  if (reply.tag() == ZT_MSG_ACK) return 1;
  submitErrorLine(ZtString("ERROR: couldn't execute event(s)."));
  return 0;
}

unsigned char ztwaitfor(ZtString& triggers, int seconds) {
  ZtMediator mediator;
  // A port that cannot be opened fails the call, not the caller's process.
  if (!mediator.openport(0, 0, 2)) return 0;
  // Sets how long each message wait lasts, taken from g_waitMs.
  mediator.timeout(g_waitMs);

  ZtClient client;
  ZtPostList posts;
  ZtPost* post = new ZtPost;
  post->port(mediator.port(0));
  post->triggers(triggers);
  posts.push(post);
  // A registration the supervisor refused or failed would never be
  // answered: the call ends there instead of waiting for nothing.
  ZtApiCall registration(ZT_MSG_SUBMIT_OBJECT, ZT_API_SILENT, ZT_API_REPLY_RULES);
  ZtMessage reply;
  if (!zt_api_exchange(client, registration.lend(&posts), reply)) return 0;
  // Only the supervisor that took the post may end or steer the wait.
  mediator.supervisor(reply.address());

  ZtTime start;
  start.setToNow();
  for (;;) {
    // The loop ends when the supervisor's returned post carries trigger text.
    if (mediator.post().triggers().length() > 0) break;
    // A wait that fails at once would fail again: stop rather than spin.
    if (mediator.eventloop(kWaitRounds) < 0) break;
    // Elapsed time is checked only after a whole round, so the wait can run past seconds by up to
    // one round; with seconds below 1 there is no time limit.
    if (seconds >= 1) {
      ZtTime now;
      now.setToNow();
      if (now.value() - start.value() > seconds) break;
    }
  }

  // The withdrawal sends the mediator's current post, which may be the supervisor's updated copy
  // rather than the one registered.
  ZtPost withdrawal(mediator.post());
  ZtMessage answer;
  return zt_api_exchange(
      client, ZtApiCall(ZT_MSG_REMOVE_POST, ZT_API_SILENT, ZT_API_REPLY_RULES).lend(&withdrawal), answer);
}

int ztrecoverjob(const ZtString& path, ZtJob& job, int format) {
  // Format 0 tries the binary form, then a list in XML form whose first job is copied, then a
  // single job in XML form.
  if (format == 2) return job.recoverXML(path);
  if (format != 0) return job.recover(path);
  int n = job.recover(path);
  if (n > 0) return n;
  ZtJobList list;
  n = list.recoverXML(path);
  if (n > 0 && list.get(0) != nullptr) {
    job.copy(*list.get(0));
    return n;
  }
  return job.recoverXML(path);
}

int ztarchivejob(const ZtString& path, ZtJob& job, int format) {
  if (format != 2) return job.archive(path);
  int n = job.archiveXML(path);
  // A text the XML form cannot carry: the error names the field.
  ZtError refused = ZtPack::xmlError();
  // Only the XML text error is passed on through zterror(); other failures return 0 and leave it
  // unchanged.
  if (n == 0 && refused.integervalue() == ZtErr::XmlText) zterror() = refused;
  return n;
}
