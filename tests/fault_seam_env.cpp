// Test build only: QUARTZUP_FAULT="N:ERRNO" makes the Nth host call of the run
// fail with that errno, and "N:ERRNO,M:ERRNO" two calls each with its own; QUARTZUP_FAULT_TRACE=1 names every
// host call on standard error, so a test can learn the calls a run makes before failing each in turn.
// QUARTZUP_RENAME_BEFORE="N:FROM:TO" renames the file FROM to TO just before the Nth host call, as another
// run could at that moment: a window that timing alone would hardly ever hit. QUARTZUP_SIGNAL_BEFORE="N:SIG"
// interrupts the run with signal SIG (Ctrl-C on Windows) just before the Nth
// host call, which is also just after the one before it.
#include "host/fault_seam.h"

#include "send_interrupt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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
    case host_call::access:
        return "access";
    }
    return "unknown";
}

namespace {
struct fault_plan {
    bool loaded;
    bool trace;
    std::vector<std::pair<long, int>> failures; // call number, errno
    long rename_at;
    std::string rename_from;
    std::string rename_to;
    long signal_at;
    int signal_number;
    long calls;
};
fault_plan plan;
} // namespace

static void load_plan()
{
    plan.loaded = true;
    const char *trace = std::getenv("QUARTZUP_FAULT_TRACE");
    plan.trace = trace != nullptr && *trace == '1';
    if (const char *fault = std::getenv("QUARTZUP_FAULT")) {
        for (const char *next = fault; *next != '\0';) {
            char *rest = nullptr;
            const long call = std::strtol(next, &rest, 10);
            if (rest == next)
                break;
            int error = 0;
            if (*rest == ':')
                error = static_cast<int>(std::strtol(rest + 1, &rest, 10));
            plan.failures.emplace_back(call, error);
            next = *rest == ',' ? rest + 1 : rest;
        }
    }
    if (const char *signal = std::getenv("QUARTZUP_SIGNAL_BEFORE")) {
        char *rest = nullptr;
        plan.signal_at = std::strtol(signal, &rest, 10);
        if (*rest == ':')
            plan.signal_number = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
    }
    if (const char *rename = std::getenv("QUARTZUP_RENAME_BEFORE")) {
        char *rest = nullptr;
        plan.rename_at = std::strtol(rename, &rest, 10);
        const char *from = rest + 1;
        const char *to = *rest == ':' ? std::strchr(from, ':') : nullptr;
        if (to != nullptr) {
            plan.rename_from.assign(from, to);
            plan.rename_to = to + 1;
        }
    }
}

// For runs in one process (tests/in_process_run.cpp): the next host call
// reads the plan again from the environment.
void forget_fault_plan()
{
    plan = fault_plan{};
}

bool fault_injected(host_call call)
{
    if (!plan.loaded)
        load_plan();
    const char *name = call_name(call);
    ++plan.calls;
    if (plan.trace)
        std::fprintf(stderr, "call %ld %s\n", plan.calls, name);
    if (plan.calls == plan.rename_at) {
        const bool renamed = std::rename(plan.rename_from.c_str(), plan.rename_to.c_str()) == 0;
        std::fprintf(stderr, "%s %s before call %ld\n", renamed ? "renamed" : "could not rename",
                     plan.rename_from.c_str(), plan.calls);
    }
    if (plan.calls == plan.signal_at) {
        std::fprintf(stderr, "signal %d before call %ld\n", plan.signal_number, plan.calls);
        send_interrupt(plan.signal_number);
    }
    for (const auto &[failing_call, error] : plan.failures) {
        if (failing_call != plan.calls)
            continue;
        std::fprintf(stderr, "fault %ld %s errno %d\n", plan.calls, name, error);
        errno = error;
        return true;
    }
    return false;
}
