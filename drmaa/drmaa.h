/* drmaa.h: the DRMAA 1.0 C binding of the Zeft farm (libzt-drmaa).
 *
 * The names and values of the standard's C binding, so that a program or
 * a language binding written for any DRMAA 1.0 library builds and runs
 * against this one unchanged.  docs/workflows.md says how each call and
 * attribute meets the farm: what a contact string names, how a job
 * template becomes a farm job, which farm statuses give which state. */
#ifndef DRMAA_H
#define DRMAA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes of the buffers a caller passes */
#define DRMAA_ATTR_BUFFER 1024
#define DRMAA_CONTACT_BUFFER 1024
#define DRMAA_DRM_SYSTEM_BUFFER 1024
#define DRMAA_DRMAA_IMPL_BUFFER 1024
/* Size a caller gives for error_diagnosis; put cuts a longer diagnosis to 1023 bytes plus the NUL. */
#define DRMAA_ERROR_STRING_BUFFER 1024
#define DRMAA_JOBNAME_BUFFER 1024
/* drmaa_wtermsig writes the signal name here; a name of 32 or more bytes is cut to 31. */
#define DRMAA_SIGNAL_BUFFER 32

/* ---- time-outs of drmaa_wait and drmaa_synchronize, in seconds */
#define DRMAA_TIMEOUT_WAIT_FOREVER -1
/* Both time-outs reach the session unchanged from drmaa_wait and drmaa_synchronize. */
#define DRMAA_TIMEOUT_NO_WAIT 0

/* ---- job ids that stand for the jobs of the session */
#define DRMAA_JOB_IDS_SESSION_ANY "DRMAA_JOB_IDS_SESSION_ANY"
/* These are plain strings, so a caller passes them wherever a job id string is taken. */
#define DRMAA_JOB_IDS_SESSION_ALL "DRMAA_JOB_IDS_SESSION_ALL"

/* ---- values of drmaa_js_state */
#define DRMAA_SUBMISSION_STATE_ACTIVE "drmaa_active"
/* The two values of the DRMAA_JS_STATE attribute. */
#define DRMAA_SUBMISSION_STATE_HOLD "drmaa_hold"

/* ---- placeholders in paths */
#define DRMAA_PLACEHOLDER_INCR "$drmaa_incr_ph$"
/* Literal texts a caller writes into path attributes. */
#define DRMAA_PLACEHOLDER_HD "$drmaa_hd_ph$"
#define DRMAA_PLACEHOLDER_WD "$drmaa_wd_ph$"

/* ---- scalar attributes */
#define DRMAA_WD "drmaa_wd"
/* Names given to drmaa_set_attribute and drmaa_get_attribute; the names the library takes come
   from drmaa_get_attribute_names. */
#define DRMAA_JOB_CATEGORY "drmaa_job_category"
#define DRMAA_NATIVE_SPECIFICATION "drmaa_native_specification"
#define DRMAA_BLOCK_EMAIL "drmaa_block_email"
#define DRMAA_INPUT_PATH "drmaa_input_path"
#define DRMAA_JOB_NAME "drmaa_job_name"
#define DRMAA_JOIN_FILES "drmaa_join_files"
#define DRMAA_OUTPUT_PATH "drmaa_output_path"
#define DRMAA_ERROR_PATH "drmaa_error_path"
#define DRMAA_JS_STATE "drmaa_js_state"
#define DRMAA_REMOTE_COMMAND "drmaa_remote_command"
#define DRMAA_START_TIME "drmaa_start_time"
#define DRMAA_TRANSFER_FILES "drmaa_transfer_files"
#define DRMAA_DEADLINE_TIME "drmaa_deadline_time"
#define DRMAA_WCT_HLIMIT "drmaa_wct_hlimit"
#define DRMAA_WCT_SLIMIT "drmaa_wct_slimit"
#define DRMAA_DURATION_HLIMIT "drmaa_duration_hlimit"
#define DRMAA_DURATION_SLIMIT "drmaa_duration_slimit"

/* ---- vector attributes */
#define DRMAA_V_ARGV "drmaa_v_argv"
/* Names for the vector calls, drmaa_set_vector_attribute and drmaa_get_vector_attribute. */
#define DRMAA_V_ENV "drmaa_v_env"
#define DRMAA_V_EMAIL "drmaa_v_email"

