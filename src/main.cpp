// quartzup converts a chip image for the Orvane 4475 so that the chip runs
// from a 20 MHz clock on a named channel: it checks the header record,
// rewrites the comm params record with the channel's bytes and puts the
// converted copy in the image file's place.
#include "host/process_start.h"
#include "image/run.h"

int main(int argc, char **argv)
{
    start_process(argc, argv);
    return run_program(argc, argv);
}
