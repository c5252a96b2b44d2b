#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace varnelo {

// The MD5 of the whole file as 32 lower-case hex digits, read in pieces of
// 1 MiB on the blocking pool so the calling task's thread stays free.
// Errors: "open failed: <path>", "read failed: <path>".
boost::asio::awaitable<Result<std::string>> file_md5(std::filesystem::path path);

// The same, on the calling thread.
Result<std::string> file_md5_blocking(const std::filesystem::path& path);

}  // namespace varnelo
