/*
 * Keeps one read-write descriptor on the file a download is written into, moved in by open().
 * restart() and seek() set the write position, write() writes from it, and sync_to_disk() flushes
 * through the blocking pool.
 */
#include "software_updater/partial_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/blocking.hpp"

namespace varnelo {

Result<PartialFile> PartialFile::open(const std::filesystem::path& path) {
    // There is no O_TRUNC or O_EXCL, so an existing file keeps its bytes and is reused.
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!file) {
        const std::error_code cause = last_os_error();
        return Error("open partial file failed", cause);
    }
    return PartialFile(std::move(file));
}

Result<void> PartialFile::restart() {
    if (::ftruncate(file_.get(), 0) != 0) {
        const std::error_code cause = last_os_error();
        return Error("truncate failed", cause);
    }
    // ftruncate leaves the file offset where it was; without this seek the next write would land
    // past the new end and leave a run of zero bytes before it.
    return seek(0);
}

Result<void> PartialFile::seek(std::uint64_t offset) {
    if (::lseek(file_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        const std::error_code cause = last_os_error();
        return Error("seek failed", cause);
    }
    return {};
}

Result<void> PartialFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(file_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            const std::error_code cause = last_os_error();
            return Error("write failed", cause);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

boost::asio::awaitable<void> PartialFile::sync_to_disk() {
    const int fd = file_.get();
    auto sync = [fd] { ::fsync(fd); };
    co_await run_blocking(sync);
}

}  // namespace varnelo
