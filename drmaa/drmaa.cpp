// The C entry points of the DRMAA 1.0 binding (drmaa.h) over the session
// (DrmaaSession.h) and job templates (DrmaaTemplate.h).  Each entry point
// catches what the C++ below may throw: a caller in C, or a language
// binding, gets an error code and a diagnosis, never an exception.
#include "drmaa.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "DrmaaSession.h"
#include "DrmaaState.h"
#include "DrmaaTemplate.h"
#include "DrmaaText.h"
#include "common/settings/ZtClientConfig.h"

// Pairs a template with its own mutex; every read or write of t in this file holds lock, and
// drmaa_allocate_job_template and drmaa_delete_job_template create and destroy the pair with new
// and delete.
struct drmaa_job_template_s {
  std::mutex lock;  // one template may be used by several threads
  drmaa::Template t;
};
// The string vectors: their values and how far drmaa_get_next_* has read.
struct drmaa_attr_names_s {
  std::vector<std::string> values;
  // Index of the value the next drmaa_get_next_* call returns. It only grows, so a vector can be
  // read through once; the count calls report the total, whatever next is.
  size_t next = 0;
};
// Filled by drmaa_get_vector_attribute, and by drmaa_wait with the job's resource usage.
struct drmaa_attr_values_s {
  std::vector<std::string> values;
  size_t next = 0;
};
// Filled by drmaa_run_bulk_jobs with one id per job it submits.
struct drmaa_job_ids_s {
  std::vector<std::string> values;
  size_t next = 0;
};

namespace {

// g_lock guards g_session alone. A null g_session means no session is active; a thread that got a
// copy from current() keeps that Session alive even after drmaa_exit clears g_session.
std::mutex g_lock;
std::shared_ptr<drmaa::Session> g_session;

// Copies the shared pointer under the lock, so the caller uses the session without holding g_lock;
// null when no session is active.
std::shared_ptr<drmaa::Session> current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_session;
}

// The template as it stands now (another thread may set it meanwhile).
drmaa::Template copyOf(const drmaa_job_template_t* jt) {
  // The mutex lives inside the template and locking changes it, so the constness of the callers'
  // pointer is cast away. Returning a copy releases the lock before the caller submits, so set
  // calls on the same template do not wait for the farm.
  auto* t = const_cast<drmaa_job_template_t*>(jt);
  std::lock_guard<std::mutex> hold(t->lock);
  return t->t;
}

