/*
 * Thin POSIX and std::filesystem wrappers for service files. Each OS failure becomes an Error
 * built from the error code and its message.
 */
#include "service/service_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"

namespace varnelo {
namespace {

Error os_failure(std::error_code ec) {
    return Error(ec.message(), ec);
}

}  // namespace

Result<void> write_service_file(const std::filesystem::path& path, std::string_view contents,
                                mode_t mode) {
    // O_TRUNC drops the old contents. The mode, reduced by the umask, only applies to a new file.
    // O_CLOEXEC keeps the descriptor out of launched tools.
    UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (file.get() < 0) {
        return os_failure(last_os_error());
    }
    // write may accept only part of the buffer, so the loop moves past what was written and
    // retries on EINTR until nothing is left.
    while (!contents.empty()) {
        ssize_t written = ::write(file.get(), contents.data(), contents.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return os_failure(last_os_error());
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    // fsync makes sure the contents are on disk before success is reported.
    if (::fsync(file.get()) != 0) {
        return os_failure(last_os_error());
    }
    // A failed close can be the first report of a failed write.
    if (::close(file.release()) != 0) {
        return os_failure(last_os_error());
    }
    return {};
}

Result<void> create_service_directory(const std::filesystem::path& directory) {
    std::error_code ec;
    // An existing directory is not an error; only ec is checked.
    std::filesystem::create_directories(directory, ec);
    if (ec) {
        return os_failure(ec);
    }
    return {};
}

Result<void> remove_service_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        return os_failure(last_os_error());
    }
    return {};
}

}  // namespace varnelo
