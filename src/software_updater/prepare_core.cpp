/*
 * Brings the core file into place before it is started. A staged core is activated first, and an
 * existing core only has its MD5 filled in when the record lacks it. With no core, it probes the
 * host, downloads into the stage file, activates that, and records the hash and Last-Modified
 * under the record's mutex.
 */
#include "software_updater/prepare_core.hpp"

#include "software_updater/core_paths.hpp"
#include "software_updater/core_record.hpp"
#include "software_updater/download_core.hpp"
#include "software_updater/etag.hpp"
#include "software_updater/file_checks.hpp"
#include "software_updater/file_md5.hpp"
#include "software_updater/staging.hpp"
#include "software_updater/update_probe.hpp"

namespace varnelo {

boost::asio::awaitable<Result<std::filesystem::path>> prepare_core(
    const SoftwareUpdaterSettings& settings, const std::filesystem::path& data_dir,
    std::string_view program_name, std::string_view config_id, const ClientIdentity& identity,
    bool quiet) {
    const CorePaths paths = core_paths(data_dir, program_name);
    const auto record = co_await core_record_for(paths.core_file);
    const auto activated = activate_staged_core(paths.core_file, paths.stage_file);
    // An activation error is not returned here; the stage stays, and with no core file it is
    // discarded before the download below.
    if (activated && *activated) {
        co_await record_activation(*record, paths.core_file);
    }

    if (is_regular(paths.core_file)) {
        if (!co_await copy_field(*record, &CoreRecord::core_md5)) {
            if (auto md5 = co_await file_md5(paths.core_file)) {
                co_await fill_field(*record, &CoreRecord::core_md5, std::move(*md5));
            }
        }
        co_return paths.core_file;
    }

    // No core at all: whatever the host says about changes, it is fetched,
    // and from the first byte, since an old partial file may be of another
    // version.
    auto probe = co_await probe_for_update(settings, config_id, identity, paths, *record);
    if (!probe) {
        co_return std::move(probe).error();
    }
    const auto expected_md5 = probe->etag ? normalize_etag(*probe->etag) : std::nullopt;
    discard_staged_core(paths.stage_file);
    if (auto downloaded = co_await download_core(settings, probe->download_url, paths.stage_file,
                                                 expected_md5, quiet);
        !downloaded) {
        co_return std::move(downloaded).error();
    }
    if (auto moved = activate_staged_core(paths.core_file, paths.stage_file); !moved) {
        co_return std::move(moved).error();
    }

    // The lock is held through the hash, so other tasks waiting on the record wait too. A failed
    // hash leaves core_md5 empty for a later update check to fill.
    const auto guard = co_await record->mutex.lock();
    auto md5 = co_await file_md5(paths.core_file);
    record->core_md5 = md5 ? std::optional<std::string>(std::move(*md5)) : std::nullopt;
    // The stage was just renamed onto the core, so no staged MD5 applies any more.
    record->staged_md5.reset();
    // Without a new Last-Modified the record keeps the value it had.
    if (probe->last_modified) {
        record->last_modified = probe->last_modified;
    }
    co_return paths.core_file;
}

}  // namespace varnelo
