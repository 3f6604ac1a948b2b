// Test build only: QUARTZUP_FAULT="N:ERRNO" makes the Nth host call of the run
// fail with that errno; QUARTZUP_FAULT_TRACE=1 names every host call on
// standard error, so a test can learn the calls a run makes before failing
// each in turn.
#include "host/fault_seam.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

static const char *const call_names[] = {
    "open",           "read", "write", "fsync",    "close", "unlink",    "rename",
    "read_directory", "stat", "lock",  "truncate", "chmod", "duplicate",
};

namespace {
struct fault_plan {
    bool loaded;
    bool trace;
    long fail_at;
    int error;
    long calls;
};
fault_plan plan;
} // namespace

static void load_plan()
{
    plan.loaded = true;
    const char *trace = std::getenv("QUARTZUP_FAULT_TRACE");
    plan.trace = trace != nullptr && *trace == '1';
    const char *fault = std::getenv("QUARTZUP_FAULT");
    if (fault == nullptr)
        return;
    char *rest = nullptr;
    plan.fail_at = std::strtol(fault, &rest, 10);
    if (*rest == ':')
        plan.error = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
}

bool fault_injected(host_call call)
{
    if (!plan.loaded)
        load_plan();
    const char *name = call_names[static_cast<int>(call)];
    ++plan.calls;
    if (plan.trace)
        std::fprintf(stderr, "call %ld %s\n", plan.calls, name);
    if (plan.calls != plan.fail_at)
        return false;
    std::fprintf(stderr, "fault %ld %s errno %d\n", plan.calls, name, plan.error);
    errno = plan.error;
    return true;
}
