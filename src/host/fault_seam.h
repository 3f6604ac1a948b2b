#pragma once

// The host calls that a test build can make fail, one at a time.
enum class host_call {
    open,
    read,
    write,
    fsync,
    close,
    unlink,
    rename,
    read_directory,
    stat,
    lock,
    truncate,
    chown,
    chmod,
    duplicate,
    sync_range,
    access,
};

// True when this call is to fail, with errno set. The shipped program links
// the version that never fails; the fault-injection test build links another.
bool fault_injected(host_call call);
