/*
 * Answers false for every host call and leaves errno alone.
 */
#include "host/fault_seam.h"

bool fault_injected(host_call /*call*/)
{
    return false;
}
