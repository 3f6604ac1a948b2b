#include "host/process_start.h"

// The caller passes the arguments in UTF-8, as the page and the tests hold them.
void start_process(int & /*argument_count*/, char **& /*arguments*/) {}
