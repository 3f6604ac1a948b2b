#pragma once

#include <cstddef>

// Whether a QUARTZUP.TMP that was there before the run holds a whole
// converted image: three lines that are the end record as the program
// writes it, CR LF included. A run stopped between the delete and the
// rename leaves the image only there, so such a file is never emptied.
// The hosts read the file block by block and hand each block over.
struct end_record_scan {
    int end_records = 0;
    // How much of the end record the current line has matched so far, or
    // no_match once it cannot be one.
    std::size_t matched = 0;
};

// Counts the end records that begin a line in `block`, the next bytes of the file.
void scan_for_end_records(end_record_scan &scan, const char *block, std::size_t size);

// True once the bytes scanned hold the three end records of a whole image.
bool holds_complete_copy(const end_record_scan &scan);
