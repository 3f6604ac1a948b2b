#include "cli/path_parts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct path_case {
    std::string argument, drive, directory, name, extension, image_path, temp_path;
};

std::string merged(const char *name, const char *extension)
{
    dos_path result;
    merge_path(result, split_parts().path_drive, split_parts().path_directory, name, extension);
    return result;
}

void expect_split(const path_case &c)
{
    SCOPED_TRACE("argument \"" + c.argument + "\"");
    split_path(c.argument.c_str());
    const path_parts &parts = split_parts();
    EXPECT_EQ(parts.path_drive, c.drive);
    EXPECT_EQ(parts.path_directory, c.directory);
    EXPECT_EQ(parts.path_name, c.name);
    EXPECT_EQ(parts.path_extension, c.extension);
    EXPECT_EQ(merged(parts.path_name, ".ORX"), c.image_path);
    EXPECT_EQ(merged("QUARTZUP", ".TMP"), c.temp_path);
}

std::string backslashed(std::string text)
{
    for (char &c : text)
        if (c == '/')
            c = '\\';
    return text;
}

// Eight groups of 9 characters and a closing backslash make 73. It must stay above path_cases,
// whose initialisers call substr on it.
const std::string long_directory =
    "\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\";

// The name keeps 8 characters and the extension 4 with its dot, so "node.hexx" gives ".hex"; the
// image path takes .ORX whatever was typed. Merging adds a backslash only after a directory that
// does not end in a separator: "dir/" stays, ".." becomes "..\". In the long rows the cut to 80
// drops "EXT", which leaves "." as the extension.
const path_case path_cases[] = {
    {"node", "", "", "node", "", "node.ORX", "QUARTZUP.TMP"},
    {"node.orx", "", "", "node", ".orx", "node.ORX", "QUARTZUP.TMP"},
    {"C:\\DIR\\node.hex", "C:", "\\DIR\\", "node", ".hex", "C:\\DIR\\node.ORX", "C:\\DIR\\QUARTZUP.TMP"},
    {"C:node", "C:", "", "node", "", "C:node.ORX", "C:QUARTZUP.TMP"},
    {"dir/sub/node", "", "dir/sub/", "node", "", "dir/sub/node.ORX", "dir/sub/QUARTZUP.TMP"},
    {"../node", "", "../", "node", "", "../node.ORX", "../QUARTZUP.TMP"},
    {"a.b.c", "", "", "a.b", ".c", "a.b.ORX", "QUARTZUP.TMP"},
    {"verylongname.ext", "", "", "verylong", ".ext", "verylong.ORX", "QUARTZUP.TMP"},
    {"name.", "", "", "name", ".", "name.ORX", "QUARTZUP.TMP"},
    {"node.hexx", "", "", "node", ".hex", "node.ORX", "QUARTZUP.TMP"},
    {"dir/", "", "dir/", "", "", "dir/.ORX", "dir/QUARTZUP.TMP"},
    {"a..", "", "", "a.", ".", "a..ORX", "QUARTZUP.TMP"},
    {"ab:cd", "", "", "ab:cd", "", "ab:cd.ORX", "QUARTZUP.TMP"},
    {"dir.x/node", "", "dir.x/", "node", "", "dir.x/node.ORX", "dir.x/QUARTZUP.TMP"},
    // "." and ".." are directories, also where an extension was split off.
    {"..", "", "..", "", "", "..\\.ORX", "..\\QUARTZUP.TMP"},
    {"C:..", "C:", "..", "", "", "C:..\\.ORX", "C:..\\QUARTZUP.TMP"},
    {"..b", "", ".", "", ".b", ".\\.ORX", ".\\QUARTZUP.TMP"},
    {"...", "", "..", "", ".", "..\\.ORX", "..\\QUARTZUP.TMP"},
    {"dir/..", "", "dir/..", "", "", "dir/..\\.ORX", "dir/..\\QUARTZUP.TMP"},
    {"  node", "", "", "node", "", "node.ORX", "QUARTZUP.TMP"},
    {"1:node", "1:", "", "node", "", "1:node.ORX", "1:QUARTZUP.TMP"},
    {"\tnode", "", "", "\tnode", "", "\tnode.ORX", "QUARTZUP.TMP"},
    {"", "", "", "", "", ".ORX", "QUARTZUP.TMP"},
    // 83 characters are cut to 80, and the 73-character directory to 65.
    {"C:" + long_directory + "NAME.EXT", "C:", long_directory.substr(0, 65), "NAME", ".",
     "C:" + long_directory.substr(0, 65) + "\\NAME.ORX",
     "C:" + long_directory.substr(0, 65) + "\\QUARTZUP.TMP"},
    // The 80 characters are counted after the leading blanks.
    {"  C:" + long_directory + "NAME.EXT", "C:", long_directory.substr(0, 65), "NAME", ".",
     "C:" + long_directory.substr(0, 65) + "\\NAME.ORX",
     "C:" + long_directory.substr(0, 65) + "\\QUARTZUP.TMP"},
};

