#pragma once

// Runs for the case tables that show no more than a status, an output and
// the files left: processes, as harness.h starts them, or with
// QUARTZUP_TEST_IN_PROCESS set the program's run called in this process,
// linked with the fault-injection seam (CI's valgrind leg runs such a test
// whole under memcheck, where hundreds of process starts would each pay
// valgrind's own start). Runs in this process take their turn, one at a
// time. A test made of these alone goes in a suite whose name ends in
// Cases: that is how CI finds the tables it runs so.

#include "harness.h"

// As run_in.
run_result run_case(const fs::path &directory, const std::vector<std::string> &arguments);

// As traced_calls.
std::vector<std::string> case_traced_calls(const fs::path &directory,
                                           const std::vector<std::string> &arguments);

// As run_with_fault.
run_result case_with_fault(const fs::path &directory, const std::vector<std::string> &arguments,
                           std::size_t call, int error);
