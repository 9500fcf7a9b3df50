#include "fl2_errors.h"

// Every context of this build works on the calling thread alone, so the
// functions whose names end in Mt behave as their plain twins.
unsigned FL2_checkNbThreads(unsigned) { return 1; }
