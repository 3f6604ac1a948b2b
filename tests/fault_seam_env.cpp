// Test build only: QUARTZUP_FAULT="N:ERRNO" makes the Nth host call of the run
// fail with that errno; QUARTZUP_FAULT_TRACE=1 names every host call on
// standard error, so a test can learn the calls a run makes before failing
// each in turn.
#include "host/fault_seam.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// A switch without a default: the compiler names any call left out.
static const char *call_name(host_call call)
{
    switch (call) {
    case host_call::open:
        return "open";
    case host_call::read:
        return "read";
    case host_call::write:
        return "write";
    case host_call::fsync:
        return "fsync";
    case host_call::close:
        return "close";
    case host_call::unlink:
        return "unlink";
    case host_call::rename:
        return "rename";
    case host_call::read_directory:
        return "read_directory";
    case host_call::stat:
        return "stat";
    case host_call::lock:
        return "lock";
    case host_call::truncate:
        return "truncate";
    case host_call::chown:
        return "chown";
    case host_call::chmod:
        return "chmod";
    case host_call::duplicate:
        return "duplicate";
    case host_call::sync_range:
        return "sync_range";
    }
    return "unknown";
}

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
    const char *name = call_name(call);
    ++plan.calls;
    if (plan.trace)
        std::fprintf(stderr, "call %ld %s\n", plan.calls, name);
    if (plan.calls != plan.fail_at)
        return false;
    std::fprintf(stderr, "fault %ld %s errno %d\n", plan.calls, name, plan.error);
    errno = plan.error;
    return true;
}
