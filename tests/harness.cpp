#include "harness.h"

#include <gtest/gtest.h>

#include "cli/channel_table.h"
#include "quartzup_version.h"
#include "test_paths.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

run_result run_in(const fs::path &directory, const std::vector<std::string> &arguments)
{
    run_options options;
    options.directory = directory;
    return run_quartzup(arguments, options);
}

std::vector<std::string> traced_calls(const fs::path &directory, const std::vector<std::string> &arguments)
{
    // This is a real run, so whatever it does to the files in `directory` stays done.
    return calls_in_trace(run_with_faults(directory, arguments, injected_faults().trace()).err);
}

std::vector<std::string> calls_in_trace(const std::string &err)
{
    std::vector<std::string> calls;
    std::istringstream lines(err);
    std::string word, name;
    std::size_t number = 0;
    // Reads three words at a time and keeps the third; reading stops at the first group whose
    // second word is not a number, and nothing after it is looked at.
    while (lines >> word >> number >> name)
        calls.push_back(name);
    return calls;
}

std::size_t call_number(const std::vector<std::string> &calls, const std::string &name, std::size_t after)
{
    for (std::size_t i = after; i < calls.size(); ++i)
        if (calls[i] == name)
            return i + 1;
    ADD_FAILURE() << "no call " << name << " after call " << after;
    return 0;
}

injected_faults &injected_faults::fail(std::size_t call, int error)
{
    // Failures add up, separated by commas: fail(3, 5).fail(7, 28) gives "3:5,7:28". A signal or a
    // rename is assigned instead, so a second one replaces the first.
    failures_.append(failures_.empty() ? "" : ",").append(std::to_string(call) + ":" + std::to_string(error));
    return *this;
}

injected_faults &injected_faults::signal_before(std::size_t call, int signal)
{
    signal_ = std::to_string(call) + ":" + std::to_string(signal);
    return *this;
}

injected_faults &injected_faults::rename_before(std::size_t call, const std::string &from,
                                                const std::string &to)
{
    rename_ = std::to_string(call) + ":" + from + ":" + to;
    return *this;
}

injected_faults &injected_faults::trace()
{
    trace_ = true;
    return *this;
}

std::vector<std::pair<std::string, std::string>> injected_faults::environment() const
{
    std::vector<std::pair<std::string, std::string>> settings;
    if (trace_)
        settings.emplace_back("QUARTZUP_FAULT_TRACE", "1");
    // The pairs point at the members, and a setting left empty gets no variable at all.
    for (const auto &[name, value] :
         {std::pair{"QUARTZUP_FAULT", &failures_}, std::pair{"QUARTZUP_SIGNAL_BEFORE", &signal_},
          std::pair{"QUARTZUP_RENAME_BEFORE", &rename_}})
        if (!value->empty())
            settings.emplace_back(name, *value);
    return settings;
}

run_result run_with_faults(const fs::path &directory, const std::vector<std::string> &arguments,
                           const injected_faults &faults)
{
    run_options options;
    options.directory = directory;
    options.fault_injection = true;
    options.environment = faults.environment();
    return run_quartzup(arguments, options);
}

run_result run_with_fault(const fs::path &directory, const std::vector<std::string> &arguments,
                          std::size_t call, int error)
{
    // The temporary lives to the end of the full expression, so the reference that fail() returns
    // stays valid for the whole run.
    return run_with_faults(directory, arguments, injected_faults().fail(call, error));
}

run_result run_with_signal(const fs::path &directory, const std::vector<std::string> &arguments,
                           std::size_t call, int signal)
{
    return run_with_faults(directory, arguments, injected_faults().signal_before(call, signal));
}

scratch_directory::scratch_directory()
{
    // Shared by all instances and atomic, so directories made at the same moment by several
    // threads still differ in name.
    static std::atomic<int> counter{0};
    // Under the system's temporary directory, which user nobody can reach too.
    // The clock too, since Wine gives out the same small process numbers again.
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() / ("quartzup-test-" + std::to_string(process_id()) + "-" +
                                         std::to_string(now) + "-" + std::to_string(counter++));
    // create_directory accepts a directory that already exists, so leftovers under the same name
    // have to go first.
    fs::remove_all(path_);
    fs::create_directory(path_);
}

scratch_directory::~scratch_directory()
{
    // Windows deletes no read-only file: make every entry writable first.
    std::error_code ignored;
    // With nofollow, a symbolic link's target, which may lie outside this directory, keeps its
    // permissions.
    for (const auto &entry : fs::recursive_directory_iterator(path_, ignored))
        fs::permissions(entry.path(), fs::perms::owner_write,
                        fs::perm_options::add | fs::perm_options::nofollow, ignored);
    fs::remove_all(path_, ignored);
}

