#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace varnelo {

// The file an unfinished download grows in. Opening never truncates it: the
// bytes already there are where the next attempt resumes.
class PartialFile {
  public:
    // Read-write, created with 0666 (less the umask) when missing.
    static Result<PartialFile> open(const std::filesystem::path& path);

    // Empties the file and writes from its start again.
    Result<void> restart();
    Result<void> seek(std::uint64_t offset);
    // All of `bytes` at the current position.
    Result<void> write(std::string_view bytes);
    // Asks for the bytes to reach the disk, on the blocking pool; a failure
    // only costs durability, the download itself is complete.
    boost::asio::awaitable<void> sync_to_disk();
    void close() { file_.reset(); }

  private:
    explicit PartialFile(UniqueFd file) : file_(std::move(file)) {}

    UniqueFd file_;
};

}  // namespace varnelo
