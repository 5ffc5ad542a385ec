// Seam: the host frame does not sample the guest stack use yet, so there is
// no profile and the run report leaves the section out.
#include "host/stack_profile.h"

int stack_profile_json(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
