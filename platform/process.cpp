#include "platform/process.h"

#include <sys/resource.h>

namespace platform {

void raise_priority() {
  // Lower nice values are tried until one is allowed.
  for (int nice = -20; nice < 0; ++nice)
    if (setpriority(PRIO_PROCESS, 0, nice) == 0) return;
}

}  // namespace platform