// The text into a caller's buffer of len bytes, cut to fit, NUL-ended.
void put(char* buffer, size_t len, const std::string& text) {
  // A null buffer or a zero length writes nothing; with len 0 the len - 1 below would wrap around.
  if (!buffer || len == 0) return;
  // Example: len 4 and text "abcdef" give n = 3, so the buffer holds "abc" with the NUL at index
  // 3; a text shorter than len - 1 is copied whole.
  const size_t n = std::min(text.size(), len - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Returns code itself, so a caller can end with return fail(...). An empty why falls back to the
// standard text of the code.
int fail(char* diag, size_t len, int code, const std::string& why) {
  put(diag, len, why.empty() ? drmaa_strerror(code) : why);
  return code;
}

int noSession(char* diag, size_t len, const char* call) {
  return fail(diag, len, DRMAA_ERRNO_NO_ACTIVE_SESSION,
              std::string(call) + ": no session is active (drmaa_init starts one)");
}

// Runs body, turning what it throws into a code and a diagnosis.
template <class F>
int guarded(char* diag, size_t len, F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it must be caught first; otherwise running out of
    // memory would be reported as an internal error.
    return fail(diag, len, DRMAA_ERRNO_NO_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return fail(diag, len, DRMAA_ERRNO_INTERNAL_ERROR, std::string("internal error: ") + e.what());
  } catch (...) {
    // Any thrown value that is not a std::exception has no text to report.
    return fail(diag, len, DRMAA_ERRNO_INTERNAL_ERROR, "internal error");
  }
}

// Serves all three vector types. A null vector gives INVALID_ARGUMENT without a diagnosis; once
// every value is read it gives NO_MORE_ELEMENTS and the cursor stays put. A null value buffer
// still advances the cursor, since put ignores it.
template <class V>
int next(V* values, char* value, size_t len) {
  if (!values) return DRMAA_ERRNO_INVALID_ARGUMENT;
  if (values->next >= values->values.size()) return DRMAA_ERRNO_NO_MORE_ELEMENTS;
  put(value, len, values->values[values->next++]);
  return DRMAA_ERRNO_SUCCESS;
}

// Reports the total number of values, not the number still unread.
template <class V>
int count(V* values, size_t* size) {
  if (!values || !size) return DRMAA_ERRNO_INVALID_ARGUMENT;
  *size = values->values.size();
  return DRMAA_ERRNO_SUCCESS;
}

// The farm the library finds without a contact string: ZT_SUPERVISOR's
// first host, as libzt reads it, or the empty text.
std::string defaultContact() {
  const char* env = std::getenv("ZT_SUPERVISOR");
  std::string text = env ? env : "";
  // Cuts at the first space, comma or tab: "h1,h2" and "h1 h2" both give "h1"; an unset or empty
  // variable gives "".
  const size_t end = text.find_first_of(" ,\t");
  return end == std::string::npos ? text : text.substr(0, end);
}

// A list of attribute names for the caller, who releases it.
int names(drmaa_attr_names_t** values, const std::vector<std::string>& list, char* diag, size_t len, const char* call) {
  // Copies list into a new vector whose cursor starts at 0; the caller frees it with
  // drmaa_release_attr_names.
  return guarded(diag, len, [&]() -> int {
    if (!values) return fail(diag, len, DRMAA_ERRNO_INVALID_ARGUMENT, std::string(call) + ": no place for the names");
    auto out = std::make_unique<drmaa_attr_names_t>();
    // If this copy throws, out frees the new object and *values is left untouched.
    out->values = list;
    *values = out.release();
    return DRMAA_ERRNO_SUCCESS;
  });
}

// One answer read from drmaa_wait's stat into the caller's int.
template <class Pick>
int fromStat(int* out, int stat, char* diag, size_t len, const char* call, Pick pick) {
  // Not wrapped in guarded; pick turns the unpacked Ending into the single int the caller asked
  // for.
  if (!out) return fail(diag, len, DRMAA_ERRNO_INVALID_ARGUMENT, std::string(call) + ": no place for the answer");
  *out = pick(drmaa::unpackStat(stat));
  return DRMAA_ERRNO_SUCCESS;
}

// Indexed by error code, so position i must hold the text of code i from drmaa.h; its 26 entries
// cover codes 0 to 25. A new code needs its text at the same position.
const char* const kErrors[] = {
    "success",
    "an unexpected error inside the DRMAA library",
    "the farm could not be reached for this request",
    "the farm refused the request: the caller has not the right",
    "an argument is not valid",
    "no session is active",
    "out of memory",
    "the contact string names no farm",
    "the default contact string does not name a farm that answers",
    "no default contact string was selected",
    "the session could not start: the farm did not answer",
    "a session is active already",
    "the session could not end cleanly",
    "an attribute's value is not of its format",
    "an attribute's value is not valid",
    "an attribute's value conflicts with another's",
    "the farm cannot take the job now; a later try may succeed",
    "the farm rejected the job for good (its settings or the template's)",
    "no such job",
    "the job is not suspended, so it cannot be resumed",
    "the job is neither running nor queued, so it cannot be suspended",
    "the job cannot be held now",
    "the job is not held, so it cannot be released",
    "the time-out passed before the job ended",
    "the job ended, but its resource usage is not known",
    "no more elements",
};

}  // namespace

extern "C" {

const char* drmaa_strerror(int drmaa_errno) {
  // Negative codes and codes past the table, DRMAA_NO_ERRNO (26) among them, get the fixed text;
  // the table's own strings are static and must not be freed.
  if (drmaa_errno < 0 || drmaa_errno >= static_cast<int>(sizeof kErrors / sizeof kErrors[0])) return "unknown error code";
  return kErrors[drmaa_errno];
}

int drmaa_get_next_attr_name(drmaa_attr_names_t* values, char* value, size_t value_len) {
  return next(values, value, value_len);
}
int drmaa_get_next_attr_value(drmaa_attr_values_t* values, char* value, size_t value_len) {
  return next(values, value, value_len);
}
int drmaa_get_next_job_id(drmaa_job_ids_t* values, char* value, size_t value_len) {
  return next(values, value, value_len);
}
int drmaa_get_num_attr_names(drmaa_attr_names_t* values, size_t* size) { return count(values, size); }
int drmaa_get_num_attr_values(drmaa_attr_values_t* values, size_t* size) { return count(values, size); }
int drmaa_get_num_job_ids(drmaa_job_ids_t* values, size_t* size) { return count(values, size); }
// Deleting a null pointer does nothing, so releasing null is harmless; the caller must not use
// values afterwards.
void drmaa_release_attr_names(drmaa_attr_names_t* values) { delete values; }
void drmaa_release_attr_values(drmaa_attr_values_t* values) { delete values; }
void drmaa_release_job_ids(drmaa_job_ids_t* values) { delete values; }

int drmaa_init(const char* contact, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    drmaa::Contact c;
    std::string why;
    // The contact is checked before g_lock is taken; a null contact is read as the empty text.
    if (!drmaa::readContact(contact ? contact : "", c, why))
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_CONTACT_STRING, "drmaa_init: " + why);
    // The lock is held through the rest of init, ping included, so two concurrent drmaa_init calls
    // cannot both install a session.
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_session)
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_ALREADY_ACTIVE_SESSION,
                  "drmaa_init: a session is active already (drmaa_exit ends it)");
    // The flag is static, so the lambda runs once per process, even across drmaa_exit and a later
    // drmaa_init.
    static std::once_flag once;
    std::call_once(once, [] {
      // The installation directory settles at the first read of the
      // client configuration, before calls of several threads read it.
      const ZtClientConfig settle;
      drmaa::installLineSink();
    });
    // The new session becomes visible only after its ping succeeds; on any failure it is dropped,
    // g_session stays null, and init may be tried again.
    auto session = std::make_shared<drmaa::Session>(c);
    const int code = session->ping(why);
    // A refusal is passed on as it is; every other failure becomes DRMS_INIT_FAILED, keeping the
    // session's reason.
    if (code == DRMAA_ERRNO_AUTH_FAILURE) return fail(error_diagnosis, error_diag_len, code, why);
    if (code != DRMAA_ERRNO_SUCCESS) {
      // The hint is added only when neither the contact string nor ZT_SUPERVISOR names a host.
      if (c.host.empty() && defaultContact().empty()) why += "; no farm is named: give a contact string HOST:PORT, or set ZT_SUPERVISOR";
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_DRMS_INIT_FAILED, why);
    }
    g_session = session;
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_exit(char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    std::shared_ptr<drmaa::Session> s;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      // Swapping under the lock leaves g_session null, so of two concurrent exits only one gets
      // the session; close then runs outside the lock.
      s.swap(g_session);
    }
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_exit");
    // If close throws, guarded reports it, but the session is already removed and a new drmaa_init
    // can start one.
    s->close();
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_allocate_job_template(drmaa_job_template_t** jt, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_allocate_job_template: no place for the template");
    // A session must be active, yet the new template is not tied to it and outlives drmaa_exit.
    if (!current()) return noSession(error_diagnosis, error_diag_len, "drmaa_allocate_job_template");
    *jt = new drmaa_job_template_t;
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_delete_job_template(drmaa_job_template_t* jt, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_delete_job_template: no template");
    // Needs no session. No other thread may be using jt, since its mutex is destroyed with it.
    delete jt;
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_set_attribute(drmaa_job_template_t* jt, const char* name, const char* value, char* error_diagnosis,
                        size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt || !name || !value)
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_set_attribute: a template, a name and a value");
    std::string why;
    std::lock_guard<std::mutex> hold(jt->lock);
    // A code of 0 means success; any other code is reported with the template's reason.
    const int code = jt->t.set(name, value, why);
    return code ? fail(error_diagnosis, error_diag_len, code, why) : code;
  });
}

