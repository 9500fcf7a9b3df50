// The benchmark program: options, priority, input expansion, the drivers,
// the summary line and the sorted table.
#pragma once

// Runs quindle with its command line and returns the process exit code.
int quindle_run(int argc, char** argv);
