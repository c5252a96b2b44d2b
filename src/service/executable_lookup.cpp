#include "service/executable_lookup.hpp"

#include <sys/stat.h>

namespace varnelo {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name,
                                                     std::string_view search_path) {
    while (true) {
        std::size_t colon = search_path.find(':');
        std::string_view directory = search_path.substr(0, colon);
        // An empty entry would mean the current directory; a root process
        // must not run whatever happens to lie there.
        if (!directory.empty()) {
            std::filesystem::path candidate = std::filesystem::path(directory) / name;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        search_path.remove_prefix(colon + 1);
    }
}

}  // namespace varnelo