int drmaa_get_attribute(drmaa_job_template_t* jt, const char* name, char* value, size_t value_len,
                        char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt || !name)
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_get_attribute: a template and a name");
    std::string v, why;
    std::lock_guard<std::mutex> hold(jt->lock);
    // The value is read into v under the lock and cut to value_len - 1 bytes only when copied out.
    const int code = jt->t.get(name, v, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    put(value, value_len, v);
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_set_vector_attribute(drmaa_job_template_t* jt, const char* name, const char* value[],
                               char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt || !name)
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_set_vector_attribute: a template and a name");
    std::vector<std::string> values;
    // value must end with a null pointer; a null array sets the attribute to an empty vector.
    for (size_t i = 0; value && value[i]; ++i) values.emplace_back(value[i]);
    std::string why;
    std::lock_guard<std::mutex> hold(jt->lock);
    const int code = jt->t.setVector(name, values, why);
    return code ? fail(error_diagnosis, error_diag_len, code, why) : code;
  });
}

int drmaa_get_vector_attribute(drmaa_job_template_t* jt, const char* name, drmaa_attr_values_t** values,
                               char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt || !name || !values)
      return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_get_vector_attribute: a template, a name and a place for the values");
    // Allocated before the lock is taken; on failure or a throw, out frees it and *values is left
    // untouched.
    auto out = std::make_unique<drmaa_attr_values_t>();
    std::string why;
    std::lock_guard<std::mutex> hold(jt->lock);
    const int code = jt->t.getVector(name, out->values, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    *values = out.release();
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_get_attribute_names(drmaa_attr_names_t** values, char* error_diagnosis, size_t error_diag_len) {
  // The scalar names come from drmaa::scalarNames; no session or template is needed.
  return names(values, drmaa::scalarNames(), error_diagnosis, error_diag_len, "drmaa_get_attribute_names");
}

int drmaa_get_vector_attribute_names(drmaa_attr_names_t** values, char* error_diagnosis, size_t error_diag_len) {
  // Same as drmaa_get_attribute_names, over drmaa::vectorNames.
  return names(values, drmaa::vectorNames(), error_diagnosis, error_diag_len, "drmaa_get_vector_attribute_names");
}

int drmaa_run_job(char* job_id, size_t job_id_len, const drmaa_job_template_t* jt, char* error_diagnosis,
                  size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_run_job: no template");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_run_job");
    // s is a copy of the shared pointer, so a concurrent drmaa_exit cannot destroy the session
    // while runJob uses it.
    const drmaa::Template copy = copyOf(jt);
    std::string id, why;
    // The job id is copied out only on success; a job_id buffer that is too small gets a cut id.
    const int code = s->runJob(copy, id, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    put(job_id, job_id_len, id);
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_run_bulk_jobs(drmaa_job_ids_t** jobids, const drmaa_job_template_t* jt, int start, int end, int incr,
                        char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jt || !jobids) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_run_bulk_jobs: a template and a place for the ids");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_run_bulk_jobs");
    const drmaa::Template copy = copyOf(jt);
    auto out = std::make_unique<drmaa_job_ids_t>();
    std::string why;
    // start, end and incr reach the session unchanged; *jobids is set only on success.
    const int code = s->runBulk(copy, start, end, incr, out->values, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    *jobids = out.release();
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_control(const char* jobid, int action, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!jobid) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_control: no job id");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_control");
    std::string why;
    // action reaches the session unchanged; drmaa_control itself does not check it against the
    // DRMAA_CONTROL_* values.
    const int code = s->control(jobid, action, why);
    return code ? fail(error_diagnosis, error_diag_len, code, why) : code;
  });
}

