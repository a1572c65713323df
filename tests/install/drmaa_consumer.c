/* A C program linked against the installed libzt-drmaa through
 * pkg-config zt-drmaa: drmaa.h compiles as C, and libdrmaa.so.1 loads and
 * answers without a farm. */
#include <drmaa.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  unsigned int major = 0, minor = 0;
  char diag[DRMAA_ERROR_STRING_BUFFER] = "";
  drmaa_job_template_t *jt = NULL;
  if (drmaa_version(&major, &minor, diag, sizeof diag) != DRMAA_ERRNO_SUCCESS || major != 1 || minor != 0) return 1;
  if (drmaa_allocate_job_template(&jt, diag, sizeof diag) != DRMAA_ERRNO_NO_ACTIVE_SESSION) return 2;
  if (strstr(diag, "drmaa_init") == NULL) return 3;
  printf("DRMAA %u.%u: %s\n", major, minor, diag);
  return 0;
}
