// Debugger hooks for diagnostic reports.
#pragma once

namespace platform {

// True while a tracer (debugger) is attached to the process.
bool debugger_attached();
// Stops in the attached debugger (SIGTRAP).
void debugger_break();
// Hands a diagnostic text to the attached debugger: written to standard
// error while a tracer is attached, dropped otherwise.
void debugger_output(const char* text);
// Raises a fatal failure signal (SIGABRT); returns only when a handler does.
void raise_failure();

}  // namespace platform