int drmaa_synchronize(const char* job_ids[], signed long timeout, int dispose, char* error_diagnosis,
                      size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!job_ids) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_synchronize: no job ids");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_synchronize");
    std::vector<std::string> ids;
    // job_ids must end with a null pointer; an array holding only that null gives an empty list.
    for (size_t i = 0; job_ids[i]; ++i) ids.emplace_back(job_ids[i]);
    std::string why;
    // Any nonzero dispose counts as true.
    const int code = s->synchronize(ids, timeout, dispose != 0, why);
    return code ? fail(error_diagnosis, error_diag_len, code, why) : code;
  });
}

int drmaa_wait(const char* job_id, char* job_id_out, size_t job_id_out_len, int* stat, signed long timeout,
               drmaa_attr_values_t** rusage, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!job_id) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_wait: no job id");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_wait");
    std::string waited, why;
    int st = 0;
    auto usage = std::make_unique<drmaa_attr_values_t>();
    // usage is filled by the session; on failure it is freed and no output is written.
    const int code = s->wait(job_id, timeout, waited, st, usage->values, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    put(job_id_out, job_id_out_len, waited);
    // stat and rusage are optional; with a null rusage the usage vector is freed on return.
    if (stat) *stat = st;
    if (rusage) *rusage = usage.release();
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_wifexited(int* exited, int stat, char* error_diagnosis, size_t error_diag_len) {
  return fromStat(exited, stat, error_diagnosis, error_diag_len, "drmaa_wifexited", [](const drmaa::Ending& e) { return e.exited ? 1 : 0; });
}

int drmaa_wexitstatus(int* exit_status, int stat, char* error_diagnosis, size_t error_diag_len) {
  return fromStat(exit_status, stat, error_diagnosis, error_diag_len, "drmaa_wexitstatus", [](const drmaa::Ending& e) { return e.exitStatus; });
}

int drmaa_wifsignaled(int* signaled, int stat, char* error_diagnosis, size_t error_diag_len) {
  return fromStat(signaled, stat, error_diagnosis, error_diag_len, "drmaa_wifsignaled", [](const drmaa::Ending& e) { return e.signaled ? 1 : 0; });
}

int drmaa_wtermsig(char* signal, size_t signal_len, int stat, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    const drmaa::Ending e = drmaa::unpackStat(stat);
    // When the job was not signaled, the buffer gets the empty text, and the call still succeeds.
    put(signal, signal_len, e.signaled ? drmaa::signalName(e.signal) : std::string());
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_wcoredump(int* core_dumped, int stat, char* error_diagnosis, size_t error_diag_len) {
  return fromStat(core_dumped, stat, error_diagnosis, error_diag_len, "drmaa_wcoredump", [](const drmaa::Ending& e) { return e.core ? 1 : 0; });
}

int drmaa_wifaborted(int* aborted, int stat, char* error_diagnosis, size_t error_diag_len) {
  return fromStat(aborted, stat, error_diagnosis, error_diag_len, "drmaa_wifaborted", [](const drmaa::Ending& e) { return e.aborted ? 1 : 0; });
}

int drmaa_job_ps(const char* job_id, int* remote_ps, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    if (!job_id || !remote_ps) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_job_ps: a job id and a place for its state");
    auto s = current();
    if (!s) return noSession(error_diagnosis, error_diag_len, "drmaa_job_ps");
    std::string why;
    // Starts as UNDETERMINED, but *remote_ps is written only when jobPs succeeds.
    int state = DRMAA_PS_UNDETERMINED;
    const int code = s->jobPs(job_id, state, why);
    if (code) return fail(error_diagnosis, error_diag_len, code, why);
    *remote_ps = state;
    // The farm's reason (why it waits, why it failed) stays readable.
    put(error_diagnosis, error_diag_len, why);
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_get_contact(char* contact, size_t contact_len, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    auto s = current();
    // A session whose contact names no host, or no session at all, reports the host from
    // ZT_SUPERVISOR instead, which may be empty.
    const std::string text = s && !s->contact().host.empty() ? s->contact().text() : defaultContact();
    put(contact, contact_len, text);
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_version(unsigned int* major, unsigned int* minor, char* error_diagnosis, size_t error_diag_len) {
  // Not wrapped in guarded; on success it always reports version 1.0.
  if (!major || !minor) return fail(error_diagnosis, error_diag_len, DRMAA_ERRNO_INVALID_ARGUMENT, "drmaa_version: no place for the version");
  *major = 1;
  *minor = 0;
  return DRMAA_ERRNO_SUCCESS;
}

int drmaa_get_DRM_system(char* drm_system, size_t drm_system_len, char* error_diagnosis, size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    // A fixed text, cut to fit like every other output.
    put(drm_system, drm_system_len, "Zeft farm (ztfarm)");
    return DRMAA_ERRNO_SUCCESS;
  });
}

int drmaa_get_DRMAA_implementation(char* drmaa_impl, size_t drmaa_impl_len, char* error_diagnosis,
                                   size_t error_diag_len) {
  return guarded(error_diagnosis, error_diag_len, [&]() -> int {
    // ZT_VERSION must expand to a string literal for this concatenation to compile.
    put(drmaa_impl, drmaa_impl_len, "libzt-drmaa " ZT_VERSION " (DRMAA 1.0)");
    return DRMAA_ERRNO_SUCCESS;
  });
}

}  // extern "C"
