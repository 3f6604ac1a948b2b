#pragma once

// The one case rule of the program: only a to z fold, so bytes above 0x7F
// compare as themselves whatever the host's locale says.
constexpr char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
