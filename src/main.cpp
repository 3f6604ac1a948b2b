// quartzup converts a chip image for the Orvane 4475 so that the chip runs
// from a 20 MHz clock on a named channel: it checks the header record,
// rewrites the comm params record with the channel's bytes and puts the
// converted copy in the image file's place.
#include "cli/command_line.h"
#include "host/process_start.h"
#include "image/conversion.h"

int main(int argc, char **argv)
{
    start_process(argc, argv);
    parse_arguments(argc, argv);
    check_header();
    create_temp_beside_image();
    copy_first_section();
    convert_second_section();
    copy_third_section();
    replace_image();
    report_success();
    return 0;
}
