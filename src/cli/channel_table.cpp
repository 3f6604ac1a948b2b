/*
 * Finds the row of the channel table that a typed name matches and keeps its index in one shared
 * state, which the two selected_ functions read. Call them after a reset or a successful
 * select_channel: a failed search leaves the index at channel_count, one past the last row.
 */
#include "cli/channel_table.h"

#include "ascii_case.h"

#include <algorithm>
#include <cstring>

namespace {
struct channel_state {
    // The row selected; select_channel steps it through the table.
    std::int16_t current_channel = 0;
    bool operator==(const channel_state &) const = default;
};
channel_state state;
} // namespace

bool channel_matches(const char *argument)
{
    const char *name = channel_table[state.current_channel].name;
    if (std::strlen(argument) != std::strlen(name))
        return false;
    for (; *name != '\0'; ++name, ++argument) {
        // A separator in a table name stands for any one typed character.
        if (*name == '-' || *name == '/')
            continue;
        // Only the typed character is folded, so a letter in a table name can match only if it is
        // upper case there.
        if (upper_ascii(*argument) != *name)
            return false;
    }
    return true;
}

bool select_channel(const char *name)
{
    for (state.current_channel = 0; state.current_channel < channel_count; ++state.current_channel)
        if (channel_matches(name))
            return true;
    return false;
}

const channel_entry &selected_channel()
{
    return channel_table[state.current_channel];
}

int selected_row()
{
    return state.current_channel;
}

// Gives the first row with exactly these parameters, or channel_count when no row has them.
int channel_with_params(const std::uint8_t (&params)[comm_params_size])
{
    const auto *found =
        std::find_if(std::begin(channel_table), std::end(channel_table), [&](const channel_entry &row) {
            return std::equal(std::begin(params), std::end(params), std::begin(row.comm_params));
        });
    return static_cast<int>(found - std::begin(channel_table));
}

void reset_channel()
{
    state = {};
}

bool channel_as_at_start()
{
    return state == channel_state{};
}
