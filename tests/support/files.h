// A folder of the test's own, reading and writing whole files, listing a folder, and making writes
// fail partway: for tests that check what a save or a run left on disk.
#pragma once

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

// A new, empty folder under the system's temporary folder, named novela-PURPOSE- and six random
// characters, that only this user may enter; the caller removes it.
inline std::filesystem::path new_temporary_folder(const std::string& purpose)
{
    std::string name =
        (std::filesystem::temp_directory_path() / ("novela-" + purpose + "-XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        throw std::system_error(errno, std::generic_category(), "no temporary folder " + name);
    return name;
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary) << content;
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Makes writes past a size fail with EFBIG, as a full disk would, for as long as it lives.
struct file_size_limit
{
    explicit file_size_limit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previous_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous_handler);
    }
    rlimit saved{};
    void (*previous_handler)(int);
};

}  // namespace testing_support
