// Entry of the quindle benchmark.
#include "core/quindle.h"

int main(int argc, char** argv) { return quindle_run(argc, argv); }
