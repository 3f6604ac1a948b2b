#pragma once

// A run for the case tables that show no more than a status, an output and
// the files left: a process, as run_in starts one, or with
// QUARTZUP_TEST_IN_PROCESS set the program's main called in this process
// (CI's valgrind leg runs such a test whole under memcheck, where hundreds
// of process starts would each pay valgrind's own start). Runs in this
// process take their turn, one at a time.

#include "harness.h"

run_result run_case(const fs::path &directory, const std::vector<std::string> &arguments);