/* ---- error codes */
enum {
  /* Each value indexes drmaa_strerror's text table, so the numbering must stay dense and in step
     with that table. */
  DRMAA_ERRNO_SUCCESS = 0,
  DRMAA_ERRNO_INTERNAL_ERROR = 1,
  DRMAA_ERRNO_DRM_COMMUNICATION_FAILURE = 2,
  DRMAA_ERRNO_AUTH_FAILURE = 3,
  DRMAA_ERRNO_INVALID_ARGUMENT = 4,
  DRMAA_ERRNO_NO_ACTIVE_SESSION = 5,
  DRMAA_ERRNO_NO_MEMORY = 6,
  DRMAA_ERRNO_INVALID_CONTACT_STRING = 7,
  DRMAA_ERRNO_DEFAULT_CONTACT_STRING_ERROR = 8,
  DRMAA_ERRNO_NO_DEFAULT_CONTACT_STRING_SELECTED = 9,
  DRMAA_ERRNO_DRMS_INIT_FAILED = 10,
  DRMAA_ERRNO_ALREADY_ACTIVE_SESSION = 11,
  DRMAA_ERRNO_DRMS_EXIT_ERROR = 12,
  DRMAA_ERRNO_INVALID_ATTRIBUTE_FORMAT = 13,
  DRMAA_ERRNO_INVALID_ATTRIBUTE_VALUE = 14,
  DRMAA_ERRNO_CONFLICTING_ATTRIBUTE_VALUES = 15,
  DRMAA_ERRNO_TRY_LATER = 16,
  DRMAA_ERRNO_DENIED_BY_DRM = 17,
  DRMAA_ERRNO_INVALID_JOB = 18,
  DRMAA_ERRNO_RESUME_INCONSISTENT_STATE = 19,
  DRMAA_ERRNO_SUSPEND_INCONSISTENT_STATE = 20,
  DRMAA_ERRNO_HOLD_INCONSISTENT_STATE = 21,
  DRMAA_ERRNO_RELEASE_INCONSISTENT_STATE = 22,
  DRMAA_ERRNO_EXIT_TIMEOUT = 23,
  DRMAA_ERRNO_NO_RUSAGE = 24,
  DRMAA_ERRNO_NO_MORE_ELEMENTS = 25,
  /* One past the last code; drmaa_strerror gives "unknown error code" for it. */
  DRMAA_NO_ERRNO = 26
};

/* ---- job states (drmaa_job_ps) */
enum {
  /* The high hex digit groups the states (1 queued, 2 running, 3 done, 4 failed); the low bits say
     who holds or suspends the job, 1 the system and 2 the user, so 0x13 = 0x10 | 0x01 | 0x02. */
  DRMAA_PS_UNDETERMINED = 0x00,
  DRMAA_PS_QUEUED_ACTIVE = 0x10,
  DRMAA_PS_SYSTEM_ON_HOLD = 0x11,
  DRMAA_PS_USER_ON_HOLD = 0x12,
  DRMAA_PS_USER_SYSTEM_ON_HOLD = 0x13,
  DRMAA_PS_RUNNING = 0x20,
  DRMAA_PS_SYSTEM_SUSPENDED = 0x21,
  DRMAA_PS_USER_SUSPENDED = 0x22,
  DRMAA_PS_USER_SYSTEM_SUSPENDED = 0x23,
  DRMAA_PS_DONE = 0x30,
  DRMAA_PS_FAILED = 0x40
};

/* ---- control actions (drmaa_control) */
enum {
  /* drmaa_control passes the action on unchanged. */
  DRMAA_CONTROL_SUSPEND = 0,
  DRMAA_CONTROL_RESUME = 1,
  DRMAA_CONTROL_HOLD = 2,
  DRMAA_CONTROL_RELEASE = 3,
  DRMAA_CONTROL_TERMINATE = 4
};

/* ---- opaque types */
typedef struct drmaa_job_template_s drmaa_job_template_t;
/* The structures are defined in drmaa.cpp; C callers only hold pointers. Each vector type keeps
   its strings and a read cursor. */
typedef struct drmaa_attr_names_s drmaa_attr_names_t;
typedef struct drmaa_attr_values_s drmaa_attr_values_t;
typedef struct drmaa_job_ids_s drmaa_job_ids_t;

/* ---- string vectors */
int drmaa_get_next_attr_name(drmaa_attr_names_t *values, char *value, size_t value_len);
/* Copies the next value, cut to value_len - 1 bytes, and advances; after the last value it returns
   DRMAA_ERRNO_NO_MORE_ELEMENTS, and no call rewinds. */
int drmaa_get_next_attr_value(drmaa_attr_values_t *values, char *value, size_t value_len);
int drmaa_get_next_job_id(drmaa_job_ids_t *values, char *value, size_t value_len);
/* The count is the total, not the number still unread. */
int drmaa_get_num_attr_names(drmaa_attr_names_t *values, size_t *size);
int drmaa_get_num_attr_values(drmaa_attr_values_t *values, size_t *size);
int drmaa_get_num_job_ids(drmaa_job_ids_t *values, size_t *size);
/* Frees the vector; passing null does nothing. */
void drmaa_release_attr_names(drmaa_attr_names_t *values);
void drmaa_release_attr_values(drmaa_attr_values_t *values);
void drmaa_release_job_ids(drmaa_job_ids_t *values);

