#pragma once

#include <cstdint>

// One channel the program can convert an image for.
struct channel_entry {
    const char *name;
    std::uint8_t comm_params[11];
};

constexpr int channel_count = 13;

extern const channel_entry channel_table[channel_count];

// Row selected by the command line.
extern std::int16_t current_channel;

// True when `argument` names the row at current_channel.
bool channel_matches(const char *argument);
