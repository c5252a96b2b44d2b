/*
 * Moves a finished download from the stage path onto the core path and keeps the core record's MD5
 * fields in step. activate_staged_core does the file work and record_activation the record work.
 * apply_staged_update runs both in that order, the record step only after a rename actually
 * happened.
 */
#include "software_updater/staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "software_updater/core_paths.hpp"
#include "software_updater/file_md5.hpp"

namespace varnelo {

void discard_staged_core(const std::filesystem::path& stage_path) {
    ::unlink(stage_path.c_str());
    ::unlink(partial_path(stage_path).c_str());
}

Result<bool> activate_staged_core(const std::filesystem::path& core_path,
                                  const std::filesystem::path& stage_path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file counts as staged; a missing stage
    // or a directory gives false, not an error.
    if (::stat(stage_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // The core is stopped whenever this runs, so an old core file may go
    // before the new one takes its name; rename() alone would also do.
    if (::stat(core_path.c_str(), &info) == 0) {
        ::unlink(core_path.c_str());
    }
    if (::rename(stage_path.c_str(), core_path.c_str()) != 0) {
        const std::error_code cause = last_os_error();
        return Error(
            fmt::format("failed to activate staged core: {}", utf8_lossy(core_path.native())),
            cause);
    }
    ::chmod(core_path.c_str(), 0755);
    return true;
}

boost::asio::awaitable<void> record_activation(CoreRecord& record,
                                               const std::filesystem::path& core_path) {
    // The staged MD5 is taken out of the record, since after the rename there is no staged core.
    std::optional<std::string> md5 = co_await take_field(record, &CoreRecord::staged_md5);
    if (!md5) {
        auto hashed = co_await file_md5(core_path);
        if (hashed) {
            md5 = std::move(*hashed);
        }
    }
    const auto guard = co_await record.mutex.lock();
    // When neither the staged MD5 nor a hash is available, core_md5 is cleared, and a later update
    // check hashes the file again.
    record.core_md5 = std::move(md5);
}

boost::asio::awaitable<void> apply_staged_update(const std::filesystem::path& data_dir,
                                                 std::string_view program_name) {
    const CorePaths paths = core_paths(data_dir, program_name);
    const auto record = co_await core_record_for(paths.core_file);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    if (activated && *activated) {
        co_await record_activation(*record, paths.core_file);
    }
}

}  // namespace varnelo
