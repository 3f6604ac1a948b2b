#include "host/process_start.h"

// POSIX hands the arguments over as the bytes the user typed.
void start_process(int & /*argument_count*/, char **& /*arguments*/) {}