/* ---- the session */
int drmaa_init(const char *contact, char *error_diagnosis, size_t error_diag_len);
/* Ends the session; a second call, with none active, returns DRMAA_ERRNO_NO_ACTIVE_SESSION. */
int drmaa_exit(char *error_diagnosis, size_t error_diag_len);

/* ---- job templates */
int drmaa_allocate_job_template(drmaa_job_template_t **jt, char *error_diagnosis, size_t error_diag_len);
/* Works without a session; the template must not be in use by another thread. */
int drmaa_delete_job_template(drmaa_job_template_t *jt, char *error_diagnosis, size_t error_diag_len);
int drmaa_set_attribute(drmaa_job_template_t *jt, const char *name, const char *value, char *error_diagnosis,
                        size_t error_diag_len);
/* A value too long for value_len is cut to value_len - 1 bytes plus the NUL. */
int drmaa_get_attribute(drmaa_job_template_t *jt, const char *name, char *value, size_t value_len,
                        char *error_diagnosis, size_t error_diag_len);
/* value is a null-terminated array; a null array sets an empty vector. */
int drmaa_set_vector_attribute(drmaa_job_template_t *jt, const char *name, const char *value[],
                               char *error_diagnosis, size_t error_diag_len);
/* *values is set only on success; the caller frees it with drmaa_release_attr_values. */
int drmaa_get_vector_attribute(drmaa_job_template_t *jt, const char *name, drmaa_attr_values_t **values,
                               char *error_diagnosis, size_t error_diag_len);
/* The caller frees the result with drmaa_release_attr_names; no session is needed. */
int drmaa_get_attribute_names(drmaa_attr_names_t **values, char *error_diagnosis, size_t error_diag_len);
int drmaa_get_vector_attribute_names(drmaa_attr_names_t **values, char *error_diagnosis, size_t error_diag_len);

/* ---- jobs */
int drmaa_run_job(char *job_id, size_t job_id_len, const drmaa_job_template_t *jt, char *error_diagnosis,
                  size_t error_diag_len);
/* *jobids is set only on success; the caller frees it with drmaa_release_job_ids. */
int drmaa_run_bulk_jobs(drmaa_job_ids_t **jobids, const drmaa_job_template_t *jt, int start, int end, int incr,
                        char *error_diagnosis, size_t error_diag_len);
int drmaa_control(const char *jobid, int action, char *error_diagnosis, size_t error_diag_len);
/* job_ids ends with a null pointer; any nonzero dispose counts as true. */
int drmaa_synchronize(const char *job_ids[], signed long timeout, int dispose, char *error_diagnosis,
                      size_t error_diag_len);
/* stat and rusage may be null; a returned rusage is freed with drmaa_release_attr_values. */
int drmaa_wait(const char *job_id, char *job_id_out, size_t job_id_out_len, int *stat, signed long timeout,
               drmaa_attr_values_t **rusage, char *error_diagnosis, size_t error_diag_len);
/* These decode the stat that drmaa_wait returned and need no session. */
int drmaa_wifexited(int *exited, int stat, char *error_diagnosis, size_t error_diag_len);
int drmaa_wexitstatus(int *exit_status, int stat, char *error_diagnosis, size_t error_diag_len);
int drmaa_wifsignaled(int *signaled, int stat, char *error_diagnosis, size_t error_diag_len);
/* When the job was not signaled, the signal buffer gets the empty text. */
int drmaa_wtermsig(char *signal, size_t signal_len, int stat, char *error_diagnosis, size_t error_diag_len);
int drmaa_wcoredump(int *core_dumped, int stat, char *error_diagnosis, size_t error_diag_len);
int drmaa_wifaborted(int *aborted, int stat, char *error_diagnosis, size_t error_diag_len);
/* On success, error_diagnosis holds the farm's reason for the state, possibly empty. */
int drmaa_job_ps(const char *job_id, int *remote_ps, char *error_diagnosis, size_t error_diag_len);

/* ---- errors and what this library is */
const char *drmaa_strerror(int drmaa_errno);
/* Gives the session's contact, or the first host of ZT_SUPERVISOR when none is known. */
int drmaa_get_contact(char *contact, size_t contact_len, char *error_diagnosis, size_t error_diag_len);
/* Always 1 and 0; null pointers give DRMAA_ERRNO_INVALID_ARGUMENT. */
int drmaa_version(unsigned int *major, unsigned int *minor, char *error_diagnosis, size_t error_diag_len);
/* Writes a fixed name of the farm, cut to drm_system_len. */
int drmaa_get_DRM_system(char *drm_system, size_t drm_system_len, char *error_diagnosis, size_t error_diag_len);
int drmaa_get_DRMAA_implementation(char *drmaa_impl, size_t drmaa_impl_len, char *error_diagnosis,
                                   size_t error_diag_len);

#ifdef __cplusplus
}
#endif

#endif
