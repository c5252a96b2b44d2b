#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnelo::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Copies the test core program to `directory/name`, executable; its name
// selects what it does (see test_core.cpp).
std::filesystem::path install_test_core(const std::filesystem::path& directory,
                                        const std::string& name);

std::optional<std::string> read_file(const std::filesystem::path& path);

// The file's content once it exists; nothing after `limit`.
std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                         std::chrono::seconds limit = std::chrono::seconds(60));

// "key=value" lines.
std::map<std::string, std::string> parse_report(const std::string& text);

// Processes whose parent is this process, zombies included.
std::vector<pid_t> own_children();

std::size_t open_descriptor_count();

}  // namespace varnelo::testing
