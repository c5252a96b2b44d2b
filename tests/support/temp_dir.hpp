#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace varnelo::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    explicit TempDir(std::string_view prefix = "varnelo-test-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes dir/resolv.conf naming one name server (on port 53) and returns its path.
std::filesystem::path write_resolv_conf(const std::filesystem::path& dir, std::string_view address);

// Replaces the file at path as one step, so a reader in another process sees the
// old or the new content, never a part of it.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);

// The whole content of a file; throws std::runtime_error when it cannot be read.
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace varnelo::testing
