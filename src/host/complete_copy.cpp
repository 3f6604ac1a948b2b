/*
 * Counts end records with a matcher whose progress lives in the caller's scan, so a record split
 * between two blocks still counts; scanning stops once the third is found.
 */
#include "host/complete_copy.h"

namespace {
constexpr char written_end_record[] = ":00000001FF\r\n";
constexpr std::size_t end_record_size = sizeof written_end_record - 1;
constexpr std::size_t no_match = end_record_size + 1;
constexpr int whole_image_end_records = 3;
} // namespace

void scan_for_end_records(end_record_scan &scan, const char *block, std::size_t size)
{
    for (std::size_t i = 0; i < size && !holds_complete_copy(scan); ++i) {
        const char c = block[i];
        if (scan.matched != no_match && c == written_end_record[scan.matched]) {
            if (++scan.matched == end_record_size) {
                ++scan.end_records;
                scan.matched = 0;
            }
            continue;
        }
        // After a mismatch the rest of the line is passed over, and its line feed lets matching
        // start afresh.
        scan.matched = c == '\n' ? 0 : no_match;
    }
}

bool holds_complete_copy(const end_record_scan &scan)
{
    return scan.end_records >= whole_image_end_records;
}
