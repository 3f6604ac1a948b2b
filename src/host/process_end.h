#pragma once

// Ends the run with `status`: the lines still buffered for the temporary file
// and standard output are written out first, as when a process exits.
[[noreturn]] void end_process(int status);

// What end_process throws in the builds that run the program many times in
// one process (the fuzzer, the in-memory host's tests), where a run must
// return to its caller instead of ending the process.
struct process_ended {
    int status;
};