TEST(PathParts, SplitsAndMergesEveryRow)
{
    for (const path_case &c : path_cases)
        expect_split(c);
}

TEST(PathParts, BackslashesAreSeparatorsKeptAsTyped)
{
    for (const path_case &c : path_cases) {
        // Drive, name and extension hold no slash in any row, so only the argument, the directory
        // and the merged paths are turned.
        const path_case b{backslashed(c.argument),
                          c.drive,
                          backslashed(c.directory),
                          c.name,
                          c.extension,
                          backslashed(c.image_path),
                          backslashed(c.temp_path)};
        expect_split(b);
    }
}

// Drive 2, directory cut to 65, added backslash 1, QUARTZUP 8 and .TMP 4 make 80.
TEST(PathParts, LongestTempPathIsExactlyEightyCharacters)
{
    split_path(("C:" + long_directory + "NAME.EXT").c_str());
    EXPECT_EQ(merged("QUARTZUP", ".TMP").size(), 80U);
}

// The added dot counts towards the extension's four characters, so "ABCD" loses its D.
TEST(PathParts, MergeAddsMissingDotAndKeepsWidth)
{
    dos_path result;
    merge_path(result, "", "", "node", "ORX");
    EXPECT_STREQ(result, "node.ORX");
    merge_path(result, "", "", "node", "ABCD");
    EXPECT_STREQ(result, "node.ABC");
}

// The name as typed keeps every part whole: only the extension is the
// program's, and the same rules as the DOS split find the parts.
TEST(PathParts, TypedPathKeepsEveryPartWhole)
{
    const struct {
        std::string argument, image_path, temp_path;
    } cases[] = {
        {"tower12b-spare.orx", "tower12b-spare.ORX", "QUARTZUP.TMP"},
        {"  dir/verylongname.hex", "dir/verylongname.ORX", "dir/QUARTZUP.TMP"},
        {"C:" + long_directory + "NAME.EXT", "C:" + long_directory + "NAME.ORX",
         "C:" + long_directory + "QUARTZUP.TMP"},
        {"C:node", "C:node.ORX", "C:QUARTZUP.TMP"},
        {"..", "..\\.ORX", "..\\QUARTZUP.TMP"},
        {"a.b.c", "a.b.ORX", "QUARTZUP.TMP"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        long_path result;
        ASSERT_TRUE(merge_typed_path(result, c.argument.c_str(), nullptr, ".ORX"));
        EXPECT_EQ(std::string(result), c.image_path);
        ASSERT_TRUE(merge_typed_path(result, c.argument.c_str(), "QUARTZUP", ".TMP"));
        EXPECT_EQ(std::string(result), c.temp_path);
    }
    EXPECT_STREQ(typed_extension(" node.Orx"), ".Orx");
    EXPECT_STREQ(typed_extension("dir.x/node"), "");
    long_path result;
    EXPECT_FALSE(merge_typed_path(result, std::string(long_path_size, 'n').c_str(), nullptr, ".ORX"));
}

} // namespace
