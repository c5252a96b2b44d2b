/*
 * Creates and removes scratch directories for tests, and reads and replaces whole files.
 * write_file_atomically writes a sibling temporary file and renames it over the target;
 * write_resolv_conf builds on it.
 */
#include "support/temp_dir.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace varnelo::testing {

TempDir::TempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "XXXXXX";
    // mkdtemp replaces the trailing XXXXXX of pattern in place, so pattern holds the created path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Errors are dropped because the destructor must not throw.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path write_resolv_conf(const std::filesystem::path& dir,
                                        std::string_view address) {
    auto path = dir / "resolv.conf";
    write_file_atomically(path, "nameserver " + std::string(address) + "\n");
    return path;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    auto tmp = path;
    // The pid keeps two processes writing the same path from sharing a temporary; in pid 42,
    // "a.json" is written as "a.json.tmp42".
    tmp += ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) {
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    std::filesystem::rename(tmp, path);
}

std::string read_whole_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace varnelo::testing
