// Process priority.
#pragma once

namespace platform {

// Raises the process to the highest ordinary priority it may take. Never a
// real-time scheduling class: a busy benchmark under one can starve the
// machine. Failure is ignored.
void raise_priority();

}  // namespace platform