fs::path utf8_path(const std::string &name)
{
    // The char8_t string marks the bytes as UTF-8; a plain one would be read in the host's own
    // narrow encoding.
    return fs::path(std::u8string(name.begin(), name.end()));
}

static std::string utf8_name(const fs::path &path)
{
    // The generic form has forward slashes on every host, so snapshot names compare alike.
    const std::u8string name = path.generic_u8string();
    return std::string(name.begin(), name.end());
}

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + utf8_name(path));
    std::ostringstream contents;
    // An empty file sets only the failbit of `contents`, and str() still returns an empty string.
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const fs::path &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Flushing here brings out a write error that the destructor would swallow.
    if (!out.flush())
        throw std::runtime_error("cannot write " + utf8_name(path));
}

std::string fixture(const std::string &name)
{
    return read_file(fs::path(test_data_directory) / name);
}

image_parts parts_of(const std::string &image)
{
    const std::string end = image.ends_with("\r\n") ? ":00000001FF\r\n" : ":00000001FF\n";
    // Skips two end records, so the image needs three, the last one closing it. With LF line ends
    // a record takes 12 bytes: in a 100-byte image with end records at 20 and 50, section 3 starts
    // at 62 and is 26 bytes long.
    const std::size_t third = image.find(end, image.find(end) + end.size()) + end.size();
    return {image.substr(0, third), image.substr(third, image.size() - end.size() - third), end};
}

grown_image grow_large_image(std::size_t size)
{
    const image_parts original = parts_of(fixture("large.ORX"));
    const image_parts converted = parts_of(fixture("large_KW-VR-22.ORX"));
    grown_image grown{original.head, converted.head};
    // Both images get the same number of repeats, counted by the original's size. A head of 62, a
    // section of 26 and an end of 12 bytes reach a `size` of 120 after two repeats, at 126.
    // Section 3 must not be empty, or the loop would never end.
    while (grown.original.size() + original.end.size() < size) {
        grown.original += original.section3;
        grown.converted += converted.section3;
    }
    grown.original += original.end;
    grown.converted += converted.end;
    return grown;
}

std::string converted_for(int channel)
{
    const std::string all = fixture("small_by_channel.txt");
    // The fixture holds one image per channel, all equally long and in table order, so row 2
    // starts at twice `size`. `channel` must be a valid row.
    const std::size_t size = all.size() / channel_count;
    return all.substr(static_cast<std::size_t>(channel) * size, size);
}

std::string converted_for_kw_vr_22()
{
    for (int row = 0; row < channel_count; ++row)
        if (std::string(channel_table[row].name) == "KW/VR-22")
            return converted_for(row);
    throw std::logic_error("no KW/VR-22 in the channel table");
}

std::map<std::string, std::string> snapshot(const fs::path &directory)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::recursive_directory_iterator(directory)) {
        const std::string name = utf8_name(fs::relative(entry.path(), directory));
        // Links are tested first because is_regular_file() and is_directory() look through a link
        // to its target.
        if (entry.is_symlink())
            files[name] = "-> " + utf8_name(fs::read_symlink(entry.path()));
        else if (entry.is_regular_file())
            files[name] = read_file(entry.path());
        else
            files[name] = entry.is_directory() ? "<dir>" : "<special>";
    }
    return files;
}

std::string converted_output(const std::string &image_path, const std::string &channel)
{
    // Appended piece by piece: GCC 12 at -O3 warns falsely about a chain of +.
    std::string out = model_line;
    out.append("Successfully updated file ").append(image_path);
    out.append(" to 20MHz operation on ").append(channel).append(" channel\n");
    return out;
}

std::string usage_text()
{
    // The channel names are spelled out, not read from channel_table, so a change to the table
    // does not reach this text.
    return "quartzup " + std::string(quartzup_version) +
           ", free software under the ISC license\n"
           "Convert Orvane Chip 4475RKn .ORX file to 20MHz clock.\n\n"
           "Usage: \tQUARTZUP -c<channel> file_name[.ORX]\n"
           "Channel names:\n"
           "\tKW/QA-14\n\tKW/QA-3300\n\tKW/VR-22\n\tHM-22\n\tKW/BD962-07\n\tKW/BD962-14\n"
           "\tKW/BD962-460\n\tKW/BD962-3300\n\tKW/BD962-6600\n\tZJ-14\n\tZJ-460\n\tZJ-3300\n"
           "\tZJ-6600\n";
}

bool wrapped_runs()
{
    // Only the variable's presence counts; an empty value gives true as well.
    return std::getenv("QUARTZUP_TEST_WRAPPER") != nullptr;
}
