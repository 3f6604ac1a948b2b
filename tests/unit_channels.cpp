#include "cli/channel_table.h"
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The row the program selects for a typed name; -1 when it selects none.
int selected_row(const std::string &typed)
{
    return select_channel(typed.c_str()) ? ::selected_row() : -1;
}

TEST(ChannelTable, TypedNamesSelectTheirRow)
{
    const struct {
        std::string typed;
        int row;
    } cases[] = {
        {"kw/vr-22", 2},
        {"KW VR 22", 2},
        {"KW-VR/22", 2},
        {"KWXVRX22", 2},
        {"ZJ/14", 9},
        {"zj 6600", 12},
        {"KW/VR-2", -1},
        {"KW/VR-22 ", -1},
        {"KW/VR-022", -1},
        // A separator typed by the user is an ordinary character.
        {"K-/VR-22", -1},
        {"", -1},
        {"FOO", -1},
        {"KW/VR-2\xB2", -1},
        {"K\xD7/VR-22", -1},
        {"HM\xFF"
         "22",
         3},
        {"hm-22", 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(selected_row(c.typed), c.row) << "typed \"" << c.typed << "\"";
}

TEST(ChannelTable, NoTypedNameCanMatchTwoRows)
{
    // Any two names of one length differ where both hold a letter or digit.
    for (int a = 0; a < channel_count; ++a) {
        for (int b = a + 1; b < channel_count; ++b) {
            const std::string x = channel_table[a].name;
            const std::string y = channel_table[b].name;
            if (x.size() != y.size())
                continue;
            bool differ = false;
            for (std::size_t i = 0; i < x.size(); ++i)
                differ = differ || (x[i] != y[i] && x[i] != '-' && x[i] != '/' && y[i] != '-' && y[i] != '/');
            EXPECT_TRUE(differ) << x << " and " << y;
        }
    }
}

} // namespace
